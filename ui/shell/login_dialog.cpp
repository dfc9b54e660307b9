// CLoginDlg: pick or type a user and password, the two choices, remove a saved user.
#include "ui/shell/login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "service/settings_xml.h"
#include "ui/controls/links.h"
#include "ui/controls/skin.h"
#include "ui/shell/app_start.h"
#include "ui/shell/dialog_box.h"
#include "ui/shell/saved_logins.h"
#include "ui/shell/shell_config.h"

namespace {
// The dialog's texts are read with room for 254 characters, its box's with room for 511; a longer one is cut,
// never inside a character.
QString LangText(const char* section, const char* key, const char* builtIn, int kTextMax = 254) {
    const QString text = shell::LangText(section, key, builtIn);
    int units = 0;
    for (int chars = 0; units < text.size() && chars < kTextMax; ++chars) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

// Blanks, tabs and line breaks at either end go; other white space (U+3000, no-break space) is part of the name.
QString TrimBlanks(const QString& text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    int from = 0, to = text.size();
    while (from < to && blank(text.at(from))) ++from;
    while (to > from && blank(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

// The user field. The combo box reports Enter typed here, and the focus leaving after typing, as the activation
// of the item whose text it matches; the flag tells the dialog that no item was chosen from the list.
class UserEdit : public QLineEdit {
public:
    UserEdit(QWidget* parent, bool* enterTyped) : QLineEdit(parent), enterTyped_(enterTyped) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        QScopedValueRollback<bool> typing(*enterTyped_, *enterTyped_ || enter);
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QScopedValueRollback<bool> leaving(*enterTyped_, true);
        QLineEdit::focusOutEvent(e);
    }

private:
    bool* enterTyped_;
};
}  // namespace

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("loginDialog");
    setWindowTitle(LangText("login_dialog", "title", ""));
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The skin's login picture as it stands; a skin without one shows none.
    m_banner = new QLabel(this);
    const QImage banner = ctl::LoadBitmapFile(shell::SkinFile("login.bmp"));
    if (!banner.isNull()) m_banner->setPixmap(QPixmap::fromImage(banner));
    else m_banner->hide();
    v->addWidget(m_banner);

    auto* body = new QWidget(this);
    body->setObjectName("loginBody");
    auto* g = new QGridLayout(body);
    g->setContentsMargins(28, 18, 28, 8);
    g->setHorizontalSpacing(12);
    g->setVerticalSpacing(10);
    m_userLabel = new QLabel(LangText("login_dialog", "username", ""), body);
    m_user = new QComboBox(body);
    m_user->setLineEdit(new UserEdit(m_user, &enterTyped_));
    // No completion from the saved names: Enter signs in as exactly what was typed.
    m_user->setCompleter(nullptr);
    // Typed names are not saved logins: the list keeps those only.
    m_user->setInsertPolicy(QComboBox::NoInsert);
    m_user->setMinimumHeight(30);
    m_user->lineEdit()->setMaxLength(kLoginFieldMax);
    m_pwdLabel = new QLabel(LangText("login_dialog", "password", ""), body);
    m_pwd = new QLineEdit(body);
    m_pwd->setEchoMode(QLineEdit::Password);
    m_pwd->setMaxLength(kLoginFieldMax);
    m_pwd->setMinimumHeight(30);
    g->addWidget(m_userLabel, 0, 0);
    g->addWidget(m_user, 0, 1);
    g->addWidget(m_pwdLabel, 1, 0);
    g->addWidget(m_pwd, 1, 1);
    auto* checks = new QVBoxLayout;
    checks->setSpacing(6);
    m_save = new QCheckBox(LangText("login_dialog", "savepasswd", ""), body);
    m_auto = new QCheckBox(LangText("login_dialog", "autologin", ""), body);
    checks->addWidget(m_save);
    checks->addWidget(m_auto);
    g->addLayout(checks, 2, 1);
    m_register = new CHyperLink(body, Qt::AlignLeft | Qt::AlignVCenter);  // centred in its row
    // The text is also the link's address, shown as its tip; a click opens the registration page.
    m_register->SetURL(LangText("login_dialog", "register", ""));
    m_register->SetLinkText(m_register->GetURL());
    g->addWidget(m_register, 3, 1);
    v->addWidget(body);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(28, 8, 28, 18);
    m_remove = new QPushButton(LangText("login_dialog", "removeuser", ""), this);
    m_remove->setObjectName("flatButton");
    m_login = new QPushButton(LangText("login_dialog", "loginbutton", ""), this);
    m_login->setObjectName("primaryButton");
    m_login->setDefault(true);
    m_login->setMinimumSize(96, 32);
    m_cancel = new QPushButton(LangText("login_dialog", "logincancel", ""), this);
    m_cancel->setMinimumSize(80, 32);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(m_login);
    buttons->addWidget(m_cancel);
    v->addLayout(buttons);
    setFixedWidth(380);

    connect(m_login, &QPushButton::clicked, this, &CLoginDlg::OnLogin);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &CLoginDlg::OnRemoveUser);
    // Only a choice from the list fills in its saved password; Enter in the field keeps what was typed.
    connect(m_user, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!enterTyped_) OnSelChangeUser(index);
    });
    connect(m_register, &CUrlLink::linkClicked, this, &CLoginDlg::OnRegister);

    shell::loadLoginInfo(shell::SavedLogins(), shell::Paths().savedLoginsPath);
    m_save->setChecked(shell::SavedLogins().savePassword);
    m_auto->setChecked(shell::SavedLogins().autoLogin);
    FillUsers();
}

void CLoginDlg::FillUsers() {
    filling_ = true;
    m_strUser.clear();
    m_strPwd.clear();
    m_user->clear();
    const shell::SavedLoginStore& store = shell::SavedLogins();
    // Each item knows its own entry (its place in the list), whatever other entry reads the same.
    for (size_t k = 0; k < store.logins.size(); ++k)
        if (store.logins[k].kind == 1) m_user->addItem(QString::fromStdString(store.logins[k].id), QVariant::fromValue(k));
    if (m_user->count() > 0) {
        int i = store.lastDialogUser.empty()
                    ? -1
                    : m_user->findText(QString::fromStdString(store.lastDialogUser), Qt::MatchStartsWith);
        if (i < 0) i = 0;
        m_user->setCurrentIndex(i);
        if (const shell::SavedLogin* l = EntryOf(i)) {
            m_strUser = QString::fromStdString(l->id);
            if (m_save->isChecked()) m_strPwd = QString::fromStdString(l->pwd);
        }
    }
    m_user->setEditText(m_strUser);
    m_pwd->setText(m_strPwd);
    filling_ = false;
}

const shell::SavedLogin* CLoginDlg::EntryOf(int index) const {
    if (index < 0 || index >= m_user->count()) return nullptr;
    const QVariant data = m_user->itemData(index);
    const auto& logins = shell::SavedLogins().logins;
    if (!data.isValid() || data.value<size_t>() >= logins.size()) return nullptr;
    return &logins[data.value<size_t>()];
}

void CLoginDlg::OnSelChangeUser(int index) {
    m_strPwd.clear();
    const shell::SavedLogin* l = EntryOf(index);
    if (!l) return;
    m_strUser = QString::fromStdString(l->id);
    if (m_save->isChecked()) m_strPwd = QString::fromStdString(l->pwd);
    m_pwd->setText(m_strPwd);
}

void CLoginDlg::OnLogin() {
    m_strUser = TrimBlanks(m_user->currentText());
    m_strPwd = m_pwd->text();
    if (m_strUser.isEmpty()) {
        const QString text = LangText("login_dialog", "inputusername", "Please input user name", 511);
        const QString title = LangText("login_dialog", "title", "", 511);
        if (showBox) showBox(text, title);
        else shell::DialogBox(parentWidget() ? parentWidget() : this, text, title);
        m_user->setFocus();
        return;
    }
    shell::SavedLogins().lastDialogUser = m_strUser.toStdString();
    accept();
}

void CLoginDlg::OnRemoveUser() {
    const QString text = m_user->currentText();
    shell::SavedLoginStore& store = shell::SavedLogins();
    if (text.toStdString() == store.lastDialogUser) store.lastDialogUser.clear();
    if (!text.isEmpty()) {
        shell::SavedLogin l;
        l.id = shell::CutSavedField(text.toStdString());
        l.kind = 1;
        shell::removeSavedLogin(store, l);
        FillUsers();
    }
}

void CLoginDlg::OnRegister() {
    // Without a registration page in the settings, the service's site is used from now on.
    if (g_serviceSettings.registerPage.empty()) g_serviceSettings.registerPage = shell::kBuiltInSite;
    shell::OpenAddress(g_serviceSettings.registerPage);
}

void CLoginDlg::done(int result) {
    // Every close keeps the two choices and the list as the dialog left them.
    shell::SavedLoginStore& store = shell::SavedLogins();
    store.savePassword = m_save->isChecked();
    store.autoLogin = m_auto->isChecked();
    shell::saveLoginInfo(store, shell::Paths().savedLoginsPath);
    QDialog::done(result);
}
