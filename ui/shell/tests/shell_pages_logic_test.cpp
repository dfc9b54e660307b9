// Logic under the shell's remaining windows: the menu file, the marks, the mixer's selection rules,
// the crash report of a crashing child, and account changes that outlive a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/account.h"
#include "common/appenv.h"
#include "platform/fs.h"
#include "platform/mmtimer.h"
#include "platform/thread.h"
#include "sip/osipua/osip_alloc.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/accounts_dialogs.h"
#include "ui/shell/crash_report.h"
#include "ui/shell/frame_menus.h"
#include "ui/shell/mixer_control.h"
#include "ui/shell/nav_pages.h"

using namespace shell;

namespace {

// A menu tree as text: "[Title(id)* a b - ]" for popups (* the skin popup), ids for items, "-" separators.
std::string Show(const std::vector<MenuNode>& nodes) {
    // Builds the text node by node, recursing into a popup's children; items print as id and text
    // joined by a colon, so a popup File holding items 2919 Login and 2922 Exit with a separator
    // between them comes out as "[File 2919:Login - 2922:Exit]", and an empty popup as "[B]".
    std::string s;
    for (const MenuNode& n : nodes) {
        // A space goes only between neighbours, so a level never starts or ends with one.
        if (!s.empty()) s += ' ';
        if (n.kind == kMenuKindSeparator) s += '-';
        else if (n.kind == kMenuKindItem) s += std::to_string(n.id) + ":" + n.text;
        else s += "[" + n.text + (n.skinPopup ? "*" : "") + (n.children.empty() ? "" : " " + Show(n.children)) + "]";
    }
    return s;
}

// Waits up to ms for a crashing child; one that has not ended by then is killed, so none outlives the test.
bool ReapWithin(pid_t child, int ms, int* status) {
    // Polls without blocking every 10 ms, so a limit of 30000 ms gives about 3000 tries before the
    // child is given up.
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(child, status, WNOHANG) == child) return true;
        usleep(10000);
    }
    // The blocking wait after the kill fills status and reaps the child, so no zombie is left;
    // false tells the caller the child did not end by itself.
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

}  // namespace

// Judging by the cases, kind 1 opens a popup, 2 is an item, 4 a separator and 8 closes the
// innermost popup; the second number is the id, and the rest of the line, commas included, is the
// text with its leading blanks dropped.
TEST(MenuFile, ParsedIntoPopups) {
    const struct {
        const char* name;
        const char* file;
        const char* tree;
    } cases[] = {
        {"plain", "1,0,File\n2,2919,Login\n4,0,\n2,2922,Exit\n8,0,\n", "[File 2919:Login - 2922:Exit]"},
        {"comments, blanks and CR LF", "  \t// 1,0,Hidden\r\n\r\n   \r\n1,0,  View\r\n2,2923,\tAlways on top\r\n8,0,\r\n",
         "[View 2923:Always on top]"},
        {"skin popup is id 1", "1,0,View\n1,1,Skins\n8,0,\n8,0,\n", "[View [Skins*]]"},
        {"kind in hexadecimal, unknown kinds ignored", "1,0,A\n3,5,odd\n10,6,odd\n2,7,x\n8,0,\n", "[A 7:x]"},
        {"text keeps commas", "1,0,A\n2,9,Hello, world\n8,0,\n", "[A 9:Hello, world]"},
        {"three levels are kept", "1,0,A\n1,0,B\n1,0,C\n2,5,deep\n8,0,\n8,0,\n8,0,\n", "[A [B [C 5:deep]]]"},
        {"a fourth level is left out with its items",
         "1,0,A\n1,0,B\n1,0,C\n1,0,D\n2,6,too deep\n8,0,\n2,7,in C\n8,0,\n8,0,\n2,8,in A\n8,0,\n",
         "[A [B [C 7:in C]] 8:in A]"},
        {"a stray end mark is ignored", "8,0,\n1,0,A\n2,5,x\n8,0,\n8,0,\n1,0,B\n8,0,\n", "[A 5:x] [B]"},
        {"popups open at the end are closed", "1,0,A\n1,0,B\n2,5,x\n", "[A [B 5:x]]"},
        {"lines without numbers are skipped", "garbage\n1,x,bad\n1,0,A\n8,0,\n", "[A]"},
    };
    // Each case's name goes with its failure, so a broken rule shows by name.
    for (const auto& c : cases) EXPECT_EQ(c.tree, Show(ParseMenuFile(c.file))) << c.name;
}

TEST(MenuFile, LongLinesAreCutAndAMissingFileBuildsNothing) {
    const std::string longText(400, 'x');
    // The line holds the four characters "1,0," before the 400 x's, so the text kept is the line
    // limit less those four.
    const auto nodes = ParseMenuFile("1,0," + longText + "\n8,0,\n");
    ASSERT_EQ(1u, nodes.size());
    EXPECT_EQ(static_cast<size_t>(kMenuMaxLine) - 4, nodes[0].text.size());
    // The bar starts with one node so the test can see that a failed read leaves it as it was
    // rather than clearing it.
    std::vector<MenuNode> bar{MenuNode{}};
    EXPECT_FALSE(ReadMenuFile("/nonexistent/zymenueng.ini", &bar));
    EXPECT_EQ(1u, bar.size());
}

// By these expectations the language "ENG" marks 2928 and "chs" marks 2927, sort type 1 marks 2924
// and 2 marks 2925, 2923 follows always-on-top, and login state 2 makes the login item cancel
// while state 1 does not.
TEST(MenuMarks, LanguageSortSkinTopAndLogin) {
    MenuMarkState s;
    s.langType = "ENG";
    s.sortType = 1;
    s.skins = {"default", "Blue", "green"};
    s.skinType = "blue";
    s.alwaysOnTop = true;
    s.loginState = 2;
    MenuMarks m = ComputeMenuMarks(s);
    EXPECT_FALSE(m.checked[2927]);
    EXPECT_TRUE(m.checked[2928]);
    EXPECT_TRUE(m.checked[2924]);
    EXPECT_FALSE(m.checked[2925]);
    EXPECT_TRUE(m.checked[2923]);
    EXPECT_TRUE(m.loginCancels);
    int checkedSkins = 0;
    // The count is tested first, so ids the marks never set are counted as unchecked; ids 3014 to
    // 3045 give 32 skin slots.
    for (int id = 3014; id <= 3045; ++id) checkedSkins += m.checked.count(id) && m.checked[id];
    EXPECT_EQ(1, checkedSkins);
    // The skin "blue" matches the listed "Blue" regardless of case, and its index 1 gives 3014 + 1
    // = 3015.
    EXPECT_TRUE(m.checked[3015]);

    s.langType = "chs";
    s.sortType = 2;
    // A skin that is not in the list leaves every skin slot unchecked rather than falling back to
    // the first.
    s.skinType = "missing";
    s.alwaysOnTop = false;
    s.loginState = 1;
    m = ComputeMenuMarks(s);
    EXPECT_TRUE(m.checked[2927]);
    EXPECT_TRUE(m.checked[2925]);
    EXPECT_FALSE(m.checked[2923]);
    EXPECT_FALSE(m.loginCancels);
    for (int id = 3014; id <= 3045; ++id) EXPECT_FALSE(m.checked[id]) << id;
}

// ---------------------------------------------------------------------------------------------
namespace {

// A mixer of the tests: sources with their values, a speaker mute, and the count of writes.
class TestMixer : public MixerDevice {
public:
    // DeviceCount returns this, so 0 gives the mixer no device to open.
    int devices = 1;
    // Both the presence of a speaker mute and the success of getting and setting it follow this
    // flag.
    bool speaker = true;
    int speakerMute = 0;
    uint32_t type = kSelectorTypeMux;
    std::vector<MixerSource> sources;
    std::vector<int> values;
    int DeviceCount() override { return devices; }
    bool Open() override { return true; }
    void Close() override {}
    bool HasSpeakerMute() override { return speaker; }
    bool GetSpeakerMute(int* v) override {
        *v = speakerMute;
        return speaker;
    }
    // The value is stored even when the flag is false, so a speakerMute still at 0 after a failed
    // open shows the mixer never called this.
    bool SetSpeakerMute(int v) override {
        speakerMute = v;
        return speaker;
    }
    // Hands out the configured selector kind and sources and always succeeds, so any failure to
    // open comes from the mixer's own checks.
    bool GetSelector(uint32_t* t, std::vector<MixerSource>* s) override {
        *t = type;
        *s = sources;
        return true;
    }
    bool GetSelectorValues(std::vector<int>* v) override {
        *v = values;
        return true;
    }
    // Records every write so the tests can compare the selection the mixer left with the expected
    // one.
    bool SetSelectorValues(const std::vector<int>& v) override {
        values = v;
        return true;
    }
};

}  // namespace

// The cases cover a mux selector, where selecting one source clears the rest, and a mixer
// selector, where each source is switched on its own; mode 0 drops the microphone, 1 selects it
// and 2 selects the other source.
TEST(Mixer, SelectionRulesOfBothSelectorKinds) {
    const struct {
        const char* name;
        uint32_t type;
        std::vector<int> before;
        int mode;
        std::vector<int> after;
    } cases[] = {
        // Sources: line, microphone, cd. The other source is the first (the microphone is not first).
        {"mux select mic clears the rest", kSelectorTypeMux, {1, 0, 0}, 1, {0, 1, 0}},
        {"mux mode 2 moves to the other", kSelectorTypeMux, {0, 1, 0}, 2, {1, 0, 0}},
        {"mux mode 0 cannot leave it without a source", kSelectorTypeMux, {0, 1, 0}, 0, {0, 1, 0}},
        {"mixer mode 0 keeps the others", kSelectorTypeMixer, {1, 1, 1}, 0, {1, 0, 1}},
        {"mixer mode 1 adds the mic", kSelectorTypeMixer, {0, 0, 1}, 1, {0, 1, 1}},
        {"mixer mode 2 adds the other", kSelectorTypeMixer, {0, 1, 0}, 2, {1, 1, 0}},
    };
    for (const auto& c : cases) {
        // The raw pointer is taken before the move so the test can still read the device's values
        // once the mixer owns it.
        auto dev = std::make_unique<TestMixer>();
        TestMixer* t = dev.get();
        t->type = c.type;
        t->sources = {{"Line", 0}, {"Mic", kComponentMicrophone}, {"CD", 0}};
        t->values = c.before;
        CMicrophoneMixer mixer(std::move(dev));
        // Opening answers 1 when both a microphone source and a speaker mute are found.
        ASSERT_EQ(1, mixer.OpenMicrophoneMixer()) << c.name;
        EXPECT_EQ(1, mixer.m_nMicIndex);
        EXPECT_EQ(0, mixer.m_nOtherIndex);
        // Only a mux told to drop the microphone refuses, answering 0, since that would leave no
        // source selected; its values stay {0, 1, 0}.
        const bool refused = c.type == kSelectorTypeMux && c.mode == 0;
        EXPECT_EQ(refused ? 0 : 1, mixer.SetMicrophone(c.mode)) << c.name;
        EXPECT_EQ(c.after, t->values) << c.name;
    }
}

TEST(Mixer, FindingTheMicrophoneAndTheNotFoundPath) {
    {  // Found by name, first: the other source is the last.
        auto dev = std::make_unique<TestMixer>();
        // No source here carries the microphone component, so "Microphone" is found by its name at
        // index 0; the other source is then the last one, index 2, not the first.
        dev->sources = {{"Microphone", 0}, {"Line", 0}, {"CD", 0}};
        dev->values = {1, 0, 0};
        CMicrophoneMixer mixer(std::move(dev));
        EXPECT_EQ(1, mixer.OpenMicrophoneMixer());
        EXPECT_EQ(0, mixer.m_nMicIndex);
        EXPECT_EQ(2, mixer.m_nOtherIndex);
    }
    // No microphone, or no speaker mute: every call answers 0 and changes nothing, the speaker's too.
    for (const bool speaker : {true, false}) {
        auto dev = std::make_unique<TestMixer>();
        TestMixer* t = dev.get();
        dev->speaker = speaker;
        // With a speaker mute, the sources hold only "mic" without the microphone component, which
        // is not taken as a microphone; without a speaker mute, the microphone is present. Each
        // pass therefore fails to open for a different reason.
        dev->sources = speaker ? std::vector<MixerSource>{{"Line", 0}, {"mic", 0}}
                               : std::vector<MixerSource>{{"Line", 0}, {"Mic", kComponentMicrophone}};
        dev->values = {1, 0};
        CMicrophoneMixer mixer(std::move(dev));
        EXPECT_EQ(0, mixer.OpenMicrophoneMixer()) << speaker;
        int v = -1;
        // After a failed open every call answers 0, and the test device's values and speaker mute
        // stay as they were.
        EXPECT_EQ(0, mixer.GetMicrophoneSelected(&v));
        EXPECT_EQ(0, mixer.SetMicrophone(1));
        EXPECT_EQ((std::vector<int>{1, 0}), t->values);
        EXPECT_EQ(0, mixer.SetSpeakerMute(1)) << speaker;
        EXPECT_EQ(0, mixer.GetSpeakerMute(&v)) << speaker;
        EXPECT_EQ(0, t->speakerMute);
    }
    {  // No mixer device at all, and no device object.
        auto dev = std::make_unique<TestMixer>();
        // A device that reports no mixer leaves the mixer closed, and even GetSpeakerMute answers
        // 0.
        dev->devices = 0;
        CMicrophoneMixer mixer(std::move(dev));
        EXPECT_EQ(0, mixer.OpenMicrophoneMixer());
        EXPECT_FALSE(mixer.m_bOpen);
        int v;
        EXPECT_EQ(0, mixer.GetSpeakerMute(&v));
        // A mixer built without any device object answers 0 as well.
        CMicrophoneMixer none;
        EXPECT_EQ(0, none.OpenMicrophoneMixer());
        EXPECT_EQ(0, none.SetSpeakerMute(1));
    }
}

// ---------------------------------------------------------------------------------------------
TEST(CrashReport, StackDumpLinesAndDescriptions) {
    uint8_t bytes[20];
    // The bytes run from 'A' to 'T' so each word and character is easy to read back; byte 4
    // becomes 0x01 to show an unprintable byte drawn as a dot.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>('A' + i);
    bytes[4] = 0x01;
    CrashWriter w(-1);
    // Each line holds the address, then up to four 32-bit words read little-endian (bytes 41 42 43
    // 44 print as 44434241), then the characters; the last line's single word is padded so its
    // characters start in the same column.
    WriteStackDump(w, 0x1000, bytes, 20);
    const std::string text(w.Text(), w.Size());
    EXPECT_EQ("0x00001000: 44434241 48474601 4c4b4a49 504f4e4d ABCD.FGHIJKLMNOP\r\n"
              "0x00001010: 54535251                            QRST\r\n",
              text);
    // CrashDescription turns a signal and its code into the report's words and writes the matching
    // Windows exception code: 0xC0000005 for an access violation, 0xC0000094 for an integer divide
    // by zero.
    uint32_t code = 0;
    EXPECT_STREQ("an Access Violation", CrashDescription(SIGSEGV, SEGV_MAPERR, &code));
    EXPECT_EQ(0xC0000005u, code);
    EXPECT_STREQ("an Integer Divide by Zero", CrashDescription(SIGFPE, FPE_INTDIV, &code));
    EXPECT_EQ(0xC0000094u, code);
    EXPECT_STREQ("an Unknown exception type", CrashDescription(SIGABRT, 0, &code));
    CrashWriter big(-1);
    // 3000 writes of three characters make 9000 bytes, so a size that stays within 8192 shows the
    // writer flushed along the way.
    for (int i = 0; i < 3000; ++i) big.Str("abc");
    EXPECT_LE(big.Size(), 8192u);  // flushed above 7168
}

// Kept out of line so the faulting store has a frame of its own in the test binary, which the
// dump's frames must name.
__attribute__((noinline)) void CrashHere(volatile int* p) { *p = 7; }

TEST(CrashReport, ACrashingChildLeavesTheReportAndTheDumpAndStartsTheReportProgram) {
    char pattern[] = "/tmp/tessaly_crash_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string marker = dir + "/reported";
    // The script writes its first argument to a temporary file and then renames it, so the test
    // never reads a half-written marker.
    const std::string script = dir + "/CrashReport";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\necho \"$1\" > " << marker << ".tmp && mv " << marker << ".tmp " << marker << "\n";
    }
    chmod(script.c_str(), 0755);
    // The crash happens in a forked child, so the handler's default ending kills only that child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard error goes to a file so the test can read what the dump writer
        // prints; exit code 3 marks a failed redirection.
        const int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
        InstallCrashReport(dir, "/opt/tessaly/tessaly.bin", script);
        // A store to address 0x10 raises SIGSEGV, and that address comes back in the report as
        // "Write to location 00000010".
        CrashHere(reinterpret_cast<volatile int*>(0x10));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));  // the crash stays visible to the system
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));
    std::string report;
    ASSERT_TRUE(plat::ReadFile(dir + "/ERRORLOG.TXT", &report));
    // Every report line ends in CR LF, and the head gives the description with its code in
    // lowercase hexadecimal.
    EXPECT_EQ(0u, report.find("tessaly caused an Access Violation (0xc0000005) \r\nin module ")) << report.substr(0, 200);
    EXPECT_NE(std::string::npos, report.find("Exception handler called in ExceptionAttacher - AfxWinMain.\r\n"));
    EXPECT_NE(std::string::npos, report.find("Write to location 00000010 caused an access violation.\r\n"));
    EXPECT_NE(std::string::npos, report.find("\r\nContext:\r\nRDI:    0x"));
    EXPECT_NE(std::string::npos, report.find("Bytes at CS:EIP:\r\n"));
    EXPECT_NE(std::string::npos, report.find("\r\n\r\nStack:\r\n0x"));
    EXPECT_NE(std::string::npos, report.find(" MBytes paging file free.\r\n"));
    const size_t space = report.find(" MBytes user address space.\r\n");
    ASSERT_NE(std::string::npos, space);
    EXPECT_NE(std::string::npos, report.find(" MBytes user address space free.\r\n", space));
    EXPECT_EQ(std::string::npos, report.find("Call stack:"));  // the call chain is the dump's
    EXPECT_NE(std::string::npos, report.find("Module 1\r\n"));
    // The file size is left-aligned in ten places before the file time.
    const size_t fileSize = report.find("File Size:  ");
    ASSERT_NE(std::string::npos, fileSize);
    // "File Size:  " is 12 characters and the size is padded to 10, so the file time label must
    // start exactly 22 characters after the size label.
    EXPECT_EQ(fileSize + 12 + 10, report.find("  File Time:  ", fileSize)) << report.substr(fileSize, 80);
    EXPECT_NE(std::string::npos, report.find("libc.so"));
    // The program's own module carries its version block; the others are read from their files.
    EXPECT_NE(std::string::npos, report.find("   Product:    Tessaly\r\n   FileDesc:   Tessaly communicator\r\n"
                                             "   FileVer:    0.9.6.0\r\n   ProdVer:    0.9.6.0\r\n"));
    // The module list, whole, then the closing line end the report.
    const size_t lastModule = report.rfind("\r\nModule ");
    ASSERT_NE(std::string::npos, lastModule);
    EXPECT_NE(std::string::npos, report.find("   ProdVer:    ", lastModule));
    const std::string end = "\r\n\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    ASSERT_GE(report.size(), end.size());
    EXPECT_EQ(end, report.substr(report.size() - end.size()));
    // Beside it the debugger's dump: the frames by module and offset, the stack words, the mappings.
    std::string dump;
    ASSERT_TRUE(plat::ReadFile(dir + "/CRASH.DMP", &dump));
    EXPECT_EQ(0u, dump.find("Tessaly crash dump 1\nprogram /opt/tessaly/tessaly.bin\nsignal 11\npc 0x")) << dump.substr(0, 200);
    // All three sections must be present and appear in the order frames, stack, maps.
    const size_t frames = dump.find("\n\nframes\n0x"), stack = dump.find("\n\nstack\n0x"), maps = dump.find("\n\nmaps\n");
    ASSERT_NE(std::string::npos, frames);
    ASSERT_NE(std::string::npos, stack);
    ASSERT_NE(std::string::npos, maps);
    EXPECT_LT(frames, stack);
    EXPECT_LT(stack, maps);
    // Frames are given as a module name plus an offset, so the test binary's own name must appear
    // after the frames heading.
    EXPECT_NE(std::string::npos, dump.find("shell_pages_logic_test +0x", frames)) << dump.substr(frames, 600);
    EXPECT_NE(std::string::npos, dump.find("[stack]", maps));
    // Writing the dump says so on the debugger's output.
    std::string err;
    ASSERT_TRUE(plat::ReadFile(dir + "/stderr", &err));
    EXPECT_EQ("writing minidump\r\n", err);
    // The report program was started with the program's file name; it is not waited for.
    std::string arg;
    // The crashing child does not wait for the report program, so the parent polls up to 500 times
    // every 10 ms, five seconds in all, for the marker.
    for (int i = 0; i < 500 && !plat::ReadFile(marker, &arg); ++i) usleep(10000);
    EXPECT_EQ("tessaly.bin\n", arg);
}

TEST(CrashReport, NoReportProgramAndAnAbort) {
    char pattern[] = "/tmp/tessaly_crash_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An empty report program path starts nothing, and abort raises SIGABRT, which has no
        // description of its own.
        InstallCrashReport(dir, "/opt/tessaly/tessaly", "");
        abort();
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGABRT, WTERMSIG(status));
    std::string report;
    ASSERT_TRUE(plat::ReadFile(dir + "/ERRORLOG.TXT", &report));
    EXPECT_EQ(0u, report.find("tessaly caused an Unknown exception type (0x00000000)"));
    EXPECT_EQ(std::string::npos, report.find("access violation"));
    EXPECT_NE(std::string::npos, report.find("\r\nModule 1\r\n")) << "written to its end";
    const std::string end = "\r\n\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    // rfind putting the closing line exactly at the size less its length shows that it ends the
    // file.
    EXPECT_EQ(report.size() - end.size(), report.rfind(end));
}

// Every crash signal ends the process by its default action after the report, a breakpoint too: returning
// from its handler would carry on after the int3.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((noinline)) void Breakpoint() { asm volatile("int3"); }
// ud2 raises SIGILL on x86.
__attribute__((noinline)) void IllegalInstruction() { asm volatile("ud2"); }
__attribute__((noinline)) int DivideByZero() {
    // The volatile zero keeps the compiler from folding the division, so the divide by zero
    // happens at run time and raises SIGFPE.
    volatile int zero = 0;
    return 7 / zero;
}

// Lambdas without captures convert to the plain function pointers the table holds.
TEST(CrashReport, EachCrashSignalEndsTheProcessAfterItsReport) {
    const struct {
        void (*crash)();
        int signal;
        const char* head;
    } cases[] = {
        {[] { Breakpoint(); }, SIGTRAP, "tessaly caused a Breakpoint (0x80000003) \r\nin module "},
        {[] { IllegalInstruction(); }, SIGILL, "tessaly caused an Illegal Instruction (0xc000001d) \r\nin module "},
        {[] { (void)DivideByZero(); }, SIGFPE, "tessaly caused an Integer Divide by Zero (0xc0000094) \r\nin module "},
    };
    for (const auto& c : cases) {
        char pattern[] = "/tmp/tessaly_crash_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallCrashReport(dir, "/opt/tessaly/tessaly", "");
            c.crash();
            _exit(0);  // the program went on after the report
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // If the child exited instead, its exit status is printed; 0 would mean it ran on past the
        // crash.
        EXPECT_TRUE(WIFSIGNALED(status)) << c.head << " exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(c.signal, WTERMSIG(status));
        }
        std::string report;
        ASSERT_TRUE(plat::ReadFile(dir + "/ERRORLOG.TXT", &report));
        EXPECT_EQ(0u, report.find(c.head)) << report.substr(0, 120);
        // Each case's directory is removed before the next case starts.
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}
#if defined(__x86_64__)
// The stack pointer in memory that cannot be read: the dump's own line closes the stack dump, with no
// empty line after it.
TEST(CrashReport, AStackThatCannotBeReadEndsTheDumpWithItsLine) {
    char pattern[] = "/tmp/tessaly_crash_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallCrashReport(dir, "/opt/tessaly/tessaly", "");
        // 64 KiB that can be neither read nor written; putting the stack pointer in its middle
        // makes any read of the stack from the crash context fault.
        void* closed = mmap(nullptr, 65536, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (closed == MAP_FAILED) _exit(3);
        void* sp = static_cast<char*>(closed) + 32768;
        // The stack pointer is changed and ud2 follows at once, so SIGILL is raised before
        // anything uses the new stack.
        asm volatile("mov %0, %%rsp\n\tud2" : : "r"(sp) : "memory");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // If the child exited instead, exit status 3 means the mmap failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(SIGILL, WTERMSIG(status));
    std::string report;
    ASSERT_TRUE(plat::ReadFile(dir + "/ERRORLOG.TXT", &report));
    // After the failed read the next line is "Module 1", with no blank line between them.
    EXPECT_NE(std::string::npos, report.find("\r\n\r\nStack:\r\nException encountered during stack dump.\r\nModule 1\r\n"))
        << report.substr(report.find("Stack:"), 120);
    std::system(("rm -rf '" + dir + "'").c_str());
}
#endif
#endif

// A volatile global, so each call's depth is stored to memory.
volatile int g_overflowDepth = 0;

// Each call uses at least the 512-byte pad, and adding pad[0] after the recursive call keeps it
// from being a tail call. Counting up from 0, depth turns negative only after about two thousand
// million calls, a terabyte of frames, so the stack runs out first.
__attribute__((noinline)) int Overflow(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    g_overflowDepth = depth;
    if (depth < 0) return 0;
    return Overflow(depth + 1) + pad[0];
}

// Has the shape of a thread start routine as osip_thread_create takes it.
void* OverflowThread(void*) {
    Overflow(0);
    return nullptr;
}

// A stack overflow in any thread leaves the report, named as such: every way the program starts a thread
// gives the handler a stack of its own.
TEST(CrashReport, AStackOverflowInAnyThreadLeavesTheReport) {
    const struct {
        const char* how;
        void (*start)();
    } cases[] = {
        {"the first thread",
         [] {
             // A stack of bounded size, whatever the shell allows: it ends in its own gap.
             struct rlimit limit {};
             // When the limit is unlimited or larger, it is capped at 8 MiB (8u << 20 = 8388608
             // bytes), so in this child the first thread's stack has a bounded size.
             getrlimit(RLIMIT_STACK, &limit);
             if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (8u << 20)) limit.rlim_cur = 8u << 20;
             setrlimit(RLIMIT_STACK, &limit);
             Overflow(0);
         }},
        {"the platform's thread",
         [] {
             plat::Thread t;
             // The thread is started under a name and joined, so the child's first thread waits
             // there while the overflow runs.
             t.start("tCallCtrl", [] { Overflow(0); });
             t.join();
         }},
        {"the SIP stack's thread",
         [] {
             // 20480 is the stack size passed when the SIP stack's thread is created.
             OsipThread* t = osip_thread_create("sipua", 20480, OverflowThread, nullptr);
             osip_thread_join_free(t);
         }},
        {"a multimedia timer's thread",
         [] {
             plat::StartTimer(1, false, [](UINT) { Overflow(0); }, true);
             // The first thread pauses for good, so only the timer thread's overflow or
             // ReapWithin's kill after 30 s ends the child.
             for (;;) pause();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        char pattern[] = "/tmp/tessaly_crash_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallCrashReport(dir, "/opt/tessaly/tessaly", "");
            c.start();
            _exit(0);
        }
        int status = 0;
        // A handler that hung would show here as ended being false, after the kill.
        const bool ended = ReapWithin(child, 30000, &status);
        EXPECT_TRUE(ended);
        // Even when reported as a stack overflow, the process dies by SIGSEGV.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        std::string report;
        EXPECT_TRUE(plat::ReadFile(dir + "/ERRORLOG.TXT", &report)) << "no report";
        EXPECT_EQ(0u, report.find("tessaly caused a Stack Overflow (0xc00000fd) \r\nin module ")) << report.substr(0, 120);
        // The write-location line belongs to an access violation only, not to a stack overflow.
        EXPECT_EQ(std::string::npos, report.find("caused an access violation")) << "that line is an access violation's";
        EXPECT_NE(std::string::npos, report.find("\r\n\r\nStack:\r\n"));
        EXPECT_NE(std::string::npos, report.find("===== [end of ERRORLOG.TXT] =====")) << "written to its end";
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}

// Which faults ran off a stack: the fault's address against the mappings around it, and the stack pointer.
TEST(CrashReport, AFaultBelowAStacksBottomIsAStackOverflow) {
    // The writable stack mapping spans 0x800000 bytes, 8 MiB; the other mappings sit just below
    // its bottom.
    const uint64_t stack = 0x7f0000100000, top = 0x7f0000900000;  // a writable stack mapping
    // Each StackFaultMapping holds a range and then two flags: both true for rw, only the first
    // for ro, and neither for a guard.
    const StackFaultMapping rw{stack, top, true, true}, ro{stack, top, true, false};
    const StackFaultMapping guard{stack - 0x1000, stack, false, false}, data{stack - 0x1000, stack, true, true};
    const StackFaultMapping lowGuard{stack - 0x3000, stack - 0x2000, false, false};
    const struct {
        const char* what;
        uint64_t addr, sp;
        // holding is the mapping that contains the fault address, if there is one, and above is
        // the mapping above it; the stack pointer settles the borderline cases.
        const StackFaultMapping *holding, *above;
        bool overflow;
    } cases[] = {
        {"a call at the bottom of the first thread's stack", stack - 8, stack, nullptr, &rw, true},
        {"a frame whose stack pointer went below the stack", stack - 0x2100, stack - 0x2100, nullptr, &rw, true},
        {"a thread's guard page below its stack", stack - 0x10, stack + 0x40, &guard, &rw, true},
        {"a frame reaching across the first thread's gap", stack - 0xFF000, stack - 0xFF200, nullptr, &rw, true},
        {"a null pointer", 0x10, stack + 0x5000, nullptr, &ro, false},
        {"a wild pointer just below the stack, the stack pointer high in it", stack - 8, stack + 0x400000, nullptr, &rw,
         false},
        {"readable memory that may not be written", stack - 8, stack - 8, &data, &rw, false},
        {"a guard page of something else", stack - 0x2800, stack - 0x2800, &lowGuard, &rw, false},
        {"below a mapping that cannot be written", stack - 8, stack, nullptr, &ro, false},
        {"far below any stack", stack - 0x400000, stack - 0x400000, nullptr, &rw, false},
        {"above every mapping", top + 8, top, nullptr, nullptr, false},
    };
    // For example, a fault 8 bytes below the bottom with the stack pointer at the bottom is an
    // overflow, while the same address with the stack pointer 0x400000 up in the stack is a wild
    // pointer; a fault 0xFF000 below the bottom counts when the stack pointer is below it too, but
    // one 4 MiB below does not.
    for (const auto& c : cases)
        EXPECT_EQ(c.overflow, IsStackOverflowFault(c.addr, c.sp, c.holding, c.above)) << c.what;
    uint32_t code = 0;
    // The last argument, the overflow verdict, turns the same SIGSEGV into a stack overflow with
    // code 0xC00000FD.
    EXPECT_STREQ("a Stack Overflow", CrashDescription(SIGSEGV, SEGV_ACCERR, &code, true));
    EXPECT_EQ(0xC00000FDu, code);
    EXPECT_STREQ("an Access Violation", CrashDescription(SIGSEGV, SEGV_MAPERR, &code, false));
    EXPECT_EQ(0xC0000005u, code);
}

// The report's times are the local time of each instant, across a change of daylight-saving time.
TEST(CrashReport, TimesAreTheLocalTimeOfEachInstant) {
    // The caller's TZ is saved so it can be put back, or removed if there was none.
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    // POSIX rule: standard time one hour ahead of UTC, and summer time from the last Sunday of
    // March at 02:00 to the last Sunday of October at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // Taken after tzset has read the new TZ; the end of the test repeats both steps so later tests
    // see the restored zone.
    TakeCrashTimeZone();
    const struct {
        time_t utc;
        const char* local;
    } cases[] = {
        {1610712000, "1/15/2021 13:00:00"},   // winter
        {1626350400, "7/15/2021 14:00:00"},   // summer
        {1616893198, "3/28/2021 01:59:58"},   // the last seconds before the clocks go forward
        {1616893200, "3/28/2021 03:00:00"},
        {1635641998, "10/31/2021 02:59:58"},  // and back
        {1635642000, "10/31/2021 02:00:00"},
    };
    for (const auto& c : cases) {
        CrashWriter w(-1);
        // For example, 1616893198 is 00:59:58 UTC, or 01:59:58 local, and two seconds later the
        // clock reads 03:00:00; 1635641998 is 02:59:58 summer time, and two seconds later it is
        // 02:00:00 again. Month and day carry no leading zero.
        WriteCrashTime(w, c.utc);
        EXPECT_EQ(c.local, std::string(w.Text(), w.Size())) << c.utc;
    }
    if (before) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    TakeCrashTimeZone();
}

// A FIFO where the report or the dump belongs: the dying program writes nothing there and still ends.
TEST(CrashReport, AFifoInTheReportsPlaceDoesNotHoldTheCrash) {
    // Each name in turn is made a FIFO; opening a FIFO for writing blocks while it has no reader,
    // and nothing here reads it.
    for (const char* name : {"ERRORLOG.TXT", "CRASH.DMP"}) {
        SCOPED_TRACE(name);
        char pattern[] = "/tmp/tessaly_crash_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const std::string fifo = dir + "/" + name;
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallCrashReport(dir, "/opt/tessaly/tessaly", "");
            abort();
        }
        int status = 0;
        // After twenty seconds the child is killed and counted as held.
        const bool ended = ReapWithin(child, 20000, &status);
        EXPECT_TRUE(ended) << "the crash waits on the FIFO";
        EXPECT_TRUE(WIFSIGNALED(status));
        struct stat st {};
        // lstat looks at the path itself, so the FIFO must still be there as a FIFO, not replaced
        // by a file.
        ASSERT_EQ(0, lstat(fifo.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        std::system(("rm -rf " + dir).c_str());
    }
}

// ---------------------------------------------------------------------------------------------
TEST(Accounts, AddEditDeleteOutliveARestart) {
    char pattern[] = "/tmp/tessaly_accounts_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // All account files go under the temporary directory.
    plat::SetBaseFolder(dir);
    g_configManual = 1;
    Account_LoadAll();
    // The checks answer 0 for complete values, and 2 for a name that already has an account of the
    // same type when adding.
    AccountValues sip{"alice", "pw1", "Alice", "proxy.example", 5070, false};
    AccountValues svc{"alice", "pw2", "", "10.0.0.1", 9999, false};
    EXPECT_EQ(0, CheckAccountValues(sip, ACCOUNT_TYPE_SIP, true, 1));
    ASSERT_TRUE(AddAccount(ACCOUNT_TYPE_SIP, sip));
    ASSERT_TRUE(AddAccount(ACCOUNT_TYPE_SERVICE, svc));  // same name, other type
    EXPECT_EQ(2, CheckAccountValues(sip, ACCOUNT_TYPE_SIP, true, 1));
    AccountValues shouted = sip;
    shouted.user = "ALICE";  // the list takes names without regard to case
    EXPECT_EQ(2, CheckAccountValues(shouted, ACCOUNT_TYPE_SIP, true, 1));
    EXPECT_EQ(0, CheckAccountValues(sip, ACCOUNT_TYPE_SIP, false, 1));  // editing: no duplicate
    // Adding the same name and type again fails, as the check said.
    EXPECT_FALSE(AddAccount(ACCOUNT_TYPE_SIP, sip));
    // The list shows the last listed account first.
    auto rows = AccountRows();
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(ACCOUNT_TYPE_SIP, rows[0].type);
    EXPECT_EQ(ACCOUNT_TYPE_SERVICE, rows[1].type);

    sip.password = "pw9";
    sip.alias = "Alice B";
    sip.port = 5080;
    ASSERT_TRUE(UpdateAccount(ACCOUNT_TYPE_SIP, sip));
    // The chat windows are told before the account is freed (they hold the messaging account).
    const Account* service = Account_Find("alice", ACCOUNT_TYPE_SERVICE);
    std::vector<const Account*> released;
    // The hook collects the accounts it is told of; it is cleared right after the delete because
    // the lambda refers to a local vector.
    ChatHooks().accountRemoved = [&](const Account* a) { released.push_back(a); };
    ASSERT_TRUE(DeleteAccount("alice", ACCOUNT_TYPE_SERVICE));
    ChatHooks().accountRemoved = nullptr;
    EXPECT_EQ(std::vector<const Account*>{service}, released);
    // Deleting an account that is already gone answers false.
    EXPECT_FALSE(DeleteAccount("alice", ACCOUNT_TYPE_SERVICE));

    Account_SaveAll();  // the end of the run
    // Saving at the end of the run also empties the in-memory list, as the null list shows.
    EXPECT_EQ(nullptr, g_accountList);
    Account_LoadAll();  // the next run
    Account* a = Account_Find("alice", ACCOUNT_TYPE_SIP);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("pw9", a->password);
    EXPECT_STREQ("Alice B", a->alias);
    // Port and server are kept in the account's settings and read back here by key, with a
    // default.
    EXPECT_EQ(5080, presence_setting_get_int(&a->settings, "port", 0));
    char server[64];
    presence_setting_get_string(&a->settings, "server", "", server, sizeof server);
    EXPECT_STREQ("proxy.example", server);
    EXPECT_EQ(nullptr, Account_Find("alice", ACCOUNT_TYPE_SERVICE));
    Account_SaveAll();
    g_configManual = 0;
}

// By these cases, 1 means an empty user, password or server, or a port of 0 when the lowest port
// is 0. 4 means a port out of range: 65536 or -1 always, and 0 when the lowest port is 1. A
// seventh member given as false yields 3 ahead of both.
TEST(Accounts, IncompleteValues) {
    const struct {
        AccountValues v;
        int minPort;
        int want;
    } cases[] = {
        {{"u", "p", "", "s", 1, false}, 0, 0},
        {{"", "p", "", "s", 1, false}, 0, 1},
        {{"u", "", "", "s", 1, false}, 0, 1},
        {{"u", "p", "", "", 1, false}, 0, 1},
        {{"u", "p", "", " ", 1, false}, 0, 0},  // taken as typed: a blank is not an empty field
        {{"u", "p", "", "s", 0, false}, 0, 1},
        // The port is read before the rest is checked: a bad port has its own message even when more is missing.
        {{"u", "p", "", "s", 65536, false}, 1, 4},
        {{"u", "p", "", "s", 65536, false}, 0, 4},
        {{"u", "p", "", "s", 0, false}, 1, 4},
        {{"", "p", "", "s", -1, false}, 0, 4},
        {{"u", "p", "", "s", 65535, false}, 1, 0},
        {{"u", "p", "", "s", 0, false, false}, 0, 3},
        {{"", "", "", "", 0, false, false}, 1, 3},
    };
    // false as the third argument means editing, so no duplicate is looked for.
    for (const auto& c : cases) EXPECT_EQ(c.want, CheckAccountValues(c.v, ACCOUNT_TYPE_SIP, false, c.minPort));
}

// ---------------------------------------------------------------------------------------------
TEST(StartPage, TextsAndTheModeTable) {
    // No language file: the built-in texts; an empty version format leaves the update link empty.
    EXPECT_EQ("No Missed Call", MissedCallText(0));
    // The count goes in front of a fixed text: "Missed Call" stays singular for 2, while the
    // online text turns plural from 2.
    EXPECT_EQ("2 Missed Call", MissedCallText(2));
    EXPECT_EQ("No Contact Online", OnlineContactText(0));
    EXPECT_EQ("1 Contact Online", OnlineContactText(1));
    EXPECT_EQ("2 Contacts Online", OnlineContactText(2));
    EXPECT_TRUE(UpdateVersionText(1, 2, 3).isEmpty());

    // Mode 0 with the update flag shows only the login item and hides the other 11.
    const NavigateVisibility out = NavigateModeTable(0, true);
    EXPECT_EQ((std::vector<int>{NAV_LOGIN}), out.shown);
    EXPECT_EQ(11u, out.hidden.size());
    const NavigateVisibility in = NavigateModeTable(1, false), inUpdate = NavigateModeTable(1, true);
    // In mode 1 the update flag adds two items, 8 to 10, and the login and logining items stay
    // hidden.
    EXPECT_EQ(8u, in.shown.size());
    EXPECT_EQ(10u, inUpdate.shown.size());
    EXPECT_EQ((std::vector<int>{NAV_LOGIN, NAV_LOGINING}), in.hidden);
    EXPECT_EQ((std::vector<int>{NAV_LOGINING}), NavigateModeTable(2, false).shown);
    EXPECT_EQ(7u, NavigateModeTable(3, false).shown.size());
    // Modes 4 and -1 give empty lists both ways.
    EXPECT_TRUE(NavigateModeTable(4, true).shown.empty() && NavigateModeTable(-1, true).hidden.empty());
}

TEST(ServicePage, LocalFirstRemoteOnceAndAFallBackThatCannotLoop) {
    // The callbacks only append to log, so the log is the whole record of what was loaded and when
    // the timer was set.
    ServicePageNavigator nav;
    std::vector<std::string> log;
    nav.local = QUrl("file:///skin/service.htm");
    nav.remote = QUrl("http://service.example/");
    nav.navigate = [&](const QUrl& u) { log.push_back(u.toString().toStdString()); };
    nav.startTimer = [&] { log.push_back("timer"); };
    // Init loads the local page, the first DownloadComplete starts the timer, and Timer then loads
    // the remote page.
    nav.Init();
    nav.DownloadComplete();
    nav.Timer();
    nav.NavigateError(nav.remote);  // the remote page fails: back to the local one
    nav.DownloadComplete();         // not the first load: no remote again
    nav.NavigateError(nav.local);   // the local page itself fails: no endless reloading
    EXPECT_EQ((std::vector<std::string>{"file:///skin/service.htm", "timer", "http://service.example/",
                                        "file:///skin/service.htm"}),
              log);
    // This navigator has no remote address and no timer callback.
    ServicePageNavigator none;
    none.local = nav.local;
    none.navigate = nav.navigate;
    log.clear();
    none.Timer();  // no service address: the local page stays
    EXPECT_TRUE(log.empty());
    // A skin without its local page: the failed first load still leads on to the service's page, once.
    ServicePageNavigator missing;
    missing.local = nav.local;
    missing.remote = nav.remote;
    missing.navigate = nav.navigate;
    missing.startTimer = nav.startTimer;
    log.clear();
    missing.Init();
    // Loaded with false is a failed load, yet this first local failure still starts the timer.
    missing.Loaded(missing.local, false);
    missing.Timer();
    missing.Loaded(missing.remote, false);  // the service's page fails too: back to the local page
    missing.Loaded(missing.local, false);   // which fails again: nothing more
    EXPECT_EQ((std::vector<std::string>{"file:///skin/service.htm", "timer", "http://service.example/",
                                        "file:///skin/service.htm"}),
              log);
}
