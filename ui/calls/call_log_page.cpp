// The call log page: toolbar filters, the peer filter, the two-line list, its menu and commands.
#include "ui/calls/call_log_page.h"
#include "ui/calls/ansi_text.h"

#include <strings.h>

#include <QAction>
#include <QActionGroup>
#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/appenv.h"
#include "ui/calls/calls_logic.h"
#include "ui/calls/calls_windows.h"
#include "ui/controls/flat_combo.h"
#include "ui/controls/skin.h"
#include "ui/controls/trel_menu.h"
#include "ui/shell/shell_config.h"

namespace calls {
namespace {

QString T(const char* section, const char* key, const char* def) { return shell::LangText(section, key, def); }
constexpr int kRecordRole = Qt::UserRole + 1;

// Two lines per entry: the peer, then the date and the talk time; the direction icon on the left.
class EntryDelegate : public QStyledItemDelegate {
public:
    explicit EntryDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(200, 36); }
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        // save and restore keep the font and pen changes below from carrying over to the next item
        // painted.
        p->save();
        p->fillRect(opt.rect, opt.state & QStyle::State_Selected ? QColor(0xC6, 0xE3, 0xE7) : QColor(Qt::white));
        const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
        const QRect iconRect(opt.rect.left(), opt.rect.top(), 32, 32);
        if (!icon.isNull()) p->drawPixmap(iconRect.topLeft(), icon);
        // The label: line one from 3 pixels below its top to two fifths of its height above its bottom.
        const QRect label(iconRect.right() + 1, opt.rect.top(), opt.rect.right() - iconRect.right(), opt.rect.height());
        // With the fixed row height of 36, label.height() * 2 / 5 is 14 in integer arithmetic, so
        // split is top + 22: line one gets rows top + 3 to top + 21 and line two the last 14 rows.
        const int split = label.bottom() + 1 - label.height() * 2 / 5;
        QFont f(QStringLiteral("MS Sans Serif"));
        f.setPixelSize(15);
        f.setWeight(QFont::Normal);
        p->setFont(f);
        p->setPen(Qt::black);
        p->drawText(QRect(label.left(), label.top() + 3, label.width(), split - label.top() - 3),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
        // Line two comes from Qt::UserRole + 3, which RefreshList fills with EntryLineTwo, drawn
        // in a smaller grey font.
        f.setPixelSize(10);
        p->setFont(f);
        p->setPen(QColor(0x80, 0x80, 0x80));
        p->drawText(QRect(label.left(), split, label.width(), label.bottom() + 1 - split),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data(Qt::UserRole + 3).toString());
        p->restore();
    }
};

// A skin picture, or the program's own picture of that number when the skin lacks the file.
QImage SkinOrResource(const char* file, int resource) {
    // The skin's file is tried first; only a null image falls back to the numbered resource
    // picture.
    const QImage img = ctl::LoadBitmapFile(shell::SkinFile(file));
    return img.isNull() ? ctl::LoadBitmapFile(ctl::ResourcePath(resource)) : img;
}
// The colour given to RGB is passed to ctl::KeyedPixmap as the key of the picture, as the toolbar
// strip does.
QPixmap Icon(const char* file, int resource) { return ctl::KeyedPixmap(SkinOrResource(file, resource), RGB(0xEC, 0xE9, 0xD8)); }

// The peer filter: its open list is at most 100 pixels high and scrolls beyond that.
class PeerFilterBox : public CCJFlatComboBox {
public:
    explicit PeerFilterBox(QWidget* parent) : CCJFlatComboBox(parent, false) {}
    // The base class opens the list first; only then are its real geometry and height known.
    void showPopup() override {
        CCJFlatComboBox::showPopup();
        QWidget* list = view()->window();
        // When the view's window is the box's own window there is no separate popup to resize, and
        // a list already within the limit is left as it is.
        if (list == window() || list->height() <= kOpenListHeight) return;
        const QRect g = list->geometry();
        // A list opened above the box keeps its bottom edge against the box.
        const bool above = g.top() < mapToGlobal(QPoint(0, 0)).y();
        // Example: a list opened above with its bottom at y 499 gets top 500 - 100 = 400, so it
        // still ends against the box.
        list->setGeometry(g.left(), above ? g.bottom() + 1 - kOpenListHeight : g.top(), g.width(), kOpenListHeight);
        // After shrinking, the current entry may be out of view, so the list scrolls back to it.
        view()->scrollTo(view()->currentIndex());
    }
    static constexpr int kOpenListHeight = 100;
};

// The bar's buttons: command and image of the strip.
struct BarButton {
    int command;
    int image;
};
// Each command's icon is the cell at that index of the strip; LoadBarImages matches the commands
// against the data of the bar's actions.
constexpr BarButton kBarButtons[] = {{ID_LOG_ALL, 0}, {ID_LOG_MISSED, 1}, {ID_LOG_IN, 2},
                                     {ID_LOG_OUT, 3}, {ID_LOG_REMOVE, 4}, {ID_LOG_RECORDS, 5}};

}  // namespace

// 16 by 15 is the size of each cell that LoadImageStrip cuts from the strip.
CDlgToolBar::CDlgToolBar(QWidget* parent) : QToolBar(parent) { setIconSize(QSize(16, 15)); }

bool CDlgToolBar::LoadImageStrip(const QString& path) {
    // Cleared first, so a failed load leaves no images and Image returns empty pixmaps.
    images_.clear();
    const QImage strip = ctl::LoadBitmapFile(path);
    if (strip.isNull() || strip.height() < 15 || strip.width() < 16) return false;
    const QPixmap keyed = ctl::KeyedPixmap(strip, RGB(0xEC, 0xE9, 0xD8));
    // Cells are cut left to right every 16 pixels, and a leftover narrower than 16 is dropped: a
    // strip 100 pixels wide yields 6 images and ignores the last 4 pixels.
    for (int x = 0; x + 16 <= keyed.width(); x += 16) images_.push_back(keyed.copy(x, 0, 16, 15));
    return true;
}

QPixmap CDlgToolBar::Image(int index) const {
    return index >= 0 && index < ImageCount() ? images_[static_cast<size_t>(index)] : QPixmap();
}

CSyslogListCtrl::CSyslogListCtrl(QWidget* parent) : QListWidget(parent) {
    // Extended selection lets several rows be selected at once for DeleteSelected.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setItemDelegate(new EntryDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // With NoContextMenu, Qt hands the context menu to the parent, so CSyslogDlg::contextMenuEvent
    // builds it.
    setContextMenuPolicy(Qt::NoContextMenu);
}

CSyslogDlg::CSyslogDlg(CallsWindows* windows, QWidget* parent) : CNqPropertyPage(PAGE_LOG, parent), windows_(windows) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    bar_ = new CDlgToolBar(this);
    bar_->setStyleSheet("QToolBar{background:white;border:none}");  // flat, transparent buttons on the white page
    auto* group = new QActionGroup(this);
    // The four direction actions sit in one QActionGroup, exclusive by default, so one filter
    // shows as checked; SetDirection also sets the checks itself.
    for (int id : {ID_LOG_ALL, ID_LOG_MISSED, ID_LOG_IN, ID_LOG_OUT}) {
        QAction* a = bar_->addAction(QString());
        a->setCheckable(true);
        a->setData(id);
        group->addAction(a);
        // The command is copied into the lambda so each action calls SetDirection with its own id.
        const int cmd = id;
        connect(a, &QAction::triggered, this, [this, cmd] { SetDirection(cmd); });
    }
    group->actions().first()->setChecked(true);
    peers_ = new PeerFilterBox(bar_);  // a drop-down list, drawn flat
    peers_->setObjectName("32789");
    peers_->setFixedWidth(100);  // over a 100-pixel separator of the bar
    static_cast<PeerFilterBox*>(peers_)->SetFieldHeight(16);  // in the page's font, which it inherits
    bar_->addWidget(peers_);
    // Picking a peer only filters the records already loaded again; it does not read the log.
    connect(peers_, &QComboBox::activated, this, [this] { RefreshList(); });
    QAction* remove = bar_->addAction(QString());
    remove->setData(ID_LOG_REMOVE);
    connect(remove, &QAction::triggered, this, &CSyslogDlg::DeleteSelected);
    QAction* records = bar_->addAction(QString());
    records->setData(ID_LOG_RECORDS);
    connect(records, &QAction::triggered, this, [this] {
        // queryChatRecords is optional and is only called when the frame set it.
        if (windows_->queryChatRecords) windows_->queryChatRecords();
    });
    v->addWidget(bar_);
    // This must run after every action exists, since icons are matched to actions by their data.
    LoadBarImages();
    list_ = new CSyslogListCtrl(this);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // While the page is hidden the dial bar is left alone; showEvent updates it when the page
        // is shown.
        if (isVisible()) ButtonState();
    });
    // A double click is a click of the dial bar's dial button: the frame's dial command decides (it
    // does nothing while offline).
    connect(list_, &QListWidget::itemDoubleClicked, windows_, &CallsWindows::PostDialClick);
    // The viewport's wheel events go through eventFilter so the wheel moves the selection.
    list_->viewport()->installEventFilter(this);
    v->addWidget(list_);
    // Here the combo is still empty, so OnLanguageChanged skips the "<All>" relabel; LoadCallLog
    // then fills the combo and the list.
    OnLanguageChanged();
    LoadCallLog();
}

QString CSyslogDlg::TabTitle() const { return T("log_dialog", "title", "Call List"); }

void CSyslogDlg::OnLanguageChanged() {
    const std::pair<int, std::pair<const char*, const char*>> tips[] = {
        {ID_LOG_ALL, {"AllTip", "All Calls"}},          {ID_LOG_MISSED, {"MissTip", "Missed Calls"}},
        {ID_LOG_IN, {"InTip", "Incoming Calls"}},       {ID_LOG_OUT, {"OutTip", "Outgoing Calls"}},
        {ID_LOG_REMOVE, {"DelTip", "Remove Selected Call log"}}, {ID_LOG_RECORDS, {"ChatRecord", "Query im record"}}};
    // Tooltips are matched to actions by the command in their data and cut to 79 characters.
    for (QAction* a : bar_->actions())
        for (const auto& [id, t] : tips)
            if (a->data().toInt() == id) a->setToolTip(T("log_dialog", t.first, t.second).left(79));
    peers_->setToolTip(T("log_dialog", "ComBoxTip", "Pick a user to see only that person's calls, or <All> for everybody").left(79));
    if (peers_->count() > 0) {
        peers_->setItemText(0, "<" + T("log_dialog", "select", "All") + ">");
        // Relabelling item 0 also resets the peer filter to everybody before the list is
        // refreshed.
        peers_->setCurrentIndex(0);  // the first item, "<All>", is selected again
    }
    LoadBarImages();
    RefreshList();
}

void CSyslogDlg::LoadBarImages() {
    // When the skin has no usable strip, the resource strip is loaded in its place.
    if (!bar_->LoadImageStrip(shell::SkinFile("calllogbar.bmp"))) bar_->LoadImageStrip(ctl::ResourcePath(170));
    for (QAction* a : bar_->actions())
        for (const BarButton& b : kBarButtons)
            if (a->data().toInt() == b.command) a->setIcon(QIcon(bar_->Image(b.image)));
}

void CSyslogDlg::OnSkinChanged() {
    LoadBarImages();
    RefreshList();
}

void CSyslogDlg::LoadCallLog() {
    peers_->clear();
    const QString all = "<" + T("log_dialog", "select", "All") + ">";
    // Item 0 carries -1, and every later item carries the index of a record in records_;
    // RefreshList reads that value back as the peer filter.
    peers_->addItem(all, -1);
    static_cast<CCJFlatComboBox*>(peers_)->SetListItemHeight(15);
    records_.clear();
    const int count = CallLog_CountByType(CALLLOG_ALL);
    if (count > 0) {
        // The buffer is sized by the count, then cut to the number of entries actually returned in
        // n.
        records_.resize(static_cast<size_t>(count));
        int n = 0;
        CallLog_GetByType(CALLLOG_ALL, records_.data(), count, &n);
        records_.resize(static_cast<size_t>(n));
    }
    for (size_t i : PeerFilterEntries(records_, ToAnsi(all))) peers_->addItem(AnsiQ(PeerText(records_[i])), static_cast<int>(i));
    peers_->setCurrentIndex(0);
    RefreshList();
}

void CSyslogDlg::RefreshList() {
    list_->clear();
    // A combo with no valid data, or the -1 of "<All>", gives peer -1 and so a null chosen record.
    const int peer = peers_->currentData().isValid() ? peers_->currentData().toInt() : -1;
    const CallLogEntry* chosen = peer >= 0 && peer < static_cast<int>(records_.size()) ? &records_[static_cast<size_t>(peer)] : nullptr;
    // The order must match DirectionIcon's result, which indexes this array: incoming, outgoing,
    // missed.
    const QPixmap icons[3] = {Icon("calllogin.bmp", 172), Icon("calllogout.bmp", 173), Icon("calllogmiss.bmp", 171)};
    const std::string word = ToAnsi(T("log_dialog", "duration", "Duration"));
    for (size_t i : FilterRecords(records_, chosen, direction_)) {
        const CallLogEntry& r = records_[i];
        auto* item = new QListWidgetItem(AnsiQ(PeerText(r)));
        item->setData(Qt::DecorationRole, icons[DirectionIcon(r.typeFlags)]);
        // The row keeps its record's index because filtering makes list rows differ from positions
        // in records_.
        item->setData(kRecordRole, static_cast<int>(i));
        item->setData(Qt::UserRole + 3, AnsiQ(EntryLineTwo(r, word)));
        list_->addItem(item);
    }
}

const CallLogEntry* CSyslogDlg::RecordAt(int row) const {
    // Null comes back for a row with no item, and also for a stored index outside records_.
    QListWidgetItem* item = list_->item(row);
    if (!item) return nullptr;
    const int i = item->data(kRecordRole).toInt();
    return i >= 0 && i < static_cast<int>(records_.size()) ? &records_[static_cast<size_t>(i)] : nullptr;
}

const CallLogEntry* CSyslogDlg::Selected() const {
    // The first selected row in list order is returned, not the current item.
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected()) return RecordAt(row);
    return nullptr;
}

// Starting from the last selected row, each 120 units of delta is one notch, and a positive delta
// moves up. Example: last selected row 5 with delta 240 goes to row 3; with delta -120 it goes to
// row 6, clamped to count - 1. The result is true when the new row lies fully inside the viewport,
// and then the wheel event is consumed.
bool CSyslogDlg::WheelSelect(int delta) {
    // An empty list does not consume the event, so the list handles the wheel itself.
    if (list_->count() == 0) return false;
    int highest = 0;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected()) highest = row;
    const int row = std::clamp(highest - delta / 120, 0, list_->count() - 1);
    list_->clearSelection();
    list_->item(row)->setSelected(true);
    list_->setCurrentRow(row, QItemSelectionModel::Current);
    return list_->viewport()->rect().contains(list_->visualItemRect(list_->item(row)));
}

bool CSyslogDlg::eventFilter(QObject* watched, QEvent* e) {
    if (watched == list_->viewport() && e->type() == QEvent::Wheel)
        return WheelSelect(static_cast<QWheelEvent*>(e)->angleDelta().y());  // out of view: the list scrolls too
    return CNqPropertyPage::eventFilter(watched, e);
}

void CSyslogDlg::SetDirection(int command) {
    // Any other command, ID_LOG_ALL included, shows every direction.
    direction_ = command == ID_LOG_MISSED ? CALLLOG_MISSED : command == ID_LOG_IN ? CALLLOG_INCOMING
                 : command == ID_LOG_OUT  ? CALLLOG_OUTGOING : CALLLOG_ALL;
    for (QAction* a : bar_->actions())
        if (a->isCheckable()) a->setChecked(a->data().toInt() == command);
    RefreshList();
}

void CSyslogDlg::ShowMissedCalls() {
    // SetDirection refreshes with the old peer; after the sheet shows this page and the peer
    // resets to "<All>", the list is refreshed again.
    SetDirection(ID_LOG_MISSED);
    if (windows_->Sheet()) windows_->Sheet()->setCurrentWidget(this);
    peers_->setCurrentIndex(0);
    RefreshList();
}

int CSyslogDlg::DialSelected() {
    const CallLogEntry* r = Selected();
    if (!r) return 0;
    // The number is a fixed array that may fill its whole size without a terminator; strnlen keeps
    // the copy inside it.
    const std::string number(r->number, strnlen(r->number, sizeof r->number));
    CallController& calls = windows_->Calls();
    // The self-call check uses the number with the account domain added, as it would be dialled; 0
    // means nothing was done.
    if (calls.IsCallingSelf(CallBackAddress(number, calls.domainSuffix))) return 0;
    // A page already open for this number is shown instead of placing a second call.
    if (CallPageModel* page = calls.FindCallPageByNumber(number)) {
        windows_->ActivatePage(page);
        return 1;
    }
    calls.CallNumber(number);
    return 1;
}

void CSyslogDlg::OnHangup() {
    CallController& calls = windows_->Calls();
    // A talking call is hung up first; an unanswered call only when none is talking.
    if (CallPageModel* p = calls.FindTalkingCallPage()) p->OnHangup(0);
    else if (CallPageModel* u = calls.FindUnansweredCallPage()) u->OnHangup(0);
}

void CSyslogDlg::ChatWithSelected() {
    const CallLogEntry* r = Selected();
    if (!r || !windows_->sendMessage) return;
    windows_->sendMessage(CallBackAddress(std::string(r->number, strnlen(r->number, sizeof r->number)),
                                          windows_->Calls().domainSuffix));
}

void CSyslogDlg::AddSelectedAsContact() {
    const CallLogEntry* r = Selected();
    if (!r) return;
    std::string id(r->number, strnlen(r->number, sizeof r->number));
    // The contact id is the part before '@', or the whole number when it has no at sign.
    id = id.substr(0, id.find('@'));
    const std::string caption = ToAnsi(T("add_contact_dialog", "title_error", ""));
    // The comparison with the current account ignores case.
    if (strcasecmp(id.c_str(), g_strUserId.c_str()) == 0) {
        windows_->ShowWarning(ToAnsi(T("add_contact_dialog", "err_addcuruid", "Can't Add Current Account")), caption);
        return;
    }
    {
        // The address-book mutex is held for the lookup and released when this block ends, before
        // addContact runs.
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        if (AddrBook_FindContactById(g_addrBookRoots[0], id.c_str())) {
            windows_->ShowWarning(ToAnsi(T("add_contact_dialog", "err_dupcontact", "Contact have exist")), caption);
            return;
        }
    }
    if (windows_->addContact) windows_->addContact(id);
}

void CSyslogDlg::DeleteSelected() {
    // Records are removed from the log by id; the rows and indices are rebuilt afterwards by
    // LoadCallLog.
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected())
            if (const CallLogEntry* r = RecordAt(row)) CallLog_RemoveById(r->id);
    CallLog_Save();
    LoadCallLog();
    // Missed calls are cleared after any delete, whatever the rows removed were.
    if (windows_->clearMissedCalls) windows_->clearMissedCalls();
}

void CSyslogDlg::ButtonState() {
    CallController& calls = windows_->Calls();
    bool dial, hangup;
    // CallLogButtons decides the dial and hangup states from whether a call is talking or
    // unanswered and from how many rows are selected.
    CallLogButtons(calls.FindTalkingCallPage() != nullptr, calls.FindUnansweredCallPage() != nullptr,
                   static_cast<int>(list_->selectedItems().size()), &dial, &hangup);
    windows_->EnableDialBar(dial ? 1 : 0, hangup ? 1 : 0);
}

void CSyslogDlg::showEvent(QShowEvent* e) {
    CNqPropertyPage::showEvent(e);
    ButtonState();
}

void CSyslogDlg::contextMenuEvent(QContextMenuEvent* e) {
    // The entry menu belongs to the list, not to the toolbar above it.
    if (!list_->geometry().contains(e->pos())) return;
    const QPoint at = list_->viewport()->mapFrom(this, e->pos());
    QListWidgetItem* item = list_->itemAt(at);
    // Without an item under the pointer, the single selected item is used, else the item at
    // viewport point (15, 15).
    if (!item) item = list_->selectedItems().size() == 1 ? list_->selectedItems()[0] : list_->itemAt(15, 15);
    if (!item) return;
    // The selection is narrowed to that one item, so Selected() and every command of the menu act
    // on it.
    list_->clearSelection();
    item->setSelected(true);
    list_->setCurrentItem(item);
    const CallLogEntry* r = Selected();
    TrelMenu menu(this);
    // A presence status of 1 disables the call entry; an unset presenceStatus counts as online.
    const bool offline = windows_->presenceStatus && windows_->presenceStatus() == 1;
    auto entry = [&](int cmd, const char* key, const char* def, const char* picture, int resource) {
        return menu.AppendBitmapMenu(0, cmd, T("log_dialog", key, def), SkinOrResource(picture, resource));
    };
    QAction* call = entry(ID_LOG_CALL, "0", "", "menudial.bmp", 212);
    QAction* im = entry(ID_LOG_SENDIM, "1", "", "menusendim.bmp", 213);
    QAction* add = entry(ID_LOG_ADDCONTACT, "2", "", "menuaddcontact.bmp", 211);
    entry(ID_LOG_DELETE, "3", "", "menudel.bmp", 210);
    call->setEnabled(!offline && windows_->IsDialButtonEnabled());
    const std::string number = r ? std::string(r->number, strnlen(r->number, sizeof r->number)) : std::string();
    const size_t atSign = number.find('@');
    bool contact = false;
    // Only a number with an at sign is looked up, by its part before the '@'; without one, both
    // the add and IM entries are disabled.
    if (atSign != std::string::npos) {
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        contact = AddrBook_FindContactById(g_addrBookRoots[0], number.substr(0, atSign).c_str()) != nullptr;
    }
    // Add is offered only for someone not yet in the book, and IM only for someone who is.
    add->setEnabled(atSign != std::string::npos && !contact);
    im->setEnabled(atSign != std::string::npos && contact);
    QAction* chosen = menu.exec(e->globalPos());
    if (!chosen) return;
    // The switch reads the chosen command from the action's data; an empty answer, when the menu
    // is closed, returned above.
    switch (chosen->data().toInt()) {
        case ID_LOG_CALL: DialSelected(); break;
        case ID_LOG_SENDIM: ChatWithSelected(); break;
        case ID_LOG_ADDCONTACT: AddSelectedAsContact(); break;
        case ID_LOG_DELETE: DeleteSelected(); break;
        default: break;
    }
}

}  // namespace calls
