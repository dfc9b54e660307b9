// The main frame offscreen: posted messages from other threads reach their handlers, records are freed on
// every path, busy is one status, the dial decision on a live frame, and the login dialog's rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <cstring>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <map>
#include <memory>
#include <thread>

#include "shell_test_app.h"
#include "common/account.h"
#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/appenv.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "platform/fs.h"
#include "platform/msgqueue.h"
#include "platform/sync.h"
#include "service/presence_core.h"
#include "service/presence_notice.h"
#include "service/service_msgs.h"
#include "ui/controls/toolbar_ex.h"
#include "ui/controls/skin.h"
#include "ui/controls/statics.h"
#include "ui/controls/links.h"
#include "ui/controls/rich_edit.h"
#include "ui/shell/login_dialog.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/main_frame.h"
#include "ui/controls/trel_menu.h"
#include "ui/shell/saved_logins.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/system_tray.h"
#include "voip/VoipUi.h"
#include "fake_calls.h"

namespace {

// Fixture for the frame tests. All tests in the suite share one offscreen application and one
// temporary profile folder. Saved logins, settings and the shared stores persist from test to
// test, so each test that depends on them resets them first.
class ShellFrame : public ::testing::Test {
protected:
    // Runs once before the first test. The application has to exist before any widget is built.
    // The config paths are then loaded from the build folder, with the temp profile as the
    // per-user folder. The current directory is set to the build folder so relative resource paths
    // resolve against the installed files.
    static void SetUpTestSuite() {
        app = shelltest::StartOffscreenApp();
        profile = shelltest::NewTempFolder("frame");
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, profile, false);
        QDir::setCurrent(TESSALY_BINARY_DIR);
    }
    // Static inline members, so the pointer and the profile path outlive each single test and are
    // set only once.
    static inline QApplication* app = nullptr;
    static inline std::string profile;
};

}  // namespace

// Checks that posts from another thread are handled on the frame's own event loop, and that the
// heap records they carry are released both when handled and when still queued at destruction.
TEST_F(ShellFrame, PostedMessagesFromAnotherThreadReachTheirHandlersAndRecordsAreFreed) {
    // Held in a unique_ptr so the frame can be destroyed partway through, while two more posts are
    // still queued.
    auto frame = std::make_unique<CMainFrame>();
    // Starts from signed out, so the state 1 posted by the worker is a visible change to signing
    // in.
    frame->LogoffReset(LOGIN_SIGNED_OUT);
    // The handle is captured by value in the worker. The assertion below shows the frame publishes
    // this handle in the global on construction.
    const HWND hwnd = frame->Handle();
    ASSERT_EQ(hwnd, g_hMainWnd.load());
    // From a worker thread: a login state, a buddy record and a call event (all freed by the handlers;
    // the leak checkers of the sanitizer build would see otherwise).
    std::thread worker([hwnd] {
        // A login state of 1, which the check further down expects to become LOGIN_SIGNING_IN.
        PostMessage(hwnd, WM_LOGIN_STATE, 1, 0);
        // The record is allocated here and its ownership goes with the post; the handler must free
        // it, or the sanitizer build reports a leak.
        auto* buddy = new PresenceBuddyRecord;
        buddy->online = 1;
        std::strcpy(buddy->name, "Bob");
        PostMessage(hwnd, WM_PRESENCE_BUDDY, 0, reinterpret_cast<LPARAM>(buddy));
        // A release event with -1 for both ids and no text, sent through the VoIP posting path
        // rather than PostMessage directly.
        PostVoipEventToUi(-1, -1, VOIPEVT_RELEASE_CNX, 0, 0, nullptr);
        // The error text is strdup'd, so the handler is expected to release it with free.
        PostMessage(hwnd, WM_PRESENCE_ERROR, 0, reinterpret_cast<LPARAM>(strdup("1: ")));
    });
    // Joining first makes every post sit in the queue before showBox is replaced and before
    // qWaitFor lets the event loop run the handlers.
    worker.join();
    std::vector<QString> boxes;
    // Replaces the modal message box with a recorder so the handlers do not block the test.
    frame->showBox = [&](const QString& t, const QString&) { boxes.push_back(t); };
    // qWaitFor processes events for up to 5000 ms until at least one box has been recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(LOGIN_SIGNING_IN, frame->m_nLoginState) << "state 1 of the machine resets to signing in";
    EXPECT_EQ(shell::LangText("login", "txt_login_others", ""), boxes.front()) << "logged in elsewhere";
    // After state 1 the status bar shows the boot-profile text from the language file.
    EXPECT_EQ(shell::LangText("status_txt", "txt_boot_profile", ""), frame->StatusBar()->Description());

    // Messages still queued when the frame goes are freed by the discard hook, not lost.
    auto* late = new PresenceBuddyRecord;
    // While the frame is alive, PostMessage succeeds and the record is queued.
    ASSERT_TRUE(PostMessage(hwnd, WM_PRESENCE_BUDDY, 0, reinterpret_cast<LPARAM>(late)));
    // A return of 0 from PostVoipEventToUi means the event was queued; its strdup'd address now
    // belongs to the queue.
    ASSERT_EQ(0, PostVoipEventToUi(0, 0, VOIPEVT_REMOTE_NEWCALL, 0, 0, strdup("x@y")));
    // Destroys the frame while both records are still queued. Only the discard hook can release
    // them at this point.
    frame.reset();
    // Lets any deferred deletions and queue cleanup run before the stale handle is tried.
    QCoreApplication::processEvents();
    // A post to the handle of a destroyed frame returns false, so nothing more can be queued for
    // it.
    EXPECT_FALSE(PostMessage(hwnd, WM_LOGIN_STATE, 0, 0)) << "a closed frame takes no more posts";
}

// Busy is a status of its own. It shows in the bar, but it has no item in the bar's two-item menu.
TEST_F(ShellFrame, BusyIsOneStatusInTheBarAndTheMenu) {
    CMainFrame frame;
    // The signed-in reset needs a user id in the global. It is cleared at the end because globals
    // carry over into later tests.
    g_strUserId = "alice";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    frame.SetPresenceStatus(STATUS_BUSY);
    EXPECT_EQ(STATUS_BUSY, frame.StatusBar()->GetStatus());
    // The status bar's menu holds online and offline only: busy marks neither.
    auto checkedItems = [&] {
        std::unique_ptr<TrelMenu> menu(frame.StatusBar()->MakeStatusMenu());
        std::vector<int> checked;
        if (menu)
            for (QAction* a : menu->actions())
                if (a->isChecked()) checked.push_back(a->data().toInt());
        // An empty vector means no item is checked.
        return checked;
    };
    // With busy set, neither online nor offline is checked.
    EXPECT_EQ(std::vector<int>{}, checkedItems());
    frame.SetPresenceStatus(STATUS_ONLINE);
    // The same status is set twice on purpose. The next check expects exactly one checked id, not
    // a duplicate mark.
    frame.SetPresenceStatus(STATUS_ONLINE);
    EXPECT_EQ(std::vector<int>{ID_STATUS_ONLINE}, checkedItems()) << "setting a status twice leaves one mark";
    // A dial request on the live frame: signed in and idle is 3 only once a call can be placed;
    // signed out is 0 whatever the number.
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    // Signed out, a dial request returns 0 for any number.
    EXPECT_EQ(0, frame.DialRequest("123"));
    // Clears the global user id so the next test does not start signed in as this user.
    g_strUserId.clear();
}

// Blank user names are refused with a box. Removing a user and ticking auto-login are both saved
// even when the dialog is cancelled.
TEST_F(ShellFrame, LoginDialogNeedsAUserAndKeepsItsChoicesOnEveryClose) {
    // SavedLogins is a shared store. It is reset and refilled here so the dialog's constructor,
    // which reads the saved file, sees exactly these two logins.
    shell::SavedLoginStore& store = shell::SavedLogins();
    shell::resetLoginInfo(store);
    // With savePassword set, the passwords are written to the file and can be filled in on load.
    store.savePassword = true;
    store.logins = {{"alice", "alice123", 1}, {"bob", "bob123", 1}};
    // Writes to the profile's saved-logins path, which is the file the dialog loads.
    ASSERT_TRUE(shell::saveLoginInfo(store, shell::Paths().savedLoginsPath));
    {
        // The dialog lives in its own scope so that it is destroyed, and its rejection has been
        // handled, before the file is read back.
        CLoginDlg dlg;
        std::vector<QString> boxes;
        dlg.showBox = [&](const QString& t, const QString&) { boxes.push_back(t); };
        EXPECT_EQ("alice", dlg.UserBox()->currentText());
        EXPECT_EQ("alice123", dlg.PasswordBox()->text()) << "remembered password filled in";
        // The password field accepts at most 40 characters.
        EXPECT_EQ(40, dlg.PasswordBox()->maxLength());
        // Blanks only: after trimming the name is empty, so OnLogin shows the input-username box
        // and leaves the result unaccepted.
        dlg.UserBox()->setEditText("   ");
        dlg.OnLogin();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(shell::LangText("login_dialog", "inputusername", ""), boxes[0]);
        // QDialog::Rejected is the initial result, so this shows OnLogin never accepted.
        EXPECT_EQ(QDialog::Rejected, dlg.result());
        dlg.UserBox()->setCurrentIndex(1);
        // The selection handler is called by hand with the same index, so the fill-in from the
        // saved store runs here whatever signal wiring exists.
        dlg.OnSelChangeUser(1);
        EXPECT_EQ("bob123", dlg.PasswordBox()->text());
        dlg.UserBox()->setEditText("bob");
        // Removes the user whose name is in the edit text, here the second saved login.
        dlg.OnRemoveUser();
        dlg.AutoBox()->setChecked(true);
        // Cancel. The read-back below expects one login left and auto-login on, so the choices
        // were saved on this path too.
        dlg.reject();
    }
    // A separate store, so the check reads what is on disk rather than the shared in-memory one.
    shell::SavedLoginStore reread;
    shell::loadLoginInfo(reread, shell::Paths().savedLoginsPath);
    ASSERT_EQ(1u, reread.logins.size()) << "remove, then cancel, still rewrites the file";
    EXPECT_EQ("alice", reread.logins[0].id);
    EXPECT_TRUE(reread.autoLogin);
}

// Typing a saved user's name and pressing Enter logs in with the password typed: only a pick from the list fills in
// a saved password, and the typed name is not added to the list.
TEST_F(ShellFrame, LoginDialogEnterSendsTheTypedPasswordNotTheSavedOne) {
    // Resets the shared store, writes the same two logins with savePassword set as given, and
    // reports whether the write succeeded.
    auto saved = [](bool remember) {
        shell::SavedLoginStore& store = shell::SavedLogins();
        shell::resetLoginInfo(store);
        store.savePassword = remember;
        store.logins = {{"alice", "alice123", 1}, {"bob", "bob123", 1}};
        return shell::saveLoginInfo(store, shell::Paths().savedLoginsPath);
    };
    // Run with the password remembered and not remembered. The password typed in must win in both
    // cases.
    for (bool remember : {true, false}) {
        ASSERT_TRUE(saved(remember));
        CLoginDlg dlg;
        // The dialog is shown and waited on until exposed, so the QTest key events reach a real
        // widget.
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QLineEdit* edit = dlg.UserBox()->lineEdit();
        edit->setFocus();
        // Selecting everything makes the typed name replace the preselected one instead of being
        // appended to it.
        edit->selectAll();
        QTest::keyClicks(edit, "bob");
        dlg.PasswordBox()->setText("typed");
        // Return in the user field accepts the dialog with the current field contents.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(QDialog::Accepted, dlg.result()) << remember;
        EXPECT_EQ("bob", dlg.m_strUser) << remember;
        EXPECT_EQ("typed", dlg.m_strPwd) << remember;
        // Still two items: typing a saved name does not add a duplicate entry.
        EXPECT_EQ(2, dlg.UserBox()->count()) << remember;
    }
    {
        // Typing a saved name and going on to the password field keeps the password typed before.
        ASSERT_TRUE(saved(true));
        CLoginDlg dlg;
        dlg.show();
        // The window must be active for Tab to move focus out of the line edit.
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        QLineEdit* edit = dlg.UserBox()->lineEdit();
        edit->setFocus();
        dlg.PasswordBox()->setText("typed");
        edit->selectAll();
        // Picks the saved name that is not current, so typing it really changes the text. If index
        // 0 is current, "bob" is typed.
        const QString other = dlg.UserBox()->currentIndex() == 0 ? "bob" : "alice";
        QTest::keyClicks(edit, other);
        // Tab leaves the user field. The password field must keep "typed" instead of taking the
        // saved password.
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ("typed", dlg.PasswordBox()->text());
    }
    {
        // A name that is not saved stays out of the list, and a pick from the list still fills the password in.
        CLoginDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QLineEdit* edit = dlg.UserBox()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "carol");
        dlg.PasswordBox()->setText("carol1");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ("carol", dlg.m_strUser);
        EXPECT_EQ("carol1", dlg.m_strPwd);
        EXPECT_EQ(2, dlg.UserBox()->count()) << "a typed name is not added";
    }
    // Key_Down in the combo's line edit moves to the next list item, from the first saved login to
    // the second. That choice from the list replaces "typed" with the saved password.
    ASSERT_TRUE(saved(true));
    CLoginDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.UserBox()->setFocus();
    dlg.PasswordBox()->setText("typed");
    QTest::keyClick(dlg.UserBox()->lineEdit(), Qt::Key_Down);
    EXPECT_EQ("bob", dlg.UserBox()->currentText());
    EXPECT_EQ("bob123", dlg.PasswordBox()->text()) << "a choice from the list";
    dlg.reject();
    // The test clears lastDialogUser so later tests do not start with a name remembered from this
    // one.
    shell::SavedLogins().lastDialogUser.clear();
}

// A file that lists a user twice (an older version wrote such files): the dialog fills in and sends the
// password written last, from the list and from the choice alike, and a removal leaves no copy.
TEST_F(ShellFrame, LoginDialogOfAUserSavedTwiceGivesTheLastPassword) {
    // The in-memory store is emptied before the file is written by hand, so only the file's
    // contents count.
    shell::resetLoginInfo(shell::SavedLogins());
    // Produces the stored form of a password, protected and then hex-encoded, so the hand-written
    // file reads like a saved one.
    auto pwd = [](const char* clear) { return shell::ToHex(shell::ProtectPassword(clear)); };
    // The same id is written twice, with different passwords, around another login. The lastlogin
    // element names that id, so it is preselected when the dialog opens.
    plat::WriteFileAtomic(shell::Paths().savedLoginsPath,
                          "<logInfo><config save=\"true\"/><brindle><user id=\"alice\" pwd=\"" + pwd("old") +
                              "\"/><user id=\"bob\" pwd=\"" + pwd("bob123") + "\"/><user id=\"alice\" pwd=\"" + pwd("new") +
                              "\"/></brindle><lastlogin><user id=\"alice\" type=\"0\"/></lastlogin></logInfo>");
    {
        CLoginDlg dlg;
        EXPECT_EQ("alice", dlg.UserBox()->currentText());
        EXPECT_EQ("new", dlg.PasswordBox()->text());
        // Every list index is selected in turn. The duplicated id must always give the later
        // password, and the other id its own.
        for (int i = 0; i < dlg.UserBox()->count(); ++i) {
            dlg.UserBox()->setCurrentIndex(i);
            dlg.OnSelChangeUser(i);
            EXPECT_EQ(dlg.UserBox()->itemText(i) == "alice" ? "new" : "bob123", dlg.PasswordBox()->text()) << i;
        }
        // The duplicated id appears in the list only once.
        EXPECT_EQ(2, dlg.UserBox()->count());
        dlg.UserBox()->setCurrentIndex(dlg.UserBox()->findText("alice"));
        dlg.OnSelChangeUser(dlg.UserBox()->currentIndex());
        // OnLogin sends the password that is in the box, which is the later of the two.
        dlg.OnLogin();
        EXPECT_EQ("new", dlg.m_strPwd);
    }
    {
        CLoginDlg dlg;
        dlg.UserBox()->setEditText("alice");
        // One removal by name must drop both copies. The read-back finds only the other login.
        dlg.OnRemoveUser();
        EXPECT_EQ(-1, dlg.UserBox()->findText("alice"));
        dlg.reject();
    }
    shell::SavedLoginStore reread;
    shell::loadLoginInfo(reread, shell::Paths().savedLoginsPath);
    ASSERT_EQ(1u, reread.logins.size());
    EXPECT_EQ("bob", reread.logins[0].id);
    shell::SavedLogins().lastDialogUser.clear();
}

// The user field offers no completion from the saved names: "ab" typed with "abcdef" saved signs in as "ab", and the
// password typed stays.
TEST_F(ShellFrame, LoginDialogEnterSignsInAsTypedWithoutCompletingASavedName) {
    // A single saved name, "abcdef", of which the typed text "ab" is a prefix.
    shell::SavedLoginStore& store = shell::SavedLogins();
    shell::resetLoginInfo(store);
    store.savePassword = true;
    store.logins = {{"abcdef", "saved1", 1}};
    ASSERT_TRUE(shell::saveLoginInfo(store, shell::Paths().savedLoginsPath));
    CLoginDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLineEdit* edit = dlg.UserBox()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "ab");
    // The edit keeps exactly what was typed, with no completion appended inline.
    EXPECT_EQ("ab", edit->text()) << "nothing completed inline";
    dlg.PasswordBox()->setText("typed");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(QDialog::Accepted, dlg.result());
    EXPECT_EQ("ab", dlg.m_strUser);
    EXPECT_EQ("typed", dlg.m_strPwd);
    shell::SavedLogins().lastDialogUser.clear();
}

// Only blanks, tabs and line breaks are trimmed from the name; other white space belongs to it.
TEST_F(ShellFrame, LoginDialogTrimsOnlyBlanksTabsAndLineBreaks) {
    // An empty store is saved, so no saved name is preselected or filled in for the typed cases.
    shell::resetLoginInfo(shell::SavedLogins());
    ASSERT_TRUE(shell::saveLoginInfo(shell::SavedLogins(), shell::Paths().savedLoginsPath));
    const struct {
        QString typed, user;
    } cases[] = {
        {" \t bob\r\n ", "bob"},
        {QString::fromUtf16(u"\u3000bob\u3000"), QString::fromUtf16(u"\u3000bob\u3000")},
        {QString::fromUtf16(u"\u00A0bob\u00A0"), QString::fromUtf16(u"\u00A0bob\u00A0")},
        {QString::fromUtf16(u"\tbob\u3000 "), QString::fromUtf16(u"bob\u3000")},
    };
    for (const auto& c : cases) {
        CLoginDlg dlg;
        // A silent box hook, so a case that trims to nothing could not block the loop.
        dlg.showBox = [](const QString&, const QString&) {};
        dlg.UserBox()->setEditText(c.typed);
        dlg.OnLogin();
        EXPECT_EQ(c.user, dlg.m_strUser) << c.typed.toStdString();
        // Each case must be accepted, because none of them trims to an empty name.
        EXPECT_EQ(QDialog::Accepted, dlg.result()) << c.typed.toStdString();
    }
    shell::SavedLogins().lastDialogUser.clear();
}

// The box asking for a user name belongs to the main window, not to the dialog.
TEST_F(ShellFrame, LoginDialogAsksForAUserInABoxOwnedByTheMainWindow) {
    // An empty saved store, so the dialog starts without a user.
    shell::resetLoginInfo(shell::SavedLogins());
    ASSERT_TRUE(shell::saveLoginInfo(shell::SavedLogins(), shell::Paths().savedLoginsPath));
    CMainFrame frame;
    // MainFrame() returns the frame registered on construction. The box is expected to have this
    // frame as its parent.
    ASSERT_EQ(&frame, MainFrame());
    CLoginDlg dlg(&frame);
    dlg.UserBox()->setEditText(" ");
    QWidget* owner = nullptr;
    QString text;
    // This test installs no showBox hook, so OnLogin opens a real modal QMessageBox that blocks. A
    // 10 ms timer finds that box, records its parent and text, accepts it, and stops itself.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        owner = box->parentWidget();
        text = box->text();
        box->accept();
        closer.stop();
    });
    closer.start(10);
    dlg.OnLogin();
    // Stops the timer in case no box ever appeared.
    closer.stop();
    EXPECT_EQ(shell::LangText("login_dialog", "inputusername", ""), text);
    // The box's parent is the main window, not the login dialog that opened it.
    EXPECT_EQ(&frame, owner);
    EXPECT_NE(QDialog::Accepted, dlg.result());
}

// Each text of the dialog holds at most 254 characters, cut on a whole character.
TEST_F(ShellFrame, LoginDialogTextsAreCutTo254WholeCharacters) {
    // Paths is shared, so the language file path is saved here and put back at the end.
    const std::string saved = shell::Paths().langFile;
    const std::string lang = profile + "/long_lang.ini";
    // The title is 253 'a' characters, then one four-byte UTF-8 character (two UTF-16 units), then
    // "zzzz". The cut at 254 characters keeps that character whole and drops "zzzz". The 300 'b'
    // characters become 254. "short" is unchanged.
    const std::string a253(253, 'a'), b300(300, 'b');
    ASSERT_TRUE(plat::WriteFileAtomic(lang, "[login_dialog]\ntitle=" + a253 + "\xF0\x9F\x98\x80zzzz\nsavepasswd=" + b300 +
                                                "\nautologin=short\n"));
    // Set before the dialog is built, because the constructor reads its texts from this file.
    shell::Paths().langFile = lang;
    shell::resetLoginInfo(shell::SavedLogins());
    {
        CLoginDlg dlg;
        EXPECT_EQ(QString::fromStdString(a253) + QString::fromUtf8("\xF0\x9F\x98\x80"), dlg.windowTitle())
            << "a character outside the basic plane counts once and is kept whole";
        EXPECT_EQ(QString(254, u'b'), dlg.SaveBox()->text());
        EXPECT_EQ("short", dlg.AutoBox()->text());
        dlg.reject();
    }
    shell::Paths().langFile = saved;
}

// The call tab's menu ends a call, and shows hold or unhold, greyed here. Call pages count until
// closed, and closing one returns to the page used before it.
TEST_F(ShellFrame, CallTabMenuEndsTheCallAndGreysHold) {
    CChildView sheet;
    int ended = 0;
    QObject::connect(&sheet, &CChildView::endCallRequested, [&] { ++ended; });
    // false builds the menu for a call that is not held. It has two actions: end call, enabled,
    // and hold, disabled.
    std::unique_ptr<QMenu> menu(sheet.BuildCallMenu(false));
    ASSERT_EQ(2, menu->actions().size());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    EXPECT_EQ(shell::LangText("sheet_popup_menu", "hold", ""), menu->actions()[1]->text());
    // Triggering the first action emits endCallRequested exactly once.
    menu->actions()[0]->trigger();
    EXPECT_EQ(1, ended);
    // true builds the held form, which names the second action unhold.
    std::unique_ptr<QMenu> held(sheet.BuildCallMenu(true));
    EXPECT_EQ(shell::LangText("sheet_popup_menu", "unhold", ""), held->actions()[1]->text());
    // Ended call pages stay listed and still count as call pages; closing one returns to a non-call page.
    auto* start = new CNqNavigatePage;
    sheet.AddPage(start);
    auto* call = new fakecalls::Page(PAGE_CALL, "bob", 0);
    sheet.AddPage(call);
    sheet.setCurrentWidget(call);
    EXPECT_TRUE(sheet.AnyCallPage());
    EXPECT_TRUE(sheet.HasCallPage());
    // The page is set to state 3, which this test treats as an ended call. It must still count as
    // a call page.
    call->m_nState = 3;
    EXPECT_TRUE(sheet.AnyCallPage()) << "an ended call's page counts until it is closed";
    EXPECT_TRUE(sheet.HasCallPage()) << "an ended call page stays until closed";
    // Closing the only call page makes the start page current again.
    sheet.ClosePage(call);
    EXPECT_EQ(start, sheet.currentWidget());
    // With more pages, a closed call returns to the page last used, not to its neighbour at the end.
    auto* dial = new fakecalls::Page(PAGE_DIAL, "Dial");
    sheet.AddPage(dial);
    auto* service = new CPageService;
    sheet.AddPage(service);
    // Runs twice, once from the start page and once from the dial page. Each new call page is
    // added after the service page, so going to a neighbour would pick the wrong page. The page
    // used before the call must come back.
    for (QWidget* used : {static_cast<QWidget*>(start), static_cast<QWidget*>(dial)}) {
        sheet.setCurrentWidget(used);
        auto* next = new fakecalls::Page(PAGE_CALL, "carol", 0);
        sheet.AddPage(next);
        sheet.setCurrentWidget(next);
        next->m_nState = 3;
        sheet.ClosePage(next);
        EXPECT_EQ(used, sheet.currentWidget());
    }
}

// The calls windows as the frame reaches them, reduced to counters.
class CountingCalls : public shell::CallWindowsHook {
public:
    // The counters map is not owned and must outlive the hook. Each counted hook increments one
    // key.
    explicit CountingCalls(std::map<std::string, int>* seen) : seen_(seen) {}
    CNqPropertyPage* MakeDialPage() override { return nullptr; }
    CNqPropertyPage* MakeCallLogPage() override { return nullptr; }
    void DropPages() override {}
    void OnVoipEvent(const VOIP_UI_MSG*) override {}
    // Only dial, hold, resume and merge are counted. The other hooks do nothing and report no
    // pages, so the frame's routing is what the test sees.
    void OnDialButton(bool) override { ++(*seen_)["dial"]; }
    void OnHangupButton() override {}
    int CallNumber(const std::string&) override { return 0; }
    bool AnyCallPage() override { return false; }
    bool AnyTalking() override { return false; }
    bool ShowCallPageFor(const std::string&) override { return false; }
    bool OwnsPage(const CNqPropertyPage*) override { return false; }
    void ActivePageChanged() override {}
    void CloseAll() override {}
    void HoldActiveCall() override { ++(*seen_)["hold"]; }
    void UnholdActiveCall() override { ++(*seen_)["resume"]; }
    void MergeActiveCall() override { ++(*seen_)["merge"]; }

private:
    std::map<std::string, int>* seen_;
};

TEST_F(ShellFrame, SheetCallCommandsAndTheDialCommandsReachTheCallsWindows) {
    std::map<std::string, int> seen;
    // Installed before the frame is built, because the frame calls the factory during construction
    // with itself, its sheet and two buttons. The factory is cleared right after that call, so
    // later frames do not get a counting hook.
    shell::CallWindowsFactoryRef() = [&](CMainFrame*, CChildView*, QAbstractButton*, QAbstractButton*) {
        return std::make_unique<CountingCalls>(&seen);
    };
    {
        CMainFrame frame;
        shell::CallWindowsFactoryRef() = nullptr;
        bool held = false;
        // Tells the frame whether the active call is held. Changing it between the two hold
        // commands shows that the result depends on it.
        frame.Sheet()->activeCallHeld = [&] { return held; };
        emit frame.Sheet()->callCommand(ID_SHEET_HOLD);
        held = true;
        emit frame.Sheet()->callCommand(ID_SHEET_HOLD);
        emit frame.Sheet()->callCommand(ID_SHEET_UNHOLD);
        // The three commands must give exactly one hold, one resume and one merge. A hold command
        // therefore does not always hold.
        EXPECT_EQ((std::map<std::string, int>{{"hold", 1}, {"resume", 1}, {"merge", 1}}), seen);
        // The menu and key forms of the dial button dial as it does (not offline).
        frame.StatusBar()->SetStatus(STATUS_ONLINE);
        seen.clear();
        // Five command ids, each expected to reach the dial button once.
        for (int id : {int{ID_DIAL}, 2932, 2933, 2934, 2935}) frame.Command(id);
        EXPECT_EQ((std::map<std::string, int>{{"dial", 5}}), seen);
        // This id adds no dial, so the count stays at 5.
        frame.Command(2936);
        EXPECT_EQ(5, seen["dial"]);
        // Cleared before the captured local flag goes out of scope.
        frame.Sheet()->activeCallHeld = nullptr;
    }
    // Cleared again so no later test builds a counting hook.
    shell::CallWindowsFactoryRef() = nullptr;
}

TEST_F(ShellFrame, ConnectionErrorsGoToTheCallsWindowsElseTheFrameSaysThem) {
    {
        CMainFrame frame;
        std::vector<std::pair<QString, QString>> boxes;
        frame.showBox = [&](const QString& t, const QString& title) { boxes.push_back({t, title}); };
        // With no calls windows registered, the frame shows each error itself. The codes -2, -1
        // and -7 map to mic in use, connection failed and unknown, all under the conf_info title.
        for (int code : {-2, -1, -7}) frame.ShowConnectionError(code);
        const QString title = shell::LangText("multiconf_dialog", "conf_info", "");
        EXPECT_EQ((std::vector<std::pair<QString, QString>>{{shell::LangText("dial_dialog", "msg_mic_inuse", ""), title},
                                                            {shell::LangText("dial_dialog", "msg_cnx_failed", ""), title},
                                                            {shell::LangText("dial_dialog", "msg_unknown", ""), title}}),
                  boxes);
    }
    std::map<std::string, int> seen;
    // Registered installs fake calls windows for this scope. With them present, error -1 is handed
    // to them and the frame shows no box.
    fakecalls::Registered calls(&seen);
    CMainFrame frame;
    int boxes = 0;
    frame.showBox = [&](const QString&, const QString&) { ++boxes; };
    frame.ShowConnectionError(-1);
    EXPECT_EQ(1, seen["error -1"]);
    EXPECT_EQ(0, boxes) << "the calls windows say it";
}

TEST_F(ShellFrame, MessageIconShowsTheWaitingWindowsOldestFirst) {
    CMainFrame frame;
    auto first = std::make_unique<QWidget>();
    auto second = std::make_unique<QWidget>();
    auto third = std::make_unique<QWidget>();
    // Two notices are queued in order. A click shows the oldest and leaves the other hidden.
    frame.AddPendingNotice(first.get(), 0, 0);
    frame.AddPendingNotice(second.get(), 0, 1);
    EXPECT_TRUE(frame.MessageIconShown());
    EXPECT_EQ(2u, frame.PendingNoticeCount());
    frame.OnMessageIconClick();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isHidden());
    EXPECT_TRUE(frame.MessageIconShown()) << "one notice still waits";
    // A window closed before its turn takes its notice along, and the icon goes with the last one.
    second.reset();
    EXPECT_EQ(0u, frame.PendingNoticeCount());
    EXPECT_FALSE(frame.MessageIconShown());
    // A click with nothing queued must not fail and changes nothing.
    frame.OnMessageIconClick();  // nothing waits: nothing happens

    // Going offline clears what waits.
    frame.AddPendingNotice(third.get(), 0, 0);
    // Going offline empties the queue, so the click that follows leaves the third window hidden.
    frame.SetPresenceStatus(STATUS_OFFLINE);
    EXPECT_FALSE(frame.MessageIconShown());
    frame.OnMessageIconClick();
    EXPECT_TRUE(third->isHidden());
}

TEST_F(ShellFrame, MessageIconBlinksBetweenItsTwoImages) {
    // Loads the message icon's images from the installed resource folder. The folder is global, so
    // it is reset at the end.
    ctl::SetResourceFolder(TESSALY_BINARY_DIR "/res");
    CMainFrame frame;
    QWidget waiting;
    frame.AddPendingNotice(&waiting, 0, 0);
    EXPECT_TRUE(frame.MessageIconBlinking());
    // The first image is captured as a QImage so later frames can be compared pixel by pixel.
    const QImage first = frame.MessageIconImage().pixmap(16, 16).toImage();
    ASSERT_FALSE(first.isNull()) << "resource 215";
    const auto shows = [&](const QImage& img) { return frame.MessageIconImage().pixmap(16, 16).toImage() == img; };
    // Waits for the image to change and then change back, each within 5 s. This shows it
    // alternates between two images.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shows(first); }, 5000));
    const QImage second = frame.MessageIconImage().pixmap(16, 16).toImage();
    ASSERT_FALSE(second.isNull()) << "resource 216";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(first); }, 5000)) << "back to the first image";
    // Clearing the notices stops the blinking.
    frame.ClearPendingNotices();
    EXPECT_FALSE(frame.MessageIconBlinking());
    ctl::SetResourceFolder("");
}

TEST_F(ShellFrame, TrayAnimatesUntilTheIconIsSetAgain) {
    CMainFrame frame;
    EXPECT_FALSE(frame.TrayAnimating());
    frame.StartTrayAnimation();
    EXPECT_TRUE(frame.TrayAnimating()) << "the default skin has both frames";
    // Setting a status sets the tray icon, which ends the animation.
    frame.SetPresenceStatus(STATUS_ONLINE);
    EXPECT_FALSE(frame.TrayAnimating());
    frame.StartTrayAnimation();
    frame.StopTrayAnimation();
    EXPECT_FALSE(frame.TrayAnimating());
}

// Names of the access server's answers are in the code page: the title and the boxes show them whole.
TEST_F(ShellFrame, OwnNameAndNamesInBoxesKeepTheirChineseCharacters) {
    CMainFrame frame;
    std::vector<QString> boxes;
    frame.showBox = [&](const QString& t, const QString&) { boxes.push_back(t); };
    // Builds an access-server result the way the frame receives it: calloc'd request and params
    // with strdup'd strings, passed as the post's LPARAM.
    auto post = [&](int command, int result, const char* id, const char* name) {
        auto* p = static_cast<AsParams*>(calloc(1, sizeof(AsParams)));
        p->str1 = strdup(id);
        p->str3 = strdup(name);
        auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
        *r = AsRequest{command, result, p, nullptr, AS_DATA_PARAMS};
        ASSERT_TRUE(PostMessage(frame.Handle(), WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(r)));
    };
    // Signed in, the title shows the own name; the nickname change answered: "李娜" in GBK.
    g_strUserId = "lina";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    // A nickname answer with result 0. The name is in str3 in the code page, and the title must
    // end with it decoded.
    post(AS_REA, 0, "", "\xc0\xee\xc4\xc8");
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.windowTitle().endsWith(QString::fromUtf8("\xe6\x9d\x8e\xe5\xa8\x9c")); }, 5000))
        << frame.windowTitle().toStdString();
    // A group that could not be removed: "朋友" in GBK.
    post(AS_RMG, 1, "g-none", "\xc5\xf3\xd3\xd1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    EXPECT_TRUE(boxes.front().contains(QString::fromUtf8("\xe6\x9c\x8b\xe5\x8f\x8b"))) << boxes.front().toStdString();
    // Signs out and clears the global user before the next test.
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    g_strUserId.clear();
}

TEST_F(ShellFrame, AddressBookAnswersOfTheFrameChangeTheStoreOrShowTheFailure) {
    // Starts from an empty book with one group holding one contact.
    ASSERT_EQ(1, AddrBook_Init());
    AddrGroup* group = AddrBook_NewGroup("Friends", "g1");
    ASSERT_EQ(1, AddrBook_AttachGroup(group, g_addrBookRoots[0], nullptr));
    ASSERT_EQ(1, AddrBook_AttachContact(AddrBook_NewContact("Alice", nullptr, "u1"), group, nullptr));
    CMainFrame frame;
    std::vector<QString> boxes;
    frame.showBox = [&](const QString& t, const QString&) { boxes.push_back(t); };
    unsigned rebuilt = 0;
    // ORs in every bit passed, so any rebuild at all makes the value nonzero.
    BookHooks().refresh = [&](unsigned bits) { rebuilt |= bits; };
    auto post = [&](int command, const char* id, const char* name) {
        auto* p = static_cast<AsParams*>(calloc(1, sizeof(AsParams)));
        p->str1 = strdup(id);
        p->str2 = strdup(name);  // a removal: the contact's name, then the group it leaves
        p->str3 = strdup("0");
        auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
        *r = AsRequest{command, 0, p, nullptr, AS_DATA_PARAMS};
        ASSERT_TRUE(PostMessage(frame.Handle(), WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(r)));
    };
    // Removing an id the book does not hold shows a failure box naming the contact.
    post(AS_REM, "nobody", "Zed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    EXPECT_TRUE(boxes.front().contains("Zed")) << "[" << boxes.front().toStdString() << "]";
    // Removing a known contact rebuilds the view without another box, and the contact can no
    // longer be found.
    post(AS_REM, "u1", "Alice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilt != 0; }, 5000));
    EXPECT_EQ(1u, boxes.size());
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "u1"));
    BookHooks().refresh = nullptr;
    // Reinitialises the book so later tests start empty.
    AddrBook_Init();
}

TEST_F(ShellFrame, LongCallAddressIsWholeOnItsTab) {
    CChildView sheet;
    auto* home = new CNqNavigatePage;
    sheet.AddPage(home);
    // A long address must appear whole as the tab text, not shortened.
    const QString address = "someone.with.a.long.name@sip.example.org";
    auto* call = new fakecalls::Page(PAGE_CALL, address, 0);
    sheet.AddPage(call);
    const int i = sheet.indexOf(call);
    EXPECT_EQ(address, sheet.tabText(i));
    EXPECT_EQ(home->TabTitle(), sheet.tabText(sheet.indexOf(home)));
    // In the narrow frame a full row scrolls rather than squeezing tabs into each other.
    for (int k = 0; k < 4; ++k) sheet.AddPage(new fakecalls::Page(PAGE_DIAL, "Dial"));
    sheet.resize(380, 400);
    sheet.show();
    QCoreApplication::processEvents();
    for (int k = 0; k < sheet.count(); ++k)
        EXPECT_GE(sheet.Tabs()->tabRect(k).width(), sheet.Tabs()->fontMetrics().horizontalAdvance(sheet.tabText(k)) + 14) << k;
}

TEST_F(ShellFrame, AFailedSignInDropsItsStepsFromTheStartPageAndTheStatusBar) {
    // English is selected so the expected texts come from one known file.
    shell::ApplyLanguageCode("eng");
    CMainFrame frame;
    g_strUserId = "alice";
    shell::CNavigateLinks* links = frame.StartPage()->Links();
    auto shown = [&](int id) { return links->Control(id)->isVisibleTo(frame.StartPage()); };
    // Dispatch calls the handler directly rather than going through the queue, so each state is
    // applied before the next line.
    frame.Dispatch(WM_LOGIN_STATE, 1, 0);  // signing in: the profile's boot
    EXPECT_EQ(LOGIN_SIGNING_IN, frame.m_nLoginState);
    EXPECT_TRUE(shown(shell::NAV_LOGINING));
    EXPECT_FALSE(shown(shell::NAV_LOGIN));
    // State 4 shows the phone-line text in the status bar, while the signing-in link stays.
    frame.Dispatch(WM_LOGIN_STATE, 4, 0);  // the phone line
    EXPECT_EQ(shell::LangText("status_txt", "txt_sip", "?"), frame.StatusBar()->Description());
    EXPECT_TRUE(shown(shell::NAV_LOGINING));
    // State 0 ends the attempt. The sign-in link returns, the signing-in and missed-call links are
    // hidden, and the bar shows the offline description.
    frame.Dispatch(WM_LOGIN_STATE, 0, 0);  // the sign-in failed
    EXPECT_EQ(LOGIN_SIGNED_OUT, frame.m_nLoginState);
    EXPECT_TRUE(shown(shell::NAV_LOGIN));
    EXPECT_FALSE(shown(shell::NAV_LOGINING));
    EXPECT_FALSE(shown(shell::NAV_MISSED));
    EXPECT_EQ(CPresenceStatusBar::StatusDescription(STATUS_OFFLINE), frame.StatusBar()->Description());
    g_strUserId.clear();
}

TEST_F(ShellFrame, LanguageSwitchRedoesTheStartPageLinksAndTheStatusBarBothWays) {
    shell::ApplyLanguageCode("eng");
    CMainFrame frame;
    g_strUserId = "alice";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    frame.SetPresenceStatus(STATUS_ONLINE);
    frame.SetStatusText("txt_online");
    shell::CNavigateLinks* links = frame.StartPage()->Links();
    // Fills every link that has language-dependent text, so each entry of the list can be compared
    // across languages.
    links->AddMissedCall();
    links->SetUpdateAnswer();
    links->ShowUpdateVersion(0, 9, 7);
    auto shown = [&] {
        return QStringList{static_cast<QLabel*>(links->Control(shell::NAV_TIP))->text(), links->Link(shell::NAV_MISSED)->text(),
                           links->Link(shell::NAV_QUERY)->text(),  links->Link(shell::NAV_PREPAY)->text(),
                           links->Link(shell::NAV_UPDATE)->text(), frame.StatusBar()->Description()};
    };
    // The bar's text pane shows the last text set; a language change shows the status's description there.
    auto wanted = [](const QString& bar) {
        return QStringList{shell::LangText("navigate_dialog", "tip1", "You have"), shell::MissedCallText(1),
                           shell::LangText("navigate_dialog", "qz_query", "Query"),
                           shell::LangText("navigate_dialog", "qz_prepay", "Prepay"), shell::UpdateVersionText(0, 9, 7), bar};
    };
    const QStringList before = shown();
    // Before any switch, the bar shows the text last set. After a switch it shows the description
    // stored under key "0".
    EXPECT_EQ(wanted(shell::LangText("status_txt", "txt_online", "")), before);
    frame.Command(ID_LANG_CHS);
    const QStringList chinese = shown();
    EXPECT_EQ(wanted(shell::LangText("status_description", "0", "")), chinese);
    // Every entry must change. One left in English would show a text that was not redone.
    for (int i = 0; i < before.size(); ++i) EXPECT_NE(before[i], chinese[i]) << "still in English: " << before[i].toStdString();
    frame.Command(ID_LANG_ENG);
    const QStringList english = shown();
    EXPECT_EQ(wanted(shell::LangText("status_description", "0", "")), english);
    // Switching back must change every entry again.
    for (int i = 0; i < english.size(); ++i) EXPECT_NE(english[i], chinese[i]) << "still in Chinese: " << english[i].toStdString();
    // The rich edits' file messages follow the language too.
    EXPECT_EQ(QStringLiteral("Invalid filename."), CFormatRichEdit::FileMessageText(CFormatRichEdit::kInvalidFileNameText));
    EXPECT_EQ(QStringLiteral("Failed to open document."), CFormatRichEdit::FileMessageText(CFormatRichEdit::kOpenFailedText));
    EXPECT_EQ(QStringLiteral("Failed to save document."), CFormatRichEdit::FileMessageText(CFormatRichEdit::kSaveFailedText));
    // So do the customisable toolbar's texts and its customise dialog's.
    EXPECT_EQ(QStringLiteral("Font"), CToolBarEx::CommandText(32822));
    EXPECT_EQ(QStringLiteral("Show Text Labels"), CCustomizeDialog::Text(QStringLiteral("text0")));
    // Back to Chinese, then the rich edit, the toolbar and each customise-dialog key are checked
    // against the expected strings.
    frame.Command(ID_LANG_CHS);
    EXPECT_EQ(QStringLiteral("打开文档失败。"), CFormatRichEdit::FileMessageText(CFormatRichEdit::kOpenFailedText));
    EXPECT_EQ(QStringLiteral("字体"), CToolBarEx::CommandText(32822));
    const std::pair<const char*, const char*> dialog[] = {
        {"title", "自定义工具栏"}, {"separator", "分隔符"}, {"textoptions", "文本选项(&X):"}, {"text0", "显示文本标签"},
        {"text1", "右侧选择性文本"}, {"text2", "无文本标签"}, {"iconoptions", "图标选项(&N):"}, {"icon0", "小图标"}, {"icon1", "大图标"}};
    for (const auto& [key, text] : dialog) EXPECT_EQ(QString::fromUtf8(text), CCustomizeDialog::Text(QString::fromUtf8(key))) << key;
    g_strUserId.clear();
}

namespace {
// The address book's page as the frame sees it: counts its close and whether the account was still online then.
class RecordingBookPage : public CNqPropertyPage {
public:
    // A book-type page. The log is not owned and must outlive the page.
    explicit RecordingBookPage(std::vector<std::string>* log) : CNqPropertyPage(PAGE_BOOK), log_(log) {}
    QString TabTitle() const override { return "Book"; }
    int TabImage() const override { return 0; }

protected:
    // Records whether any account was online at the moment the page closed. The exit test uses
    // this to tell whether the pages closed before the sign-out or after it.
    void closeEvent(QCloseEvent* e) override {
        bool online = false;
        // Walks the whole account list. One online account is enough to log "online".
        for (Account* a = g_accountList; a; a = a->next) online |= Account_IsOnline(a);
        log_->push_back(online ? "book closed online" : "book closed offline");
        CNqPropertyPage::closeEvent(e);
    }

private:
    std::vector<std::string>* log_;
};
}  // namespace

TEST_F(ShellFrame, ExitWhileSignedInClosesThePagesBeforeTheSignOut) {
    std::map<std::string, int> seen;
    fakecalls::Registered calls(&seen);
    std::vector<std::string> log;
    // The frame builds the book page through this hook, and the count shows the book's windows
    // were closed once.
    BookHooks().createPage = [&]() -> CNqPropertyPage* { return new RecordingBookPage(&log); };
    int windows = 0;
    BookHooks().closeWindows = [&] { ++windows; };
    {
        CMainFrame frame;
        g_strUserId = "alice";
        frame.LogoffReset(LOGIN_SIGNED_IN);
        ASSERT_TRUE(log.empty());
        // A connected link attached to a service account, so the account counts as online until
        // the sign-out.
        PresenceConnection link;
        link.state = PRESENCE_CONNECTED;
        Account* account = Account_New("alice", ACCOUNT_TYPE_SERVICE);
        ASSERT_EQ(1, Account_Add(account));
        Account_SetConnection(account, &link);
        bool closed = false;
        int pagesAtEnd = -1;
        std::vector<std::string> logAtEnd;
        // Snapshot taken when closing finishes: the page count and the log as they were then.
        frame.onClosed = [&] {
            closed = true;
            pagesAtEnd = frame.Sheet()->count();
            logAtEnd = log;
        };
        // With sleep advancing the clock, each sleep in the wait moves the test clock forward
        // instead of blocking. The ten waits of 500 ms end at 5000.
        plat::TestClock clock;
        clock.set_sleep_advances(true);
        // A report posted before the close waits: the wait is ten turns of 500 ms on this thread.
        PostMessage(frame.Handle(), WM_LOGIN_STATE, 0, 0);
        frame.close();
        EXPECT_TRUE(closed);
        EXPECT_EQ(5000u, clock.now());
        EXPECT_EQ(LOGIN_SIGNING_OUT, frame.m_nLoginState);
        // The pages were closed and gone from the sheet before the wait.
        EXPECT_EQ(std::vector<std::string>{"book closed online"}, logAtEnd);
        EXPECT_EQ(1, seen["close all"]) << "the call pages hang up before the wait";
        EXPECT_EQ(1, windows);
        EXPECT_EQ(1, pagesAtEnd) << "only the start page stays";
        // Detaches the stack-local link before it goes out of scope.
        Account_SetConnection(account, nullptr);
    }
    BookHooks().createPage = nullptr;
    BookHooks().closeWindows = nullptr;
    g_strUserId.clear();
}

// Exit takes the tray icon away before the close waits for the sign-out; with a call open it stays.
TEST_F(ShellFrame, ExitTakesTheTrayIconAwayBeforeTheSignOutWait) {
    std::map<std::string, int> seen;
    fakecalls::Registered calls(&seen);
    CMainFrame frame;
    frame.showBox = [](const QString&, const QString&) {};
    // Marks the tray icon as created, as it would be with a notification area, so exit has an icon
    // to remove.
    frame.Tray()->m_bIconCreated = 1;  // as with a notification area
    g_strUserId = "dave";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    PresenceConnection link;
    link.state = PRESENCE_CONNECTED;
    Account* account = Account_New("dave", ACCOUNT_TYPE_SERVICE);
    ASSERT_EQ(1, Account_Add(account));
    Account_SetConnection(account, &link);
    // QPointer, so the page can be deleted below without leaving a dangling pointer.
    QPointer<CNqPropertyPage> call = calls.last->AddCall("bob", 1);
    // With a call open, exit keeps the program and its icon.
    frame.Command(ID_APP_EXIT);
    EXPECT_EQ(1, frame.Tray()->m_bIconCreated) << "a call keeps the program and its icon";
    // Removes the call so the next exit goes ahead.
    delete call.data();
    plat::TestClock clock;
    clock.set_sleep_advances(true);
    frame.Command(ID_APP_EXIT);
    // The icon goes synchronously, before closing completes. The wait for closing comes next.
    EXPECT_EQ(0, frame.Tray()->m_bIconCreated) << "gone before the close starts";
    EXPECT_FALSE(frame.ClosingDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.ClosingDone(); }, 5000));
    EXPECT_EQ(5000u, clock.now()) << "the sign-out wait came after";
    Account_SetConnection(account, nullptr);
    g_strUserId.clear();
}

// Minimised to the tray the window is only hidden, and an exit keeps its place; minimised in place (no
// notification area) it does not.
TEST_F(ShellFrame, AWindowHiddenToTheTrayKeepsItsPlaceAtExit) {
    // The saved window place from the skin settings, with -1 for any missing value.
    auto place = [] {
        return std::vector<int>{shell::SkinInt("position", "left", -1), shell::SkinInt("position", "top", -1),
                                shell::SkinInt("position", "width", -1), shell::SkinInt("position", "height", -1)};
    };
    {
        CMainFrame frame;
        frame.Tray()->m_bIconCreated = 1;  // as with a notification area
        frame.show();
        frame.setGeometry(140, 120, 400, 600);
        frame.setWindowState(Qt::WindowMinimized);
        // With a tray, minimising hides the window, and the close saves the geometry set before
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.isHidden(); }, 5000));
        frame.close();
        ASSERT_TRUE(frame.ClosingDone());
    }
    EXPECT_EQ((std::vector<int>{140, 120, 400, 600}), place());
    {
        CMainFrame frame;
        // No tray. Minimising keeps the window visible, and the close must not overwrite the place
        // saved by the first block.
        frame.Tray()->m_bIconCreated = 0;
        frame.show();
        frame.setGeometry(150, 130, 420, 610);
        frame.setWindowState(Qt::WindowMinimized);
        EXPECT_TRUE(frame.isVisible());
        frame.close();
        ASSERT_TRUE(frame.ClosingDone());
    }
    EXPECT_EQ((std::vector<int>{140, 120, 400, 600}), place());
}

TEST_F(ShellFrame, ASignInThatFailsAfterTheContactListLeavesNoContactsBehind) {
    ASSERT_EQ(1, AddrBook_Init());
    CMainFrame frame;
    g_strUserId = "alice";
    // Signing in. The contact list is then built as if it had arrived.
    frame.Dispatch(WM_LOGIN_STATE, 1, 0);
    // The contact list came, then the phone line refused: no address-book page was ever made.
    AddrGroup* group = AddrBook_NewGroup("Friends", "g1");
    ASSERT_EQ(1, AddrBook_AttachGroup(group, g_addrBookRoots[0], nullptr));
    ASSERT_EQ(1, AddrBook_AttachContact(AddrBook_NewContact("Alice", nullptr, "u1"), group, nullptr));
    // The phone line, then failure. No address-book page was made, so the sign-out path alone has
    // to clear the book.
    frame.Dispatch(WM_LOGIN_STATE, 4, 0);
    frame.Dispatch(WM_LOGIN_STATE, 0, 0);
    EXPECT_EQ(LOGIN_SIGNED_OUT, frame.m_nLoginState);
    // Every root of the book is left without children.
    for (AddrNode* root : g_addrBookRoots) EXPECT_EQ(nullptr, root->child);
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "u1"));
    g_strUserId.clear();
    // Reinitialises the book so later tests start empty.
    AddrBook_Init();
}
