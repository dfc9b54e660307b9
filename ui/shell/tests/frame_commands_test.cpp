// The frame's commands offscreen: what is greyed in each sign-in state, the presence commands while
// signed out, the title, the application's commands, close-all, the installer request, the chat font
// and the values the frame reads at start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "fake_calls.h"
#include "shell_test_app.h"
#include "common/appenv.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "service/settings_xml.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/shell/app_start.h"
#include "ui/shell/book_results.h"
#include "ui/shell/frame_logic.h"
#include "ui/shell/login_dialog.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/nav_pages.h"
#include "ui/controls/links.h"
#include "ui/controls/trel_menu.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_config.h"

namespace {

// Each test builds its own frame on a fresh profile; the offscreen application is started once for
// the whole suite.
class FrameCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = shelltest::StartOffscreenApp();
    }
    void SetUp() override {
        profile = shelltest::NewTempFolder("frame_cmd");
        // The build folder serves as the installation, and each test gets a new temporary profile,
        // so no usrcfg.ini written by one test leaks into the next.
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, profile, false);
        // English texts, so titles and menu checks compare against the English language file.
        shell::ApplyLanguageCode("eng");
        QDir::setCurrent(TESSALY_BINARY_DIR);
        // No user id: every test starts signed out.
        g_strUserId.clear();
        opened.clear();
        // Addresses are collected here instead of being handed to the desktop, so tests can check
        // what would have opened.
        shell::AddressOpener() = [this](const QString& url) { opened.push_back(url); };
    }
    // Puts back the default hooks, because a test's lambdas capture its locals and must not be
    // called after the test ends.
    void TearDown() override {
        BookHooks() = FrameBookHooks();
        ChatHooks() = ChatFrameHooks();
        g_strUserId.clear();
    }
    // Returns nullptr for an id the frame's menu table does not hold, so a test can tell a missing
    // item from a greyed one.
    static QAction* Action(CMainFrame& f, int id) {
        auto it = f.Menus().actions.find(id);
        return it == f.Menus().actions.end() ? nullptr : it->second;
    }
    // The rules are applied as a menu opens, the way a user meets them.
    static void OpenMenus(CMainFrame& f) {
        // Emitting aboutToShow runs each menu's enable and check rules without showing the menu.
        for (QMenu* m : f.findChildren<QMenu*>()) emit m->aboutToShow();
    }
    static inline QApplication* app = nullptr;
    std::string profile;
    std::vector<QString> opened;
};

// A Contacts page of the test, with a selection of a chosen kind.
class TestBookPage : public CNqPropertyPage {
public:
    TestBookPage() : CNqPropertyPage(PAGE_BOOK) {}
    QString TabTitle() const override { return "Contacts"; }
    int TabImage() const override { return 1; }
};
// The kind of selection the test page reports: 0 nothing, 1 a group, 2 a contact (as the test
// below uses them).
int g_selectionKind = 0;
// Replaces the Contacts page with the test page and its selection with g_selectionKind; TearDown
// restores the default hooks.
void InstallTestBook() {
    BookHooks().createPage = []() -> CNqPropertyPage* { return new TestBookPage; };
    BookHooks().selectionKind = [] { return g_selectionKind; };
}

}  // namespace

TEST_F(FrameCommands, SignedOutTheContactsCommandsAreGreyedSignedInTheyFollowTheSelection) {
    InstallTestBook();
    CMainFrame frame;
    // Message boxes are swallowed so that none can block the test in a modal loop.
    frame.showBox = [](const QString&, const QString&) {};
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    OpenMenus(frame);
    // Every id must exist in the menu file, and each one must be greyed while signed out.
    const int book[] = {2937, 2938, 2940, 2941, 2958, 2960, 2961, 2840, 2846, 2847, 2850, 2929, 2930, 2931, 2963};
    for (int id : book) {
        QAction* a = Action(frame, id);
        ASSERT_NE(nullptr, a) << "the menu file lists " << id;
        EXPECT_FALSE(a->isEnabled()) << id << " signed out";
    }
    // Commands that stay usable while signed out.
    for (int id : {2919, 2921, 2922, 2924, 2925, 3114, 3115, 3116, 2943, 2944, 2962}) {
        ASSERT_NE(nullptr, Action(frame, id)) << id;
        EXPECT_TRUE(Action(frame, id)->isEnabled()) << id << " signed out";
    }
    // Greyed while signed out, yet listed among the commands enabled once signed in.
    EXPECT_FALSE(Action(frame, 2920)->isEnabled());
    for (int id : {ID_ADD_CONTACT, ID_DELETE_ITEM, ID_SEARCH}) EXPECT_FALSE(frame.ToolBar()->Button(id)->isEnabled()) << id;
    EXPECT_TRUE(frame.ToolBar()->Button(ID_HOME_PAGE)->isEnabled());
    EXPECT_TRUE(frame.ToolBar()->Button(ID_SPEAKER_MUTE)->isEnabled());

    // Signed in with nothing selected: the general commands open up, while the ones needing a
    // contact or a group stay greyed.
    g_strUserId = "bob1";
    g_selectionKind = 0;
    frame.LogoffReset(LOGIN_SIGNED_IN);
    OpenMenus(frame);
    for (int id : {2937, 2940, 2958, 2960, 2961, 2840, 2846, 2847, 2850, 2929, 2920})
        EXPECT_TRUE(Action(frame, id)->isEnabled()) << id << " signed in";
    EXPECT_FALSE(Action(frame, 2938)->isEnabled()) << "nothing selected";
    EXPECT_FALSE(Action(frame, 2941)->isEnabled());
    EXPECT_FALSE(Action(frame, 2921)->isEnabled());
    for (int id : {ID_ADD_CONTACT, ID_DELETE_ITEM, ID_SEARCH}) EXPECT_TRUE(frame.ToolBar()->Button(id)->isEnabled()) << id;
    // Selecting a contact enables 2938 only; selecting a group (kind 1) enables 2941 only.
    g_selectionKind = 2;  // a contact
    OpenMenus(frame);
    EXPECT_TRUE(Action(frame, 2938)->isEnabled());
    EXPECT_FALSE(Action(frame, 2941)->isEnabled());
    g_selectionKind = 1;  // a group
    OpenMenus(frame);
    EXPECT_FALSE(Action(frame, 2938)->isEnabled());
    EXPECT_TRUE(Action(frame, 2941)->isEnabled());
    frame.LogoffReset(LOGIN_SIGNED_OUT);
}

TEST_F(FrameCommands, StatusCommandsWhileSignedOutSetNoStatusAndTheTitleFollowsTheSignIn) {
    CMainFrame frame;
    int dialogs = 0, boxes = 0;
    // Returning false cancels the sign-in dialog; each run is counted.
    frame.runLoginDialog = [&](QString*, QString*) {
        ++dialogs;
        return false;
    };
    frame.showBox = [&](const QString&, const QString&) { ++boxes; };
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    frame.SetPresenceStatus(STATUS_OFFLINE);
    // The status bar's menu: offline checked and greyed, online open.
    int checkedOff = 0;
    // The status bar hands over a new menu, which the test owns and frees.
    std::unique_ptr<TrelMenu> statusMenu(frame.StatusBar()->MakeStatusMenu());
    ASSERT_TRUE(statusMenu);
    for (QAction* a : statusMenu->actions()) {
        // Each action's data holds its command id.
        if (a->data().toInt() != ID_STATUS_OFFLINE) continue;
        EXPECT_TRUE(a->isChecked());
        EXPECT_FALSE(a->isEnabled());
        ++checkedOff;
    }
    EXPECT_EQ(1, checkedOff);

    // Busy while signed out changes nothing, and the status stays offline.
    frame.Command(ID_STATUS_BUSY);
    EXPECT_EQ(STATUS_OFFLINE, frame.StatusBar()->GetStatus()) << "busy while signed out";
    frame.Command(ID_STATUS_ONLINE);
    EXPECT_EQ(STATUS_OFFLINE, frame.StatusBar()->GetStatus()) << "online while signed out signs in, sets nothing";
    // Without a user the sign-in asks for one (or says the network is down).
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs + boxes > 0; }, 5000));
    EXPECT_NE(LOGIN_SIGNED_IN, frame.m_nLoginState);

    // Signed in without an alias the title shows the user; signed out again it drops the name.
    g_strUserId = "bob1";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    // The title is the application name, " - ", and the user id when no alias is known.
    EXPECT_EQ("Tessaly - bob1", frame.windowTitle());
    frame.Command(ID_STATUS_BUSY);
    EXPECT_EQ(STATUS_BUSY, frame.StatusBar()->GetStatus());
    EXPECT_EQ("Tessaly - bob1", frame.windowTitle());
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    frame.SetPresenceStatus(STATUS_OFFLINE);
    EXPECT_EQ("Tessaly", frame.windowTitle());
    // A language change rebuilds the title without putting the old user's name back.
    SendToFrame(WM_LANGUAGE_CHANGED, 0, 0);
    EXPECT_EQ("Tessaly", frame.windowTitle()) << "a language change keeps the signed-out title";
}

TEST_F(FrameCommands, ApplicationCommandsOpenTheSettingsAddresses) {
    CMainFrame frame;
    g_serviceSettings.portal.clear();
    // A file address, which the share command must refuse.
    g_serviceSettings.share = "file:///etc/passwd";
    g_serviceSettings.helpTopic = "https://help.example.org/topics";
    // The home button and the portal item: the built-in site when the settings name none.
    frame.Command(ID_HOME_PAGE);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(QString(shell::kBuiltInSite), opened[0]);
    // With no portal set, the built-in site is opened and also written back into the settings.
    EXPECT_EQ(shell::kBuiltInSite, g_serviceSettings.portal);
    g_serviceSettings.portal = "http://portal.example.org/";
    frame.Command(ID_PORTAL);
    EXPECT_EQ("http://portal.example.org/", opened.back());
    // A share address that is no web page is not handed to the desktop.
    frame.Command(ID_SHARE);
    // Still the two addresses from the home and portal commands: the file address opened nothing.
    EXPECT_EQ(2u, opened.size());
    g_serviceSettings.share = "https://share.example.org/tell";
    frame.Command(ID_SHARE);
    EXPECT_EQ("https://share.example.org/tell", opened.back());
    // Help: the help topics, or the chat window's test mode when [photo] test is 1.
    int tests = 0;
    ChatHooks().runTestWindow = [&] { ++tests; };
    frame.Command(ID_HELP);
    EXPECT_EQ("https://help.example.org/topics", opened.back());
    // [photo] test is read from the test's usrcfg.ini; with 1, help runs the test window and opens
    // no address.
    shell::ConfigWrite("photo", "test", "1");
    const size_t before = opened.size();
    frame.Command(ID_HELP);
    EXPECT_EQ(1, tests);
    EXPECT_EQ(before, opened.size());
    shell::ConfigWrite("photo", "test", "0");
    // The settings are global, so they are reset for later tests.
    g_serviceSettings = ServiceSettings();
}

TEST_F(FrameCommands, ThePresenceMenuMarksOnlyTheStatusShown) {
    CMainFrame frame;
    frame.showBox = [](const QString&, const QString&) {};
    g_strUserId = "bob1";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    // The sequence returns to online and busy, so each step also checks that the mark left by an
    // earlier status is cleared.
    for (int status : {STATUS_ONLINE, STATUS_BUSY, STATUS_ONLINE, STATUS_OFFLINE, STATUS_BUSY}) {
        SCOPED_TRACE(status);
        frame.SetPresenceStatus(status);
        OpenMenus(frame);
        for (int id : {ID_STATUS_ONLINE, ID_STATUS_OFFLINE, ID_STATUS_BUSY})
            EXPECT_EQ(id == ID_STATUS_ONLINE + status, Action(frame, id)->isChecked()) << id;
    }
    frame.LogoffReset(LOGIN_SIGNED_OUT);
}

TEST_F(FrameCommands, TheStartPagesPrepayLinkOpensOnlyAWebAddress) {
    CMainFrame frame;
    shell::CNavigateLinks* links = frame.StartPage()->Links();
    const struct {
        const char* prepay;
        bool opens;
    } cases[] = {{"https://pay.example.org/top-up", true}, {"file:///etc/passwd", false}, {"/usr/bin/xterm", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prepay);
        opened.clear();
        g_serviceSettings.prepay = c.prepay;
        // Emits the link's signal directly, as a click would.
        emit links->Link(shell::NAV_PREPAY)->linkClicked();
        ASSERT_EQ(c.opens ? 1u : 0u, opened.size());
        if (c.opens) EXPECT_EQ(QString(c.prepay), opened[0]);
    }
    g_serviceSettings = ServiceSettings();
}

// The dial commands of the menus, the accelerators and the dial bar reach the active page, whichever
// page it is (the Contacts page calls its selection), and nothing at all while the status is offline.
TEST_F(FrameCommands, DialCommandsGoToTheActivePageUnlessOffline) {
    std::map<std::string, int> seen;
    // Records the calls the dial page makes into seen, counted by name.
    fakecalls::Registered calls(&seen);
    BookHooks().createPage = [] { return new fakecalls::Page(PAGE_BOOK, "Contacts"); };
    int bookDials = 0;
    // Claims the dial command on the Contacts page and counts it there, so a claimed command never
    // reaches the dial page as well.
    BookHooks().filter = [&](UINT m, WPARAM w, LPARAM) {
        if (m == WM_FRAME_COMMAND && w == ID_DIAL) ++bookDials;
        return m == WM_FRAME_COMMAND && w == ID_DIAL;
    };
    CMainFrame frame;
    g_strUserId = "alice";
    frame.LogoffReset(LOGIN_SIGNED_IN);
    ASSERT_NE(nullptr, frame.ContactsPage());
    QWidget* dialPage = nullptr;
    for (int i = 0; i < frame.Sheet()->count(); ++i)
        if (auto* p = qobject_cast<CNqPropertyPage*>(frame.Sheet()->widget(i)); p && p->m_nType == PAGE_DIAL) dialPage = p;
    ASSERT_NE(nullptr, dialPage);
    struct Case {
        int status;
        bool onBook;
        int command;
        // For each case: how many dials the Contacts page and the dial page should see.
        int bookDials, callDials;
    } cases[] = {
        {STATUS_ONLINE, true, ID_DIAL, 1, 0},
        {STATUS_ONLINE, true, ID_DIAL_ALT1, 1, 0},
        {STATUS_BUSY, true, ID_DIAL_ALT4, 1, 0},
        {STATUS_ONLINE, false, ID_DIAL_ALT1 + 2, 0, 1},
        {STATUS_ONLINE, false, ID_DIAL, 0, 1},
        {STATUS_OFFLINE, true, ID_DIAL, 0, 0},
        {STATUS_OFFLINE, false, ID_DIAL_ALT1 + 1, 0, 0},
    };
    for (const Case& c : cases) {
        bookDials = 0;
        seen.clear();
        // Sets the status bar alone, not the presence status, since the dial rule follows the
        // status shown.
        frame.StatusBar()->SetStatus(c.status);
        // The case chooses which page is active, because the command goes only to that page.
        frame.Sheet()->setCurrentWidget(c.onBook ? frame.ContactsPage() : dialPage);
        frame.Command(c.command);
        EXPECT_EQ(c.bookDials, bookDials) << c.command << " status " << c.status << " book " << c.onBook;
        EXPECT_EQ(c.callDials, seen["dial"]) << c.command << " status " << c.status << " book " << c.onBook;
    }
    frame.LogoffReset(LOGIN_SIGNED_OUT);
}

TEST_F(FrameCommands, SortCommandsWriteTheKindAndRebuildTheContacts) {
    unsigned rebuilt = 0;
    // ORs together every rebuild flag the frame asks for, so the test only checks that the buddies
    // flag is among them.
    BookHooks().refresh = [&](unsigned r) { rebuilt |= r; };
    CMainFrame frame;
    // Sort kind 1 sets sortType in memory, writes [common] sorttype to usrcfg.ini and moves the
    // menu check.
    frame.Command(ID_SORT_KIND1);
    EXPECT_EQ(1, shell::Paths().sortType);
    EXPECT_EQ(1, shell::ConfigInt("common", "sorttype", 0));
    EXPECT_TRUE(Action(frame, 2924)->isChecked());
    EXPECT_FALSE(Action(frame, 2925)->isChecked());
    EXPECT_NE(0u, rebuilt & shell::REBUILD_BUDDIES);
    frame.Command(ID_SORT_KIND2);
    EXPECT_EQ(2, shell::ConfigInt("common", "sorttype", 0));
    EXPECT_TRUE(Action(frame, 2925)->isChecked());
}

TEST_F(FrameCommands, SmsCommandOpensTheSmsWindowThroughTheChatSide) {
    std::vector<std::pair<UINT, WPARAM>> seen;
    // Returning true claims WM_SMS_OPEN, and the messages are recorded to check which one came
    // last.
    ChatHooks().frameMessage = [&](UINT m, WPARAM w, LPARAM) {
        seen.emplace_back(m, w);
        return m == WM_SMS_OPEN;
    };
    CMainFrame frame;
    // Drops whatever the frame sent while it was being built.
    seen.clear();
    frame.Command(ID_SMS);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(WM_SMS_OPEN, seen.back().first);
    // wparam 4 asks the chat side only to show the SMS window.
    EXPECT_EQ(4u, seen.back().second) << "only show it";
}

TEST_F(FrameCommands, CloseAllCancelsTheOpenDialogsThenExitsAndTheChatFontIsWritten) {
    // The chat font size is read when the frame is built, so it is written before the frame is
    // made.
    shell::ConfigWrite("IMFont", "Size", "240");
    // Made on the heap: the close-all ends in the frame's exit, and the frame is deleted only
    // after onClosed has fired.
    auto* frame = new CMainFrame;
    EXPECT_EQ(240, frame->ChatTextFormat().size) << "read at construction";
    shell::ChatFont font = frame->ChatTextFormat();
    font.bold = true;
    frame->SetChatTextFormat(font);
    frame->show();
    bool closed = false;
    frame->onClosed = [&] { closed = true; };
    // A modal dialog the frame never listed is not the frame's to cancel.
    auto* unlisted = new QDialog(frame);
    unlisted->setModal(true);
    unlisted->open();
    bool unlistedEnded = false;
    QObject::connect(unlisted, &QDialog::finished, [&] { unlistedEnded = true; });
    {
        QDialog dialog(frame);
        dialog.setModal(true);
        frame->AddToDialogList(&dialog);
        EXPECT_EQ(1u, frame->DialogListSize());
        // Queued so that it runs inside the dialog's own event loop, the way a close-all arrives
        // while a dialog is up.
        QTimer::singleShot(0, frame, [frame] { frame->Command(ID_CLOSE_ALL); });
        EXPECT_EQ(QDialog::Rejected, dialog.exec()) << "cancelled as its Cancel button would";
        // The dialog lives on the stack, so it is taken off the list before it goes out of scope.
        frame->RemoveFromDialogList(&dialog);
    }
    EXPECT_FALSE(unlistedEnded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000)) << "the exit follows";
    EXPECT_EQ(0u, frame->DialogListSize());
    // Reads back the file, checking that the bold change reached usrcfg.ini with the size kept at
    // 240.
    const shell::ChatFont written = shell::ReadChatFont(shell::Paths().settingsPath);
    EXPECT_EQ(240, written.size);
    EXPECT_TRUE(written.bold);
    delete frame;
}

TEST_F(FrameCommands, TheLoginDialogIsListedWhileItRuns) {
    CMainFrame frame;
    size_t listed = 0;
    // Runs inside the login dialog's loop: it records how many dialogs the frame lists, then
    // rejects every visible dialog so that exec returns.
    QTimer::singleShot(0, &frame, [&] {
        listed = frame.DialogListSize();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    });
    frame.Command(ID_LOGIN_AS);
    EXPECT_EQ(1u, listed);
    // Once the dialog ends, it is off the list again, and the cancelled sign-in leaves the user
    // signed out.
    EXPECT_EQ(0u, frame.DialogListSize());
    EXPECT_EQ(LOGIN_SIGNED_OUT, frame.m_nLoginState);
}

TEST_F(FrameCommands, AnInstallerRequestClosesTheWindowAndRunsTheInstaller) {
    auto* frame = new CMainFrame;
    frame->show();
    QString program;
    // Records the program instead of running it.
    frame->runSetup = [&](const QString& p) { program = p; };
    bool closed = false;
    frame->onClosed = [&] { closed = true; };
    // The frame answers the request with 1 and hides at once; the close follows asynchronously.
    EXPECT_EQ(1, SendToFrame(WM_RUN_SETUP, 0, 0));
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(QString::fromStdString(plat::PathJoin(shell::Paths().appFolder, "setup")), program);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000));
    delete frame;
}

TEST_F(FrameCommands, ASkinChangesTheToolBarsPicturesButNotItsHoverPictures) {
    CMainFrame frame;
    // Picture 0 of the built-in bar; the plain and hover pictures start out the same.
    const QImage builtIn = frame.ToolBar()->Image(0, false).toImage();
    ASSERT_FALSE(builtIn.isNull());
    EXPECT_EQ(builtIn, frame.ToolBar()->Image(0, true).toImage());
    // A skin whose bar is a plain green strip.
    const std::string skin = shelltest::NewTempFolder("frame_skin");
    // A strip wide enough for six 20-pixel pictures, 19 high, all green.
    QImage strip(20 * 6, 19, QImage::Format_RGB32);
    strip.fill(QColor(0, 200, 0));
    ASSERT_TRUE(strip.save(QString::fromStdString(skin + "/mainframebar.bmp"), "BMP"));
    const std::string before = shell::Paths().skinFolder;
    shell::Paths().skinFolder = skin;
    // The bar is reloaded while the message is handled, so the skin folder can be restored right
    // after it.
    EXPECT_EQ(1, SendToFrame(WM_SKIN_CHANGED, 0, 0));
    shell::Paths().skinFolder = before;
    // Pixel (10, 9) is inside the first picture, so it shows the new skin's green.
    EXPECT_EQ(QColor(0, 200, 0).rgb(), frame.ToolBar()->Image(0, false).toImage().pixel(10, 9));
    EXPECT_EQ(builtIn, frame.ToolBar()->Image(0, true).toImage()) << "hovering shows the built-in pictures";
}

TEST_F(FrameCommands, StartValuesTheDisabledToolBarAndTheLanguageReachesTheChatSide) {
    shell::ConfigWrite("common", "ucountnumber", "17");
    // -1 marks the counter as unread, so the check below can tell that the frame set it.
    shell::g_contactCounter = -1;
    int languageChanges = 0;
    ChatHooks().languageChanged = [&] { ++languageChanges; };
    CMainFrame frame;
    EXPECT_EQ(17, shell::g_contactCounter) << "the counter of the last run";
    // The skin's disabled pictures are those of the disabled buttons.
    EXPECT_FALSE(frame.ToolBar()->DisabledImage(0).isNull());
    // The disabled picture comes from the skin and differs from the normal one.
    EXPECT_NE(frame.ToolBar()->DisabledImage(0).toImage(), frame.ToolBar()->Image(0, false).toImage());
    languageChanges = 0;
    SendToFrame(WM_LANGUAGE_CHANGED, 0, 0);
    EXPECT_EQ(1, languageChanges);
    // The emoticon table of the installation, its pictures 19 x 19.
    ASSERT_FALSE(frame.FaceImages().isEmpty());
    EXPECT_EQ(QSize(19, 19), frame.FaceImages()[0].size());
    EXPECT_TRUE(shell::FaceTable()[0].available);
    // A value that is not a number leaves the counter at -1 for the second frame.
    shell::ConfigWrite("common", "ucountnumber", "many");
    shell::g_contactCounter = -1;
    // The chat settings of [imconfig]: a send key other than 1 is Ctrl+Enter.
    shell::SkinWrite("imconfig", "shortkey", "3");
    shell::SkinWrite("imconfig", "autoplay", "5");
    CMainFrame second;
    EXPECT_EQ(-1, shell::g_contactCounter) << "a word is no counter";
    EXPECT_EQ(2, shell::FrameImSettings().sendKey);
    EXPECT_EQ(1, shell::FrameImSettings().autoPlay);
    shell::SkinWrite("imconfig", "shortkey", "1");
    shell::SkinWrite("imconfig", "autoplay", "0");
    // With 1 and 0 written back, a new frame reads Enter-sends and no auto-play.
    CMainFrame third;
    EXPECT_EQ(1, shell::FrameImSettings().sendKey);
    EXPECT_EQ(0, shell::FrameImSettings().autoPlay);
}

TEST_F(FrameCommands, TheRegistrationLinkOpensOnlyWebAddresses) {
    const ServiceSettings saved = g_serviceSettings;
    struct Case {
        const char* page;
        bool opens;
    } cases[] = {{"https://example.com/register", true},
                 {"/usr/bin/xterm", false},
                 {"file:///etc/passwd", false},
                 {"smb://host/share/run.desktop", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        opened.clear();
        g_serviceSettings.registerPage = c.page;
        // A fresh dialog for each case; reject closes it without a modal loop.
        CLoginDlg dlg;
        dlg.OnRegister();
        dlg.reject();
        EXPECT_EQ(c.opens ? 1u : 0u, opened.size());
    }
    // Without a registration page, the service's site, whatever the portal.
    opened.clear();
    g_serviceSettings.registerPage.clear();
    g_serviceSettings.portal = "https://portal.example/";
    CLoginDlg dlg;
    dlg.OnRegister();
    dlg.reject();
    EXPECT_EQ(std::vector<QString>{QString(shell::kBuiltInSite)}, opened);
    // With no registration page the built-in site opens even though a portal is set, and it is
    // written into registerPage.
    EXPECT_EQ(shell::kBuiltInSite, g_serviceSettings.registerPage);
    g_serviceSettings = saved;
}
