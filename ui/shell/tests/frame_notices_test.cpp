// The frame's access-server answers and presence notices offscreen: each failed request's box, the
// store after each answer, the address book's error texts, buddies the book does not hold, the first
// buddy list's additions, group actions and a message's window without a notification area.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTest>
#include <cstring>
#include <functional>

#include "shell_test_app.h"
#include "common/account.h"
#include "common/appenv.h"
#include "common/debug.h"
#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/grouprecord.h"
#include "platform/fs.h"
#include "platform/msgqueue.h"
#include "platform/sound.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "service/as_records.h"
#include "service/presence_core.h"
#include "service/presence_notice.h"
#include "service/service_msgs.h"
#include "ui/shell/book_results.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/tests/fake_presence.h"

namespace {

using fakepresence::added;
using fakepresence::removed;

// Keeps null as null; the copies are heap strings that travel with the request.
char* Dup(const char* s) { return s ? strdup(s) : nullptr; }

// A result request with up to four strings, as the access server returns them; the frame is handed
// the request and the test never frees it.
AsRequest* Request(int command, int result, const char* s1, const char* s2, const char* s3, const char* s4 = nullptr) {
    auto* p = static_cast<AsParams*>(calloc(1, sizeof(AsParams)));
    p->str1 = Dup(s1);
    p->str2 = Dup(s2);
    p->str3 = Dup(s3);
    p->str4 = Dup(s4);
    auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
    *r = AsRequest{command, result, p, nullptr, AS_DATA_PARAMS};
    return r;
}

// The profile and language are set up once per suite; the address book and the frame are rebuilt
// for every test.
class FrameNotices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = shelltest::StartOffscreenApp();
        profile = shelltest::NewTempFolder("notices");
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, profile, false);
        shell::ApplyLanguageCode("eng");
        QDir::setCurrent(TESSALY_BINARY_DIR);
    }
    // Deletes the suite's temporary profile folder.
    static void TearDownTestSuite() { std::system(("rm -rf '" + profile + "'").c_str()); }

    // Root 0 holds the groups Friends and Work, with bob in Friends; root 2 holds the card
    // l-dentist.
    void SetUp() override {
        AddrBook_Init();
        friends = Group("g-friends", "Friends", g_addrBookRoots[0]);
        work = Group("g-work", "Work", g_addrBookRoots[0]);
        bob = AddrBook_NewContact("Bob", nullptr, "bob");
        ASSERT_EQ(1, AddrBook_AttachContact(bob, friends, nullptr));
        AddrContact* card = AddrBook_NewContact("Dentist", nullptr, "l-dentist");
        ASSERT_EQ(1, AddrBook_AttachContact(card, g_addrBookRoots[2], nullptr));
        AddrBook_SetKind7(card);
        frame = std::make_unique<CMainFrame>();
        // Boxes are recorded as text and title instead of being shown.
        frame->showBox = [this](const QString& text, const QString& title) { boxes.emplace_back(text, title); };
    }
    void TearDown() override {
        frame.reset();
        ChatHooks() = ChatFrameHooks();
        BookHooks() = FrameBookHooks();
        AddrBook_Destroy();
    }
    static AddrGroup* Group(const char* id, const char* name, AddrNode* parent) {
        AddrGroup* g = AddrBook_NewGroup(name, id);
        EXPECT_EQ(1, AddrBook_AttachGroup(g, parent, nullptr));
        return g;
    }
    // The language file's text with the name in its "%s", where it has one.
    static QString Failure(const char* key, const char* arg) {
        const QString text = shell::LangText("profile_status", key, "");
        return text.contains("%s") ? shell::FillFormat(text, {QString::fromUtf8(arg)}) : text;
    }

    static inline QApplication* app = nullptr;
    static inline std::string profile;
    AddrGroup *friends = nullptr, *work = nullptr;
    AddrContact* bob = nullptr;
    std::unique_ptr<CMainFrame> frame;
    std::vector<std::pair<QString, QString>> boxes;
};

}  // namespace

TEST_F(FrameNotices, EachFailedRequestShowsItsBoxAndLeavesTheStore) {
    struct Case {
        const char* what;
        int command, result;
        const char *id, *target, *name;
        // Each case sends id as str1, target as str2, name as str3, and g-friends as str4.
        const char* key;  // the [profile_status] text expected; none: a success that finds nothing to change
    } cases[] = {
        {"rename refused", AS_REB, 5, "bob", "", "Bobby", "fail_glms_error"},
        {"rename of nobody", AS_REB, 0, "nobody", "", "Bobby", "fail_glms_error"},
        {"move refused", AS_MVB, 7, "bob", "g-work", "Bob", "fail_move_contact"},
        {"move the server could not do", AS_MVB, 1, "bob", "g-work", "Bob", "server_err"},
        {"move to no group", AS_MVB, 0, "bob", "g-none", "Bob", nullptr},
        {"group move refused", AS_MVG, 3, "g-work", "g-friends", "Work", "fail_move_group"},
        {"group move into itself", AS_MVG, 0, "g-friends", "g-friends", "Friends", nullptr},
        {"group rename refused", AS_RNG, 9, "g-work", "", "Job", "fail_update_group"},
        {"group rename of no group", AS_RNG, 0, "bob", "", "Job", nullptr},
        {"removal refused", AS_REM, 2, "bob", "Bob", "g-friends", "fail_del_contact"},  // name, then group
        {"removal of nobody", AS_REM, 0, "g-work", "Work", "0", "fail_del_contact"},
        {"group removal refused", AS_RMG, 2, "g-work", "", "Work", "fail_del_group"},
        {"card removal refused", AS_RML, 2, "l-dentist", "", "Dentist", "fail_del_contact"},
        {"group addition refused", AS_ADG, 4, "g-new", "g-friends", "New", "fail_add_group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // g-friends is passed as str4 in every case.
        frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(c.command, c.result, c.id, c.target, c.name, "g-friends")));
        // Exactly one box for a failure, none for a success that finds nothing to change.
        ASSERT_EQ(c.key ? 1u : 0u, boxes.size());
        if (c.key) {
            // A removal names the contact by str2; its str3 is the group it leaves.
            const char* shown = c.command == AS_REM ? c.target : c.name;
            EXPECT_EQ(Failure(c.key, shown).toStdString(), boxes[0].first.toStdString());
            EXPECT_FALSE(boxes[0].first.isEmpty());
            EXPECT_EQ(shell::LangText("profile_status", "fail_title", ""), boxes[0].second);
            // No "%" survives, so every conversion in the text was filled.
            EXPECT_FALSE(boxes[0].first.contains('%'));
        }
        // Nothing changed.
        EXPECT_EQ(friends, bob->parent);
        EXPECT_EQ(nullptr, bob->nick);
        EXPECT_STREQ("Work", work->name);
        EXPECT_EQ(g_addrBookRoots[0], work->parent);
        EXPECT_NE(nullptr, AddrBook_FindById(g_addrBookRoots[2], "l-dentist"));
    }
}

TEST_F(FrameNotices, AnsweredRequestsChangeTheStoreAndTellTheChatWindows) {
    std::vector<int> seenByChats;
    // Records which answers reach the chat windows.
    ChatHooks().asResult = [&](const AsRequest* r) { seenByChats.push_back(r->command); };
    // A successful rename sets the contact's nick; the group rename below sets the group's name.
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_REB, 0, "bob", "", "Bobby")));
    EXPECT_STREQ("Bobby", bob->nick);
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_RNG, 0, "g-work", "", "Job")));
    EXPECT_STREQ("Job", work->name);
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_MVB, 0, "bob", "g-work", "Bob", "g-friends")));
    EXPECT_EQ(static_cast<AddrNode*>(work), bob->parent);
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_MVG, 0, "g-work", "g-friends", "Job")));
    EXPECT_EQ(static_cast<AddrNode*>(friends), work->parent);
    EXPECT_TRUE(boxes.empty());
    // A new panel picture and a removed contact reach the chat windows.
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_REL, 0, "", "", "panel7.bmp")));
    EXPECT_EQ("panel7.bmp", shell::g_panelPicture);
    frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(Request(AS_REM, 0, "bob", "", "Bob")));
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "bob"));
    // Only the panel picture and the removal reach the chat windows; the renames and moves do not.
    EXPECT_EQ((std::vector<int>{AS_REL, AS_REM}), seenByChats);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameNotices, AddressBookErrorsByCode) {
    const std::pair<int, const char*> cases[] = {
        {201, "nogroupID"}, {202, "gid_not_in_group"}, {203, "reject_look"}, {204, "reject_join"}, {301, "uid_not_exist"}};
    for (const auto& [code, key] : cases) {
        boxes.clear();
        frame->ShowAsErrorBox(code);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(shell::LangText("addrbook_dialog", key, ""), boxes[0].first) << code;
        EXPECT_FALSE(boxes[0].first.isEmpty()) << code;
        EXPECT_EQ(shell::LangText("update", "msgboxtitle", ""), boxes[0].second);
    }
    boxes.clear();
    frame->ShowAsErrorBox(500);
    ASSERT_EQ(1u, boxes.size());
    // An unknown code still shows a box, but its text is empty.
    EXPECT_TRUE(boxes[0].first.isEmpty()) << "another code has no text";
}

TEST_F(FrameNotices, GroupListsOfFailedRequestsAndUnknownKindsAreFreedOnly) {
    // Each record is freed (the sanitizer build would see a leak); nothing is shown.
    for (int kind : {0, 3, 7}) {
        GroupRecord* failed = GroupRecord_New();
        // A nonzero first word marks the list as failed; each kind returns 0.
        failed->words[0] = 404;
        EXPECT_EQ(0, frame->Dispatch(WM_AS_GROUP_LIST, kind, reinterpret_cast<LPARAM>(failed)));
    }
    // A successful kind-7 list returns 1, and no kind shows a box.
    EXPECT_EQ(1, frame->Dispatch(WM_AS_GROUP_LIST, 7, reinterpret_cast<LPARAM>(GroupRecord_New())));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameNotices, GroupActionOpensTheGroupChatAndFreesTheRecord) {
    // The group lives under root 1; the chat is given the name the book holds for it.
    Group("q-42", "Lunch club", g_addrBookRoots[1]);
    std::vector<std::pair<std::string, std::string>> opened;
    ChatHooks().openGroupChat = [&](const char* id, const char* name) { opened.emplace_back(id, name); };
    auto record = [](const char* id) {
        GroupRecord* r = GroupRecord_New();
        // texts[2] carries the group id.
        if (id) std::strcpy(r->texts[2], id);
        return reinterpret_cast<LPARAM>(r);
    };
    EXPECT_EQ(0, frame->Dispatch(WM_GROUP_ACTION, 0, record("q-42")));
    EXPECT_EQ(0, frame->Dispatch(WM_GROUP_ACTION, 0, record(nullptr)));  // no group: nothing opens
    // A null record is accepted as well, returning 0 with nothing opened.
    EXPECT_EQ(0, frame->Dispatch(WM_GROUP_ACTION, 0, 0));
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("q-42", opened[0].first);
    EXPECT_EQ("Lunch club", opened[0].second);
}

// Presence notices of one messaging connection, by kind.
class FramePresence : public FrameNotices {
protected:
    // Installs the fake plug-in, adds the account under the account lock and logs in, giving a
    // live connection for the buddy notices.
    void SetUp() override {
        FrameNotices::SetUp();
        presence_use_plugins(fakepresence::registry);
        presence_core_register(true);
        account = Account_New("alice", ACCOUNT_TYPE_SERVICE);
        Account_SetPassword(account, "secret");
        {
            std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
            ASSERT_EQ(1, Account_Add(account));
        }
        ASSERT_NE(nullptr, Account_Login(account));
        connection = account->connection;
        Identity(bob, "bob");
        carol = AddrBook_NewContact("Carol", nullptr, "carol");
        ASSERT_EQ(1, AddrBook_AttachContact(carol, work, nullptr));
        Identity(carol, "carol");
        // Clears whatever the login recorded, so tests see only their own additions and removals.
        added.clear();
        removed.clear();
    }
    // The frame goes first so it handles nothing after the connection is gone; then the account is
    // logged out, removed, freed and the plug-in unregistered, and the base class tears down the
    // book last.
    void TearDown() override {
        frame.reset();
        Account_Logout(account);
        {
            std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
            Account_Remove(account);
        }
        Account_Free(account);
        presence_core_register(false);
        presence_use_plugins(nullptr);
        FrameNotices::TearDown();
    }
    // A service identity for the account, with id "i-" plus the address, attached to the given
    // contact.
    AddrIdentity* Identity(AddrContact* contact, const char* address) {
        AddrIdentity* i = AddrBook_NewIdentity(account, address, nullptr, ("i-" + std::string(address)).c_str());
        AddrBook_SetIdentityType(i, ADDR_TYPE_SERVICE);
        EXPECT_EQ(1, AddrBook_AttachIdentity(i, contact, nullptr));
        return i;
    }
    // The record is allocated with new and handed to the frame; the strings are copied into its
    // fixed fields.
    void Buddy(int id, const char* address, const char* name, int online) {
        auto* r = new PresenceBuddyRecord;
        r->id = id;
        std::strcpy(r->account, address);
        std::strcpy(r->name, name);
        r->online = online;
        frame->Dispatch(WM_PRESENCE_BUDDY, reinterpret_cast<WPARAM>(connection), reinterpret_cast<LPARAM>(r));
    }
    Account* account = nullptr;
    PresenceConnection* connection = nullptr;
    AddrContact* carol = nullptr;
};

// The book is told of a buddy's state once the name the state brings is stored, so that it shows
// both together; a stranger's state does not reach it.
TEST_F(FramePresence, TheBookHearsAStateWithTheNameItBrings) {
    std::vector<std::pair<std::string, bool>> heard;
    // Records the name the identity holds at the moment the book is told, which shows the name was
    // stored first.
    BookHooks().buddyState = [&](AddrIdentity* i, bool online) { heard.emplace_back(i->altName ? i->altName : "", online); };
    Buddy(1002, "bob", "Robert", 1);
    Buddy(1002, "bob", "Rob", 0);
    // mallory has no identity in the book, so the book is not told.
    Buddy(1009, "mallory", "Mal", 1);
    // Cleared before heard goes out of scope.
    BookHooks().buddyState = nullptr;
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"Robert", true}, {"Rob", false}}), heard);
}

TEST_F(FramePresence, BuddyNoticesByKind) {
    struct Case {
        const char* what;
        bool accountOnline;
        int id;
        const char* address;
        bool removedAtServer;  // the service forgets the buddy
        bool heard;            // the chat windows hear the record
    } cases[] = {
        {"a buddy the book holds", true, 1002, "bob", false, true},
        {"the same with the service's domain", true, 1002, "bob@im.example", false, true},
        {"a stranger while online", true, 1009, "mallory", true, false},
        {"a stranger while offline", false, 1010, "trent", false, false},
        {"a stranger without a number", true, 0, "eve", false, false},
    };
    std::vector<std::pair<WPARAM, std::string>> chats;  // what the chat windows heard
    ChatHooks().buddyState = [&](WPARAM c, LPARAM r) {
        chats.emplace_back(c, reinterpret_cast<const PresenceBuddyRecord*>(r)->account);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The account's connection state decides what happens to a stranger.
        Account_SetConnectionParam(account, c.accountOnline ? PRESENCE_CONNECTED : PRESENCE_DISCONNECTED);
        removed.clear();
        chats.clear();
        Buddy(c.id, c.address, "Name", 1);
        // Only a stranger with a number, reported while online, is removed at the server.
        EXPECT_EQ(c.removedAtServer ? std::vector<int>{c.id} : std::vector<int>{}, removed);
        using Heard = std::vector<std::pair<WPARAM, std::string>>;
        const Heard heard = c.heard ? Heard{{reinterpret_cast<WPARAM>(connection), c.address}} : Heard{};
        EXPECT_EQ(heard, chats);
    }
    // A connection that is gone, or none: nothing reaches the book, the service or the chat windows.
    int booked = 0;
    // Counts book deliveries that have a nonzero connection and never claims them; a zero wparam
    // is skipped before counting, so the count only catches 0x1234.
    BookHooks().filter = [&](UINT m, WPARAM w, LPARAM) { return m == WM_PRESENCE_BUDDY && w && ++booked < 0; };
    for (WPARAM gone : {WPARAM(0x1234), WPARAM(0)}) {
        chats.clear();
        auto* r = new PresenceBuddyRecord;
        r->id = 1003;
        std::strcpy(r->account, "carol");
        r->online = 1;
        frame->Dispatch(WM_PRESENCE_BUDDY, gone, reinterpret_cast<LPARAM>(r));
        EXPECT_TRUE(chats.empty());
        EXPECT_TRUE(removed.empty());
    }
    EXPECT_EQ(0, booked);
    {
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        // carol's uid stays 0, since neither record reached her identity.
        EXPECT_EQ(0, presence_setting_get_int(&shell::FindBuddyIdentity(connection, "carol")->settings, "uid", 0));
    }
    // The book's identity took the buddy's number and name.
    std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
    // The last bob case used the domain form, and it still matched bob's identity: number 1002 and
    // name "Name".
    auto* identity = shell::FindBuddyIdentity(connection, "bob");
    ASSERT_NE(nullptr, identity);
    EXPECT_EQ(1002, presence_setting_get_int(&identity->settings, "uid", 0));
    EXPECT_STREQ("Name", identity->altName);
    // Buddy reports outside a list add nothing.
    EXPECT_TRUE(added.empty());
}

TEST_F(FramePresence, TheFirstCompleteListAddsTheBooksUnlistedBuddiesOnce) {
    Account_SetConnectionParam(account, PRESENCE_CONNECTED);
    // Wraps the given reports between the list's begin and end for the live connection.
    auto list = [&](std::function<void()> buddies) {
        frame->Dispatch(WM_PRESENCE_LIST_BEGIN, reinterpret_cast<WPARAM>(connection), 0);
        buddies();
        frame->Dispatch(WM_PRESENCE_LIST_END, reinterpret_cast<WPARAM>(connection), 0);
    };
    // Carol was reported by an earlier refresh only: the list's begin forgets that.
    Buddy(1003, "carol", "Carol", 1);
    // Only bob is reported in the list, so carol, held by the book but unseen, is added at its
    // end.
    list([&] { Buddy(1002, "bob@im.example", "Bob", 1); });
    EXPECT_EQ(std::vector<std::string>{"carol"}, added);
    list([] {});
    EXPECT_EQ(std::vector<std::string>{"carol"}, added) << "a second list adds nothing";
    // A list of a connection that is gone changes nothing either.
    frame->Dispatch(WM_PRESENCE_LIST_BEGIN, 0x1234, 0);
    frame->Dispatch(WM_PRESENCE_LIST_END, 0x1234, 0);
    EXPECT_EQ(1u, added.size());
}

TEST_F(FramePresence, AReportMarksTheOneIdentityItFindsSeen) {
    // Carol's book entry has a second identity with bob's address: the report of bob marks the identity
    // found for it, and the other one is still unseen at the list's end.
    AddrIdentity* second = AddrBook_NewIdentity(account, "bob", nullptr, "i-bob-2");
    AddrBook_SetIdentityType(second, ADDR_TYPE_SERVICE);
    ASSERT_EQ(1, AddrBook_AttachIdentity(second, carol, nullptr));
    Account_SetConnectionParam(account, PRESENCE_CONNECTED);
    frame->Dispatch(WM_PRESENCE_LIST_BEGIN, reinterpret_cast<WPARAM>(connection), 0);
    Buddy(1002, "bob", "Bob", 1);
    frame->Dispatch(WM_PRESENCE_LIST_END, reinterpret_cast<WPARAM>(connection), 0);
    std::vector<std::string> sorted = added;
    // Sorted because the order of additions is not what is being checked.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"bob", "carol"}), sorted);
}

TEST_F(FramePresence, AListEndOfAConnectionGoneLeavesTheRunsOneAdditionToTheNextList) {
    Account_SetConnectionParam(account, PRESENCE_CONNECTED);
    // The end is logged all the same.
    static std::vector<std::string> traced;
    traced.clear();
    // The debug switches are global; they are saved, turned on to capture the trace and restored
    // after.
    const int32_t enabled = debug_enable.load(), all = debug_all.load();
    debug_enable = 1;
    debug_all = DBG_LOW;
    g_debugOutput = [](unsigned module, const char* text) {
        // Collects only the MOD_QZ module's trace lines.
        if (module == MOD_QZ) traced.emplace_back(text);
    };
    frame->Dispatch(WM_PRESENCE_LIST_END, 0x1234, 0);
    g_debugOutput = nullptr;
    debug_enable = enabled;
    debug_all = all;
    EXPECT_EQ(std::vector<std::string>{"mervane buddy list receive end"}, traced);
    frame->Dispatch(WM_PRESENCE_LIST_BEGIN, reinterpret_cast<WPARAM>(connection), 0);
    Buddy(1002, "bob@im.example", "Bob", 1);
    frame->Dispatch(WM_PRESENCE_LIST_END, reinterpret_cast<WPARAM>(connection), 0);
    // The end of the gone connection used up nothing: the next real list still adds carol.
    EXPECT_EQ(std::vector<std::string>{"carol"}, added);
}

TEST_F(FramePresence, EveryStateOfAContactReachesTheChatWindowsRepeatsIncluded) {
    // The list refresh repeats every buddy's state; the chat windows hear each record as it came.
    Account_SetConnectionParam(account, PRESENCE_CONNECTED);
    std::vector<int> heard;  // online
    ChatHooks().buddyState = [&](WPARAM, LPARAM r) {
        heard.push_back(reinterpret_cast<const PresenceBuddyRecord*>(r)->online);
    };
    // Three online records, then two offline; each one is heard, with repeats kept.
    const std::vector<int> states{1, 1, 1, 0, 0};
    for (int online : states) Buddy(1002, "bob", "Bob", online);
    EXPECT_EQ(states, heard);
}

TEST_F(FrameNotices, AMessagesWindowShowsAtOnceWithoutANotificationArea) {
    // Offscreen there is no notification area: the window cannot wait behind an icon nobody sees.
    auto window = std::make_unique<QWidget>();
    // Offscreen, the window shows at once, with nothing pending and no icon.
    frame->AddMessageNotice(window.get());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(0u, frame->PendingNoticeCount());
    EXPECT_FALSE(frame->MessageIconShown());
}

// The sounds are the skin folder's files the language file names, a name with a folder in it too.
TEST_F(FrameNotices, TheMessageSoundIsTheSkinFileTheLanguageFileNames) {
    const shell::ShellPaths saved = shell::Paths();
    const std::string skin = profile + "/skin";
    ASSERT_TRUE(plat::MakeDirectories(skin + "/sounds"));
    std::string wave;
    ASSERT_TRUE(plat::ReadFile(plat::PathJoin(saved.skinFolder, "msg.wav"), &wave));
    ASSERT_TRUE(plat::WriteFileAtomic(skin + "/sounds/new.wav", wave));
    // The language file names the sound with a backslash; the frame looks it up under the skin
    // folder, as the expected path shows.
    ASSERT_TRUE(plat::WriteFileAtomic(profile + "/lang.ini", "[navigate_dialog]\nmsg_usersndfile=sounds\\new.wav\n"));
    shell::Paths().skinFolder = skin;
    shell::Paths().langFile = profile + "/lang.ini";
    // The sound names are taken when the language changes.
    frame->Dispatch(WM_LANGUAGE_CHANGED, 0, 0);
    auto window = std::make_unique<QWidget>();
    frame->AddMessageNotice(window.get());
    EXPECT_EQ(skin + "/sounds/new.wav", plat::CurrentSound());
    plat::StopSound();
    // A skin change alone keeps the sounds the last language change took.
    shell::Paths().skinFolder = saved.skinFolder;
    // The skin change alone does not reload the sounds, so the file from the temporary skin stays.
    frame->Dispatch(WM_SKIN_CHANGED, 0, 0);
    auto second = std::make_unique<QWidget>();
    frame->AddMessageNotice(second.get());
    EXPECT_EQ(skin + "/sounds/new.wav", plat::CurrentSound());
    plat::StopSound();
    // Restores the paths and reloads the language, so later tests get the installation's sounds.
    shell::Paths() = saved;
    frame->Dispatch(WM_LANGUAGE_CHANGED, 0, 0);
}

// The title's alias is the display name of this user's own sync: a sync without one, or a sign-out, leaves
// none, so the next user is never shown (nor given to the chat windows) under the last one's name.
TEST_F(FrameNotices, TheAliasIsOnlyTheLastSyncsDisplayName) {
    std::vector<std::string> chatNames;
    // Records the name the chat windows are given at each sign-in.
    ChatHooks().loginState = [&](int mode, const std::string&, const std::string& name) {
        if (mode == LOGIN_SIGNED_IN) chatNames.push_back(name);
    };
    auto sync = [&](const char* displayName) {
        auto* result = new CAsSyncResult;
        result->displayName = Dup(displayName);
        auto* r = static_cast<AsRequest*>(calloc(1, sizeof(AsRequest)));
        *r = AsRequest{AS_SYN, 0, result, nullptr, AS_DATA_SYNC};
        frame->Dispatch(WM_AS_RESULT, 0, reinterpret_cast<LPARAM>(r));
    };
    const QString app = shell::LangText("common", "str_app_title", "Corvina");
    const std::string keepUser = g_strUserId;
    struct SignIn {
        const char* user;
        const char* displayName;  // of the sync; null: none
        const char* shown;
    } const signIns[] = {
        {"ann", "Ann Arbor", "Ann Arbor"},
        {"bob", nullptr, "bob"},  // after ann, whose name the sync does not replace
        {"cid", "Cid", "Cid"},
        {"dee", "", "dee"},
    };
    for (const SignIn& s : signIns) {
        SCOPED_TRACE(s.user);
        g_strUserId = s.user;
        // Signing in, then the sync, then signed in, in the order a real sign-in runs.
        frame->LogoffReset(LOGIN_SIGNING_IN);
        sync(s.displayName);
        frame->LogoffReset(LOGIN_SIGNED_IN);
        frame->SetPresenceStatus(STATUS_ONLINE);
        EXPECT_EQ(app + " - " + s.shown, frame->windowTitle());
        ASSERT_FALSE(chatNames.empty());
        EXPECT_EQ(s.shown, chatNames.back());
        frame->LogoffReset(LOGIN_SIGNED_OUT);
        // Signing out clears the alias, so the next user does not start with it.
        EXPECT_TRUE(frame->Alias().isEmpty()) << "signed out, nobody's name is kept";
    }
    // A sync again while signed in (here without a name) replaces the alias as well.
    g_strUserId = "eve";
    // A sync with a name sets the alias; one without a name clears it.
    sync("Eve");
    EXPECT_EQ("Eve", frame->Alias());
    sync(nullptr);
    EXPECT_TRUE(frame->Alias().isEmpty());
    // Restores the user id the fixture had before this test.
    g_strUserId = keepUser;
}
