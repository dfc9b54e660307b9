// Group message, SMS and recipient dialogs.
#include "ui/chat/chat_sms_dialogs.h"

#include "common/addrbook_query.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/account.h"
#include "common/addrbook.h"
#include "common/debug.h"
#include "ui/chat/chat_art.h"
#include "ui/chat/chat_closing.h"
#include "ui/chat/chat_placement.h"
#include "ui/chat/chat_window.h"
#include "ui/controls/flat_combo.h"
#include "ui/controls/skin.h"
#include "ui/controls/shaped_button.h"
#include "ui/shell/shell_config.h"

namespace {

// Empty until SetHooks sets it. While set, the group dialog's empty-message warning and every box
// of the SMS window go to it instead of a QMessageBox. It is one value shared by all the dialogs
// in this file.
CSendSmsDlg::SmsBox g_box;
// While set, SendSms hands the request to it instead of chat::QueueSms. Empty restores the real
// queueing.
CSendSmsDlg::SmsQueue g_queue;

QString Lang(const char* section, const char* key, const char* english) { return chat::ChatText(section, key, english); }

// The same resource number draws every state of the recipients button. It is also loaded once to
// decide whether the caption is painted white.
constexpr int kRecipientsBitmap = 205;
constexpr int kCaptionEnd = 10;  // pixels right of the recipients caption: its 2, and the picture's round end

// A text box that holds at most `limit` characters, as an edit control with a text limit: a typed
// character that does not fit is refused, a paste or drop is cut to what fits, and the caret stays put.
class LimitedTextEdit : public QPlainTextEdit {
public:
    // The limit is counted in QChar units, so a character outside the basic plane takes two.
    LimitedTextEdit(int limit, QWidget* parent) : QPlainTextEdit(parent), limit_(limit) {
        // Text set by the program is held to the limit too; it keeps the caret where it can.
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            // Program-set text can run past the limit; the excess is cut from the end of the
            // document, not at the caret. Example: limit 200 and 205 characters set gives an
            // excess of 5, so the last 5 go.
            const int excess = static_cast<int>(toPlainText().size()) - limit_;
            if (excess <= 0) return;
            QTextCursor caret = textCursor();
            const int at = caret.position();
            QTextCursor cut(document());
            cut.movePosition(QTextCursor::End);
            cut.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, excess);
            cut.removeSelectedText();
            // After the cut the text is exactly `limit_` long, so a caret that stood at 203 is put
            // back at 200.
            caret.setPosition(std::min(at, limit_));
            setTextCursor(caret);
        });
    }

protected:
    // Navigation and deletion keys carry empty or non-printable text, so they pass even when the
    // box is full. Return, Enter, printable characters and tab count as inserting.
    void keyPressEvent(QKeyEvent* e) override {
        const QString typed = e->text();
        const bool inserts = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                             (!typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == '\t'));
        // A two-unit character needs two free units. Example: limit 200 with 199 used and no
        // selection leaves room 1, so "a" is taken and a surrogate pair beeps. Selecting 3
        // characters of a full box gives room 3.
        if (inserts && Room() < std::max<qsizetype>(1, typed.size())) {
            QApplication::beep();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    // Only the plain text of a paste or drop is used; other data is ignored silently. insertText
    // replaces the selection, which is why Room counts the selection as free.
    void insertFromMimeData(const QMimeData* source) override {
        if (!source->hasText()) return;
        const QString text = Fit(source->text());
        if (text.isEmpty()) {
            QApplication::beep();
            return;
        }
        textCursor().insertText(text);
        ensureCursorVisible();
    }
    // A commit that fits goes through untouched. Otherwise the event is rebuilt with the same
    // preedit, attributes and replacement range, and only the commit string is shortened.
    void inputMethodEvent(QInputMethodEvent* e) override {
        const QString commit = e->commitString();
        const QString fitted = Fit(commit);
        if (fitted.size() == commit.size()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
        QInputMethodEvent cut(e->preeditString(), e->attributes());
        cut.setCommitString(fitted, e->replacementStart(), e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
    }

private:
    // Characters that still fit when the selection is replaced.
    qsizetype Room() const {
        const QTextCursor c = textCursor();
        // Example: limit 512, text 510, selection of 4 gives 512 - (510 - 4) = 6.
        return limit_ - (toPlainText().size() - (c.selectionEnd() - c.selectionStart()));
    }
    // The head of text that fits, a pair of surrogates kept whole.
    QString Fit(QString text) const {
        // Room can be negative for a moment, since text set by the program is trimmed only after
        // textChanged; it is clamped so truncate gets no negative size.
        const qsizetype room = std::max<qsizetype>(0, Room());
        if (text.size() <= room) return text;
        // A cut that would end on a lone high surrogate drops it too. Example: room 3 and text
        // "ab" plus a pair gives at(2) as the high surrogate, so the result is "ab".
        text.truncate(room > 0 && text.at(room - 1).isHighSurrogate() ? room - 1 : room);
        return text;
    }
    int limit_;
};


}  // namespace

namespace chat {

std::vector<std::string> SplitSmsNumbers(const QString& text) {
    std::vector<std::string> out;
    // No trimming: ",123,,456" gives {"123","456"}, and " 123" stays with its space. The leading
    // comma of the chooser's result therefore yields no empty entry.
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
    return out;
}

bool IsTypedSmsNumber(const QString& text) {
    // The static pattern is built once and anchored at both ends. Example: "13800" matches, while
    // "012", "12a" and "" do not.
    static const QRegularExpression re("^[1-9][0-9]{0,17}$");
    return re.match(text).hasMatch();
}

}  // namespace chat

// ---------------------------------------------------------------------------------------------
CGroupMessageDlg::CGroupMessageDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("groupMessageDlg");
    setWindowIcon(QIcon(shell::ProgramIconFile()));
    // A white window; its texts are drawn on it without a background of their own.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    // The group message is held to 200 characters.
    edit_ = new LimitedTextEdit(200, this);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(this);
    // The captions are empty here; OnLanguageChanged fills them at the end of the constructor and
    // again on each language change.
    send_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(360, 200);
    OnLanguageChanged();
}

void CGroupMessageDlg::OnLanguageChanged() {
    setWindowTitle(Lang("group_dlg", "group_msg_title", "Send Group Message"));
    send_->setText(Lang("group_dlg", "group_send_btn", "Send"));
    cancel_->setText(Lang("group_dlg", "group_cancel_btn", "Cancel"));
}

// The message is stored trimmed, so whitespace alone is refused. The dialog then stays open. The
// hook receives only the text and icon, not the title.
void CGroupMessageDlg::accept() {
    m_strMessage = edit_->toPlainText().trimmed();
    if (m_strMessage.isEmpty()) {
        const QString text = Lang("group_dlg", "no_send_msg", "Please input message and send it!");
        if (g_box) g_box(text, QMessageBox::Warning);
        else QMessageBox::warning(this, Lang("group_dlg", "msg_box_title", "Information"), text);
        return;
    }
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
CSelectRecipientsDlg::CSelectRecipientsDlg(const std::vector<SmsBookEntry>& book, const QString& chosen, QWidget* parent)
    : QDialog(parent), records_(book) {
    setObjectName("selectRecipientsDlg");
    setWindowTitle(Lang("selerecip_dlg", "title", "Send Sms"));
    auto* layout = new QVBoxLayout(this);
    auto* findRow = new QHBoxLayout;
    find_ = new QLineEdit(this);
    // The find box takes at most 64 characters.
    find_->setMaxLength(64);
    find_->installEventFilter(this);
    findButton_ = new QPushButton(Lang("selerecip_dlg", "btnfind", "&Find"), this);
    // The button stays disabled until the find box has text; the textChanged handler below keeps
    // it in step.
    findButton_->setEnabled(false);
    // The label's mnemonic moves to the find box (without a buddy a label shows its "&").
    auto* findLabel = new QLabel(Lang("selerecip_dlg", "findname", "&Please input name"), this);
    findLabel->setBuddy(find_);
    findRow->addWidget(findLabel);
    findRow->addWidget(find_, 1);
    findRow->addWidget(findButton_);
    layout->addLayout(findRow);
    auto makeList = [this](const char* name) {
        auto* list = new QTreeWidget(this);
        list->setObjectName(name);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Header sections show "&" as it stands, so the mnemonic marks of the shared texts are
        // removed.
        list->setHeaderLabels({Lang("selerecip_dlg", "col_name", "&Nick name").remove('&'),
                               Lang("selerecip_dlg", "col_no", "&Mobile no").remove('&')});
        list->header()->resizeSection(0, 120);
        list->header()->resizeSection(1, 120);
        return list;
    };
    book_ = makeList("book");
    chosen_ = makeList("chosen");
    auto* lists = new QHBoxLayout;
    lists->addWidget(book_);
    auto* middle = new QVBoxLayout;
    auto* add = new QPushButton(Lang("selerecip_dlg", "btnrecip", "&Recip"), this);
    auto* del = new QPushButton(Lang("selerecip_dlg", "btndele", "&Delete"), this);
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(del);
    middle->addStretch();
    lists->addLayout(middle);
    lists->addWidget(chosen_);
    layout->addLayout(lists, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Lang("dlg_common", "IDOK", "&Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Lang("dlg_common", "IDCANCEL", "&Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Enter clicks no button, the focused one included: it finds in the find box and does nothing elsewhere.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->installEventFilter(this);
    }
    connect(findButton_, &QPushButton::clicked, this, &CSelectRecipientsDlg::Find);
    connect(add, &QPushButton::clicked, this, &CSelectRecipientsDlg::Add);
    connect(del, &QPushButton::clicked, this, &CSelectRecipientsDlg::Delete);
    // A double click adds every selected row, not just the clicked one.
    connect(book_, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelectedRows(); });
    // Typing only moves the selection to the first listed row whose name begins with the text,
    // ignoring case. It searches the rows left by the last Find and filters nothing itself.
    connect(find_, &QLineEdit::textChanged, this, [this](const QString& t) {
        findButton_->setEnabled(!t.isEmpty());
        if (t.isEmpty()) return;
        for (int i = 0; i < book_->topLevelItemCount(); ++i)
            if (book_->topLevelItem(i)->text(0).startsWith(t, Qt::CaseInsensitive)) {
                book_->clearSelection();
                book_->topLevelItem(i)->setSelected(true);
                book_->setCurrentItem(book_->topLevelItem(i));
                break;
            }
    });
    // The find box is empty here, so every record is listed.
    Find();
    // The incoming list becomes the first chosen rows. Duplicates are dropped, and a number absent
    // from the book gets an empty name. Example: "123,456,123" gives two rows.
    for (const std::string& n : chat::SplitSmsNumbers(chosen)) {
        QString number = QString::fromStdString(n), name;
        // The name of the first record with that number.
        for (const auto& r : records_)
            if (number == QString::fromStdString(r.number)) {
                name = chat::FromAnsi(r.name);
                break;
            }
        if (!IsChosen(number)) AddChosen(name, number);
    }
    resize(560, 380);
}

// Enter in the find box runs Find and is consumed. On any push button it is consumed without a
// click. All other keys go on as usual.
bool CSelectRecipientsDlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == find_) Find();
            // On a button (the button box makes Ok the default one when it is shown) Enter does nothing.
            if (watched == find_ || qobject_cast<QPushButton*>(watched)) return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CSelectRecipientsDlg::keyPressEvent(QKeyEvent* e) {
    // Enter chooses nothing by itself: only the buttons end the dialog.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e);
}

// It is called once per row, so the bitmap file is read again for each row.
QIcon CSelectRecipientsDlg::MobileIcon() {
    // The skin's picture of the book, read afresh so a skin change shows in the next chooser.
    return QIcon(ctl::KeyedPixmap(ctl::LoadBitmapFile(shell::SkinFile("addr_mobile.bmp")), RGB(0xEC, 0xE9, 0xD8)));
}

// The list is rebuilt from `records_`, which drops the selection. A row stays when the key appears
// anywhere in its name or number, case-sensitively. Example: "an" keeps "Jane" but not "ANN".
void CSelectRecipientsDlg::Find() {
    const QString key = find_->text();
    book_->clear();
    for (const auto& r : records_) {
        QString name = chat::FromAnsi(r.name), number = QString::fromStdString(r.number);
        if (!key.isEmpty() && !name.contains(key) && !number.contains(key)) continue;
        auto* item = new QTreeWidgetItem(book_, {name, number});
        item->setIcon(0, MobileIcon());
    }
}

// The comparison is exact text, so "0123" and "123" count as different numbers.
bool CSelectRecipientsDlg::IsChosen(const QString& number) const {
    for (int i = 0; i < chosen_->topLevelItemCount(); ++i)
        if (chosen_->topLevelItem(i)->text(1) == number) return true;
    return false;
}

void CSelectRecipientsDlg::AddChosen(const QString& name, const QString& number) {
    auto* item = new QTreeWidgetItem(chosen_, {name, number});
    item->setIcon(0, MobileIcon());
}

void CSelectRecipientsDlg::Add() {
    const QString typed = find_->text();
    // A valid typed number wins over the book's selection. Example: "5551234" adds a nameless row,
    // while "Jane" adds the selected rows instead.
    if (chat::IsTypedSmsNumber(typed)) {
        // A number chosen already changes nothing, the typed text included.
        if (IsChosen(typed)) return;
        AddChosen(QString(), typed);
        // Clearing the box fires textChanged, which disables the find button again.
        find_->clear();
        return;
    }
    AddSelectedRows();
}

void CSelectRecipientsDlg::AddSelectedRows() {
    for (QTreeWidgetItem* item : book_->selectedItems())
        if (!item->text(1).isEmpty() && !IsChosen(item->text(1))) AddChosen(item->text(0), item->text(1));
}

void CSelectRecipientsDlg::Delete() {
    // The loop walks backwards so taking a row does not shift the rows still to be checked. The
    // taken item is freed by the delete.
    for (int i = chosen_->topLevelItemCount() - 1; i >= 0; --i)
        if (chosen_->topLevelItem(i)->isSelected()) delete chosen_->takeTopLevelItem(i);
}

void CSelectRecipientsDlg::accept() {
    m_strResult.clear();
    // Each number gets a leading comma: rows "1" and "2" give ",1,2", and no rows give "".
    // SelectRecipients strips the leading commas.
    for (int i = 0; i < chosen_->topLevelItemCount(); ++i) m_strResult += "," + chosen_->topLevelItem(i)->text(1);
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
void CSendSmsDlg::SetHooks(SmsBox box, SmsQueue queue) {
    // Passing empty functions restores the real boxes and queueing.
    g_box = std::move(box);
    g_queue = std::move(queue);
}

CSendSmsDlg::CSendSmsDlg(QPointer<CSendSmsDlg>* ownerSlot, QWidget* parent) : QDialog(parent), ownerSlot_(ownerSlot) {
    setObjectName("sendSmsDlg");
    // With a slot the window deletes itself when closed and clears the slot. Without one, whoever
    // made it owns it.
    setAttribute(Qt::WA_DeleteOnClose, ownerSlot != nullptr);
    auto* layout = new QVBoxLayout(this);
    numbersLabel_ = new QLabel(this);
    auto* numbersRow = new QHBoxLayout;
    numbers_ = new CDigitEdit(this);  // typed: digits, commas and backspace only
    numbers_->setObjectName("numbers");
    // The limit holds typing and pasting; a longer list the program puts in (the chooser's) stays whole,
    // and typing waits until deleting has brought it back under the limit.
    numbers_->setMaxLength(kNumbersMax);
    connect(numbers_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The limit only ever falls, and never below 2048 or the current length. Example: a
        // 3000-character list gets limit 3000; deleting 10 drops the limit to 2990, so typing
        // cannot regrow the list.
        const int room = std::max<int>(kNumbersMax, static_cast<int>(text.size()));
        if (numbers_->maxLength() <= room) return;
        // The caret position is saved and restored around the change of limit.
        const int caret = numbers_->cursorPosition();
        numbers_->setMaxLength(room);
        numbers_->setCursorPosition(caret);
    });
    // The recipients button is drawn from bitmap 205 in every state, its caption in white on the picture's
    // blue; the picture stretches to hold the caption (FitRecipientsButton).
    auto* select = new CShapedButton(this);
    select->setObjectName("recipients");
    select->SetBitmaps(kRecipientsBitmap, kRecipientsBitmap, kRecipientsBitmap, 0, kRecipientsBitmap, 0,
                       CShapedButton::kStretch);
    // Without the picture the button is the face colour: the caption keeps the system's text colour.
    if (!ctl::LoadBitmapFile(ctl::ResourcePath(kRecipientsBitmap)).isNull()) select->SetCaptionColor(Qt::white);
    // StrongFocus lets Tab reach the button, so the Enter handling in eventFilter can click it.
    select->setFocusPolicy(Qt::StrongFocus);
    select_ = select;
    numbersRow->addWidget(numbers_, 1);
    numbersRow->addWidget(select_);
    text_ = new LimitedTextEdit(kTextMax, this);
    text_->setObjectName("smsText");
    bottomTip_ = new QLabel(this);
    bottomTip_->setStyleSheet("color: #6a7a8c;");
    send_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    layout->addWidget(numbersLabel_);
    layout->addLayout(numbersRow);
    layout->addWidget(text_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(bottomTip_, 1);
    row->addWidget(send_);
    row->addWidget(cancel_);
    layout->addLayout(row);
    connect(select_, &QPushButton::clicked, this, &CSendSmsDlg::SelectRecipients);
    connect(send_, &QPushButton::clicked, this, &CSendSmsDlg::SendSms);
    // QDialog turns a close into reject, so Cancel takes the same path as Escape.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
    resize(420, 300);
    // This must run after all the widgets exist, because it sets their texts and sizes the
    // recipients button.
    OnLanguageChanged();
    // Ctrl+Enter sends from every control of the window, the buttons included.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    if (!parent) chat::PlaceWithinScreen(this);
}

CSendSmsDlg::~CSendSmsDlg() {
    if (ownerSlot_ && *ownerSlot_ == this) *ownerSlot_ = nullptr;  // a newer window may hold the slot by now
}

void CSendSmsDlg::reject() {
    QDialog::reject();
    // A caller-owned window (no slot) is only hidden.
    if (!ownerSlot_) return;
    // The frame's pointer goes at once, so the next request makes a new window rather than this one.
    *ownerSlot_ = nullptr;
    ownerSlot_ = nullptr;
    deleteLater();
}

void CSendSmsDlg::OnLanguageChanged() {
    setWindowTitle(Lang("smssend_dlg", "title", "Send Sms"));
    numbersLabel_->setText(Lang("smssend_dlg", "mobileno", "tip"));
    bottomTip_->setText(Lang("smssend_dlg", "bottomtip", "Please Click 'Ctrl+Enter' to send"));
    select_->setText(Lang("smssend_dlg", "selerecip", "&Recip"));
    send_->setText(Lang("smssend_dlg", "sendsms", "&Send"));
    cancel_->setText(Lang("dlg_common", "IDCANCEL", "&Cancel"));
    // The caption may have changed width, so the button is sized again.
    FitRecipientsButton();
}

// Example: a 80x24 picture with a 40-pixel caption gives max(80, 30+40+10) = 80 wide; a 60-pixel
// caption gives 100.
void CSendSmsDlg::FitRecipientsButton() {
    // The caption stands 30 pixels into the picture (after its sign) and keeps clear of the round right end;
    // never smaller than the picture.
    const QSize picture = select_->sizeHint();
    const QFontMetrics metrics = select_->fontMetrics();
    // TextShowMnemonic keeps the "&" out of the measured width.
    const int caption = metrics.size(Qt::TextShowMnemonic | Qt::TextSingleLine, select_->text()).width();
    select_->setFixedSize(std::max(picture.width(), 30 + caption + kCaptionEnd),
                          std::max(picture.height(), metrics.height() + 4));
}

void CSendSmsDlg::Box(const QString& text, QMessageBox::Icon icon) {
    if (g_box) {
        g_box(text, icon);
        return;
    }
    chat::ModalScope scope(this);
    QMessageBox box(icon, Lang("dlg_common", "tip", "Tip"), text, QMessageBox::Ok, this);
    box.exec();
}

void CSendSmsDlg::SetNumbers(const QString& text) {
    // The limit is raised before setText, because QLineEdit::setText truncates to maxLength; a
    // longer list would otherwise be cut.
    numbers_->setMaxLength(std::max<int>(kNumbersMax, static_cast<int>(text.size())));
    numbers_->setText(text);
}

// Empty entries are skipped. Numbers are added in order until one would push past 2048. Example:
// 2040 characters plus "12345678" gives 2049, so the list keeps the earlier numbers, a box is
// shown and the result is false.
bool CSendSmsDlg::AppendNumbers(const std::vector<std::string>& numbers) {
    QString text = numbers_->text();
    for (const std::string& n : numbers) {
        if (n.empty()) continue;
        QString next = text.isEmpty() ? QString::fromStdString(n) : text + "," + QString::fromStdString(n);
        if (next.size() > kNumbersMax) {
            // The list is full: the rest is not added, and the user is told.
            SetNumbers(text);
            Box(Lang("smssend_dlg", "toomany", "The list of numbers is full; the remaining numbers were not added."), QMessageBox::Warning);
            return false;
        }
        text = next;
    }
    SetNumbers(text);
    return true;
}

bool CSendSmsDlg::AddContactNumbers(const char* id) {
    // A null id is refused. An id found under no root returns true, since nothing needed adding.
    if (!id) return false;
    std::vector<Type3Record> records;
    {
        // The lock covers only the reads of the book. AppendNumbers, which may show a box, runs
        // after the lock is released. The first root holding the id wins.
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        AddrNode* node = nullptr;
        for (AddrGroup* root : g_addrBookRoots)
            if (!node && root) node = AddrBook_FindById(root, id);
        if (!node) return true;
        AddrBook_CollectType3Records(node, &records, nullptr);
    }
    std::vector<std::string> numbers;
    for (const auto& r : records) numbers.emplace_back(r.number);
    return AppendNumbers(numbers);
}

// The checks run in order: numbers, then text, then account. Only the first two show a box. The
// text is not trimmed, so spaces alone are sent. A true result means the request was queued; the
// outcome arrives later through OnSmsResult.
bool CSendSmsDlg::SendSms() {
    const std::vector<std::string> numbers = chat::SplitSmsNumbers(numbers_->text());
    const QString text = text_->toPlainText();
    // The raw text is tested, so ",," passes here and is caught by the empty split below.
    if (numbers_->text().isEmpty()) {
        Box(Lang("smssend_dlg", "nullnos", "Please input some mobile nos"), QMessageBox::Warning);
        numbers_->setFocus();
        return false;
    }
    if (text.isEmpty()) {
        Box(Lang("smssend_dlg", "nullcontent", "Please input sms content"), QMessageBox::Warning);
        text_->setFocus();
        return false;
    }
    Account* account = Account_FindByType(ACCOUNT_TYPE_SERVICE);
    if (!account || !account->userName || !*account->userName) return false;
    if (numbers.empty()) return false;  // separators only: nothing to queue
    const std::string body = chat::ToAnsi(text);
    return g_queue ? g_queue(account->userName, body, numbers) : chat::QueueSms(account->userName, body, numbers);
}

void CSendSmsDlg::OnSmsResult(int code) {
    // Zero clears the text but keeps the numbers. Any other code reports failure, also with the
    // Information icon.
    if (code == 0) {
        Box(Lang("smssend_dlg", "succeeded", "You has sent succeeded."), QMessageBox::Information);
        text_->clear();
    } else {
        Box(Lang("smssend_dlg", "failed", "You has sent failed."), QMessageBox::Information);
    }
}

void CSendSmsDlg::SelectRecipients() {
    std::vector<SmsBookEntry> book;
    {
        std::vector<Type3Record> records;
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        for (AddrGroup* root : g_addrBookRoots)
            if (root) AddrBook_CollectType3Records(root, &records, nullptr);
        for (const auto& r : records) book.push_back({r.displayName, r.number});
    }
    chat::ModalScope scope(this);
    CSelectRecipientsDlg dlg(book, numbers_->text(), this);
    // The list is replaced only when the chooser was accepted and scope.Closed() is false.
    if (dlg.exec() == QDialog::Accepted && !scope.Closed()) {
        QString result = dlg.m_strResult;
        while (result.startsWith(',')) result.remove(0, 1);
        SetNumbers(result);
    }
}

bool CSendSmsDlg::eventFilter(QObject* watched, QEvent* e) {
    // The font change is not consumed; it only refits the button.
    if (watched == select_ && e->type() == QEvent::FontChange) FitRecipientsButton();
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Ctrl+Enter sends from any watched control and is consumed. The result of SendSms is
            // ignored here.
            if (key->modifiers() & Qt::ControlModifier) {
                SendSms();
                return true;
            }
            // Plain Enter in the number or text box moves focus on, so Enter never puts a line
            // break into the SMS text.
            if (watched == numbers_ || watched == text_) {
                focusNextChild();
                return true;
            }
            // Enter on the picture button clicks it, as on the window's other buttons.
            if (watched == select_) {
                select_->click();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CSendSmsDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter that reaches the window sends only with Send focused or Ctrl held. Otherwise it is
        // swallowed, so QDialog never presses a default button and closes.
        if (send_->hasFocus() || (e->modifiers() & Qt::ControlModifier)) SendSms();
        return;
    }
    QDialog::keyPressEvent(e);
}
