// The real program under Xvfb with a notification area: signed in as alice, a message from bob arrives
// while no chat with him is open. His window waits hidden behind the blinking message icon until a
// click on the icon shows it; the icon then goes. Exit from the tray's menu takes the icon away first.
#include <gtest/gtest.h>

#include <pellico/pellico.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "shell_services.h"

namespace {

using shelltest::Run;
using shelltest::Slurp;
using shelltest::WaitText;

bool Until(const std::function<bool()>& done, int ms, const std::function<void()>& meanwhile = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (meanwhile) meanwhile();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

using e2e::XServer;

// The icons the notification area docked, in order, and those that went.
std::vector<std::string> Lines(const e2e::Child& host, const std::string& word) {
    std::vector<std::string> ids;
    std::stringstream out(host.Output());
    for (std::string w, id; out >> w >> id;)
        if (w == word) ids.push_back(id);
    return ids;
}

// The titles of the process's visible windows.
std::vector<std::string> Titles(const std::string& display, pid_t pid) {
    const std::string xdo = "DISPLAY=" + display + " xdotool ";
    std::vector<std::string> titles;
    std::stringstream ids(Run(xdo + "search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; ids >> id;) titles.push_back(Run(xdo + "getwindowname " + id + " 2>/dev/null"));
    return titles;
}

bool AnyTitleWith(const std::string& display, pid_t pid, const std::string& part) {
    for (const std::string& t : Titles(display, pid))
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Bob: a bare messaging-library client.
struct Bob {
    CMervane ctx;
    CKxCore* core;
    CKxCoreNotifier notifier;
    Bob(const std::string& dir, int port) {
        core = new CKxCore(&ctx, dir.c_str());
        ctx.m_core = core;
        core->SetNotifier(&notifier);
        CKxCoreSettings* s = core->GetSettings();
        s->SetSettingsString_Free(KX_OPT_USERNAME, CKxCore::Utf8Create("bob"));
        s->SetSettingsString_Free(KX_OPT_PASSWORD, CKxCore::Utf8Create("secret"));
        s->SetSettingsString_Free(KX_OPT_SERVER_IP, CKxCore::Utf8Create("127.0.0.1"));
        s->SetSettingsInt(KX_OPT_PORT, port);
    }
    ~Bob() { delete core; }
    EKxErrorCode_t Send(int to, const char* text) {
        Message_t* m = CKxCore::MessageNewM();
        kx_recipient* r = CKxCore::RecipientNewM();
        r->id = to;
        CKxCore::MessageAddRecipient(m, r);
        Utf8_t* t = CKxCore::Utf8Create(text);
        m->text = CKxCore::NewWStrFromUtf8(t);
        CKxCore::Utf8Free(t);
        return core->SendMessage(m, 0);
    }
};

// Alice's program signed in under an X server of its own beside the test notification area, with no
// session bus, so that its icons go to the X notification area.
struct TrayRun {
    shelltest::Services services;
    XServer x;
    e2e::Child area;
    e2e::Child program;
    std::string log;
    void Start(const std::string& name) {
        ASSERT_TRUE(services.Start(name));
        ASSERT_TRUE(x.Start(services.dir)) << x.process.Output();
        ASSERT_TRUE(area.Start({Trayhost()}, services.dir + "/trayhost.out", {"DISPLAY=" + x.display}));
        ASSERT_TRUE(area.WaitFor("READY", 10000)) << area.Output();
        const std::string profile = services.Profile("alice", "alice", "alice123", true);
        log = profile + "/tessaly.log";
        const std::vector<std::string> env = {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb", "TESSALY_AUDIO=manual",
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + services.dir + "/no-bus"};
        ASSERT_TRUE(program.Start({services.Program(), "--profile", profile, "/nosplash"},
                                  services.dir + "/program.out", env));
        ASSERT_TRUE(WaitText(log, "Login state 6", 60000)) << Slurp(log);
    }
    void Stop() {
        area.Stop();
        x.process.Stop();
        services.Stop();
    }
    static std::string Trayhost() { return std::string(TESSALY_BINARY_DIR) + "/tools/trayhost/trayhost"; }
};

}  // namespace

TEST(ShellNoticeProgram, AMessageForNoOpenChatWaitsBehindTheBlinkingIconUntilClicked) {
    if (!shelltest::Services::Available() || !e2e::HaveTool("Xvfb") || !e2e::HaveTool("xdotool") || !e2e::HaveTool("import") ||
        access(TrayRun::Trayhost().c_str(), X_OK) != 0)
        GTEST_SKIP() << "kamailio, python3, Xvfb, xdotool, ImageMagick and the test notification area are needed";
    TrayRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start("noticeprogram"));
    shelltest::Services& services = run.services;
    XServer& x = run.x;
    e2e::Child& area = run.area;
    e2e::Child& program = run.program;
    const std::string& log = run.log;
    ASSERT_TRUE(WaitText(log, "mervane buddy list receive end", 20000)) << Slurp(log);
    ASSERT_TRUE(Until([&] { return Lines(area, "DOCK").size() == 1; }, 10000)) << "the program's own icon\n" << area.Output();

    Bob bob(services.dir + "/bob", services.msgPort);
    auto tick = [&] { bob.core->TickCore(); };
    ASSERT_EQ(KX_OK, bob.core->SignIn(KX_VISIBILITY_VISIBLE));
    ASSERT_TRUE(Until([&] { return bob.core->GetConnectionState() == KX_ONLINE; }, 10000, tick));
    ASSERT_EQ(KX_OK, bob.Send(1001, "are you there, alice?"));
    ASSERT_TRUE(Until([&] { return Slurp(log).find("Rcv TEXT Msg") != std::string::npos; }, 15000, tick)) << Slurp(log);

    // The message icon comes beside the program's icon, and no chat window shows.
    ASSERT_TRUE(Until([&] { return Lines(area, "DOCK").size() == 2; }, 10000, tick)) << area.Output();
    const std::string icon = Lines(area, "DOCK")[1];
    EXPECT_TRUE(WaitText(log, "A new chat waits behind the message icon", 5000));
    EXPECT_FALSE(AnyTitleWith(x.display, program.pid, "Messages")) << "the window waits hidden";

    // It blinks: its picture changes while it waits.
    std::set<std::string> pictures;
    const std::string grab = "import -display " + x.display + " -window " + icon + " -format %# info: 2>/dev/null";
    EXPECT_TRUE(Until([&] { pictures.insert(shelltest::Run(grab)); return pictures.size() >= 2; }, 5000)) << "one picture only";
    EXPECT_FALSE(AnyTitleWith(x.display, program.pid, "Messages")) << "still hidden";

    // A click shows bob's window, and the icon goes with the last notice.
    shelltest::Run("DISPLAY=" + x.display + " xdotool mousemove --window " + icon + " 11 11 click 1 2>/dev/null");
    EXPECT_TRUE(Until([&] { return AnyTitleWith(x.display, program.pid, "Messages - Bob"); }, 10000))
        << Slurp(log);
    EXPECT_TRUE(Until([&] { return !Lines(area, "GONE").empty() && Lines(area, "GONE").back() == icon; }, 5000))
        << area.Output();

    kill(program.pid, SIGTERM);
    EXPECT_EQ(0, program.Wait(20000));
    run.Stop();
}

// Exit from the tray's menu while signed in: the icon leaves the notification area at once, while the
// program still waits for its sign-out (which nothing can answer while the wait holds the window's thread).
TEST(ShellNoticeProgram, ExitFromTheTrayTakesTheIconAwayBeforeTheSignOutWait) {
    if (!shelltest::Services::Available() || !e2e::HaveTool("Xvfb") || !e2e::HaveTool("xdotool") ||
        access(TrayRun::Trayhost().c_str(), X_OK) != 0)
        GTEST_SKIP() << "kamailio, python3, Xvfb, xdotool and the test notification area are needed";
    TrayRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start("exitprogram"));
    XServer& x = run.x;
    e2e::Child& area = run.area;
    e2e::Child& program = run.program;
    const std::string& log = run.log;
    ASSERT_TRUE(Until([&] { return Lines(area, "DOCK").size() == 1; }, 10000)) << area.Output();
    const std::string icon = Lines(area, "DOCK")[0];

    // The right button opens the tray's menu; its last item is the exit.
    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    const size_t windows = Titles(x.display, program.pid).size();
    shelltest::Run(xdo + "mousemove --window " + icon + " 11 11 click 3 2>/dev/null");
    ASSERT_TRUE(Until([&] { return Titles(x.display, program.pid).size() > windows; }, 10000)) << "no menu";
    shelltest::Run(xdo + "key Up Return 2>/dev/null");
    ASSERT_TRUE(WaitText(log, "Main frame closing", 10000)) << Slurp(log);
    ASSERT_TRUE(Until([&] { return !Lines(area, "GONE").empty(); }, 10000)) << area.Output();
    EXPECT_EQ(icon, Lines(area, "GONE")[0]);
    EXPECT_EQ(std::string::npos, Slurp(log).find("Sign-out wait over")) << "the icon went only after the wait";
    EXPECT_EQ(0, program.Wait(30000));
    EXPECT_NE(std::string::npos, Slurp(log).find("Signing out before exit")) << Slurp(log);
    run.Stop();
}
