// The chat side of the frame's message table: the SMS window and the chat-record browser it opens, and
// the chat windows through sign-out, a lost messaging link and exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "common/account.h"
#include "common/appenv.h"
#include "platform/codepage.h"
#include "service/login_fsm.h"
#include "service/service_msgs.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "service/as_records.h"
#include "ui/chat/chat_record_frame.h"
#include "ui/chat/chat_room_dialogs.h"
#include "ui/chat/chat_sms_dialogs.h"
#include "ui/chat/chat_session_registry.h"
#include "ui/chat/chat_transport.h"
#include "ui/chat/chat_skin_panel.h"
#include "ui/chat/chat_window.h"
#include "ui/controls/rich_edit.h"
#include <QTreeWidget>
#include "ui/shell/main_frame.h"
#include "ui/shell/shell_messages.h"
#include "ui/shell/shell_config.h"
#include "tools/testsupport/install_copy.h"

namespace {
// A profile folder of its own, a copy of the installation and the chat side installed, in English; the
// hooks, the user and the folder are let go at the end.
struct ChatFrameSetup {
    std::string root;
    testsupport::InstallCopy install;
    ChatFrameSetup() {
        char tmpl[] = "/tmp/chatframeXXXXXX";
        if (!mkdtemp(tmpl)) ADD_FAILURE() << "no temporary folder";
        root = tmpl;
        shell::LoadConfigPaths(install.Path(), root, false);
        shell::ApplyLanguageCode("eng");
        chat::InstallChat();
    }
    ~ChatFrameSetup() {
        ChatHooks() = ChatFrameHooks();
        ChatWindowHooks() = ChatWindowHookSet();
        g_strUserId.clear();
        std::system(("rm -rf " + root).c_str());
    }
};
}  // namespace

TEST(ChatFrameMessages, SmsAndRecordQueriesOpenTheirOneWindow) {
    ChatFrameSetup setup;
    const std::string& root = setup.root;
    chat::SetSignedIn(root + "/records", "me");
    ChatFrameHooks& hooks = ChatHooks();
    ASSERT_TRUE(hooks.frameMessage);
    auto shown = [](const char* className) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits(className)) ++n;
        return n;
    };
    EXPECT_FALSE(hooks.frameMessage(0x4D0, 0, 0));  // not ours
    EXPECT_TRUE(hooks.frameMessage(0x81A, 4, 0));   // only show it: the window opens with no recipient
    EXPECT_EQ(1, shown("CSendSmsDlg"));
    EXPECT_TRUE(hooks.frameMessage(0x81A, 1, 0));   // no node: the same window, nothing added
    EXPECT_EQ(1, shown("CSendSmsDlg"));
    EXPECT_TRUE(hooks.frameMessage(0x81A, 2, reinterpret_cast<LPARAM>("card-1")));
    EXPECT_TRUE(hooks.frameMessage(0x81A, 1, reinterpret_cast<LPARAM>("contact-2")));
    EXPECT_EQ(1, shown("CSendSmsDlg"));  // one dialog gathers both
    // 0 asks for the own folder, which the browser selects.
    ASSERT_TRUE(chat::Records()->Append(0, 0, 0, "me", "Ann", -1, "hello", 0, ""));
    EXPECT_TRUE(hooks.frameMessage(0x81C, 0, 0));
    EXPECT_EQ(1, shown("CChatRecordFrame"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* browser = qobject_cast<CChatRecordFrame*>(w)) {
            ASSERT_NE(nullptr, browser->Tree()->currentItem());
            EXPECT_EQ("me", browser->Tree()->currentItem()->text(0));
            EXPECT_EQ(1, browser->List()->topLevelItemCount());
        }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("CSendSmsDlg") || w->inherits("CChatRecordFrame")) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A language change that finds the chat lock busy skips the chat windows only: the SMS dialog, which
// holds nothing of the registry's, takes the new texts all the same.
TEST(ChatFrameMessages, ALanguageChangeReachesTheDialogsWhileTheChatLockIsBusy) {
    ChatFrameSetup setup;
    ChatFrameHooks& hooks = ChatHooks();
    ASSERT_TRUE(hooks.languageChanged);
    EXPECT_TRUE(hooks.frameMessage(0x81A, 2, reinterpret_cast<LPARAM>("card-1")));
    QWidget* sms = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("CSendSmsDlg")) sms = w;
    ASSERT_NE(nullptr, sms);
    EXPECT_EQ("Send SMS", sms->windowTitle());
    CChatSessionRegistry* registry = chat::Registry();
    ASSERT_FALSE(registry->Lock());  // held here: the hook's own Lock cannot have it
    shell::ApplyLanguageCode("chs");
    hooks.languageChanged();
    registry->Unlock();
    EXPECT_EQ(QString::fromUtf8("发送短信"), sms->windowTitle());
    sms->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shell::ApplyLanguageCode("eng");
}

TEST(ChatFrameMessages, TheTestModeRunsOneChatWindowModally) {
    char tmpl[] = "/tmp/chatframeXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string root = tmpl;
    testsupport::InstallCopy install;
    shell::LoadConfigPaths(install.Path(), root, false);
    shell::ApplyLanguageCode("eng");
    chat::InstallChat();
    ChatFrameHooks& hooks = ChatHooks();
    ASSERT_TRUE(hooks.runTestWindow);
    struct Seen {
        int windows = 0;
        bool modal = false, collapsed = false;
    } seen;
    // Looked at from inside the modal loop, then closed as the user would.
    QTimer::singleShot(0, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CIMDlg*>(w);
            if (!dlg || !dlg->isVisible()) continue;
            ++seen.windows;
            seen.modal = dlg->isModal() && dlg->m_bModal == 1 && !dlg->parentWidget();
            seen.collapsed = dlg->PeerPanel()->Collapsed();
            dlg->close();
        }
    });
    hooks.runTestWindow();  // returns once the window is closed
    EXPECT_EQ(1, seen.windows);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.collapsed);  // the test mode collapses the peer's pane whatever the skin says
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(nullptr, qobject_cast<CIMDlg*>(w));
    hooks = ChatFrameHooks();
    ChatWindowHooks() = ChatWindowHookSet();
    std::system(("rm -rf " + root).c_str());
}

namespace {
std::vector<std::string> g_sent;  // texts that reached the messaging service
int RecordSend(PresenceConnectionRec*, const char* text, std::vector<PresenceBuddyRecord>* recipients, const char*, int) {
    recipients->clear();
    g_sent.push_back(text ? text : "");
    return 0;
}
}  // namespace

// Sign-out, a lost messaging link and exit, each with a one-to-one chat, a group and a room open: every
// window closes. Sign-out leaves the group and the room at its start, while the link is still up, and
// an exit while still signed in leaves them as their close does; going offline frees the accounts the
// windows hold, so after that (a lost link) nothing of theirs reaches the service.
TEST(ChatFrameMessages, SignOutALostLinkAndExitCloseEveryChatWindowSafely) {
    enum Path { SIGN_OUT, LINK_LOST, EXIT };
    struct Case {
        const char* name;
        Path path;
        std::vector<std::string> sent;
        bool box;  // a box about the lost link
    } const cases[] = {
        {"File, Sign out", SIGN_OUT, {"#@#QUIT", "#@#QUIT"}, false},
        {"messaging link lost", LINK_LOST, {}, false},
        {"exit while signed in", EXIT, {"#@#QUIT", "#@#QUIT"}, false},
    };
    testsupport::InstallCopy install;
    ASSERT_EQ(0, g_configManual) << "the accounts are the service's: sign-out frees them";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/chatframeXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        const std::string root = tmpl;
        shell::LoadConfigPaths(install.Path(), root, false);
        shell::ApplyLanguageCode("eng");
        chat::InstallChat();
        ChatSetSendFunction(RecordSend);
        g_strUserId = "alice";
        Account_Add(Account_New("10001", ACCOUNT_TYPE_SERVICE));
        auto frame = std::make_unique<CMainFrame>();
        std::vector<QString> boxes;
        frame->showBox = [&](const QString& text, const QString&) { boxes.push_back(text); };
        frame->LogoffReset(LOGIN_SIGNED_IN);

        CChatSessionRegistry* registry = chat::Registry();
        PresenceBuddyRecord ann;
        ann.id = 5;
        presence_copy_field(ann.name, sizeof ann.name, "Ann");
        ASSERT_EQ(1, OpenChatWithUsers(registry, {ann}));
        ASSERT_EQ(1, OpenGroupChat(registry, "group-7", "Team"));
        ChatSessionRecord room;
        presence_copy_field(room.name, sizeof room.name, "Lobby");
        ASSERT_EQ(1, registry->OpenChat(CHAT_ROOM, nullptr, "room-9", &room, 1));
        ASSERT_EQ(3u, registry->Windows().size());
        // The SMS window and the record browser stand on the desktop by themselves: they go all the same.
        chat::OpenSms(4, nullptr);
        chat::ShowRecords(0, false);
        QPointer<QWidget> sms, browser;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CSendSmsDlg*>(w) && w->isVisible()) sms = w;
            if (qobject_cast<CChatRecordFrame*>(w) && w->isVisible()) browser = w;
        }
        ASSERT_FALSE(sms.isNull());
        ASSERT_FALSE(browser.isNull());
        EXPECT_EQ(nullptr, browser->parentWidget());
        g_sent.clear();

        switch (c.path) {
            case SIGN_OUT: frame->Command(ID_LOGOFF); break;
            case LINK_LOST:  // as the login state machine reports it: signed out, then the notice
                frame->Dispatch(WM_LOGIN_STATE, ST_initial, 0);
                frame->Dispatch(WM_LOGIN_NOTICE, LOGIN_NOTICE_LINK_LOST, 0);
                break;
            case EXIT: frame->close(); break;
        }
        QCoreApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(LOGIN_SIGNED_OUT, frame->m_nLoginState);
        EXPECT_TRUE(registry->Windows().empty());
        for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(nullptr, qobject_cast<CIMDlg*>(w));
        EXPECT_TRUE(sms.isNull());
        EXPECT_TRUE(browser.isNull());
        EXPECT_EQ(c.sent, g_sent);
        EXPECT_EQ(c.box, !boxes.empty() && boxes.back() == shell::LangText("login", "txt_link_lost", ""));

        frame.reset();
        ChatSetSendFunction(nullptr);
        ChatHooks() = ChatFrameHooks();
        ChatWindowHooks() = ChatWindowHookSet();
        g_strUserId.clear();
        std::system(("rm -rf " + root).c_str());
    }
}

namespace {
template <typename T>
T* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}
}  // namespace

// The link drops (or the user signs out) while the room list, the SMS window, the record browser or a
// chat window runs a dialog, box or menu of its own: the dialog ends, and its window goes only after the
// code that ran the dialog has returned, never under it.
TEST(ChatFrameMessages, SigningOutWhileAWindowRunsADialogEndsTheDialogFirst) {
    struct Case {
        const char* name;
        int profiles;                                 // identities of the user
        std::function<QWidget*()> open;               // the window that signing out closes
        std::function<void(QWidget*)> run;            // runs the dialog, box or menu over it
    };
    auto roomList = [] {
        chat::ShowChatRooms();
        auto* list = Shown<CChatRoomDlg>();
        std::vector<ChatRoomEntry> rooms{{"q-dev", "Developers", 0}};
        if (list) list->OnRoomList(0, &rooms);
        return list;
    };
    auto join = [](QWidget* w) {
        auto* list = static_cast<CChatRoomDlg*>(w);
        list->Tree()->setCurrentItem(list->Tree()->topLevelItem(0));
        list->Join();
    };
    auto sms = [] {
        chat::OpenSms(4, nullptr);
        return static_cast<QWidget*>(Shown<CSendSmsDlg>());
    };
    auto browser = [] {
        chat::ShowRecords(0, false);
        return static_cast<QWidget*>(Shown<CChatRecordFrame>());
    };
    auto chatWindow = [] {
        PresenceBuddyRecord ann;
        ann.id = 5;
        presence_copy_field(ann.name, sizeof ann.name, "Ann");
        if (OpenChatWithUsers(chat::Registry(), {ann}) != 1) return static_cast<QWidget*>(nullptr);
        auto* window = dynamic_cast<CIMDlg*>(chat::Registry()->Windows().back());
        if (window) window->show();
        return static_cast<QWidget*>(window);
    };
    const Case cases[] = {
        {"the room list's wait for the room", 1, roomList, join},
        {"the room list's identity dialog", 2, roomList, join},
        {"the room list's box: no room chosen", 1, roomList, [](QWidget* w) { static_cast<CChatRoomDlg*>(w)->Join(); }},
        {"the SMS window's recipient chooser", 1, sms, [](QWidget* w) { static_cast<CSendSmsDlg*>(w)->SelectRecipients(); }},
        {"the SMS window's box: no numbers", 1, sms, [](QWidget* w) { static_cast<CSendSmsDlg*>(w)->SendSms(); }},
        {"the browser's query dialog", 1, browser, [](QWidget* w) { static_cast<CChatRecordFrame*>(w)->Action(32867)->trigger(); }},
        {"the browser's list menu", 1, browser,
         [](QWidget* w) { emit static_cast<CChatRecordFrame*>(w)->List()->customContextMenuRequested(QPoint(4, 4)); }},
        {"a chat window's font dialog", 1, chatWindow, [](QWidget* w) { static_cast<CIMDlg*>(w)->ChooseFont(); }},
        {"a chat window's picture menu", 1, chatWindow, [](QWidget* w) { static_cast<CIMDlg*>(w)->SendChatMessage(0x81F, 1, 0); }},
    };
    testsupport::InstallCopy install;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/chatframeXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        const std::string root = tmpl;
        shell::LoadConfigPaths(install.Path(), root, false);
        shell::ApplyLanguageCode("eng");
        chat::InstallChat();
        CChatRoomDlg::SetListRequest([] {});
        ChatSetSendFunction(RecordSend);
        g_strUserId = "alice";
        Account_Add(Account_New("10001", ACCOUNT_TYPE_SERVICE));
        g_profileList.Clear();
        for (int i = 0; i < c.profiles; ++i) {
            auto* e = new AsProfileEntry;
            e->id = strdup(i == 0 ? "p1" : "p2");
            e->name = strdup(i == 0 ? "Alice" : "Boss");
            g_profileList.entries.push_back(e);
        }
        auto frame = std::make_unique<CMainFrame>();
        frame->showBox = [](const QString&, const QString&) {};
        frame->LogoffReset(LOGIN_SIGNED_IN);

        QPointer<QWidget> window = c.open();
        ASSERT_FALSE(window.isNull());
        // The room list, the SMS window and the record browser stand on the desktop by themselves.
        EXPECT_TRUE(window->isWindow());
        if (dynamic_cast<CSendSmsDlg*>(window.data()) || dynamic_cast<CChatRecordFrame*>(window.data()) ||
            dynamic_cast<CChatRoomDlg*>(window.data())) {
            EXPECT_EQ(nullptr, window->parentWidget());
        } else if (!dynamic_cast<CIMDlg*>(window.data())) {
            EXPECT_EQ(frame.get(), window->parentWidget());
        }
        // From inside the dialog's own loop: the messaging link drops.
        QString running;
        int polls = 0;
        std::function<void()> signOut = [&] {
            QWidget* open = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
            if (!open && ++polls < 100) {
                QTimer::singleShot(0, signOut);
                return;
            }
            running = open ? open->metaObject()->className() : QString();
            frame->Dispatch(WM_LOGIN_STATE, ST_initial, 0);
        };
        QTimer::singleShot(0, signOut);
        c.run(window);
        EXPECT_FALSE(running.isEmpty()) << "no dialog ran";
        EXPECT_EQ(LOGIN_SIGNED_OUT, frame->m_nLoginState);
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
        QCoreApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << running.toStdString();

        frame.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_profileList.Clear();
        CChatRoomDlg::SetListRequest(nullptr);
        ChatSetSendFunction(nullptr);
        ChatHooks() = ChatFrameHooks();
        ChatWindowHooks() = ChatWindowHookSet();
        g_strUserId.clear();
        std::system(("rm -rf " + root).c_str());
    }
}

// The own folder of the record browser is named by the nickname the user has now: a nickname changed
// after sign-in shows when the tree is built again, as the record command builds it.
TEST(ChatFrameMessages, TheBrowsersOwnFolderTakesTheChangedNickname) {
    ChatFrameSetup setup;
    g_strUserId = "lina";
    auto frame = std::make_unique<CMainFrame>();
    frame->showBox = [](const QString&, const QString&) {};
    frame->LogoffReset(LOGIN_SIGNED_IN);
    ASSERT_TRUE(chat::Records()->Append(0, 0, 0, "lina", "Ann", -1, "hello", 0, "lina"));
    auto ownFolder = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* browser = qobject_cast<CChatRecordFrame*>(w); browser && browser->isVisible()) {
                QTreeWidgetItem* root = browser->Tree()->topLevelItem(0);  // the own folder is the only one
                return root && root->childCount() == 1 ? root->child(0)->text(0) : QString("(no own folder)");
            }
        return QString("(no browser)");
    };
    auto answerNickname = [&](const char* ansi) {
        auto* p = static_cast<AsParams*>(calloc(1, sizeof(AsParams)));
        p->str1 = strdup("");
        p->str3 = strdup(ansi);
        auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
        *r = AsRequest{AS_REA, 0, p, nullptr, AS_DATA_PARAMS};
        frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(r));
    };
    // "李娜" in the code page, then "Lina": each reaches the tree the next time it is built.
    const struct {
        const char* ansi;
        QString shown;
    } cases[] = {{"\xc0\xee\xc4\xc8", QString::fromUtf8("\xe6\x9d\x8e\xe5\xa8\x9c")}, {"Lina", "Lina"}};
    chat::ShowRecords(0, false);
    for (const auto& c : cases) {
        answerNickname(c.ansi);
        EXPECT_TRUE(ChatHooks().frameMessage(0x81C, 0, 0));
        EXPECT_EQ(c.shown, ownFolder());
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("CChatRecordFrame")) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame.reset();
}

// The chat windows write in the main window's chat format, the one usrcfg.ini [IMFont] gave it; a font
// chosen in a window goes back to the main window (which keeps it for the next run) and the next
// window writes in it. The character set no font can say stays as it was.
TEST(ChatFrameMessages, ChatWindowsWriteInTheMainWindowsChatFormatAndHandAChosenFontBack) {
    ChatFrameSetup setup;
    for (const auto& [key, value] : {std::pair{"Color", "255"}, {"Size", "240"}, {"FaceName", "DejaVu Sans"},
                                     {"Bold", "1"}, {"Underline", "1"}, {"Charset", "134"}})
        ASSERT_TRUE(shell::ConfigWrite("IMFont", key, value));
    Account* account = Account_New("10001", ACCOUNT_TYPE_SERVICE);
    Account_Add(account);
    auto frame = std::make_unique<CMainFrame>();
    auto open = [](int id, const char* name) {
        PresenceBuddyRecord b;
        b.id = id;
        presence_copy_field(b.name, sizeof b.name, name);
        EXPECT_EQ(1, OpenChatWithUsers(chat::Registry(), {b}));
        return dynamic_cast<CIMDlg*>(chat::Registry()->Windows().back());
    };
    CIMDlg* ann = open(5, "Ann");
    ASSERT_NE(nullptr, ann);
    QTextCharFormat f = ann->Input()->currentCharFormat();
    EXPECT_EQ("DejaVu Sans", f.font().family());
    EXPECT_DOUBLE_EQ(12, f.fontPointSize());
    EXPECT_TRUE(f.font().bold());
    EXPECT_TRUE(f.fontUnderline());
    EXPECT_FALSE(f.fontItalic());
    EXPECT_EQ(QColor(255, 0, 0), f.foreground().color());

    chat::SetFontChooserHook([](QFont* font, QColor* colour) {
        font->setFamilies({"DejaVu Serif"});
        font->setPointSize(14);
        font->setBold(false);
        font->setUnderline(false);
        font->setItalic(true);
        *colour = QColor(0x80, 0x00, 0x00);
        return true;
    });
    ann->CommandAction(32825)->trigger();
    chat::SetFontChooserHook(nullptr);
    const shell::ChatFont kept = frame->ChatTextFormat();
    EXPECT_EQ("DejaVu Serif", kept.faceName);
    EXPECT_EQ(280, kept.size);
    EXPECT_EQ(0x80u, kept.color);
    EXPECT_TRUE(kept.italic);
    EXPECT_FALSE(kept.bold || kept.underline || kept.strikeout);
    EXPECT_EQ(134, kept.charset);

    CIMDlg* bob = open(6, "Bob");
    ASSERT_NE(nullptr, bob);
    f = bob->Input()->currentCharFormat();
    EXPECT_EQ("DejaVu Serif", f.font().family());
    EXPECT_DOUBLE_EQ(14, f.fontPointSize());
    EXPECT_TRUE(f.fontItalic());
    EXPECT_FALSE(f.font().bold());
    EXPECT_EQ(QColor(0x80, 0x00, 0x00), f.foreground().color());
    chat::Registry()->CloseAll(0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame.reset();
    Account_Remove(account);
    Account_Free(account);
}
