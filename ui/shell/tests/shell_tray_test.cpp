// The tray icon, the status and tray menus, the sheet's call-tab menu and the dial bar from anywhere,
// the start page's sign-in link and balance button, and the system's language, offscreen.
#include <fstream>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <map>

#include "shell_test_app.h"
#include "common/appenv.h"
#include "platform/fs.h"
#include "platform/msgqueue.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "service/as_records.h"
#include "ui/controls/links.h"
#include "ui/controls/statics.h"
#include "ui/controls/trel_menu.h"
#include "ui/shell/dialog_box.h"
#include "ui/shell/identity_dialogs.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/system_tray.h"
#include "ui/shell/splash.h"
#include "fake_calls.h"

namespace {

// Suite fixture: one offscreen application, one temporary profile and the configuration paths are
// set up once for all its tests, and each test then starts again from the default skin and
// English.
class ShellTray : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The profile folder becomes the platform's base
    // folder before LoadConfigPaths reads the build folder and that profile, and English is
    // applied once the paths are known. The current directory moves to the build folder, so
    // relative paths opened later resolve there.
    static void SetUpTestSuite() {
        app = shelltest::StartOffscreenApp();
        profile = shelltest::NewTempFolder("tray");
        plat::SetBaseFolder(profile);
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, profile, false);
        shell::ApplyLanguageCode("eng");
        QDir::setCurrent(TESSALY_BINARY_DIR);
    }
    // Several tests switch to a missing skin or to other languages. Restoring both here keeps each
    // test's result independent of the order in which the tests run.
    void SetUp() override {
        shell::ApplySkinType("default");
        shell::ApplyLanguageCode("eng");
    }
    // Static and inline, so one application and one profile folder outlive every test of the
    // suite; they are never torn down here.
    static inline QApplication* app = nullptr;
    static inline std::string profile;
};

// The enabled and checked flags of one menu command, compared as a pair so a table row can state
// both at once.
struct ItemState {
    bool enabled, checked;
    bool operator==(const ItemState&) const = default;
};
// Looks the command up anywhere in the menu, submenus included. A command that is not there reads
// as {false, false}, the same as a grey, unchecked item.
ItemState StateOf(TrelMenu* menu, int command) {
    QAction* a = menu->FindCommand(command);
    return a ? ItemState{a->isEnabled(), a->isChecked()} : ItemState{false, false};
}

// A 16 x 16 icon of one flat colour. Different colours give icons with different cache keys, which
// the animation test compares.
QIcon Solid(QColor c) {
    QPixmap pm(16, 16);
    pm.fill(c);
    return QIcon(pm);
}

}  // namespace

// The variable lookup is passed in as a function, so the test decides every variable without
// touching the process environment.
TEST(SystemLanguage, ChineseOnlyForTheFirstSetLocaleOfChina) {
    struct Case {
        const char *all, *messages, *lang;
        bool chinese;
    };
    // Each row gives LC_ALL, LC_MESSAGES and LANG, with nullptr for an unset variable, and whether
    // Chinese is expected. The first set variable decides alone: zh_CN with any suffix counts and
    // zh_TW does not. An empty LC_ALL is skipped, and a "C" in LC_MESSAGES stops LANG from being
    // read.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", true},
        {nullptr, nullptr, "zh_CN.GB18030", true},
        {nullptr, nullptr, "zh_CN", true},
        {nullptr, nullptr, "zh_TW.UTF-8", false},  // another Chinese, another language identifier
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, nullptr, false},
        {"en_GB.UTF-8", nullptr, "zh_CN.UTF-8", false},  // LC_ALL wins
        {"", "zh_CN.UTF-8", "en_US.UTF-8", true},         // an empty one is not set
        {nullptr, "C", "zh_CN.UTF-8", false},
        {"zh_CN@stroke", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        // Reading a name that is not in the map inserts and returns nullptr, so any variable
        // besides these three also reads as unset.
        std::map<std::string, const char*> env = {{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}};
        // The failure message prints "-" for each unset variable, so a failing row can be told
        // apart from the others.
        EXPECT_EQ(c.chinese, shell::SystemLanguageIsChinese([&](const char* n) { return env[n]; }))
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST_F(ShellTray, TipIsCutTo63Characters) {
    // 100 characters come back as 63, and a text shorter than the limit is returned unchanged.
    EXPECT_EQ(63, shell::CutTrayTip(QString(100, 'x')).size());
    EXPECT_EQ("short", shell::CutTrayTip("short"));
    // A character outside the basic plane is never cut in half.
    const QString wide = QString(62, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // 62 letters plus one character of two UTF-16 units make 64 units. Cutting at 63 would split
    // the pair, so the whole character goes and 62 remain.
    EXPECT_EQ(62, shell::CutTrayTip(wide).size());
    // The text given to Create and a later SetTipText pass through the same cut: 80 and 64
    // characters both read back as 63.
    CSystemTray tray;
    tray.Create(nullptr, WM_USER + 1014, QString(80, 'y'), Solid(Qt::blue), 0);
    EXPECT_EQ(QString(63, 'y'), tray.GetTipText());
    tray.SetTipText(QString(64, 'z'));
    EXPECT_EQ(QString(63, 'z'), tray.GetTipText());
}

TEST_F(ShellTray, AnimationRunsItsSecondsThenShowsTheIconAgain) {
    // The test clock starts at 1000 ms and moves only when advanced, so every tick below sees an
    // exact elapsed time.
    plat::TestClock clock(1000);
    CSystemTray tray;
    const QIcon still = Solid(Qt::green);
    tray.Create(nullptr, WM_USER + 1014, "t", still, 0);
    // With no frames set, starting fails and nothing animates.
    EXPECT_FALSE(tray.StartAnimation(500, 2)) << "no frames, no animation";
    tray.SetAnimationFrames({Solid(Qt::red), Solid(Qt::yellow)});
    // 500 ms per frame for 2 seconds, counted from the clock's 1000 ms.
    ASSERT_TRUE(tray.StartAnimation(500, 2));
    EXPECT_TRUE(tray.Animating());
    EXPECT_EQ(0, tray.FrameIndex());
    std::vector<int> frames;
    // Each tick after a full 500 ms steps one frame. Starting from frame 0 with two frames, the
    // indexes after 500, 1000 and 1500 ms are 1, 0, 1.
    for (int i = 0; i < 3; ++i) {
        clock.advance(500);
        tray.OnAnimationTick();
        frames.push_back(tray.FrameIndex());
    }
    EXPECT_EQ((std::vector<int>{1, 0, 1}), frames) << "the frames in turn, wrapping";
    // 1500 + 499 = 1999 ms since the start, one short of the two seconds, so the animation still
    // runs. The next millisecond reaches 2000 and ends it.
    clock.advance(499);  // 1999 ms in
    tray.OnAnimationTick();
    EXPECT_TRUE(tray.Animating());
    clock.advance(1);
    tray.OnAnimationTick();
    EXPECT_FALSE(tray.Animating()) << "two seconds are over";
    // The end restores the icon given to Create, not the last frame shown; equal cache keys show
    // it is the same icon.
    EXPECT_EQ(still.cacheKey(), tray.GetIcon().cacheKey()) << "the icon of before again";

    // Without a length it runs until stopped.
    ASSERT_TRUE(tray.StartAnimation(500, 0));
    // A length of 0 means no end: an hour later the tick still leaves it running.
    clock.advance(3600 * 1000);
    tray.OnAnimationTick();
    EXPECT_TRUE(tray.Animating());
    // Stopping by hand restores the still icon, just as the timed end does.
    tray.StopAnimation();
    EXPECT_FALSE(tray.Animating());
    EXPECT_EQ(still.cacheKey(), tray.GetIcon().cacheKey());
}

TEST_F(ShellTray, TrayMenuGreysAndChecksByTheSignInState) {
    struct Case {
        bool frame;
        int loginState, status;
        ItemState online, offline;
    };
    // on is an item that can be chosen and grey a disabled one. mark is the current status,
    // checked and disabled so it cannot be chosen again.
    const ItemState on{true, false}, grey{false, false}, mark{false, true};
    // The item of the current status is marked, and a busy status marks neither. While signing in
    // or out, the other item is grey, so a second change cannot start. Without a frame, online is
    // grey as well.
    const Case cases[] = {
        {true, LOGIN_SIGNED_OUT, STATUS_OFFLINE, on, mark},
        {true, LOGIN_SIGNED_IN, STATUS_ONLINE, mark, on},
        {true, LOGIN_SIGNED_IN, STATUS_BUSY, on, on},
        {true, LOGIN_SIGNING_IN, STATUS_OFFLINE, grey, mark},
        {true, LOGIN_SIGNING_OUT, STATUS_ONLINE, mark, grey},
        {false, LOGIN_SIGNED_OUT, STATUS_OFFLINE, grey, mark},
    };
    for (const Case& c : cases) {
        // The caller owns the returned menu; unique_ptr deletes it at the end of each row.
        std::unique_ptr<TrelMenu> menu(shell::BuildTrayMenu(nullptr, c.frame, c.loginState, c.status));
        ASSERT_TRUE(menu);
        EXPECT_EQ(c.online, StateOf(menu.get(), ID_STATUS_ONLINE)) << c.loginState << "/" << c.status;
        EXPECT_EQ(c.offline, StateOf(menu.get(), ID_STATUS_OFFLINE)) << c.loginState << "/" << c.status;
        // Show window and exit stay enabled in every row.
        EXPECT_TRUE(StateOf(menu.get(), ID_SHOW_WINDOW).enabled);
        EXPECT_TRUE(StateOf(menu.get(), ID_CLOSE_ALL).enabled);
    }
    // The status submenu first, then show, a separator and exit; texts from the language file.
    std::unique_ptr<TrelMenu> menu(shell::BuildTrayMenu(nullptr, true, LOGIN_SIGNED_OUT, STATUS_OFFLINE));
    // Exactly four top-level entries, in order: the status submenu, show window, a separator and
    // exit. The two status commands live in the submenu, where FindCommand still finds them.
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(4, items.size());
    ASSERT_TRUE(qobject_cast<TrelMenu*>(items[0]->menu()));
    // Texts come from the language file's tray_popup_menu section: key "0" for the submenu, "00"
    // and "01" for its items.
    EXPECT_EQ(shell::LangText("tray_popup_menu", "0", ""), items[0]->text());
    EXPECT_EQ(shell::LangText("tray_popup_menu", "00", ""), menu->FindCommand(ID_STATUS_ONLINE)->text());
    EXPECT_EQ(shell::LangText("tray_popup_menu", "01", ""), menu->FindCommand(ID_STATUS_OFFLINE)->text());
    EXPECT_EQ(ID_SHOW_WINDOW, items[1]->data().toInt());
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(ID_CLOSE_ALL, items[3]->data().toInt());
    EXPECT_FALSE(menu->FindCommand(ID_STATUS_ONLINE)->icon().isNull()) << "the skin's trayOnline picture";

    // A skin without the status pictures shows no menu at all.
    shell::ApplySkinType("no-such-skin");
    // Without the status pictures, both builders return nullptr rather than a menu without icons.
    // The next test's SetUp restores the default skin.
    EXPECT_EQ(nullptr, shell::BuildTrayMenu(nullptr, true, LOGIN_SIGNED_OUT, STATUS_OFFLINE));
    EXPECT_EQ(nullptr, shell::BuildStatusMenu(nullptr, LOGIN_SIGNED_OUT, STATUS_OFFLINE));
}

TEST_F(ShellTray, StatusMenuHoldsOnlineAndOffline) {
    struct Case {
        int loginState, status;
        ItemState online, offline;
    };
    const ItemState on{true, false}, grey{false, false}, mark{false, true};
    // Unlike the tray menu, this one keeps no mark while a sign-in or sign-out is under way: both
    // items are grey.
    const Case cases[] = {
        {LOGIN_SIGNED_OUT, STATUS_OFFLINE, on, mark},
        {LOGIN_SIGNED_IN, STATUS_ONLINE, mark, on},
        {LOGIN_SIGNED_IN, STATUS_BUSY, on, on},
        {LOGIN_SIGNING_IN, STATUS_OFFLINE, grey, grey},
        {LOGIN_SIGNING_OUT, STATUS_ONLINE, grey, grey},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TrelMenu> menu(shell::BuildStatusMenu(nullptr, c.loginState, c.status));
        ASSERT_TRUE(menu);
        // Only the two status items, with no submenu and no separator.
        ASSERT_EQ(2, menu->actions().size());
        EXPECT_EQ(c.online, StateOf(menu.get(), ID_STATUS_ONLINE)) << c.loginState << "/" << c.status;
        EXPECT_EQ(c.offline, StateOf(menu.get(), ID_STATUS_OFFLINE)) << c.loginState << "/" << c.status;
    }
    std::unique_ptr<TrelMenu> menu(shell::BuildStatusMenu(nullptr, LOGIN_SIGNED_OUT, STATUS_OFFLINE));
    // Texts come from the status_popup_menu section, "0" for online and "1" for offline. The
    // online item carries the skin's onlinemi picture.
    EXPECT_EQ(shell::LangText("status_popup_menu", "0", ""), menu->actions()[0]->text());
    EXPECT_EQ(shell::LangText("status_popup_menu", "1", ""), menu->actions()[1]->text());
    EXPECT_FALSE(menu->actions()[0]->icon().isNull()) << "onlinemi";
}

TEST_F(ShellTray, IconMessagesReachTheFrameAndTheMenu) {
    CSystemTray tray;
    tray.Create(nullptr, WM_USER + 1014, "t", Solid(Qt::blue), 0);
    std::vector<int> commands;
    // onCommand receives every command id the tray produces, whether from a click or from a menu
    // item.
    tray.onCommand = [&](int id) { commands.push_back(id); };
    // frameState reports the frame's sign-in state and status, and the tray builds its menu from
    // them. Here online is the current status.
    tray.frameState = [](int* loginState, int* status) {
        *loginState = LOGIN_SIGNED_IN;
        *status = STATUS_ONLINE;
        return true;
    };
    // A notification for icon id 7 returns 0 and produces no command; id 0 is the one this tray
    // answers.
    EXPECT_EQ(0, tray.OnIconNotify(7, shell::kTrayRButtonUp)) << "another icon's message";
    // A left double-click asks to show the window, and a handled notification returns 1.
    EXPECT_EQ(1, tray.OnIconNotify(0, shell::kTrayLButtonDblClk));
    EXPECT_EQ(std::vector<int>{ID_SHOW_WINDOW}, commands);
    int shown = 0;
    // trackMenu replaces showing the menu. It is called with the built menu, so the test can check
    // its state and pick an item as a user would.
    tray.trackMenu = [&](TrelMenu* menu, const QPoint&) {
        ++shown;
        EXPECT_EQ((ItemState{false, true}), StateOf(menu, ID_STATUS_ONLINE));
        // Triggering the offline item reaches onCommand as ID_STATUS_OFFLINE.
        menu->FindCommand(ID_STATUS_OFFLINE)->trigger();
    };
    EXPECT_EQ(1, tray.OnIconNotify(0, shell::kTrayRButtonUp));
    EXPECT_EQ(1, shown);
    EXPECT_EQ((std::vector<int>{ID_SHOW_WINDOW, ID_STATUS_OFFLINE}), commands);
    // The middle button is still reported as handled but adds no command.
    EXPECT_EQ(1, tray.OnIconNotify(0, shell::kTrayMButtonUp));
    EXPECT_EQ(2u, commands.size()) << "other buttons do nothing";
}

// The right button's menu brings a shown owner to the foreground; one hidden to the tray stays hidden.
TEST_F(ShellTray, TheMenuBringsAShownOwnerForwardOnly) {
    // owner is the tray's owner window, and other is a second window that takes the focus away.
    QWidget owner, other;
    CSystemTray tray;
    tray.Create(&owner, 0, "tip", QIcon(), 0);
    // An empty trackMenu lets the right click run without any menu showing.
    tray.trackMenu = [](TrelMenu*, const QPoint&) {};
    tray.OnIconNotify(0, shell::kTrayRButtonUp);
    // owner was never shown, so the right click must not show it.
    EXPECT_FALSE(owner.isVisible());
    owner.show();
    other.show();
    other.activateWindow();
    // Window activation does not happen at once, so each change is waited for, up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 5000));
    tray.OnIconNotify(0, shell::kTrayRButtonUp);
    // Once owner is shown, the same right click makes it the active window again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &owner; }, 5000));
}

TEST_F(ShellTray, FrameTrayAndStatusMenuFollowTheStatus) {
    // A main frame builds its own tray icon.
    CMainFrame frame;
    ASSERT_TRUE(frame.Tray());
    frame.SetPresenceStatus(STATUS_OFFLINE);
    // The tip for offline is the tray_tip text "1", cut the same way as any tip.
    EXPECT_EQ(shell::CutTrayTip(shell::LangText("tray_tip", "1", "")), frame.Tray()->GetTipText());
    // Choosing online from the tray while signed out signs in: without a user, the login dialog asks
    // (or a box says the network is down); no status is set.
    int asked = 0;
    // Both hooks count the attempt and cancel: the login dialog returns false, and the box only
    // counts.
    frame.runLoginDialog = [&](QString*, QString*) {
        ++asked;
        return false;
    };
    frame.showBox = [&](const QString&, const QString&) { ++asked; };
    // Chooses online from the tray menu as soon as the menu would be shown.
    frame.Tray()->trackMenu = [](TrelMenu* menu, const QPoint&) { menu->FindCommand(ID_STATUS_ONLINE)->trigger(); };
    frame.Tray()->OnIconNotify(0, shell::kTrayRButtonUp);
    // The sign-in attempt may run after the notification returns, so the test waits for either
    // hook to be called.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked > 0; }, 5000));
    // The cancelled sign-in leaves the status bar offline.
    EXPECT_EQ(STATUS_OFFLINE, frame.StatusBar()->GetStatus());
    // The right button brings a shown frame forward, above another window.
    frame.show();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 5000));
    // An empty menu hook, so only the bringing forward is tested this time.
    frame.Tray()->trackMenu = [](TrelMenu*, const QPoint&) {};
    frame.Tray()->OnIconNotify(0, shell::kTrayRButtonUp);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &frame; }, 5000));
    frame.hide();
    // A call page makes the tray icon blink until the call is dealt with.
    frame.StartTrayAnimation();
    // StartTrayAnimation starts the tray's own animation.
    EXPECT_TRUE(frame.Tray()->Animating());
    // Setting the presence status, even to the same offline, ends the blinking.
    frame.SetPresenceStatus(STATUS_OFFLINE);
    EXPECT_FALSE(frame.Tray()->Animating());
}

// The dial-bar buttons follow what their callers ask, whatever the status shows (a dial click while offline
// does nothing by itself); the language change selects the active page again.
TEST_F(ShellTray, DialButtonsFollowTheirCallersAndLanguageSelectsThePageAgain) {
    // No main frame exists yet, so the call has nothing to act on and the button still reads as
    // disabled.
    shell::EnableDialButton(true);  // no frame: nothing happens
    EXPECT_FALSE(shell::IsDialButtonEnabled());
    CMainFrame frame;
    // The buttons are found by object name, so renaming them in the frame breaks this lookup.
    auto* dial = frame.findChild<QAbstractButton*>("dialBarCall");
    auto* hangup = frame.findChild<QAbstractButton*>("dialBarHangup");
    ASSERT_TRUE(dial && hangup);
    // For both statuses in turn, the buttons follow only these calls; which status was set first
    // makes no difference.
    for (int status : {STATUS_OFFLINE, STATUS_ONLINE}) {
        SCOPED_TRACE(status);
        frame.SetPresenceStatus(status);
        shell::EnableDialButton(false);
        shell::EnableHangupButton(false);
        EXPECT_FALSE(dial->isEnabled());
        EXPECT_FALSE(hangup->isEnabled());
        shell::EnableHangupButton(true);
        EXPECT_TRUE(hangup->isEnabled());
        shell::EnableDialButton(true);
        EXPECT_TRUE(shell::IsDialButtonEnabled());
    }
    shell::EnableDialButton(false);
    EXPECT_FALSE(dial->isEnabled());

    // Counts tab selections; the handler also checks that the index it gets is the current one.
    int selected = 0;
    QObject::connect(frame.Sheet(), &QTabWidget::currentChanged, [&](int i) {
        ++selected;
        EXPECT_EQ(frame.Sheet()->currentIndex(), i);
    });
    // The frame handles the language message itself and returns 1. The active page is selected
    // again, so the count grows by at least one.
    EXPECT_EQ(1, SendToFrame(WM_LANGUAGE_CHANGED, 0, 0));
    EXPECT_GE(selected, 1) << "the active page is selected again after a language change";
    int before = selected;
    EXPECT_EQ(1, SendToFrame(WM_SKIN_CHANGED, 0, 0));
    EXPECT_GT(selected, before) << "and after a skin change";
    before = selected;
    // A status change selects the page exactly once more.
    frame.StatusBar()->SetStatus(STATUS_BUSY);
    EXPECT_EQ(before + 1, selected) << "and after a new status";
    // The status text comes from the language file's status_description section.
    EXPECT_EQ(shell::LangText("status_description", "2", ""), frame.StatusBar()->findChild<QLabel*>("presenceText")->text());
    // The status icon is the status bar's only CPaintedStatic. isVisibleTo is used because the
    // frame itself is not shown.
    auto* icon = frame.StatusBar()->findChild<CPaintedStatic*>();
    ASSERT_NE(nullptr, icon);
    EXPECT_TRUE(icon->isVisibleTo(frame.StatusBar()));
    // A status without a text or a picture: "Unknown", and no picture rather than the previous one.
    frame.StatusBar()->SetStatus(9);
    // Status 9 has no text and no picture, so the text is "Unknown" and the icon is hidden rather
    // than left showing the busy picture.
    EXPECT_EQ("Unknown", frame.StatusBar()->findChild<QLabel*>("presenceText")->text());
    EXPECT_FALSE(icon->isVisibleTo(frame.StatusBar()));
    frame.StatusBar()->SetStatus(STATUS_ONLINE);
    // A known status shows the picture again.
    EXPECT_TRUE(icon->isVisibleTo(frame.StatusBar()));
    // The description and the status's text share the one text pane: the last one set shows.
    EXPECT_EQ(1, frame.StatusBar()->findChildren<QLabel*>().size());
    frame.StatusBar()->SetDescription("Registering the phone line...");
    EXPECT_EQ("Registering the phone line...", frame.StatusBar()->findChild<QLabel*>("presenceText")->text());
    frame.StatusBar()->SetStatus(STATUS_BUSY);
    // The status's text replaces the description, and Description() returns it.
    EXPECT_EQ(shell::LangText("status_description", "2", ""), frame.StatusBar()->Description());
}

TEST_F(ShellTray, CallPagesOfTheSheetFromAnywhere) {
    // With no frame, the search for a call page finds nothing.
    EXPECT_EQ(nullptr, shell::FindAnyCallPage());
    // Signed in, the fixed pages stand before the calls: the start page, the contacts, dial, the call
    // log and the service page; the sheet records their count.
    shell::CallWindowsFactoryRef() = [](CMainFrame*, CChildView*, QAbstractButton*, QAbstractButton*) {
        return std::make_unique<fakecalls::Hook>();
    };
    // createPage supplies the contacts page.
    BookHooks().createPage = [] { return new fakecalls::Page(PAGE_BOOK, "Contacts"); };
    CMainFrame frame;
    // LogoffReset with a signed-in state builds the five fixed pages, and m_nFirstCallTab records
    // where call pages begin.
    frame.LogoffReset(LOGIN_SIGNED_IN);
    ASSERT_EQ(5, frame.Sheet()->count());
    EXPECT_EQ(5, frame.Sheet()->m_nFirstCallTab);
    // A call page in state 0 counts as unanswered: FindAnyCallPage and FindUnansweredCallPage find
    // it, but it is not a talking call.
    auto* calling = new fakecalls::Page(PAGE_CALL, "Bob@Example.net", 0);
    frame.Sheet()->AddPage(calling);
    EXPECT_EQ(calling, shell::FindAnyCallPage());
    EXPECT_EQ(calling, shell::FindUnansweredCallPage());
    EXPECT_EQ(nullptr, shell::FindTalkingCallPage());
    auto* talking = new fakecalls::Page(PAGE_CALL, "carol", 0);
    frame.Sheet()->AddPage(talking);
    // State 1 turns the second page into the talking call.
    talking->m_nState = 1;
    EXPECT_EQ(talking, shell::FindTalkingCallPage());
    EXPECT_TRUE(frame.Sheet()->HasCallPage());

    // The right-click menu: on the tabs from the first call tab on, with hold or resume as the frame
    // knows the call.
    bool held = false;
    // activeCallHeld tells the sheet whether the active call is on hold, and so whether the menu
    // offers hold or resume.
    frame.Sheet()->activeCallHeld = [&] { return held; };
    std::vector<std::vector<std::pair<int, bool>>> menus;
    // Records each menu item's command id and enabled flag instead of showing the menu.
    frame.Sheet()->trackMenu = [&](TrelMenu* menu, const QPoint&) {
        std::vector<std::pair<int, bool>> rows;
        for (QAction* a : menu->actions()) rows.push_back({a->data().toInt(), a->isEnabled()});
        menus.push_back(rows);
    };
    // The frame is shown and events are processed so the tabs get laid out; before that, tabRect
    // has no useful geometry.
    frame.show();
    QCoreApplication::processEvents();
    CSkinTabCtrl* tabs = frame.Sheet()->Tabs();
    // Right-clicks the centre of a tab, mapped to screen coordinates as a context-menu position
    // is.
    auto click = [&](int tab) { return frame.Sheet()->OnContextMenu(tabs->mapToGlobal(tabs->tabRect(tab).center())); };
    // The five fixed tabs give no menu, and the call returns false.
    for (int fixed = 0; fixed < 5; ++fixed) EXPECT_FALSE(click(fixed)) << "fixed page " << fixed;
    // Tab 6 is the talking page; the click selects it before the menu is built.
    EXPECT_TRUE(click(6));
    EXPECT_EQ(talking, frame.Sheet()->currentWidget()) << "the tab clicked becomes the active page";
    held = true;
    // Tab 5 is the first call page, with the call now reported as held.
    EXPECT_TRUE(click(5));
    ASSERT_EQ(2u, menus.size());
    // Each menu holds hang-up, enabled, then one disabled item: hold while the call is not held,
    // resume while it is.
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{ID_SHEET_HANGUP, true}, {ID_SHEET_HOLD, false}}), menus[0]);
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{ID_SHEET_HANGUP, true}, {ID_SHEET_UNHOLD, false}}), menus[1]);
    frame.hide();
    // Closing the pages, signing out and restoring both hooks leaves the shared state as later
    // tests expect it.
    frame.Sheet()->ClosePage(talking);
    frame.Sheet()->ClosePage(calling);
    frame.LogoffReset(LOGIN_SIGNED_OUT);
    // FrameBookHooks gives back the hooks the frame uses normally.
    BookHooks() = FrameBookHooks();
    shell::CallWindowsFactoryRef() = nullptr;

    // Before any sign-in the first five tabs carry no menu, whatever their pages are.
    CMainFrame out;
    // This frame was never signed in; the call page is added to its sheet directly.
    auto* early = new fakecalls::Page(PAGE_CALL, "dave", 0);
    out.Sheet()->AddPage(early);
    out.Sheet()->trackMenu = [&](TrelMenu*, const QPoint&) { menus.push_back({}); };
    out.show();
    QCoreApplication::processEvents();
    // Tab 1 lies within the first five tabs, so no menu is built and trackMenu is not called. The
    // count stays at the two menus recorded above.
    EXPECT_FALSE(out.Sheet()->OnContextMenu(out.Sheet()->Tabs()->mapToGlobal(out.Sheet()->Tabs()->tabRect(1).center())));
    EXPECT_EQ(2u, menus.size());
}

TEST_F(ShellTray, StartPageSignInLinkAndBalanceButton) {
    shell::CNavigateLinks links;
    // Shown so that isVisible reflects each control's own visibility.
    links.show();
    links.SetMode(LOGIN_SIGNED_OUT);
    // The mode decides which one of the sign-in link and the signing-in text is visible.
    EXPECT_TRUE(links.Control(shell::NAV_LOGIN)->isVisible());
    EXPECT_FALSE(links.Control(shell::NAV_LOGINING)->isVisible());
    // The balance button is no part of the mode table: hidden from the start, it stays so while the
    // query link comes and goes.
    EXPECT_FALSE(links.Control(shell::NAV_PREPAY_BUTTON)->isVisible());
    // The query link is hidden as well while signed out.
    EXPECT_FALSE(links.Control(shell::NAV_QUERY)->isVisible());
    links.SetMode(LOGIN_SIGNING_IN);
    EXPECT_FALSE(links.Control(shell::NAV_LOGIN)->isVisible());
    EXPECT_TRUE(links.Control(shell::NAV_LOGINING)->isVisible());
    EXPECT_FALSE(links.Control(shell::NAV_PREPAY_BUTTON)->isVisible());
    links.SetMode(LOGIN_SIGNED_IN);
    auto* button = qobject_cast<QPushButton*>(links.Control(shell::NAV_PREPAY_BUTTON));
    ASSERT_TRUE(button);
    // Signed in, the balance button is still hidden, but its text still comes from
    // navigate_dialog's qz_prepay.
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(shell::LangText("navigate_dialog", "qz_prepay", ""), button->text());
    int queries = 0;
    QObject::connect(&links, &shell::CNavigateLinks::queryBalance, [&] { ++queries; });
    // A click works even on the hidden button and emits queryBalance once.
    button->click();
    EXPECT_EQ(1, queries) << "the prepay button asks for the balance";
    // The newer version's picture is the program's own bitmap.
    auto* picture = qobject_cast<CPaintedStatic*>(links.Control(shell::NAV_UPDATE_PIC));
    ASSERT_TRUE(picture);
    // The picture's size hint is the 20 x 20 of the bitmap behind it.
    EXPECT_EQ(QSize(20, 20), picture->sizeHint());

    // The sign-in link posts the log-in command to the frame.
    std::vector<WPARAM> posted;
    // A registered window target stands in the main window's place. handler gets what is sent or
    // posted to it, poster queues each delivery on the application's event loop, and ownerThread
    // is this thread.
    plat::WindowTarget target;
    target.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        // Only messages of this one kind are recorded, together with their wParam.
        if (m == 0x0111) posted.push_back(w);
        return 0;
    };
    target.poster = [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); };
    target.ownerThread = GetCurrentThreadId();
    const HWND hwnd = plat::RegisterWindowTarget(std::move(target));
    // The link posts to g_hMainWnd, so the target's handle goes there for the click. It is cleared
    // before the target is unregistered.
    g_hMainWnd = hwnd;
    links.SetMode(LOGIN_SIGNED_OUT);
    // Emits the link's signal directly, as a click would.
    emit links.Link(shell::NAV_LOGIN)->linkClicked();
    // The post is queued, so processing events delivers it to the handler before the check.
    QCoreApplication::processEvents();
    g_hMainWnd = nullptr;
    plat::UnregisterWindowTarget(hwnd);
    EXPECT_EQ(std::vector<WPARAM>{ID_LOGIN}, posted);
}

TEST_F(ShellTray, StartPageTextsAreCutTo32Characters) {
    // The language file path is shared configuration, so it is saved here and restored at the end.
    const std::string saved = shell::Paths().langFile;
    const std::string file = shelltest::NewTempFolder("navlang") + "/zylong.ini";
    // 40 characters, eight more than the 32 kept.
    const std::string longText(40, 'x');
    {
        // Writes a navigate_dialog section with every key the start page reads, each set to the
        // long text.
        std::ofstream out(file);
        out << "[navigate_dialog]\n";
        for (const char* key : {"tip1", "tip2", "tip3", "txt_no_contact_online", "txt_one_contact_online", "txt_contact_online",
                                "msg_login", "msg_logining", "qz_query", "qz_prepay"})
            out << key << "=" << longText << "\n";
    }
    shell::Paths().langFile = file;
    // The links read their texts when they are built, so the path must point at the new file
    // first.
    shell::CNavigateLinks links;
    // The first 32 characters of the long text.
    const QString cut = QString::fromStdString(longText.substr(0, 32));
    EXPECT_EQ(cut, static_cast<QLabel*>(links.Control(shell::NAV_TIP))->text());
    EXPECT_EQ(cut, static_cast<QLabel*>(links.Control(shell::NAV_LOGINING))->text());
    EXPECT_EQ(cut, static_cast<QPushButton*>(links.Control(shell::NAV_PREPAY_BUTTON))->text());
    for (int id : {shell::NAV_LOGIN, shell::NAV_QUERY, shell::NAV_PREPAY, shell::NAV_MISSED})
        EXPECT_EQ(cut, links.Link(id)->text()) << id;
    // The missed-call text is the count, a space and the cut text.
    EXPECT_EQ("3 " + cut, shell::MissedCallText(3));
    // With no online contact, the cut text stands alone; with one or more, the count and a space
    // come first. All three keys hold the same long text, so the same cut text appears each time.
    for (int n : {0, 1, 2}) EXPECT_EQ((n ? QString::number(n) + " " : QString()) + cut, shell::OnlineContactText(n)) << n;
    shell::Paths().langFile = saved;
}

TEST_F(ShellTray, ServicePageTitleAndDialogButtonsFromTheLanguage) {
    // An unknown language code leaves no language text to read, so the page keeps its built-in
    // title.
    shell::ApplyLanguageCode("no-such-language");
    CPageService page;
    EXPECT_EQ(QString::fromUtf8("服务"), page.TabTitle()) << "the built-in title";
    shell::ApplyLanguageCode("chs");
    CSelectIdentityDlg identity;
    CPasswordDlg password;
    // Each dialog's buttons carry its own texts (the chooser's OK is not the prompt's).
    const std::pair<QDialog*, QStringList> buttons[] = {
        {&identity, {QString::fromUtf8(" 确认(&O)"), QString::fromUtf8("取消(&C)")}},
        {&password, {QString::fromUtf8("确定(&O)"), QString::fromUtf8("取消(&C)")}}};
    // Button order in a QDialogButtonBox follows the platform's layout, so both lists are sorted
    // before comparing. The chooser's OK text keeps its leading space.
    for (const auto& [dlg, want] : buttons) {
        QStringList texts;
        for (QAbstractButton* b : dlg->findChild<QDialogButtonBox*>()->buttons()) texts << b->text();
        texts.sort();
        QStringList sorted = want;
        sorted.sort();
        EXPECT_EQ(sorted, texts);
    }
    // The picture label is found by its object name.
    EXPECT_FALSE(identity.findChild<QLabel*>("identityPicture")->pixmap().isNull()) << "the program's icon";
    // Cancel ends with 2, OK with 1.
    QDialogButtonBox* box = password.findChild<QDialogButtonBox*>();
    // Emitting the box's signals runs the dialog's own handlers; rejected ends it with 2.
    emit box->rejected();
    EXPECT_EQ(2, password.result());
    // Text goes into the password edit before accepting, which then ends the dialog with 1.
    password.PasswordEdit()->setText("pw");
    emit box->accepted();
    EXPECT_EQ(1, password.result());
    // reject() ends the chooser with 2 as well.
    identity.reject();  // Escape or the window's close button
    EXPECT_EQ(2, identity.result());
}

TEST_F(ShellTray, NoSplashWithoutItsPicture) {
    // Turned on for this test and off again at the end, so frames built by other tests show no
    // splash.
    CSplashWindow::EnableSplash(true);
    shell::ApplySkinType("no-such-skin");
    // Without the splash picture in the skin, no window is made and nullptr comes back.
    EXPECT_EQ(nullptr, CSplashWindow::ShowSplash(nullptr));
    shell::ApplySkinType("default");
    CSplashWindow* splash = CSplashWindow::ShowSplash(nullptr);
    ASSERT_NE(nullptr, splash);
    // HideSplash clears the current splash before the frame makes its own.
    CSplashWindow::HideSplash();
    // The frame shows it while it is being made, as its owner, before its tray icon exists.
    {
        // The frame's constructor shows the splash with the frame as its parent, yet the splash
        // stays a top-level window.
        CMainFrame frame;
        ASSERT_NE(nullptr, CSplashWindow::Current());
        EXPECT_EQ(&frame, CSplashWindow::Current()->parentWidget());
        EXPECT_TRUE(CSplashWindow::Current()->isWindow());
    }
    // Destroying the frame takes its splash with it, so no splash is current.
    EXPECT_EQ(nullptr, CSplashWindow::Current());
    CSplashWindow::EnableSplash(false);
}
