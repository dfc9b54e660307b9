// Shell logic below the widgets: saved logins, language texts and formats, dial requests, start and sign-in decisions.
#include <dirent.h>
#include <gtest/gtest.h>
#include <QMessageBox>

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/ini.h"
#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/appenv.h"
#include "common/debug.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "ui/shell/app_start.h"
#include "ui/shell/book_results.h"
#include "ui/shell/frame_logic.h"
#include "ui/shell/instance_guard.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/saved_logins.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/shell_messages.h"

namespace {

// Each call gives a new, empty folder because mkdtemp replaces the XXXXXX with unique characters
// and creates the directory with mode 0700. As a result, no test sees files left by another.
std::string TempFolder() {
    char pattern[] = "/tmp/tessaly_shell_XXXXXX";
    return mkdtemp(pattern);
}

// Reads the whole file into one string through the stream buffer. A file that cannot be opened
// gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary ofstream truncates the file and is closed at the end of the statement. The text is
// therefore on disk before the next line reads it back.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(SavedLogins, ProtectedPasswordMatchesTheOtherWriter) {
    // The run command's profile writer produces this for "alice123"; both sides must read each other.
    EXPECT_EQ("a9cd67861d06927e", shell::ToHex(shell::ProtectPassword("alice123")));
    // Applying the protection twice gives back the input, so one function both hides a password
    // for the file and recovers it. The hex above has two digits for each of the eight input
    // bytes, so the protected form keeps the input's length.
    EXPECT_EQ("alice123", shell::ProtectPassword(shell::ProtectPassword("alice123")));
}

// Each login is {id, password, kind}. Kind 1 entries are listed in the file, and the kind 0 entry
// shows that other kinds are left out.
TEST(SavedLogins, RoundTripWithLongPasswordsAndPrivateAtomicFile) {
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    shell::SavedLoginStore a;
    a.savePassword = true;
    a.autoLogin = true;
    const std::string longPwd(32, 'x');  // 64 hex characters in the file
    a.logins = {{"alice", "alice123", 1}, {"bob", longPwd, 1}, {"hidden", "h", 0}, {"张伟", "密码1", 1}};
    a.lastLoginId = "bob";
    ASSERT_TRUE(shell::saveLoginInfo(a, path));
    // `st {}` zero-fills the stat buffer so that a failed stat cannot leave stale fields behind.
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // Only the owner may read or write the saved logins, because the file holds protected
    // passwords.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The save writes a temporary beside the target and moves it into place. No ".tmp" may remain
    // after a successful save.
    EXPECT_FALSE(plat::FileExists(path + ".tmp"));
    EXPECT_EQ(std::string::npos, Slurp(path).find("alice123")) << "passwords never in clear text";

    shell::SavedLoginStore b;
    // The load starts from a fresh store, so every value checked below comes from the file alone.
    shell::loadLoginInfo(b, path);
    EXPECT_TRUE(b.savePassword);
    EXPECT_TRUE(b.autoLogin);
    ASSERT_EQ(3u, b.logins.size()) << "kind 0 is not written; a 32-byte password keeps its user";
    EXPECT_EQ("bob", b.logins[0].id) << "the last user comes first";
    EXPECT_EQ(longPwd, b.logins[0].pwd);
    EXPECT_EQ("alice", b.logins[1].id);
    EXPECT_EQ("alice123", b.logins[1].pwd);
    EXPECT_EQ("张伟", b.logins[2].id);
    EXPECT_EQ("密码1", b.logins[2].pwd);
    // The last login's password is filled in from the matching saved entry. It is not stored on
    // its own.
    EXPECT_EQ(longPwd, b.lastLoginPwd);
}

TEST(SavedLogins, LoadRules) {
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    const std::string pwd = shell::ToHex(shell::ProtectPassword("pw"));
    // One row per load rule. ids is the expected order of the loaded users. firstPwd is the
    // expected password of the first user and is checked only when any user survives.
    struct Case {
        const char* name;
        std::string xml;
        bool save, autoLogin;
        std::vector<std::string> ids;
        std::string lastId;
        std::string firstPwd;
    } cases[] = {
        {"save must be exactly true",
         "<l><config save='TRUE' autologin='true'/><brindle><user id='a' pwd='" + pwd + "'/></brindle></l>", false, true,
         {"a"}, "", ""},
        {"over-long hex skips only that user",
         "<l><config save='true'/><brindle><user id='a' pwd='" + std::string(66, 'a') + "'/><user id='b' pwd='" + pwd +
             "'/></brindle></l>",
         true, false, {"b"}, "", "pw"},
        {"an odd last digit is left out", "<l><config save='true'/><brindle><user id='a' pwd='" + pwd + "a'/></brindle></l>",
         true, false, {"a"}, "", "pw"},
        {"a non-hex password is empty and keeps the user",
         "<l><config save='true'/><brindle><user id='a' pwd='zz'/><user id='b' pwd='abc'/></brindle></l>", true, false,
         {"a", "b"}, "", ""},
        {"a user without id ends the list",
         "<l><config save='true'/><brindle><user id='a'/><user/><user id='c'/></brindle></l>", true, false, {"a"}, "", ""},
        {"unmatched last login is cleared",
         "<l><config/><brindle><user id='a'/></brindle><lastlogin><user id='zz' type='0'/></lastlogin></l>", false, false,
         {"a"}, "", ""},
        {"type 2 reads as 0 and the last user moves first",
         "<l><config save='true'/><brindle><user id='a'/><user id='b' pwd='" + pwd +
             "'/></brindle><lastlogin><user id='b' type='2'/></lastlogin></l>",
         true, false, {"b", "a"}, "b", "pw"},
        {"type 1x reads as 1 by its leading digit, which no saved user has",
         "<l><config save='true'/><brindle><user id='a'/><user id='b' pwd='" + pwd +
             "'/></brindle><lastlogin><user id='b' type='1x'/></lastlogin></l>",
         true, false, {"a", "b"}, "", ""},
        {"ids are cut to 32", "<l><brindle><user id='" + std::string(40, 'q') + "'/></brindle></l>", false, false,
         {std::string(32, 'q')}, "", ""},
        {"the choices hold wherever config stands",
         "<l><brindle><user id='a' pwd='" + pwd + "'/></brindle><x><config save='true' autologin='true'/></x></l>", true,
         true, {"a"}, "", "pw"},
        {"a user listed twice keeps the last written, with its password",
         "<l><config save='true'/><brindle><user id='a' pwd='" + shell::ToHex(shell::ProtectPassword("old")) +
             "'/><user id='b'/><user id='a' pwd='" + pwd + "'/></brindle><lastlogin><user id='a'/></lastlogin></l>",
         true, false, {"a", "b"}, "a", "pw"},
        {"a NUL in the decrypted password ends it",
         "<l><config save='true'/><brindle><user id='a' pwd='" + shell::ToHex(shell::ProtectPassword(std::string("pw\0xy", 5))) +
             "'/></brindle></l>",
         true, false, {"a"}, "", "pw"},
        {"a broken document leaves the store empty", "<l><config save='true'/><brindle><user id='a'/>", false, false, {}, "",
         ""},
    };
    // Every case writes over the same path, so each load sees only that case's document.
    for (const Case& c : cases) {
        Write(path, c.xml);
        shell::SavedLoginStore s;
        shell::loadLoginInfo(s, path);
        EXPECT_EQ(c.save, s.savePassword) << c.name;
        EXPECT_EQ(c.autoLogin, s.autoLogin) << c.name;
        std::vector<std::string> ids;
        for (const auto& l : s.logins) ids.push_back(l.id);
        EXPECT_EQ(c.ids, ids) << c.name;
        EXPECT_EQ(c.lastId, s.lastLoginId) << c.name;
        // The broken-document row expects no users, so the first password is compared only when
        // the list is not empty.
        if (!s.logins.empty()) EXPECT_EQ(c.firstPwd, s.logins[0].pwd) << c.name;
    }
}

TEST(SavedLogins, PutAndAFailedWriteThatKeepsTheOldFile) {
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    shell::SavedLoginStore a;
    a.logins = {{"alice", "", 1}};
    ASSERT_TRUE(shell::saveLoginInfo(a, path));
    const std::string before = Slurp(path);
    // With the folder at 0500 no new file can be created in it. The save's temporary cannot be
    // made, so the save must fail and leave the old file untouched.
    chmod(dir.c_str(), 0500);
    a.logins = {{"bob", "", 1}};
    const bool saved = shell::saveLoginInfo(a, path);
    // The write permission is restored before the checks, so a failed assertion cannot leave a
    // folder that is hard to remove.
    chmod(dir.c_str(), 0700);
    // Permission bits do not stop a process with effective user 0, so the failure checks only hold
    // for other users.
    if (geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(saved);
        EXPECT_EQ(before, Slurp(path));
    }
    shell::SavedLoginStore s;
    // putSavedLogin is found by argument-dependent lookup through the shell::SavedLoginStore
    // argument.
    putSavedLogin(s, {"a", "1", 1});
    putSavedLogin(s, {"b", "2", 1});
    // Putting "a" again removes its earlier entry and appends the new one, which gives the order
    // b, then a, with a's password "3".
    putSavedLogin(s, {"a", "3", 1});
    ASSERT_EQ(2u, s.logins.size());
    EXPECT_EQ("b", s.logins[0].id);
    EXPECT_EQ("3", s.logins[1].pwd) << "put removes the old entry and appends";
}

// A user is saved once: a second entry of an id would bring back its old password after a new one,
// and keep it after a removal.
TEST(SavedLogins, OneEntryPerUserIsWrittenPutAndRemoved) {
    // The store given to the save lists alice twice, with "old" first and "new" last. The
    // last-written entry is the one that must survive.
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    shell::SavedLoginStore a;
    a.savePassword = true;
    a.logins = {{"alice", "old", 1}, {"bob", "b", 1}, {"alice", "new", 1}};
    a.lastLoginId = "alice";
    ASSERT_TRUE(shell::saveLoginInfo(a, path));
    const std::string text = Slurp(path);
    // If the first and last positions of the match are equal, the text occurs at most once.
    // lastLoginPwd below shows that it does occur.
    EXPECT_EQ(text.find("id=\"alice\" pwd"), text.rfind("id=\"alice\" pwd")) << text;
    shell::SavedLoginStore b;
    shell::loadLoginInfo(b, path);
    ASSERT_EQ(2u, b.logins.size());
    // Loading brings back two users, and the last login's password is "new", the later of the two
    // alice entries.
    EXPECT_EQ("new", b.lastLoginPwd);

    struct Case {
        const char* name;
        bool put;
        std::vector<std::pair<std::string, std::string>> left;
    } const cases[] = {
        {"put", true, {{"bob", "b"}, {"alice", "newer"}}},
        {"remove", false, {{"bob", "b"}}},
    };
    for (const Case& c : cases) {
        shell::SavedLoginStore s;
        // The kind 0 alice entry has the same id as the kind 1 entries but is a separate user.
        // Neither put nor remove for kind 1 may touch it.
        s.logins = {{"alice", "old", 1}, {"bob", "b", 1}, {"alice", "new", 1}, {"alice", "hidden", 0}};
        if (c.put) shell::putSavedLogin(s, {"alice", "newer", 1});
        else shell::removeSavedLogin(s, {"alice", "", 1});
        std::vector<std::pair<std::string, std::string>> left;
        // Only kind 1 entries are collected, so the comparison ignores the untouched kind 0 entry.
        for (const auto& l : s.logins)
            if (l.kind == 1) left.emplace_back(l.id, l.pwd);
        EXPECT_EQ(c.left, left) << c.name;
        // Every kind 1 alice entry is collapsed into at most one, and the single kind 0 entry
        // stays. Example: put leaves bob and alice plus hidden, which is 3 = 2 + 1.
        EXPECT_EQ(c.left.size() + 1, s.logins.size()) << c.name << ": another kind is another user";
    }
}

// Whatever stands at the temporary name (here a FIFO, which would hold the window) makes way.
TEST(SavedLogins, ASaveMakesItsTemporaryFileAfresh) {
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    // Opening a FIFO for writing blocks until a reader appears. The save succeeds only because it
    // does not open whatever already stands at the temporary name.
    ASSERT_EQ(0, mkfifo((path + ".tmp").c_str(), 0600));
    shell::SavedLoginStore a;
    a.logins = {{"alice", "", 1}};
    ASSERT_TRUE(shell::saveLoginInfo(a, path));
    shell::SavedLoginStore b;
    shell::loadLoginInfo(b, path);
    ASSERT_EQ(1u, b.logins.size());
    EXPECT_EQ("alice", b.logins[0].id);
}

TEST(SavedLogins, CutsKeepWholeCharacters) {
    // Each "张" is three bytes in UTF-8, so n of them take 3n bytes.
    auto zhang = [](int n) {  // n three-byte characters
        std::string t;
        for (int i = 0; i < n; ++i) t += "张";
        return t;
    };
    struct Case {
        std::string text, want;
    } cases[] = {
        {std::string(40, 'q'), std::string(32, 'q')},
        {std::string(32, 'q'), std::string(32, 'q')},
        {"ab" + zhang(10), "ab" + zhang(10)},
        {zhang(11), zhang(10)},
        {"a" + zhang(11), "a" + zhang(10)},
        {std::string(30, 'q') + "\xF0\x9F\x98\x80", std::string(30, 'q')},  // a four-byte character
    };
    // "ab" plus ten 张 is 32 bytes and fits whole. Eleven 张 is 33 bytes, and 32 would split the
    // eleventh, so 30 remain. Thirty q plus a four-byte character is 34 bytes and drops to 30.
    for (const Case& c : cases) EXPECT_EQ(c.want, shell::CutSavedField(c.text)) << c.text;

    // An id that does not fit reads back as it was saved, through the file and again.
    const std::string dir = TempFolder(), path = dir + "/usrInfo.xml";
    const std::string longId = zhang(11);
    // The id is 33 bytes, one byte over the limit, and is written directly to the file instead of
    // going through the save.
    Write(path, "<l><brindle><user id='" + longId + "'/></brindle></l>");
    shell::SavedLoginStore a;
    shell::loadLoginInfo(a, path);
    ASSERT_EQ(1u, a.logins.size());
    // Loading cuts the id in the same way CutSavedField does.
    EXPECT_EQ(shell::CutSavedField(longId), a.logins[0].id);
    // The cut id is already within the limit, so saving and loading it again must not change it.
    ASSERT_TRUE(shell::saveLoginInfo(a, path));
    shell::SavedLoginStore b;
    shell::loadLoginInfo(b, path);
    ASSERT_EQ(1u, b.logins.size());
    EXPECT_EQ(a.logins[0].id, b.logins[0].id);
}

namespace {
// The trace lines live in a function-local static. The capturing-free lambda below can reach them
// through this function.
std::vector<std::string>& TraceLines() {
    static std::vector<std::string> lines;
    return lines;
}
// Collects the trace lines written while it exists.
struct TraceCapture {
    // Clears earlier lines and turns on tracing at DBG_LOW for every area. Every trace line is
    // then sent to the collector instead of the normal output.
    TraceCapture() {
        TraceLines().clear();
        debug_enable = 1;
        debug_all = DBG_LOW;
        g_debugOutput = [](unsigned, const char* text) { TraceLines().push_back(text); };
    }
    // Only the output hook is reset. debug_enable and debug_all keep the values set by the
    // constructor.
    ~TraceCapture() { g_debugOutput = nullptr; }
    // True when any captured line contains the text anywhere in it.
    bool Contains(const std::string& part) const {
        return std::any_of(TraceLines().begin(), TraceLines().end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};
}  // namespace

// A file larger than the program ever writes, or one that is not a regular file, is neither read nor
// written over, and the log says so; reading a FIFO never waits for a writer.
TEST(SavedLogins, RefusedFilesAreKeptAndLogged) {
    const std::string dir = TempFolder();
    const std::string pwd = shell::ToHex(shell::ProtectPassword("pw"));
    const std::string big = dir + "/big.xml";
    // The padding comment alone is kSavedLoginsFileMax spaces long, so with the markup around it
    // the file is over the limit while still being well-formed XML with a valid user.
    Write(big, "<l><config save='true'/><brindle><user id='a' pwd='" + pwd + "'/></brindle><!--" +
                   std::string(shell::kSavedLoginsFileMax, ' ') + "--></l>");
    const std::string fifo = dir + "/fifo.xml";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string folder = dir + "/folder.xml";
    // A directory at the file's path is the second kind of non-regular file, next to the FIFO.
    ASSERT_TRUE(plat::MakeDirectories(folder));
    struct Case {
        std::string path, why;
    } cases[] = {{big, "larger than 1 MiB"}, {fifo, "not a regular file"}, {folder, "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat before {};
        // lstat does not follow links. The inode and size taken here are compared afterwards to
        // show the entry was neither replaced nor rewritten.
        ASSERT_EQ(0, lstat(c.path.c_str(), &before));
        TraceCapture trace;
        shell::SavedLoginStore s;
        // A user is placed in the store first, so the test shows that a refused load clears it
        // instead of leaving stale entries.
        s.logins = {{"x", "", 1}};
        // For the FIFO, the load must return without blocking on a writer.
        shell::loadLoginInfo(s, c.path);
        EXPECT_TRUE(s.logins.empty());
        EXPECT_TRUE(trace.Contains(c.why + ", not read and kept as it is"));
        s.logins = {{"bob", "", 1}};
        EXPECT_FALSE(shell::saveLoginInfo(s, c.path));
        EXPECT_TRUE(trace.Contains(c.why + ", not written over"));
        struct stat after {};
        ASSERT_EQ(0, lstat(c.path.c_str(), &after));
        // A save by rename would give the path a new inode. An unchanged inode and size mean
        // nothing was written over.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_size, after.st_size);
    }
    // Just under the limit the same file is read.
    Write(big, "<l><config save='true'/><brindle><user id='a' pwd='" + pwd + "'/></brindle><!--" +
                   std::string(shell::kSavedLoginsFileMax - 200, ' ') + "--></l>");
    shell::SavedLoginStore s;
    shell::loadLoginInfo(s, big);
    ASSERT_EQ(1u, s.logins.size());
    EXPECT_EQ("pw", s.logins[0].pwd);
}

TEST(LanguageTexts, FormatsWithOtherConversionsFallBackToTheBuiltInText) {
    const std::string dir = TempFolder();
    plat::MakeDirectories(dir + "/language");
    // Each key tests one shape: the same conversion as the default, extra conversions, a different
    // kind, a '*' width, a precision, and a literal '%%' with a matching %d.
    Write(dir + "/language/zyeng.ini",
          "[t]\nok=%d online\nextra=%d %s\nwrong=%s online\nstar=%*d\nprec=%.300s\npct=100%% %d\n");
    // With no stored language, the English file in dir/language is the one these keys are read
    // from.
    shell::LoadConfigPaths(dir, dir, false);
    // "ok" has the same single %d as the default, so the file's text is used and filled with "3".
    EXPECT_EQ("3 online", shell::FillFormat(shell::LangFormatText("t", "ok", "%d contacts"), {"3"}));
    // Each of these differs from the default's conversions, or is missing from the file, so the
    // built-in text is returned unchanged.
    for (const char* key : {"extra", "wrong", "star", "prec", "missing"})
        EXPECT_EQ("%d contacts", shell::LangFormatText("t", key, "%d contacts")) << key;
    EXPECT_EQ("100% 7", shell::FillFormat(shell::LangFormatText("t", "pct", "%d"), {"7"}));
    std::string kinds;
    // The kinds of the conversions are returned in order, one letter each, and "%d.%d.%d" yields
    // "ddd".
    EXPECT_TRUE(shell::FormatConversions("%d.%d.%d", &kinds));
    EXPECT_EQ("ddd", kinds);
    // %n and a lone '%' at the end are not accepted conversions, so the whole format is refused.
    EXPECT_FALSE(shell::FormatConversions("%n", &kinds));
    EXPECT_FALSE(shell::FormatConversions("50%", &kinds));
}

// FillFormat follows the printf rules for flags and width on the accepted conversions. A width is
// a minimum, '-' pads on the right, and '0' pads with zeros after the sign only for numbers.
TEST(LanguageTexts, FormatsKeepTheirFlagsAndWidth) {
    const struct {
        const char* format;
        QStringList args;
        const char* want;
    } cases[] = {
        {"%d", {"7"}, "7"},
        {"%05d", {"7"}, "00007"},
        {"%3d|", {"7"}, "  7|"},
        {"%-3d|", {"7"}, "7  |"},
        {"%-05d|", {"7"}, "7    |"},
        {"%05d", {"-7"}, "-0007"},
        {"%+05d", {"7"}, "+0007"},
        {"% d", {"7"}, " 7"},
        {"%+d", {"-7"}, "-7"},
        {"%2d", {"12345"}, "12345"},
        {"%05u", {"42"}, "00042"},
        {"[%5s]", {"ab"}, "[   ab]"},
        {"[%05s]", {"ab"}, "[   ab]"},
        {"[%-4s]", {"ab"}, "[ab  ]"},
        {"%02d.%02d.%d", {"1", "2", "3"}, "01.02.3"},
        {"100%% %3d", {"7"}, "100%   7"},
        {"%s and %5d", {"a"}, "a and      "},
        {"cut %05", {"7"}, "cut %05"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, shell::FillFormat(c.format, c.args).toStdString()) << c.format;
    // A width is bounded: a hand-edited file cannot make a text of millions of characters.
    EXPECT_EQ(1024, shell::FillFormat("%999999999d", {"7"}).size());
}

// Both texts need exact conversions: the version text three %d, the counter one. Any other shape,
// or a missing key, gives an empty text instead of a built-in one.
TEST(LanguageTexts, StartPageFormatsShowNothingWhenBadlyFormed) {
    const std::string dir = TempFolder();
    plat::MakeDirectories(dir + "/language");
    const struct {
        const char* lines;
        const char* version;
        const char* counter;
    } cases[] = {
        {"update_version=New version %d.%02d (%d)\nucount=%05d numbers\n", "New version 1.02 (3)", "00042 numbers"},
        {"update_version=%d.%d\nucount=%s\n", "", ""},
        {"update_version=%s.%d.%d\nucount=%d of %d\n", "", ""},
        {"update_version=%d.%d.%d.%d\nucount=no number\n", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Each case replaces the language file and reloads the paths, so the texts come from that
        // case alone.
        Write(dir + "/language/zyeng.ini", std::string("[navigate_dialog]\n") + c.lines);
        shell::LoadConfigPaths(dir, dir, false);
        // With the good format, 1, 2 and 3 fill "%d.%02d (%d)" as "1.02 (3)". With two, four or
        // mismatched conversions the result is empty.
        EXPECT_EQ(c.version, shell::UpdateVersionText(1, 2, 3).toStdString()) << c.lines;
        EXPECT_EQ(c.counter, shell::ContactCounterText(42).toStdString()) << c.lines;
    }
}

TEST(LanguageTexts, BothLanguageFilesHoldEveryTextTheWindowsRead) {
    // Every (section, key) written literally in the shell's sources must be in both files.
    QSet<QString> used;
    // Captures the first two string literals of each LangText or LangFormatText call as section
    // and key. Calls whose section or key is not a literal are not seen and are listed by hand
    // below.
    const QRegularExpression re(R"re(Lang(?:Format)?Text\(\s*"([^"]+)",\s*"([^"]+)")re");
    // The iterator is not recursive, so only files directly in ui/shell are scanned and the tests
    // folder below it is not.
    QDirIterator it(QStringLiteral(TESSALY_SOURCE_DIR "/ui/shell"), {"*.cpp"}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = re.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            used.insert(match.captured(1) + "/" + match.captured(2));
        }
    }
    // Keys built at run time.
    for (int i = 0; i <= 4; ++i) used.insert("status_description/" + QString::number(i));
    for (int i = 0; i <= 2; ++i) used.insert("status_popup_menu/" + QString::number(i));
    for (int i = 0; i <= 5; ++i) used.insert("tool_tip/" + QString::number(i));
    for (int i = 0; i <= 2; ++i) used.insert("tray_tip/" + QString::number(i));
    for (const char* k : {"update_now", "logoff", "login_as", "exit", "show_book", "show_dial", "show_log", "show_service",
                          "always_top", "lang_chs", "lang_eng", "online", "busy", "offline", "about"})
        used.insert(QString("menu/") + k);
    for (const char* k : {"txt_boot_profile", "txt_profile_account", "txt_boot_account", "txt_sip", "txt_mv", "txt_online"})
        used.insert(QString("status_txt/") + k);
    for (const char* k : {"txt_bootstrap_fail", "txt_login_fail", "txt_title_error"}) used.insert(QString("login/") + k);
    // This guards against a broken pattern that matches nothing and would let the check below pass
    // with no keys.
    ASSERT_GT(used.size(), 80);
    for (const char* lang : {"zyeng.ini", "zychs.ini"}) {
        const std::string file = std::string(TESSALY_SOURCE_DIR) + "/ui/shell/install/language/" + lang;
        for (const QString& sk : used) {
            const QStringList p = sk.split('/');
            std::string value;
            // Each key must exist in both files with a non-empty value.
            EXPECT_TRUE(plat::IniGetString(file, p[0].toStdString(), p[1].toStdString(), &value) && !value.empty())
                << lang << " lacks [" << p[0].toStdString() << "] " << p[1].toStdString();
        }
    }
}

// Every text a window of any folder reads with a built-in default stands in both language files, so
// that no window falls back to its built-in text (Chinese or English alike) in the other language. The
// reads are found in the sources: calls naming section, key and default; the helpers of a folder or
// file that name the section themselves; the tables of keys and defaults; and the keys built at run
// time, listed here.
TEST(LanguageTexts, EveryTextReadWithABuiltInDefaultIsInBothLanguageFiles) {
    // Matches a C string literal, escapes included, and captures its contents without the quotes.
    const QString lit = R"re("((?:[^"\\]|\\.)*)")re";
    const QString sep = R"re(\s*,\s*)re";
    std::map<QString, QString> used;  // "section/key" -> where it is read
    // A read is recorded only when it has a non-empty default. emplace keeps the first place a key
    // was seen, and that place is named in the failure message.
    auto use = [&](const QString& section, const QString& key, const QString& def, const QString& where) {
        if (!def.isEmpty()) used.emplace(section + "/" + key, where);
    };
    // Readers that take the section first.
    const QRegularExpression sectionFirst("\\b(?:LangText|LangFormatText|ChatText|Lang|T|Text|MenuText|Fill)\\(\\s*" + lit + sep + lit + sep + lit);
    // Helpers that name the section themselves, by the files that have them.
    struct Helper {
        QRegularExpression file;
        QString names, section;
    };
    // Each helper is matched only in files whose path fits its pattern, and its calls are read as
    // (key, default) under the listed section.
    const Helper helpers[] = {
        {QRegularExpression("ui/calls/invite_dialogs\\.cpp$"), "T", "multiconf_dialog"},
        {QRegularExpression("ui/chat/chat_record_(view|frame)\\.cpp$"), "T", "chatrecord_dlg"},
        {QRegularExpression("ui/chat/chat_(window\\w*|session_registry)\\.cpp$"), "Text|ImText", "im_dlg"},
        {QRegularExpression("ui/shell/nav_pages\\.cpp$"), "NavText", "navigate_dialog"},
        {QRegularExpression("ui/contacts/\\w+\\.cpp$"), "BookText|Text", "addrbook_dialog"},
    };
    // Tables: rows of key and default, by the files that hold them and the section they are read from.
    struct Table {
        QRegularExpression file, row;
        QString section;
    };
    const Table tables[] = {
        // The chat window's menus, bars and context menus: (id, key, default[, tooltip key, tooltip]).
        {QRegularExpression("ui/chat/chat_window_commands\\.cpp$"), QRegularExpression("\\b(?:set|item|bar)\\(\\s*[\\w:]+" + sep + lit + sep + lit), "im_dlg"},
        {QRegularExpression("ui/chat/chat_window_commands\\.cpp$"), QRegularExpression("\\{\\s*" + lit + sep + lit + "\\s*\\}"), "im_dlg"},
        // The address book's failure boxes.
        {QRegularExpression("ui/shell/book_results\\.cpp$"), QRegularExpression("\\{\\s*" + lit + sep + lit + "\\s*\\}"), "profile_status"},
        // The frame's tool-bar tips by slot.
        {QRegularExpression("ui/shell/main_frame\\.cpp$"), QRegularExpression("\\{\\s*ID_\\w+" + sep + "\\{\\s*" + lit + sep + lit), "tool_tip"},
    };
    // A bar entry with four literals after its id, where the third and fourth are the tooltip key
    // and default read from im_tooltip.
    const QRegularExpression barTip("\\bbar\\(\\s*\\w+" + sep + lit + sep + lit + sep + lit + sep + lit + "\\s*\\)");
    // This scan is recursive over every .cpp and .h under ui, unlike the one above.
    QDirIterator it(QStringLiteral(TESSALY_SOURCE_DIR "/ui"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/tests/")) continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The path is kept from "ui/" on, so failure messages name the file by its place in the
        // tree.
        const QString where = path.mid(path.indexOf("/ui/") + 1);
        for (auto m = sectionFirst.globalMatch(text); m.hasNext();) {
            const auto r = m.next();
            use(r.captured(1), r.captured(2), r.captured(3), where);
        }
        for (const Helper& h : helpers) {
            if (!h.file.match(path).hasMatch()) continue;
            // The call must close right after two literals, so a helper name used with three
            // arguments is not read as key and default here.
            const QRegularExpression call("\\b(?:" + h.names + ")\\(\\s*" + lit + sep + lit + "\\s*\\)");
            for (auto m = call.globalMatch(text); m.hasNext();) {
                const auto r = m.next();
                use(h.section, r.captured(1), r.captured(2), where);
            }
        }
        for (const Table& t : tables) {
            if (!t.file.match(path).hasMatch()) continue;
            for (auto m = t.row.globalMatch(text); m.hasNext();) {
                const auto r = m.next();
                use(t.section, r.captured(1), r.captured(2), where);
            }
        }
        if (path.endsWith("ui/chat/chat_window_commands.cpp"))
            for (auto m = barTip.globalMatch(text); m.hasNext();) {
                const auto r = m.next();
                use("im_tooltip", r.captured(3), r.captured(4), where);
            }
    }
    // Keys built at run time from tables of keys alone, each read with a built-in default.
    for (const char* k : {"hangup", "sendim", "addcontact", "keyboard", "hold", "unhold"})
        use("ondial_popup_menu", k, "error", "ui/calls/call_page.cpp");
    for (const char* k : {"hangup", "hold", "unhold"}) use("sheet_popup_menu", k, "error", "ui/shell/pages.cpp");
    for (const char* k : {"fail_add_group", "fail_del_contact", "fail_del_group", "fail_glms_error", "fail_move_contact_duplicate",
                          "fail_move_group_duplicate"})
        use("profile_status", k, "%s", "ui/shell/book_results.cpp");
    for (const char* k : {"61696", "61697", "61698"}) use("dlg_common", k, "file message", "ui/controls/rich_edit.cpp");
    for (int i = 0; i <= 4; ++i) use("status_description", QString::number(i), "Unknown", "ui/shell/main_frame.cpp");
    // The scan finds the chat side's texts too, among them the invitation's answers.
    ASSERT_GT(used.size(), 300u);
    for (const char* k : {"im_dlg/im_agree", "im_dlg/im_reject", "im_dlg/im_menu1_5", "im_tooltip/im_bar_call", "multiconf_dialog/ok_btn",
                          "chatrecord_dlg/title", "navigate_dialog/tip2", "profile_status/fail_move_group"})
        EXPECT_TRUE(used.count(k)) << k << " not found by the scan";
    for (const char* lang : {"zyeng.ini", "zychs.ini"}) {
        const std::string file = std::string(TESSALY_SOURCE_DIR) + "/ui/shell/install/language/" + lang;
        for (const auto& [sk, where] : used) {
            const QStringList p = sk.split('/');
            // Only whether the lookup succeeds is checked here, because no value is fetched. The
            // earlier test also needs the value to be non-empty.
            EXPECT_TRUE(plat::IniGetString(file, p[0].toStdString(), p[1].toStdString(), nullptr))
                << lang << " lacks [" << p[0].toStdString() << "] " << p[1].toStdString() << " (read in " << where.toStdString() << ")";
        }
    }
}

// The reader stops at a section's first copy: a second one hides every key it holds.
TEST(LanguageTexts, EachSectionAndKeyAppearsOnce) {
    for (const char* lang : {"zyeng.ini", "zychs.ini"}) {
        std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/ui/shell/install/language/" + lang);
        std::set<std::string> sections, keys;
        std::string line, section;
        while (std::getline(in, line)) {
            // A file with CRLF endings would otherwise leave '\r' at the end of each line and hide
            // its section headers.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The size check means "[]" is not taken as a section.
            if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                EXPECT_TRUE(sections.insert(section).second) << lang << " repeats [" << section << "]";
            } else if (const size_t eq = line.find('='); eq != std::string::npos && line[0] != ';') {
                const std::string key = section + "/" + line.substr(0, eq);
                EXPECT_TRUE(keys.insert(key).second) << lang << " repeats " << key;
            }
        }
        // A failed open would read no lines and pass the checks, so the file must show a real
        // number of sections.
        EXPECT_GT(sections.size(), 20u);
    }
}

TEST(Configuration, TheSettingsFileIsTheInstallations) {
    const std::string app = TempFolder(), profile = TempFolder();
    Write(app + "/tessaly.xml", "<t/>");
    Write(profile + "/tessaly.xml", "<t/>");  // a copy in the profile is not read
    // The settings XML comes from the application folder. The user settings and the saved logins
    // come from the profile folder.
    shell::LoadConfigPaths(app, profile, false);
    EXPECT_EQ(app + "/tessaly.xml", shell::Paths().settingsXmlPath);
    EXPECT_EQ(profile + "/usrcfg.ini", shell::Paths().settingsPath);
    EXPECT_EQ(profile + "/usrInfo.xml", shell::Paths().savedLoginsPath);
}

TEST(Configuration, LanguageFromTheSystemIsWrittenOnceAndKeptAsStored) {
    const std::string dir = TempFolder();
    // With the last argument true and no stored choice, the language is taken from the system and
    // reads as "chs" in this test's environment.
    shell::LoadConfigPaths(dir, dir, true);
    EXPECT_EQ("chs", shell::Paths().langType);
    EXPECT_EQ(dir + "/language/zychs.ini", shell::Paths().langFile);
    // The first write stores the value and returns true. The next call differs only in case and
    // writes nothing.
    EXPECT_TRUE(shell::WriteLangTypeIfChanged("chs"));
    EXPECT_FALSE(shell::WriteLangTypeIfChanged("CHS")) << "the same language, ignoring case, writes nothing";
    // A stored value is kept exactly as written, here "ENG". File lookup then matches it to the
    // lowercase zyeng.ini and zymenueng.ini.
    Write(dir + "/usrcfg.ini", "[common]\nlangtype=ENG\n");
    plat::MakeDirectories(dir + "/language");
    Write(dir + "/language/zyeng.ini", "[x]\n");
    Write(dir + "/language/zymenueng.ini", "[x]\n");
    shell::LoadConfigPaths(dir, dir, true);
    EXPECT_EQ("ENG", shell::Paths().langType);
    EXPECT_EQ(dir + "/language/zyeng.ini", shell::Paths().langFile) << "file names ignore case, as on Windows";
    EXPECT_EQ(dir + "/language/zymenueng.ini", shell::Paths().menuFile);
    EXPECT_FALSE(shell::WriteLangTypeIfChanged("eng"));
    // Skins: listed only with a name; at most 32.
    for (int i = 0; i < 34; ++i) {
        plat::MakeDirectories(dir + "/skin/s" + std::to_string(i));
        Write(dir + "/skin/s" + std::to_string(i) + "/corvina.ini", i == 3 ? "[skinname]\nchs=\n" : "[skinname]\nchs=x\n");
    }
    plat::MakeDirectories(dir + "/skin/noini");
    const auto skins = shell::EnumerateSkins(dir);
    EXPECT_EQ(32u, skins.size());
    EXPECT_EQ(skins.end(), std::find(skins.begin(), skins.end(), "s3"));
    EXPECT_EQ(skins.end(), std::find(skins.begin(), skins.end(), "noini"));
    // In the folder's own order, "." and ".." read like any entry (skin/corvina.ini and the folder's own).
    const std::string few = TempFolder();
    for (const char* name : {"b", "a", "c"}) {
        plat::MakeDirectories(few + "/skin/" + name);
        Write(few + "/skin/" + name + "/corvina.ini", "[skinname]\nchs=x\n");
    }
    Write(few + "/skin/corvina.ini", "[skinname]\nchs=dot\n");
    Write(few + "/corvina.ini", "[skinname]\nchs=up\n");
    std::vector<std::string> folderOrder;
    if (DIR* d = opendir((few + "/skin").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, "corvina.ini") != 0) folderOrder.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(5u, folderOrder.size());
    // The result follows readdir's order unsorted: b, a, c plus "." and "..", five in all.
    EXPECT_EQ(folderOrder, shell::EnumerateSkins(few));
}

TEST(Names, FolderNamesFromUserOrServerTextsArePlainComponents) {
    // Separators, ':' and control characters are removed, then dots and spaces are trimmed at both
    // ends. For example, "../../etc" becomes "....etc", and trimming the leading dots leaves
    // "etc".
    const std::pair<const char*, const char*> cases[] = {
        {"alice", "alice"}, {"../../etc", "etc"}, {"a/b\\c", "abc"}, {"..", ""},        {".", ""},
        {" x. ", "x"},      {"张伟", "张伟"},      {"a\nb", "ab"},     {"c:evil", "cevil"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(out, shell::SafeNameComponent(in)) << in;
}

TEST(DialRequests, NumbersAreBoundedAndOnlyNumberCharacters) {
    std::string n;
    // A space is refused even though every other character is one a number may hold.
    EXPECT_FALSE(shell::ParseDialNumber("+86 10", &n));
    EXPECT_TRUE(shell::ParseDialNumber("+8610*#", &n));
    EXPECT_EQ("+8610*#", n);
    // A user@host address passes, so '@' and '.' are accepted besides digits, '+', '*' and '#'.
    EXPECT_TRUE(shell::ParseDialNumber("bob@127.0.0.1", &n));
    EXPECT_FALSE(shell::ParseDialNumber("", &n));
    EXPECT_FALSE(shell::ParseDialNumber("12;rm -rf", &n));
    // The embedded NUL makes the request fail rather than being cut at "12".
    EXPECT_FALSE(shell::ParseDialNumber(QByteArray("12\0" "3", 4), &n));
    // kDialRequestMax bytes are accepted, and one more byte is refused.
    EXPECT_TRUE(shell::ParseDialNumber(QByteArray(shell::kDialRequestMax, '7'), &n));
    EXPECT_FALSE(shell::ParseDialNumber(QByteArray(shell::kDialRequestMax + 1, '7'), &n));
    // The answer: not signed in 0; the number's page 1; no start page 0; talking 2; else dialled 3.
    EXPECT_EQ(0, shell::DialDecision(LOGIN_SIGNING_IN, false, true, false));
    // The second flag wins over the fourth: with both set, the answer is the number's page (1) and
    // not talking (2).
    EXPECT_EQ(1, shell::DialDecision(LOGIN_SIGNED_IN, true, true, true));
    EXPECT_EQ(0, shell::DialDecision(LOGIN_SIGNED_IN, false, false, false));
    EXPECT_EQ(2, shell::DialDecision(LOGIN_SIGNED_IN, false, true, true));
    EXPECT_EQ(3, shell::DialDecision(LOGIN_SIGNED_IN, false, true, false));
}

TEST(SignIn, StatesNoticesAndTheStartDecision) {
    // Each login state maps to an action: whether to reset the mode and to which, the status text
    // key, and whether it counts as offline. -1 means no reset.
    EXPECT_EQ(LOGIN_SIGNING_IN, shell::ActionForLoginState(1).resetMode);
    EXPECT_STREQ("txt_boot_profile", shell::ActionForLoginState(1).statusKey);
    EXPECT_EQ(-1, shell::ActionForLoginState(4).resetMode);
    EXPECT_EQ(LOGIN_SIGNED_IN, shell::ActionForLoginState(6).resetMode);
    EXPECT_TRUE(shell::ActionForLoginState(0).offline);
    EXPECT_EQ(-1, shell::ActionForLoginState(7).resetMode);
    // States 1 and 3 share the bootstrap failure text, and 6 has no failure text at all.
    EXPECT_STREQ("txt_bootstrap_fail", shell::LoginFailureKey(1));
    EXPECT_STREQ("txt_bootstrap_fail", shell::LoginFailureKey(3));
    EXPECT_STREQ("txt_login_fail", shell::LoginFailureKey(2));
    EXPECT_STREQ("txt_title_error", shell::LoginFailureKey(5));
    EXPECT_EQ(nullptr, shell::LoginFailureKey(6));
    // Busy is one value: the bar's bitmap, the tray's and the menu (3114 + status) agree.
    EXPECT_STREQ("busy.bmp", shell::StatusBitmapName(STATUS_BUSY));
    EXPECT_STREQ("trayBusy.bmp", shell::TrayBitmapName(STATUS_BUSY));
    EXPECT_EQ(ID_STATUS_BUSY, ID_STATUS_ONLINE + STATUS_BUSY);
    // The user part compares without regard to case, and the domain is optional. With a domain it
    // must match the configured one, also without regard to case.
    EXPECT_TRUE(shell::IsCallingSelf("Alice", "example.com", "alice"));
    EXPECT_TRUE(shell::IsCallingSelf("alice@EXAMPLE.com", "example.com", "alice"));
    EXPECT_FALSE(shell::IsCallingSelf("alice@other.org", "example.com", "alice"));
    EXPECT_FALSE(shell::IsCallingSelf("bob", "example.com", "alice@example.com"));
    // An empty own id matches no one.
    EXPECT_FALSE(shell::IsCallingSelf("bob", "example.com", ""));
    const struct {
        int major, minor, build;
        bool newer;
    } versions[] = {
        {0, 9, 6, false}, {0, 9, 7, true},  {0, 10, 0, true}, {1, 0, 0, true},   {0, 8, 99, false},
        {0, 0, 0, false}, {0, -1, 99, false}, {0, 9, -1, false}, {-1, 0, 0, true}, {-1, 9, 6, true}, {-7, -1, -1, true},
    };
    // The rows place the threshold between 0.9.6 and 0.9.7. 0.8.99 is not newer, so minor outranks
    // build. The rows with negative parts pin the results the function must keep for them.
    for (const auto& v : versions)
        EXPECT_EQ(v.newer, shell::IsNewerVersion(v.major, v.minor, v.build)) << v.major << "." << v.minor << "." << v.build;

    // Inputs are splash, minimize, automatic sign-in, saved and link. The result is {interactive,
    // pending, startLogin, openDialog}. Example: splash on, no minimize, automatic sign-in and
    // saved with link 1 start the sign-in interactively. Link 2 instead leaves it pending.
    struct Case {
        bool splash, minimize, autoLogin, saved;
        int link;
        shell::AutoStartDecision want;
    } cases[] = {
        {true, false, true, true, 1, {true, false, true, false}},   {false, false, true, true, 1, {false, false, true, false}},
        {true, true, true, true, 1, {false, false, true, false}},   {true, false, true, true, 2, {true, true, false, false}},
        {true, false, false, false, 1, {true, false, false, true}}, {false, false, false, false, 1, {true, false, false, false}},
        {true, false, false, true, 1, {true, false, false, false}},
        // Automatic sign-in asked by a file that lists nobody: the sign-in starts and the dialog opens.
        {true, false, true, false, 1, {true, false, true, true}},   {true, true, true, false, 1, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        // A minimized start is never interactive in these rows, whatever the other inputs.
        const auto d = shell::DecideAutoStart(c.splash, c.minimize, c.autoLogin, c.saved, c.link);
        EXPECT_EQ(c.want.interactive, d.interactive);
        EXPECT_EQ(c.want.pending, d.pending);
        EXPECT_EQ(c.want.startLogin, d.startLogin);
        EXPECT_EQ(c.want.openDialog, d.openDialog);
    }
    // The word "nosplash" anywhere in an argument, here inside a file name, turns the splash off.
    const auto o = shell::ParseCommandLine({"tessaly", "x/nosplash.txt", "/minimize", "--profile", "/p", "--dial", "12"});
    EXPECT_FALSE(o.showSplash) << "a substring switches, as before";
    EXPECT_TRUE(o.minimize);
    EXPECT_EQ("/p", o.profileFolder);
    EXPECT_EQ("12", o.dialNumber);
    EXPECT_EQ("", o.error);
    // An option's value is part of the command line too.
    struct Words {
        std::vector<std::string> args;
        bool splash, minimize;
    } const words[] = {
        {{"tessaly", "--profile", "/home/u/nosplash"}, false, false},
        {{"tessaly", "--app-folder", "/opt/t/minimize"}, true, true},
        {{"tessaly", "-p", "/a/nosplash/minimize"}, false, true},
        {{"tessaly", "--profile", "/a/NoSplash"}, true, false},
        {{"/opt/nosplash/minimize/tessaly"}, true, false},
    };
    for (const Words& w : words) {
        // Argument values are searched too, and case counts: "NoSplash" does not switch. The
        // program path in argv[0] is not searched.
        const auto got = shell::ParseCommandLine(w.args);
        EXPECT_EQ(w.splash, got.showSplash) << w.args.back();
        EXPECT_EQ(w.minimize, got.minimize) << w.args.back();
    }
    // Other words are left alone and take no value: the installation is the program's own folder, and no
    // word moves it.
    struct Unknown {
        std::vector<std::string> args;
        std::string profile, dial;
    } const unknown[] = {
        {{"tessaly", "--app-folder", "/opt/t"}, "", ""},
        {{"tessaly", "--app-folder"}, "", ""},
        {{"tessaly", "--app-folder", "--profile", "/p"}, "/p", ""},
        {{"tessaly", "--app-folder", "/opt/t", "--dial", "12", "-p", "/q"}, "/q", "12"},
        {{"tessaly", "--app-folder=/opt/t", "-x", "--profile", "/p"}, "/p", ""},
    };
    for (const Unknown& u : unknown) {
        // "--app-folder" is not an option, so it takes no value. The words after it are still
        // read, and the last -p or --profile sets the profile.
        const auto got = shell::ParseCommandLine(u.args);
        // The failure message shows the first one or two words after the program name.
        const std::string line = u.args[1] + " " + (u.args.size() > 2 ? u.args[2] : "");
        EXPECT_EQ("", got.error) << line;
        EXPECT_EQ("", got.appFolder) << line;
        EXPECT_EQ(u.profile, got.profileFolder) << line;
        EXPECT_EQ(u.dial, got.dialNumber) << line;
    }
}

TEST(AppMessageBox, TheTypeChoosesIconAndButtonsAndTheAnswerIsTheButtons) {
    using shell::BoxStyleOf;
    struct Case {
        unsigned type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } const cases[] = {
        {shell::MB_OK, QMessageBox::NoIcon, QMessageBox::Ok},
        {shell::MB_ICONEXCLAMATION | shell::MB_OK, QMessageBox::Warning, QMessageBox::Ok},
        {shell::MB_ICONHAND | shell::MB_OKCANCEL, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel},
        {shell::MB_ICONQUESTION | shell::MB_YESNO, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {shell::MB_ICONASTERISK | shell::MB_YESNOCANCEL, QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {shell::MB_RETRYCANCEL, QMessageBox::NoIcon, QMessageBox::Retry | QMessageBox::Cancel},
        {shell::MB_ABORTRETRYIGNORE, QMessageBox::NoIcon, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore},
        {0x7 | 0x70, QMessageBox::NoIcon, QMessageBox::Ok},  // unknown sets: a plain OK box
    };
    // The low bits choose the buttons and the next bits choose the icon. A set the code does not
    // know falls back to a plain OK box with no icon.
    for (const Case& c : cases) {
        const shell::BoxStyle style = BoxStyleOf(c.type);
        EXPECT_EQ(c.icon, style.icon) << c.type;
        EXPECT_EQ(static_cast<int>(c.buttons), style.buttons) << c.type;
    }
    EXPECT_EQ(shell::IDOK, shell::BoxAnswer(QMessageBox::Ok));
    EXPECT_EQ(shell::IDYES, shell::BoxAnswer(QMessageBox::Yes));
    EXPECT_EQ(shell::IDNO, shell::BoxAnswer(QMessageBox::No));
    EXPECT_EQ(shell::IDRETRY, shell::BoxAnswer(QMessageBox::Retry));
    EXPECT_EQ(shell::IDCANCEL, shell::BoxAnswer(QMessageBox::Cancel));
    // A box closed by its title bar returns NoButton, which is answered as Cancel.
    EXPECT_EQ(shell::IDCANCEL, shell::BoxAnswer(QMessageBox::NoButton)) << "closed without a button";
    // A hidden automatic start shows nothing and answers 3, whatever the type.
    shell::g_interactiveLogin = false;
    shell::g_loginPending = true;
    // While a hidden automatic start is pending, no box is shown, 3 is returned, and the sign-in
    // stays pending.
    EXPECT_EQ(3, shell::ShowAppMessageBox(nullptr, "x", "y", shell::MB_YESNO));
    EXPECT_TRUE(shell::g_loginPending);
    shell::g_interactiveLogin = true;
    EXPECT_EQ(3, shell::ShowAppMessageBox(nullptr, "x", "y", shell::MB_YESNO)) << "no window to show it on";
    // An interactive call returns 3 here too and clears the pending sign-in.
    EXPECT_FALSE(shell::g_loginPending);
}

TEST(Configuration, EmoticonsStopAtTheFirstMissingFileAndAtTheTablesEnd) {
    const std::string dir = TempFolder();
    plat::MakeDirectories(dir + "/face");
    // An empty face folder counts zero.
    EXPECT_EQ(0, shell::CountEmoticons(dir));
    for (int i = 1; i <= 3; ++i) Write(dir + "/face/0" + std::to_string(i) + ".bmp", "x");
    Write(dir + "/face/05.bmp", "x");
    // Counting walks 01.bmp, 02.bmp and so on, and stops at the first missing file. 04 is missing,
    // so 05 is not reached and the count is 3.
    EXPECT_EQ(3, shell::CountEmoticons(dir));
    for (int i = 4; i <= 60; ++i) {
        char name[32];
        // %02d gives the two-digit names the counter looks for, such as 04.bmp.
        std::snprintf(name, sizeof name, "/face/%02d.bmp", i);
        Write(dir + name, "x");
    }
    EXPECT_EQ(shell::kEmoticonCount, shell::CountEmoticons(dir)) << "a 50th file does not overrun the table";
}

TEST(Update, VersionFileForTheUpdater) {
    const std::string dir = TempFolder(), path = dir + "/VersionInfo.ini";
    shell::VersionFileData v;
    v.major = 0;
    v.minor = 9;
    v.build = 7;
    // The CR and LF in the server's text each become a space, so "[evil]" stays inside the value
    // and does not start a section.
    v.changes = "fixes\r\n[evil]";
    v.downloadFile = "http://127.0.0.1:7200/tessaly-0.9.7.zip";
    v.needUpdate = 1;
    v.langType = "chs";
    v.server = "127.0.0.1:7200";
    ASSERT_TRUE(shell::WriteVersionInfoIni(path, v));
    std::string value;
    auto get = [&](const char* section, const char* key) {
        value.clear();
        plat::IniGetString(path, section, key, &value);
        return value;
    };
    EXPECT_EQ("7", get("qz_Version_Info", "Buildnum"));
    // The old-version section holds the running version, 0.9.6, next to the new one, 0.9.7.
    EXPECT_EQ("6", get("qz_old_Version_Info", "Buildnum"));
    EXPECT_EQ("9", get("qz_old_Version_Info", "MinorVersion"));
    EXPECT_EQ("fixes  [evil]", get("qz_Version_Info", "MajorChange")) << "a server text cannot add lines";
    EXPECT_EQ(v.downloadFile, get("update_Version_Info", "DownloadFile"));
    EXPECT_EQ("1", get("update_Version_Info", "UpdateNeedUpdate"));
    EXPECT_EQ("chs", get("system", "langtype"));
    EXPECT_EQ("127.0.0.1:7200", get("system", "server"));
    // The file holds exactly these four sections, so nothing in the server's texts added another.
    EXPECT_TRUE(plat::IniSectionNames(path).size() == 4u);
}

TEST(LinkMonitor, TickTable) {
    const char* log = nullptr;
    shell::LinkMonitor m;
    // Without a remembered user nothing is posted, whatever the link does.
    EXPECT_EQ(shell::LINK_NONE, shell::LinkMonitorTick(m, -1, false, 0, true, 0, &log));
    // Assigning {} resets the monitor, so the next tick is its first.
    m = {};
    // The first tick with a route reports the link up: a pending sign-in starts at once.
    ASSERT_EQ(shell::LINK_LOGIN, shell::LinkMonitorTick(m, 7, true, 0, true, 0, &log));
    EXPECT_STREQ("TIMER: Link up, connect now", log);
    m = {};
    // The link coming up while signed in only logs. Nothing is posted.
    ASSERT_EQ(shell::LINK_NONE, shell::LinkMonitorTick(m, 7, true, 1, false, 6, &log)) << "signed in: only the log line";
    EXPECT_STREQ("TIMER: Link up, connect now", log);
    // Down while online posts unreachable once; down again posts nothing.
    EXPECT_EQ(shell::LINK_UNREACHABLE, shell::LinkMonitorTick(m, -1, true, 1, false, 6, &log));
    EXPECT_STREQ("TIMER: Link down, disconnect now", log);
    EXPECT_EQ(shell::LINK_NONE, shell::LinkMonitorTick(m, -1, true, 0, true, 0, &log));
    // Up with a sign-in pending and the machine idle: log in.
    EXPECT_EQ(shell::LINK_LOGIN, shell::LinkMonitorTick(m, 7, true, 0, true, 0, &log));
    EXPECT_STREQ("TIMER: Link up, connect now", log);
    // A changed gateway counts as lost, then up.
    EXPECT_EQ(shell::LINK_LOGIN, shell::LinkMonitorTick(m, 9, true, 0, true, 0, &log));
    // Up and idle, pending: every tenth tick (30 s) tries again; not while the machine is busy.
    int logins = 0;
    // Over 20 ticks on an unchanged link, the tenth and twentieth each retry, which gives 2.
    for (int i = 0; i < 20; ++i) logins += shell::LinkMonitorTick(m, 9, true, 0, true, 0, &log) == shell::LINK_LOGIN;
    EXPECT_EQ(2, logins);
    logins = 0;
    // With the machine state 3 no retry is posted, although the tenth tick still writes its log
    // line.
    for (int i = 0; i < 10; ++i) logins += shell::LinkMonitorTick(m, 9, true, 0, true, 3, &log) == shell::LINK_LOGIN;
    EXPECT_EQ(0, logins);
    EXPECT_STREQ("TIMER: 5 min expired, connect now", log);
    // Signed in, nothing pending: nothing.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(shell::LINK_NONE, shell::LinkMonitorTick(m, 9, true, 1, false, 6, &log));
}

// The route table read by the link monitor: without one the link is alive, and a pending sign-in is tried.
TEST(LinkMonitor, RouteTableAndNoneAtAll) {
    char dir[] = "/tmp/routeXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string table = std::string(dir) + "/route";
    // The header and columns follow the Linux /proc/net/route format, with each value in
    // hexadecimal.
    const char* head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    {
        // The only route has a non-zero destination, so there is no default route and the answer
        // is -1.
        std::ofstream(table) << head << "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    }
    EXPECT_EQ(-1, shell::DefaultGateway(QString::fromStdString(table))) << "no default route";
    {
        // An all-zero destination is the default route. Its gateway column is parsed as a
        // hexadecimal number.
        std::ofstream(table) << head << "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    EXPECT_EQ(0x0100A8C0LL, shell::DefaultGateway(QString::fromStdString(table)));
    unlink(table.c_str());
    rmdir(dir);
    // With the table file gone, the answer is 0, which is distinct from the -1 for no default
    // route and counts as a live link.
    const long long none = shell::DefaultGateway(QString::fromStdString(table));
    EXPECT_EQ(0, none);
    const char* log = nullptr;
    shell::LinkMonitor m;
    int logins = 0;
    // In 11 ticks, the first reports the link up and signs in. The tenth tick after it retries,
    // which gives 2.
    for (int i = 0; i < 11; ++i) logins += shell::LinkMonitorTick(m, none, true, 0, true, 0, &log) == shell::LINK_LOGIN;
    EXPECT_EQ(2, logins) << "link up at once, then the tenth tick";
}

// ---- update answers ---------------------------------------------------------------------------

TEST(UpdateAnswer, ActionsByAnswerNewerForcedAndAsked) {
    // Each row is an answer code, whether the version is newer, forced or asked for, and the four
    // actions expected.
    struct Row {
        int answer;
        bool newer, forced, asked;
        bool notice, runForced, updateNow, failureBox;
    } rows[] = {
        {0, true, false, false, true, false, false, false},   // quiet check: the notice only
        {0, true, false, true, true, false, true, false},     // the user asked: update now
        {0, true, true, false, true, true, false, false},     // enforced: the updater, asked or not
        {0, true, true, true, true, true, false, false},
        {0, false, true, false, false, false, false, false},  // not newer: the flag means nothing
        {0, false, false, true, false, false, true, false},   // asked: "up to date"
        {1, false, false, true, false, false, false, true},   // failures show a box when asked
        {2, false, false, true, false, false, false, true},
        {1, false, false, false, false, false, false, false},
        {7, true, true, true, false, false, false, false},
    };
    // Answer 0 with a newer version always shows the notice. The forced flag runs the updater only
    // when the version is newer. Non-zero answers show a box only when asked, and 7 shows nothing.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.answer << r.newer << r.forced << r.asked);
        const shell::UpdateAnswerAction a = shell::ActionForUpdateAnswer(r.answer, r.newer, r.forced, r.asked);
        EXPECT_EQ(r.notice, a.notice);
        EXPECT_EQ(r.runForced, a.forced);
        EXPECT_EQ(r.updateNow, a.updateNow);
        EXPECT_EQ(r.failureBox, a.failureBox);
    }
}

// ---- address-book answers the frame applies itself ----------------------------------------------

class BookResults : public testing::Test {
protected:
    // The book gets a Friends group g1 holding u1 and u2 under root 0, and a kind 7 card c1 under
    // root 2. The two user globals are saved, because a test changes them.
    void SetUp() override {
        // AddrBook_Init must return 1. SetUp builds on a freshly reset book.
        ASSERT_EQ(1, AddrBook_Init());
        friends_ = Group(g_addrBookRoots[0], "Friends", "g1");
        alice_ = Contact(friends_, "Alice", "u1");
        bob_ = Contact(friends_, "Bob", "u2");
        AddrContact* card = AddrBook_NewContact("Card", nullptr, "c1");
        AddrBook_SetKind7(card);
        AddrBook_AttachContact(card, g_addrBookRoots[2], nullptr);
        savedUser_ = g_strUserId;
        savedConf_ = g_strLocalConfPath;
    }
    // Resetting the book and restoring the user id and conf path keeps one test's changes out of
    // the next.
    void TearDown() override {
        AddrBook_Init();
        g_strUserId = savedUser_;
        g_strLocalConfPath = savedConf_;
    }
    static AddrNode* Group(AddrNode* parent, const char* name, const char* id) {
        AddrGroup* g = AddrBook_NewGroup(name, id);
        EXPECT_EQ(1, AddrBook_AttachGroup(g, parent, nullptr));
        return g;
    }
    static AddrNode* Contact(AddrNode* group, const char* name, const char* id) {
        AddrContact* c = AddrBook_NewContact(name, nullptr, id);
        EXPECT_EQ(1, AddrBook_AttachContact(c, group, nullptr));
        return c;
    }
    // Runs one answer; the parameters are freed as the frame frees them.
    shell::BookResultEffect Run(int command, int result, const char* id, const char* target = nullptr,
                                const char* name = nullptr, int number = 0) {
        // calloc leaves every unset field zero and the strings null. Each given string is copied
        // with strdup so that AS_FreeParams can free it.
        auto* p = static_cast<AsParams*>(calloc(1, sizeof(AsParams)));
        p->str1 = id ? strdup(id) : nullptr;
        p->str2 = target ? strdup(target) : nullptr;
        p->str3 = name ? strdup(name) : nullptr;
        p->int1 = number;
        AsRequest r{command, result, p, nullptr, AS_DATA_PARAMS};
        // The effect is read after AS_FreeParams. Text fields such as removedContact and boxArg
        // therefore hold their own copies, not pointers into the freed parameters.
        shell::BookResultEffect e = shell::ApplyBookResult(&r);
        AS_FreeParams(p);
        return e;
    }
    // The contact count kept on the first root. SetUp puts two contacts there.
    static uint32_t Contacts() { return static_cast<AddrCounted*>(g_addrBookRoots[0])->contactCount; }
    AddrNode *friends_ = nullptr, *alice_ = nullptr, *bob_ = nullptr;
    std::string savedUser_, savedConf_;
};

TEST_F(BookResults, RemovedContactLeavesTheStoreAndTellsTheChats) {
    // For a removal, str1 is the id and str3 the name. Result 0 means the server accepted it.
    const shell::BookResultEffect e = Run(AS_REM, 0, "u1", nullptr, "Alice");
    EXPECT_TRUE(e.handled);
    EXPECT_EQ(nullptr, e.boxKey);
    EXPECT_EQ("u1", e.removedContact);
    // The buddy list must be rebuilt and the online count refreshed. removedContact names the id
    // so open chats can be told.
    EXPECT_TRUE(e.rebuild & shell::REBUILD_BUDDIES);
    EXPECT_TRUE(e.onlineCount);
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "u1"));
    EXPECT_EQ(1u, Contacts());
}

TEST_F(BookResults, RemovalsFindItemsUnderAnyTopGroupAndAnyCard) {
    // Several top groups and cards: the item is not always under the first one.
    AddrNode* work = Group(g_addrBookRoots[0], "Work", "g2");
    Contact(work, "Carol", "u3");
    Group(g_addrBookRoots[0], "Empty", "g3");
    AddrContact* card = AddrBook_NewContact("Card 2", nullptr, "c2");
    AddrBook_SetKind7(card);
    AddrBook_AttachContact(card, g_addrBookRoots[2], nullptr);
    // The rows remove a contact inside a second group, an empty group, that group after its
    // contact has gone, and the second card under root 2.
    const std::pair<int, const char*> rows[] = {{AS_REM, "u3"}, {AS_RMG, "g3"}, {AS_RMG, "g2"}, {AS_RML, "c2"}};
    for (const auto& [command, id] : rows) {
        SCOPED_TRACE(id);
        const shell::BookResultEffect e = Run(command, 0, id, nullptr, "Name");
        EXPECT_EQ(nullptr, e.boxKey);
        // Cards live under root 2 and everything else under root 0, so the lookup follows the
        // command.
        EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[command == AS_RML ? 2 : 0], id));
    }
    EXPECT_NE(nullptr, AddrBook_FindById(g_addrBookRoots[0], "g1"));
    EXPECT_NE(nullptr, AddrBook_FindById(g_addrBookRoots[2], "c1"));
}

TEST_F(BookResults, FailuresAndUnknownIdsShowTheBoxAndChangeNothing) {
    struct Row {
        int command, result;
        const char* id;
        const char* key;
    } rows[] = {
        {AS_REM, 0, "g1", "fail_del_contact"},  // a group is not a contact
        {AS_REM, 0, "nobody", "fail_del_contact"},
        {AS_REM, 300, "u1", "fail_del_contact"},
        {AS_RMG, 1, "g1", "fail_del_group"},
        {AS_ADG, 5, "g9", "fail_add_group"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        // A removal carries the contact's name in str2 and the group it leaves in str3; the others the name in str3.
        const bool removal = r.command == AS_REM;
        // The arguments follow the existing comment, so boxArg comes out as "Name" for every
        // command.
        const shell::BookResultEffect e = Run(r.command, r.result, r.id, removal ? "Name" : "0", removal ? "0" : "Name");
        EXPECT_TRUE(e.handled);
        ASSERT_NE(nullptr, e.boxKey);
        EXPECT_STREQ(r.key, e.boxKey);
        EXPECT_STREQ("profile_status", e.boxSection);
        EXPECT_EQ("Name", e.boxArg);
        // A failure returns the box and rebuilds nothing. Both contacts remain.
        EXPECT_EQ(0u, e.rebuild);
        EXPECT_EQ(2u, Contacts());
    }
    // A removal the server accepted of a group or card the book no longer holds (or holds as something
    // else) has nothing left to do: no box.
    for (const auto& [command, id] : {std::pair{AS_RMG, "u1"}, std::pair{AS_RML, "u1"}, std::pair{AS_RMG, "gone"}}) {
        SCOPED_TRACE(id);
        const shell::BookResultEffect e = Run(command, 0, id, "0", "Name");
        EXPECT_EQ(nullptr, e.boxKey);
        EXPECT_EQ(0u, e.rebuild);
        EXPECT_EQ(2u, Contacts());
    }
    EXPECT_NE(nullptr, AddrBook_FindById(g_addrBookRoots[0], "g1"));
    EXPECT_NE(nullptr, AddrBook_FindById(g_addrBookRoots[2], "c1"));
}

TEST_F(BookResults, RemovedGroupTakesItsContactsAndCardsGoFromTheirRoot) {
    // Removing g1 removes u1 and u2 with it, so the contact count drops to 0.
    EXPECT_EQ(nullptr, Run(AS_RMG, 0, "g1").boxKey);
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "g1"));
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "u2"));
    EXPECT_EQ(0u, Contacts());
    const shell::BookResultEffect e = Run(AS_RML, 0, "c1");
    EXPECT_EQ(nullptr, e.boxKey);
    // Card removals rebuild the card list, and the card root is left with no child.
    EXPECT_TRUE(e.rebuild & shell::REBUILD_CARDS);
    EXPECT_EQ(nullptr, g_addrBookRoots[2]->child);
}

TEST_F(BookResults, AddedGroupGoesUnderItsParentWithItsSavedFlags) {
    const std::string dir = TempFolder();
    shell::Paths().profileFolder = dir;
    g_strUserId = "alice";
    g_strLocalConfPath = dir + "/alice.ini";
    // The local conf, named after the user, stores g7's saved flags as 3. The added group must
    // pick these up in its UI bits.
    ASSERT_TRUE(WritePrivateProfileString("localconf", "g7", "3", g_strLocalConfPath.c_str()));
    EXPECT_EQ(nullptr, Run(AS_ADG, 0, "g7", "g1", "Work").boxKey);
    AddrNode* g = AddrBook_FindById(g_addrBookRoots[0], "g7");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(ADDR_KIND_GROUP, g->kind);
    EXPECT_EQ(friends_, g->parent);
    EXPECT_STREQ("Work", static_cast<AddrCounted*>(g)->name);
    EXPECT_EQ(3u, g->flags & ADDR_FLAG_UI_MASK);
    // Adding a group also creates the user's folder under individual in the profile.
    EXPECT_TRUE(plat::IsDirectory(dir + "/individual/alice"));
    // Under the root as well; under a contact never.
    EXPECT_EQ(nullptr, Run(AS_ADG, 0, "g8", "0", "Top").boxKey);
    EXPECT_EQ(g_addrBookRoots[0], AddrBook_FindById(g_addrBookRoots[0], "g8")->parent);
    // An answer naming a parent that is no group, or an id the book holds: nothing happens, no box.
    const shell::BookResultEffect underContact = Run(AS_ADG, 0, "g9", "u1", "Bad");
    EXPECT_EQ(nullptr, underContact.boxKey);
    EXPECT_EQ(0u, underContact.rebuild);
    EXPECT_EQ(nullptr, AddrBook_FindById(g_addrBookRoots[0], "g9"));
    // g7 already exists, so the second add changes nothing and its name stays "Work".
    EXPECT_EQ(nullptr, Run(AS_ADG, 0, "g7", "g1", "Again").boxKey);
    EXPECT_STREQ("Work", static_cast<AddrCounted*>(AddrBook_FindById(g_addrBookRoots[0], "g7"))->name);
}

TEST_F(BookResults, CounterAndPanelPicture) {
    shell::g_contactCounter = 5;
    // The counter comes from int1 and changes only on result 0. A failed answer leaves the old 5.
    EXPECT_FALSE(Run(AS_SUD, 1, nullptr, nullptr, nullptr, 42).counterChanged);
    EXPECT_EQ(5, shell::g_contactCounter);
    EXPECT_TRUE(Run(AS_SUD, 0, nullptr, nullptr, nullptr, 42).counterChanged);
    EXPECT_EQ(42, shell::g_contactCounter);
    EXPECT_TRUE(Run(AS_SUD, 0, nullptr, nullptr, nullptr, -3).counterChanged);
    EXPECT_EQ(-3, shell::g_contactCounter) << "the server's number as it comes";
    EXPECT_TRUE(Run(AS_REL, 0, nullptr, nullptr, "logo1").panelChanged);
    EXPECT_EQ("logo1", shell::g_panelPicture);
    // The picture name is cut to 256 characters.
    const std::string longName(400, 'x');
    Run(AS_REL, 0, nullptr, nullptr, longName.c_str());
    EXPECT_EQ(256u, shell::g_panelPicture.size());
    EXPECT_FALSE(Run(AS_REL, 3, nullptr, nullptr, "other").panelChanged);
    // These commands are not applied here. handled is false, and the caller deals with them.
    EXPECT_FALSE(Run(AS_LGT, 0, nullptr).handled);
    EXPECT_FALSE(Run(AS_ADD, 0, "u9").handled);
}
