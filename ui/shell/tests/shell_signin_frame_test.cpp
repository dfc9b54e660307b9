// The frame's sign-in side offscreen: refused sign-ins and the login dialog they reopen, update now and
// the update dialog, the login fields, the last saved login, and the head-picture chooser's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fstream>

#include "shell_test_app.h"
#include "common/appenv.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/msgqueue.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "service/service_msgs.h"
#include "service/update_check.h"
#include "ui/shell/book_results.h"
#include "ui/shell/head_picture.h"
#include "ui/shell/login_dialog.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/nav_pages.h"
#include "ui/controls/links.h"
#include "ui/shell/saved_logins.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/shell_messages.h"
#include "ui/shell/update_dialog.h"

namespace {

class SignInFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = shelltest::StartOffscreenApp();
        profile = shelltest::NewTempFolder("signin_frame");
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, profile, false);
        QDir::setCurrent(TESSALY_BINARY_DIR);
    }
    // Several tests change shell::g_interactiveLogin, so it is set back after each test to keep
    // one case's setting from leaking into the next test.
    void TearDown() override { shell::g_interactiveLogin = true; }
    static inline QApplication* app = nullptr;
    static inline std::string profile;
};

// Looks up a text of the "update" language section by key, so the assertions compare against
// whatever the loaded language gives rather than fixed words.
QString Text(const char* key) { return shell::LangText("update", key, ""); }

// Takes every address the desktop would open, whichever way the program asks for it.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object's open slot as the desktop handler for each listed scheme, so a
    // QDesktopServices::openUrl for any of them records the address instead of starting a program.
    UrlCatcher() {
        for (const char* scheme : {"file", "http", "https", "javascript", "ftp"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Unregisters the same schemes so later tests get the default desktop handling back; the two
    // scheme lists must stay equal.
    ~UrlCatcher() override {
        for (const char* scheme : {"file", "http", "https", "javascript", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    // Addresses in the order they were asked for; a test expects it empty when nothing may be
    // opened.
    std::vector<QString> opened;
public slots:
    // Named "open" to match the slot name passed to setUrlHandler; Qt calls it by that name.
    void open(const QUrl& url) { opened.push_back(url.toString()); }
};

// Builds a zeroed request with only command and result set; calloc leaves every other field zero,
// and the frame receives the pointer through the message's LPARAM.
AsRequest* Answered(int command, int result) {
    auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
    r->command = command;
    r->result = result;
    return r;
}

}  // namespace

// Table-driven: each case feeds one access-server result to a frame that is signing in, then
// checks whether an error box appears and whether the login dialog reopens.
TEST_F(SignInFrame, RefusedSignInReopensTheLoginDialogAndBoxesOnlyAnInteractiveOne) {
    // Per the table, a hidden start (interactive false) never shows a box, and only a refused LGN
    // reopens the dialog.
    struct Case {
        const char* name;
        int command, result;
        bool interactive;
        const char* boxKey;  // [login_err], or null for no box
        bool dialog;
    } const cases[] = {
        {"LGN refused", AS_LGN, 300, true, "badroute", true},
        {"LGN refused, hidden start", AS_LGN, 300, false, nullptr, true},
        {"LGN unanswered", AS_LGN, AS_RESULT_NONE, true, nullptr, false},
        {"SYN refused", AS_SYN, 4, true, "loginfail", false},
        {"SYN unanswered, hidden start", AS_SYN, AS_RESULT_NONE, false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh frame for each case, so the login state and the hooks below start over.
        CMainFrame frame;
        // Puts the frame in the signing-in state that the access-server answers are handled in.
        frame.LogoffReset(LOGIN_SIGNING_IN);
        std::vector<QString> boxes;
        int dialogs = 0;
        // Replaces the frame's message-box hook so that texts are recorded instead of shown.
        frame.showBox = [&](const QString& text, const QString&) { boxes.push_back(text); };
        // Stands in for the login dialog: it counts runs, checks that the frame is still signing
        // in when the dialog opens, and returns false as if cancelled.
        frame.runLoginDialog = [&](QString*, QString*) {
            ++dialogs;
            EXPECT_EQ(LOGIN_SIGNING_IN, frame.m_nLoginState);
            return false;
        };
        shell::g_interactiveLogin = c.interactive;
        // Marks a sign-in as pending; a case with a box expects this flag to be cleared
        // afterwards.
        shell::g_loginPending = true;
        // Delivers the answer through the frame's window as the access client's result message
        // would.
        SendMessage(frame.Handle(), WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Answered(c.command, c.result)));
        QCoreApplication::processEvents();  // the posted "log in as" runs while the frame is still signing in
        if (c.boxKey) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(shell::LangText("login_err", c.boxKey, ""), boxes[0]);
            EXPECT_FALSE(shell::g_loginPending) << "a shown failure drops the pending sign-in";
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Exactly one dialog for the cases that reopen it and none otherwise, so a second
        // reopening would also fail here.
        EXPECT_EQ(c.dialog ? 1 : 0, dialogs);
        if (c.dialog) {
            EXPECT_EQ(LOGIN_SIGNED_OUT, frame.m_nLoginState) << "the cancelled dialog leaves the frame signed out";
        }
    }
}

// Guards against reentry: the dialog hook sends ID_LOGIN_AS again while the first dialog is still
// open, and that nested request must not open another one.
TEST_F(SignInFrame, LogInAsOpensOneDialogAtATime) {
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    int dialogs = 0;
    frame.runLoginDialog = [&](QString*, QString*) {
        ++dialogs;
        frame.Command(ID_LOGIN_AS);  // a second request while the first dialog runs
        return false;
    };
    // The first request opens the dialog; the nested request inside it must not, so the count
    // stays at 1.
    frame.Command(ID_LOGIN_AS);
    EXPECT_EQ(1, dialogs);
    // After the hook has returned, a new request opens the dialog again.
    frame.Command(ID_LOGIN_AS);
    EXPECT_EQ(2, dialogs) << "once closed, the next request opens it again";
}

// For builds 6 and 7, update now must start the updater either way instead of showing an
// up-to-date box; the old Buildnum written is 6 in both cases.
TEST_F(SignInFrame, UpdateNowWithAnAnswerHandsOverToTheUpdaterNewerOrNot) {
    struct Case {
        int major, minor, build;
    } const cases[] = {{0, 9, 6}, {0, 9, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        CMainFrame frame;
        frame.LogoffReset(LOGIN_SIGNED_OUT);
        frame.show();
        std::vector<QString> boxes;
        frame.showBox = [&](const QString& text, const QString&) { boxes.push_back(text); };
        std::vector<std::string> started;
        // Replaces the updater launcher; the path it receives is read back below as an INI file.
        frame.startUpdater = [&](const std::string& path) {
            started.push_back(path);
            return true;
        };
        CUpdateVersionInfo answer;
        answer.major = c.major, answer.minor = c.minor, answer.build = c.build, answer.needUpdate = 1, answer.fetched = 1;
        answer.changes = "Faster";
        SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
        // The answer alone must not start anything; only the ID_UPDATE_NOW command below does.
        ASSERT_TRUE(frame.HaveUpdateAnswer());
        EXPECT_TRUE(started.empty()) << "nobody asked yet";
        frame.Command(ID_UPDATE_NOW);
        ASSERT_EQ(1u, started.size());
        EXPECT_TRUE(boxes.empty()) << "the updater, not an \"up to date\" box, answers";
        std::string value;
        // The file handed to the updater holds the answered build under qz_Version_Info and the
        // running one under qz_old_Version_Info; for the case {0,9,7} these read 7 and 6.
        ASSERT_TRUE(plat::IniGetString(started[0], "qz_Version_Info", "Buildnum", &value));
        EXPECT_EQ(std::to_string(c.build), value);
        ASSERT_TRUE(plat::IniGetString(started[0], "qz_old_Version_Info", "Buildnum", &value));
        EXPECT_EQ("6", value);
        // Runs posted events, so that a close the frame had queued after the handover would have
        // taken effect before the checks.
        QCoreApplication::processEvents();
        EXPECT_FALSE(frame.ClosingDone()) << "update now leaves the window open; only an enforced update ends it";
        EXPECT_TRUE(frame.isVisible());
    }
}

// The update picture and link show with any answer held, from the next sign-in mode on (an answer arriving
// while signed in only fills the text); the link names only a newer version.
TEST_F(SignInFrame, TheStartPagesUpdateLineShowsWithAnyAnswerFromTheNextSignIn) {
    // Build 6 is not newer than the running version and build 7 is, so only the second case fills
    // the link text.
    const struct {
        int build;
        bool newer;
    } cases[] = {{6, false}, {7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        CMainFrame frame;
        frame.LogoffReset(LOGIN_SIGNED_OUT);
        frame.showBox = [](const QString&, const QString&) {};
        // The visibility checks ask isVisibleTo about the start page, so they hold even though the
        // frame is never shown.
        shell::CNavigateLinks* links = frame.StartPage()->Links();
        // Mode 1 is entered before the answer arrives, so the answer lands during that mode and
        // must not show the picture yet.
        links->SetMode(1);
        auto shown = [&](int id) { return links->Control(id)->isVisibleTo(frame.StartPage()); };
        EXPECT_FALSE(shown(shell::NAV_UPDATE_PIC)) << "no answer yet";
        CUpdateVersionInfo answer;
        answer.major = 0, answer.minor = 9, answer.build = c.build, answer.fetched = 1;
        SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
        ASSERT_TRUE(frame.HaveUpdateAnswer());
        EXPECT_FALSE(shown(shell::NAV_UPDATE_PIC)) << "not while this sign-in lasts";
        EXPECT_FALSE(shown(shell::NAV_UPDATE));
        EXPECT_EQ(c.newer, !links->Link(shell::NAV_UPDATE)->text().isEmpty()) << "the text is filled at once";
        // Showing the contact counter must not bring the update line in either.
        links->ShowContactCounter(5);
        EXPECT_TRUE(shown(shell::NAV_COUNTER));
        EXPECT_FALSE(shown(shell::NAV_UPDATE_PIC)) << "nor with the contact counter";
        // Setting mode 1 again stands for the next sign-in: now both update controls show, and the
        // link text names 0.9.7 only when that version is newer.
        links->SetMode(1);
        EXPECT_TRUE(shown(shell::NAV_UPDATE_PIC));
        EXPECT_TRUE(shown(shell::NAV_UPDATE));
        EXPECT_EQ(c.newer ? shell::UpdateVersionText(0, 9, 7) : QString(), links->Link(shell::NAV_UPDATE)->text());
        // In mode 0 the picture hides again.
        links->SetMode(0);
        EXPECT_FALSE(shown(shell::NAV_UPDATE_PIC));
    }
}

// Emitting linkClicked directly acts as a user click, and it must start the updater once, the same
// as ID_UPDATE_NOW.
TEST_F(SignInFrame, TheStartPagesNewerVersionLinkRunsUpdateNow) {
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    frame.showBox = [](const QString&, const QString&) {};
    std::vector<std::string> started;
    frame.startUpdater = [&](const std::string& path) {
        started.push_back(path);
        return true;
    };
    CUpdateVersionInfo answer;
    answer.major = 0, answer.minor = 9, answer.build = 7, answer.needUpdate = 1, answer.fetched = 1;
    SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
    ASSERT_TRUE(frame.HaveUpdateAnswer());
    ASSERT_TRUE(started.empty());
    emit frame.StartPage()->Links()->Link(shell::NAV_UPDATE)->linkClicked();
    EXPECT_EQ(1u, started.size()) << "the link is update now";
}

// An enforced update without an updater program does not end the program: nothing would update it.
TEST_F(SignInFrame, AnEnforcedUpdateWithoutAnUpdaterKeepsTheProgramAndSaysSo) {
    // Catches any address the frame tries to open, such as the download address set below.
    UrlCatcher catcher;
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    frame.show();
    std::vector<QString> boxes;
    frame.showBox = [&](const QString& text, const QString&) { boxes.push_back(text); };
    // Sets a download address so that only the updater program is missing for the enforced update;
    // it is cleared at the end so later tests start without one.
    Update_SetDownloadZip("http://127.0.0.1:7200/tessaly-0.9.7.zip");
    CUpdateVersionInfo answer;
    answer.major = 0, answer.minor = 9, answer.build = 7, answer.needUpdate = 1, answer.fetched = 1, answer.enforce = 1;
    SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
    // Lets queued handling run before the list of boxes is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<QString>{Text("noupdater")}, boxes);
    // Guards the comparison above: if the text were empty, a box with an empty text would also
    // match.
    EXPECT_FALSE(Text("noupdater").isEmpty());
    EXPECT_FALSE(frame.ClosingDone());
    EXPECT_TRUE(frame.isVisible());
    // No update dialog is made as a child of the frame.
    EXPECT_EQ(nullptr, frame.findChild<CUpdateDialog*>());
    EXPECT_TRUE(catcher.opened.empty()) << "nothing the service names is opened";
    Update_SetDownloadZip("");
}

// The updater is handed only a web download to fetch.
TEST_F(SignInFrame, TheUpdatersFileNamesOnlyAWebDownload) {
    // Each case is a download address and the DownloadFile value expected in the updater's file;
    // the padded http case expects its surrounding whitespace stripped, and the upper-case HTTPS
    // scheme is kept as given.
    struct Case {
        const char* zip;
        const char* written;  // "DownloadFile"
    } const cases[] = {
        {"file:///etc/passwd", ""},
        {"/etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"ftp://mirror.example/t.zip", ""},
        {"http:///t.zip", ""},
        {" http://127.0.0.1:7200/tessaly-0.9.7.zip\n", "http://127.0.0.1:7200/tessaly-0.9.7.zip"},
        {"HTTPS://dl.example.net/t.zip", "HTTPS://dl.example.net/t.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        CMainFrame frame;
        frame.LogoffReset(LOGIN_SIGNED_OUT);
        std::vector<std::string> started;
        frame.startUpdater = [&](const std::string& path) {
            started.push_back(path);
            return true;
        };
        // The address is set before the answer is sent, so it is in place when update now writes
        // the updater file.
        Update_SetDownloadZip(c.zip);
        CUpdateVersionInfo answer;
        answer.major = 0, answer.minor = 9, answer.build = 7, answer.fetched = 1;
        SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
        // Update now still starts the updater for the rejected addresses; only the DownloadFile
        // value differs.
        frame.Command(ID_UPDATE_NOW);
        ASSERT_EQ(1u, started.size());
        std::string written;
        // The return value is not checked; written starts empty, and the expected value alone
        // decides each case.
        plat::IniGetString(started[0], "update_Version_Info", "DownloadFile", &written);
        EXPECT_EQ(c.written, written);
    }
    // Clears the address so later tests see none.
    Update_SetDownloadZip("");
}

// Update now without an answer asks the update thread for the main window; a failure keeps the user's
// word, so the next answer runs update now.
TEST_F(SignInFrame, UpdateNowWithoutAnAnswerAsksTheThreadAndAFailureKeepsTheUsersWord) {
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    frame.show();
    std::vector<QString> boxes;
    frame.showBox = [&](const QString& text, const QString&) { boxes.push_back(text); };
    std::vector<std::string> started;
    frame.startUpdater = [&](const std::string& path) {
        started.push_back(path);
        return true;
    };
    Update_SetBaseAddress("");  // no address: every check fails at once
    // The thread starts with the empty base address; an ASSERT stops the test before it waits if
    // the start fails.
    ASSERT_TRUE(Update_StartThread());
    // With no answer held, update now asks the thread, and its failure comes back as the
    // UpdateInfo box within five seconds.
    frame.Command(ID_UPDATE_NOW);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(Text("UpdateInfo"), boxes.front());
    EXPECT_EQ(nullptr, frame.findChild<CUpdateDialog*>()) << "the frame waits for the answer itself";
    // Stops the thread before an answer is sent by hand, so no real check runs alongside it.
    EXPECT_TRUE(Update_StopThread(5000));
    EXPECT_TRUE(started.empty());
    CUpdateVersionInfo answer;
    answer.major = 0, answer.minor = 9, answer.build = 6, answer.fetched = 1;
    // This answer starts the updater once even though build 6 is not newer, because the earlier
    // update-now request was kept.
    SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
    EXPECT_EQ(1u, started.size()) << "the user asked before the failure";
}

TEST_F(SignInFrame, TheOpenUpdateDialogFollowsALanguageSwitch) {
    // Forces English first, so the switch to Chinese below changes every text.
    shell::ApplyLanguageCode("eng");
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    CUpdateVersionInfo answer;
    answer.major = 0, answer.minor = 9, answer.build = 7, answer.needUpdate = 1, answer.fetched = 1;
    SendMessage(frame.Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&answer));
    // The dialog is opened from the held answer; shown collects its five visible texts in a fixed
    // order so the two languages can be compared item by item.
    CUpdateDialog* dlg = frame.ShowUpdateDialog();
    auto shown = [&] {
        return QStringList{dlg->windowTitle(), dlg->VersionText()->text(), dlg->NoticeText()->text(),
                           dlg->UpdateButton()->text(), dlg->CloseButton()->text()};
    };
    const QStringList english = shown();
    // Index 1 is the version text: the language's newvertip text plus the dotted version 0.9.7.
    EXPECT_EQ(Text("newvertip") + " 0.9.7", english[1]);
    frame.Command(ID_LANG_CHS);
    const QStringList chinese = shown();
    EXPECT_EQ(Text("newvertip") + " 0.9.7", chinese[1]);
    // Every one of the five texts must differ after the switch; an item left untranslated fails
    // with its English text in the message.
    for (int i = 0; i < english.size(); ++i) EXPECT_NE(english[i], chinese[i]) << "still in English: " << english[i].toStdString();
    frame.Command(ID_LANG_ENG);
    // Switching back must give exactly the first texts again.
    EXPECT_EQ(english, shown());
    dlg->OnCloseButton();
}

// Drives the update dialog on its own through its hooks: frameAnswer supplies the held answer,
// askThread stands for a check, passToFrame hands an answer up, and counters record each call.
TEST_F(SignInFrame, UpdateDialogAsksShowsTheAnswerAndHandsOver) {
    CUpdateVersionInfo found;
    found.major = 0, found.minor = 9, found.build = 7, found.needUpdate = 1, found.fetched = 1;
    // Stands for the frame's held answer: null until passToFrame stores found.
    const CUpdateVersionInfo* held = nullptr;
    int asks = 0, asked = 0, runs = 0, closes = 0;
    // What runUpdater reports; it is set to false later to act as an updater that failed to start.
    bool updaterStarts = true;
    std::vector<std::pair<WPARAM, LPARAM>> passed;
    std::vector<LPARAM> cancels;
    auto dlg = std::make_unique<CUpdateDialog>();
    dlg->frameAnswer = [&] { return held; };
    dlg->askThread = [&](HWND answerTo) {
        EXPECT_EQ(dlg->Handle(), answerTo);
        ++asks;
        return true;
    };
    dlg->passToFrame = [&](WPARAM w, LPARAM l) {
        passed.emplace_back(w, l);
        held = &found;
    };
    dlg->markAsked = [&] { ++asked; };
    dlg->runUpdater = [&] {
        ++runs;
        return updaterStarts;
    };
    dlg->closeFrame = [&] { ++closes; };
    dlg->cancelThread = [&](LPARAM l) { cancels.push_back(l); };
    // The dialog's own address as an LPARAM, which cancelThread is expected to receive when the
    // dialog is destroyed.
    const auto self = reinterpret_cast<LPARAM>(dlg.get());

    // Showing the dialog with no held answer starts a check at once: asks becomes 1, the update
    // button is disabled and the progress group is hidden.
    dlg->show();
    EXPECT_EQ(1, asks) << "no answer yet: shown, it asks";
    EXPECT_TRUE(dlg->Checking());
    EXPECT_EQ(Text("connection"), dlg->VersionText()->text());
    EXPECT_FALSE(dlg->UpdateButton()->isEnabled());
    EXPECT_EQ(Text("closebtn"), dlg->CloseButton()->text()) << "a check leaves the close button as it is";
    EXPECT_FALSE(dlg->ProgressGroup()->isVisible());

    struct Failure {
        WPARAM code;
        const char* key;
    } const failures[] = {{UPDATE_TRANSFER_ERROR, "updatetimeout"}, {UPDATE_FAILED, "updateerr"}};
    // Each failure code gives its own text and re-enables the update button, without passing
    // anything to the frame.
    for (const Failure& f : failures) {
        // Starts a check first, so each failure ends a running one.
        dlg->StartCheck();
        dlg->OnUpdateCheck(f.code, 0);
        EXPECT_EQ(Text(f.key), dlg->VersionText()->text());
        EXPECT_TRUE(dlg->UpdateButton()->isEnabled());
        EXPECT_EQ(Text("closebtn"), dlg->CloseButton()->text());
    }
    EXPECT_TRUE(passed.empty()) << "failures stay in the dialog";

    // The answer arrives as the thread sends it, through the dialog's window.
    dlg->StartCheck();
    // The answer is posted rather than called, so it takes the message route to the dialog's
    // window; qWaitFor runs the event loop until the check ends.
    ASSERT_TRUE(PostMessage(dlg->Handle(), WM_UPDATE_CHECK, UPDATE_OK, reinterpret_cast<LPARAM>(&found)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Checking(); }, 5000));
    ASSERT_EQ(1u, passed.size());
    // The frame is handed the same pointer the thread sent.
    EXPECT_EQ(reinterpret_cast<LPARAM>(&found), passed[0].second);
    EXPECT_EQ(Text("newvertip") + " 0.9.7", dlg->VersionText()->text());
    EXPECT_EQ(Text("needUpdate"), dlg->NoticeText()->text());
    // With needUpdate cleared, ShowVersion shows the no-need notice for the same version.
    found.needUpdate = 0;
    dlg->ShowVersion();
    EXPECT_EQ(Text("noneedUpdate"), dlg->NoticeText()->text());

    // With an answer held, the button marks the request, runs the updater and closes the frame.
    dlg->OnUpdateButton();
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, runs) << "with an answer the updater takes over";
    EXPECT_EQ(1, closes) << "and the main window is closed for it";
    updaterStarts = false;
    dlg->OnUpdateButton();
    EXPECT_EQ(2, runs);
    EXPECT_EQ(1, closes) << "no updater started: the program stays";
    // Without an answer, the button still marks the request (asked becomes 3) but asks the thread
    // instead of running the updater.
    held = nullptr;
    const int before = asks;
    dlg->OnUpdateButton();
    EXPECT_EQ(3, asked);
    EXPECT_EQ(2, runs);
    EXPECT_EQ(before + 1, asks) << "without one, a check";

    // 5*512*1024 = 2621440 bytes, shown as the plain byte count; the same value reads 2.50 in
    // megabytes in the next test.
    dlg->SetDownloadSize(5 * 512 * 1024);
    EXPECT_EQ("2621440", dlg->SizeBytesText()->text());
    EXPECT_TRUE(dlg->Checking());
    dlg->OnCloseButton();  // closes while it checks, too
    EXPECT_EQ(UPDATE_DIALOG_CLOSED, dlg->result());
    // Closing alone does not cancel; only the destruction below tells the thread, and it does so
    // once.
    EXPECT_TRUE(cancels.empty());
    dlg.reset();
    ASSERT_EQ(1u, cancels.size());
    EXPECT_EQ(self, cancels[0]) << "a dialog that goes tells the thread";
}

// Sizes are shown in megabytes with two decimals, except zero, which shows as "0"; 5*512*1024
// bytes is 2.5 MiB and shows as 2.50.
TEST(UpdateDialogText, SizeInMegabytes) {
    EXPECT_EQ("0", UpdateSizeText(0));
    EXPECT_EQ("1.00", UpdateSizeText(1024 * 1024));
    EXPECT_EQ("2.50", UpdateSizeText(5 * 512 * 1024));
}

TEST_F(SignInFrame, LoginFieldsTakeFortyCharactersAndASignInSavesThirtyTwo) {
    CLoginDlg dlg;
    EXPECT_EQ(40, dlg.PasswordBox()->maxLength());
    EXPECT_EQ(40, dlg.UserBox()->lineEdit()->maxLength());
    // Types 45 characters; the field keeps 40 and drops the last 5.
    const QString typed(45, QChar('p'));
    QTest::keyClicks(dlg.PasswordBox(), typed);
    EXPECT_EQ(40, dlg.PasswordBox()->text().size());
    dlg.reject();

    // A password of 40 characters is saved as its first 32, and read back: the loader takes passwords
    // of up to 32 bytes (64 hexadecimal characters).
    shell::SavedLoginStore& store = shell::SavedLogins();
    // Clears the shared saved-login store, so the single login written below is the only one read
    // back.
    shell::resetLoginInfo(store);
    store.savePassword = true;
    CMainFrame frame;
    g_strUserId = std::string(40, 'u');
    shell::g_strPassword = std::string(40, 'p');
    // The test expects signing in and then out with a 40-character id and password to save the
    // login, with both cut to 32 characters.
    frame.LogoffReset(LOGIN_SIGNED_IN);
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    // Clears the globals so later tests do not start with these values.
    g_strUserId.clear();
    shell::g_strPassword.clear();
    shell::SavedLoginStore reread;
    // Reads the saved file back from the fixture's profile into a fresh store.
    shell::loadLoginInfo(reread, shell::Paths().savedLoginsPath);
    ASSERT_EQ(1u, reread.logins.size());
    EXPECT_EQ(std::string(32, 'u'), reread.logins[0].id);
    EXPECT_EQ(std::string(32, 'p'), reread.logins[0].pwd);
    EXPECT_EQ(std::string(32, 'p'), reread.lastLoginPwd);
}

// The first user under lastlogin has no id and the second names b; only the first counts, so no
// last login is taken and a stays first in the list.
TEST_F(SignInFrame, OnlyTheFirstUserBelowTheLastLoginCounts) {
    const std::string path = profile + "/lastlogin.xml";
    std::ofstream(path) << "<l><config/><brindle><user id='a'/><user id='b'/></brindle>"
                           "<lastlogin><user type='0'/><user id='b' type='0'/></lastlogin></l>";
    shell::SavedLoginStore s;
    shell::loadLoginInfo(s, path);
    EXPECT_TRUE(s.lastLoginId.empty()) << "the first user names no id: no last login";
    ASSERT_EQ(2u, s.logins.size());
    EXPECT_EQ("a", s.logins[0].id) << "so nothing moves to the front";
}

// For a confirmed picture the chooser previews that file; with none, it previews the default head
// picture.
TEST_F(SignInFrame, HeadPictureChooserOpensWithTheCurrentPicture) {
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    struct Case {
        std::string panel;    // the picture the access server last confirmed; empty for none
        std::string preview;  // the file previewed when the chooser opens
    } const cases[] = {{"05.bmp", "05.bmp"}, {"", shell::Paths().defaultHeadPic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preview);
        shell::g_panelPicture = c.panel;
        bool seen = false;
        // The chooser runs modally, so the checks are queued with a zero timer, run inside its
        // event loop, and then reject it so RunHeadPicDialog returns.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CHeadPicDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, dlg);
            EXPECT_EQ(&frame, dlg->parentWidget());
            // The chooser previews the current picture and lists it.
            EXPECT_FALSE(dlg->Preview()->isHidden());
            bool listed = false;
            // Each item carries its file name in Qt::UserRole, and the previewed file must be
            // among them.
            for (int i = 0; i < dlg->List()->count(); ++i)
                listed |= dlg->List()->item(i)->data(Qt::UserRole).toString().toStdString() == c.preview;
            EXPECT_TRUE(listed);
            // seen is set only if every step above ran; it is checked after the dialog returns.
            seen = true;
            dlg->reject();
        });
        EXPECT_EQ(QDialog::Rejected, frame.RunHeadPicDialog(nullptr));
        EXPECT_TRUE(seen);
    }
    // Restores the global, so later tests see no confirmed picture.
    shell::g_panelPicture.clear();
}

// Changes the language while the chooser is open and expects its title and OK button to be in the
// new language.
TEST_F(SignInFrame, TheOpenHeadPictureChooserTakesALanguageChange) {
    CMainFrame frame;
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    shell::ApplyLanguageCode("eng");
    const QString english = shell::LangText("heads_pic", "title", ""), englishOk = shell::LangText("heads_pic", "ok", "");
    QString title, ok;
    // If no chooser is active when this runs, title and ok stay empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CHeadPicDlg*>(QApplication::activeModalWidget());
        if (dlg) {
            EXPECT_EQ(english, dlg->windowTitle());
            shell::ApplyLanguageCode("chs");
            // Notifies the frame of the change; the test expects the frame to pass it on to the
            // open chooser.
            SendMessage(frame.Handle(), WM_LANGUAGE_CHANGED, 0, 0);
            title = dlg->windowTitle();
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == shell::LangText("heads_pic", "ok", "x")) ok = b->text();
            dlg->reject();
        }
    });
    EXPECT_EQ(QDialog::Rejected, frame.RunHeadPicDialog(nullptr));
    EXPECT_EQ(shell::LangText("heads_pic", "title", ""), title);
    EXPECT_NE(english, title);
    EXPECT_FALSE(ok.isEmpty());
    EXPECT_NE(englishOk, ok);
    // Puts English back, so later tests start in the same language.
    shell::ApplyLanguageCode("eng");
}

#include "shell_signin_frame_test.moc"
