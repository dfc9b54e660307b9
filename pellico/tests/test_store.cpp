// Local store, settings files, files-off mode, log rotation and the record helpers of the library interface.
#include <gtest/gtest.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes.h"
#include "pellico/kxplatform.h"

using namespace pt;
namespace fs = std::filesystem;

namespace {
void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}
}  // namespace

TEST(PellicoStore, ContactsAndMessagesSurviveARestart) {
  TempDir dir;
  // entry is kept outside the first block so that the message loaded after the restart can be
  // matched to the one delivered before it by entry id.
  uint32_t entry = 0;
  {
    // This first harness and its core are destroyed at the end of the block, so the second harness
    // on the same folder can only see what was written to disk.
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    // The body's bytes are replaced by five zero bytes before the group and contact fields are
    // appended. The body then travels inside the next pushed packet as raw bytes.
    SB body(0, 0, 0);
    body.b = {0, 0, 0, 0, 0};
    body.u16(1).str16("Friends").u8(0).u16(1).u8(0x01).u32(1002).str16("Bob").str16("bob");
    h.Push(SB(101, 77, 23).u16(1).u8(1).u8(1).raw(std::string(body.b.begin(), body.b.end())).b);
    // The url text starts with a bracketed name, and that name is what the attachment's fileName
    // is read from ("a.png"), as the RecordHelpers rows below also show.
    h.Push(SB(102, 77, 11).u16(3).str16("7_1").u32(1002).str16("Bob").u8(1).u8(0).u32(1001).str16("alice")
               .str16("subj").str16("hello").time7().u8(0).u8(1).u8(0).str8("image/png")
               .str16("[a.png] http://h/servlet/mailbox?item=9").b);
    // One tick handles both queued packets, the contact list and the message, and writes them out.
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    entry = m->entryId;
    EXPECT_EQ(m->state, KX_MSG_URL);
    ASSERT_TRUE(m->attachment && m->attachment->fileName);
    EXPECT_STREQ(m->attachment->fileName->data, "a.png");
  }
  CoreHarness h(dir.path);
  // The count is two, although the pushed list held only Bob.
  ASSERT_EQ(h.core->GetContactListCount(), 2);
  kx_contact* c = nullptr;
  ASSERT_EQ(h.core->FindContact(KX_SEARCH_BY_ID, 1002, nullptr, &c), KX_OK);
  EXPECT_STREQ(c->name->data, "Bob");
  ASSERT_TRUE(c->group);
  EXPECT_STREQ(c->group->name->data, "Friends");
  ASSERT_EQ(h.core->GetMessageListCount(), 1);
  Message_t* m = nullptr;
  h.core->ReadMessageByIndex(0, &m);
  EXPECT_EQ(m->entryId, entry);
  EXPECT_EQ(W(m), "hello");
  EXPECT_EQ(m->authorId, 1002u);
  EXPECT_STREQ(m->recipientIds->data, "1001,1002");
  ASSERT_TRUE(m->attachment);
  EXPECT_STREQ(m->attachment->mimeType->data, "image/png");
  EXPECT_STREQ(m->attachment->fileName->data, "a.png");
  // The first delete removes the entry and its file. A second delete of the same id is refused
  // with KX_UNKNOWN_ENTRY rather than reported as done again.
  EXPECT_EQ(h.core->DeleteMessage(entry), KX_OK);
  EXPECT_EQ(h.core->DeleteMessage(entry), KX_UNKNOWN_ENTRY);
  // A message file is named by the entry id in Hex plus ".dat", the same naming the batch test
  // below uses.
  EXPECT_FALSE(fs::exists(dir.path + "/mervane/messages/" + CKxEngine::Hex(entry) + ".dat"));
}

// The messages a tick delivers are written as one batch: their files appear whole or not at all. Until
// the index is replaced none of them is; what a killed batch left is cleared at the next start.
TEST(PellicoStore, DeliveredMessagesAreWrittenWholeAsOneBatch) {
  TempDir dir;
  const std::string messages = dir.path + "/mervane/messages";
  // Each call builds a message packet with its own sequence number and message number, so the
  // three pushes below are three separate messages.
  auto text = [](uint32_t seq, uint16_t msg, const std::string& t) {
    return SB(seq, 77, 11).u16(msg).str16("7_1").u32(1002).str16("Bob").u8(0).str16("s").str16(t).time7().u8(0).u8(0).b;
  };
  // This counts every name containing ".tmp", so both leftover forms are caught:
  // ".name.tmp-suffix" and "name.tmp".
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(messages)) n += e.path().filename().string().find(".tmp") != std::string::npos;
    return n;
  };
  {
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    // A folder at the index's path makes the index's replacement fail, so the batch must publish
    // none of its message files.
    fs::create_directory(messages + "/index.dat");  // the index cannot be replaced
    for (uint32_t i = 0; i < 3; ++i) h.Push(text(101 + i, static_cast<uint16_t>(i + 1), "m" + std::to_string(i)));
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 3);
    // The one entry left is the blocking index folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(messages), fs::directory_iterator()), 1) << "no message without its index";
    fs::remove(messages + "/index.dat");
    // With the blocker removed, the next tick writes the still-pending batch again: three message
    // files plus the index make four entries.
    h.Tick();
    EXPECT_EQ(std::distance(fs::directory_iterator(messages), fs::directory_iterator()), 4);
    EXPECT_EQ(leftovers(), 0);
    // What a batch killed midway leaves: a temporary file cut short, and an earlier version's.
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    const std::string file = CKxEngine::Hex(m->entryId) + ".dat";
    // A hidden temporary with a random suffix and a plain "name.tmp" are planted, each holding two
    // bytes. A normal start must remove both forms.
    WriteBytes(messages + "/." + file + ".tmp-k1ll3d", {0, 1});
    WriteBytes(messages + "/" + file + ".tmp", {0, 1});
  }
  // The new start must load all three messages intact and in delivery order, m0 to m2, even with
  // the cut-short files beside them.
  CoreHarness h(dir.path);
  ASSERT_EQ(h.core->GetMessageListCount(), 3);
  for (int i = 0; i < 3; ++i) {
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(i, &m);
    EXPECT_EQ(W(m), "m" + std::to_string(i));
  }
  EXPECT_EQ(leftovers(), 0);
}

TEST(PellicoStore, OldAndNewFileVersions) {
  TempDir dir;
  std::string base = dir.path + "/mervane";
  fs::create_directories(base + "/messages");
  // Contacts of version 3: presence 4 is not a stored presence and loads as offline.
  SB contacts(0, 0, 0);
  // clear() drops the bytes that SB's constructor wrote, so the file holds only the fields
  // appended below.
  contacts.b.clear();
  contacts.u32(3).u32(2).u16(4).u32(7).str16("Ann").str16("ann").u8(0).u8(0).u16(258).u32(8).str16("Mail")
      .str16("eml:m").u8(0).u8(1);
  WriteBytes(base + "/0_contacts.dat", contacts.b);
  // A version 5 message file: no file-name field after the attachment.
  SB msg(0, 0, 0);
  msg.b.clear();
  // The explicit length of 6 keeps the embedded zero bytes that a plain C string would stop at.
  // The loaded text must still read back as "hi".
  msg.u16(1).u16(4).str16("t").u32(9).str16("Zed").str16("").str16(std::string("h\0i\0\0\0", 6)).u32(1000).u16(0)
      .str16("9").u8(1).u8(0).str16("text/plain").str16("http://h/x");
  WriteBytes(base + "/messages/2a.dat", msg.b);
  SB idx(0, 0, 0);
  idx.b.clear();
  // The index gives version 5 and then one entry id, 0x2a, which matches the file name 2a.dat.
  idx.u32(5).u32(0x2a);
  WriteBytes(base + "/messages/index.dat", idx.b);
  {
    CoreHarness h(dir.path);
    ASSERT_EQ(h.core->GetContactListCount(), 2);
    kx_contact* c = nullptr;
    h.core->ReadContactByIndex(0, &c);
    EXPECT_EQ(c->presence, 0);
    h.core->ReadContactByIndex(1, &c);
    EXPECT_EQ(c->presence, 258);
    EXPECT_EQ(c->blocked, 1);
    // Reads past the end and at a negative index are both refused rather than clamped.
    EXPECT_EQ(h.core->ReadContactByIndex(2, &c), KX_UNKNOWN_ENTRY);
    EXPECT_EQ(h.core->ReadContactByIndex(-1, &c), KX_UNKNOWN_ENTRY);
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    EXPECT_EQ(W(m), "hi");
    // A message loaded from an older version is marked dirty, so the Tick below writes it out
    // again.
    EXPECT_TRUE(m->dirty);
    ASSERT_TRUE(m->attachment);
    EXPECT_STREQ(m->attachment->url->data, "http://h/x");
    EXPECT_EQ(m->attachment->fileName, nullptr) << "a version 5 file holds no name";
    h.Tick();
  }
  Bytes rewritten = ReadBytes(base + "/messages/index.dat");
  ASSERT_GE(rewritten.size(), 4u);
  // The index's fourth byte is read as the version: 6, against the 5 written above.
  EXPECT_EQ(rewritten[3], 6) << "an old file is rewritten in the current version";
  {
    CoreHarness h(dir.path);
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    ASSERT_TRUE(m->attachment);
    EXPECT_EQ(m->attachment->fileName, nullptr) << "an empty stored name stays empty";
  }

  idx.b.clear();
  // The same entry, but under version 7, which is newer than the current one.
  idx.u32(7).u32(0x2a);
  WriteBytes(base + "/messages/index.dat", idx.b);
  CoreHarness h(dir.path);
  EXPECT_EQ(h.core->GetMessageListCount(), 0) << "an index of a newer version loads nothing";
}

// With files off nothing reaches the disk, and the writer logs its lines as if it had written.
TEST(PellicoStore, WithFilesOffTheWriterLogsAsIfItWrote) {
  TempDir dir;
  // The false argument runs the core with files off.
  CoreHarness h(dir.path, false);
  h.SignInOnline(77, 100);
  h.Push(SB(101, 77, 11).u16(1).str16("7_1").u32(1002).str16("Bob").u8(0).str16("s").str16("hi").time7().u8(0).u8(0).b);
  h.Tick();
  ASSERT_EQ(h.core->GetMessageListCount(), 1);
  Message_t* m = nullptr;
  h.core->ReadMessageByIndex(0, &m);
  // The message is not left dirty: with files off, the write counts as done even though nothing
  // reached the disk.
  EXPECT_FALSE(m->dirty);
  EXPECT_EQ(h.ctx.Count("MV: Writing 1 messages"), 1u);
  // Each log line must appear exactly once, with the message's state and its Hex entry id.
  EXPECT_EQ(h.ctx.Count("Write msg: " + std::to_string(m->state) + ", " + CKxEngine::Hex(m->entryId)), 1u);
}

TEST(PellicoSettings, VersionResetPasswordAndByName) {
  TempDir dir;
  {
    CoreHarness h(dir.path);
    CKxCoreSettings* s = h.core->GetSettings();
    Utf8_t* srv = CKxCore::Utf8Create("10.0.0.1");
    s->SetSettingsString_Free(KX_OPT_SERVER_IP, srv);
    s->SetSettingsInt(KX_OPT_MESSAGE_ID, 1234);
    // SavePassword is set to 0 before any password is given, so setting the password below must
    // not create the Password file.
    s->SetSettingsBoolean(KX_OPT_SAVE_PASSWORD, 0);
    EXPECT_FALSE(fs::exists(dir.path + "/mervane/config/Password"));
    Utf8_t* pw = CKxCore::Utf8Create("other");
    s->SetSettingsString_Free(KX_OPT_PASSWORD, pw);
    EXPECT_STREQ(s->GetSettingsString(KX_OPT_PASSWORD)->data, "other") << "kept in memory";
    EXPECT_FALSE(fs::exists(dir.path + "/mervane/config/Password")) << "never written while SavePassword is 0";
    // An unknown name and an unknown id both read as 0 rather than failing.
    EXPECT_EQ(s->GetSettingsInt("NoSuchOption"), 0);
    EXPECT_EQ(s->GetSettingsInt(4711), 0);
    EXPECT_EQ(s->GetSettingsInt(KX_OPT_VERSION), 0) << "Version is not among the readable ids";
    EXPECT_STREQ(s->GetOptionName(1004), "ThreadCounter");
    EXPECT_STREQ(s->GetOptionName(15), "Unknown option");
    s->SetSettingsInt("Custom", 42);
    EXPECT_EQ(s->GetSettingsInt("Custom"), 42);
    EXPECT_TRUE(s->SettingsExists("Custom"));
    // A name containing ".." is refused outright, so the check is false even though "Custom"
    // itself exists.
    EXPECT_FALSE(s->SettingsExists("../Custom")) << "names cannot leave the config folder";
  }
  {
    CoreHarness h(dir.path);
    EXPECT_STREQ(h.core->GetSettings()->GetSettingsString(KX_OPT_SERVER_IP)->data, "10.0.0.1");
  }
  // Any Version file content other than what the core writes counts as a version change at the
  // next start.
  WriteBytes(dir.path + "/mervane/config/Version", {0, 1, '0'});
  CoreHarness h(dir.path);  // sets its own user name again after loading
  CKxCoreSettings* s = h.core->GetSettings();
  // After a version change, the server falls back to the loopback address, while the counters and
  // SavePassword below keep their stored values.
  EXPECT_STREQ(s->GetSettingsString(KX_OPT_SERVER_IP)->data, "127.0.0.1") << "version change drops the server";
  EXPECT_EQ(s->GetSettingsInt(KX_OPT_MESSAGE_ID), 1234) << "counters stay";
  EXPECT_EQ(s->GetSettingsBoolean(KX_OPT_SAVE_PASSWORD), 0) << "SavePassword stays";
}

// A FIFO or a folder where a store file should be is refused at once: opening a FIFO to read would
// wait for a writer for ever. A file over the limit is refused whole.
TEST(PellicoPlatform, ReadTakesOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  pellico::KxPlatform on([](const char*) {}, true);
  const std::string fifo = dir.path + "/fifo", folder = dir.path + "/folder", big = dir.path + "/big",
                    small = dir.path + "/small";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  WriteBytes(big, Bytes(100, 'x'));
  WriteBytes(small, {1, 2, 3});
  // out starts non-empty, so the checks below can show that a refused read leaves it empty.
  Bytes out{9};
  EXPECT_FALSE(on.ReadFile(fifo, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(on.ReadFile(folder, out));
  // A 100-byte file against a limit of 99 is refused whole, not returned cut to 99 bytes.
  EXPECT_FALSE(on.ReadFile(big, out, 99));
  ASSERT_TRUE(on.ReadFile(small, out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// A file exists for the library when it opens for reading: one that is there but cannot be read does not,
// nor a FIFO, which is refused without waiting for a writer.
TEST(PellicoPlatform, ExistsMeansARegularFileThatOpensForReading) {
  TempDir dir;
  pellico::KxPlatform on([](const char*) {}, true);
  const std::string readable = dir.path + "/readable", closed = dir.path + "/closed", fifo = dir.path + "/fifo";
  // The folder must be traversable by the other user, or every row would fail at the folder rather
  // than at the file.
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  WriteBytes(readable, {1});
  WriteBytes(closed, {1});
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  // Mode 0 leaves the file present but unreadable to anyone except root.
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  fs::create_directory(dir.path + "/folder");
  // Root reads any file: the checks run as another user.
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(seteuid(65534), 0);
  const struct {
    std::string path;
    bool exists;
  } rows[] = {{readable, true}, {closed, false}, {fifo, false}, {dir.path + "/folder", false}, {dir.path + "/none", false}};
  // Results are collected first and compared only after the effective user is back to 0.
  std::vector<bool> got;
  for (const auto& r : rows) got.push_back(on.Exists(r.path));
  if (root) ASSERT_EQ(seteuid(0), 0);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].exists) << rows[i].path;
}

TEST(PellicoPlatform, FilesOffTouchesNothing) {
  TempDir dir;
  std::string cwd = fs::current_path();
  // The false argument turns files off, and the logger drops every line.
  pellico::KxPlatform off([](const char*) {}, false);
  std::string f = dir.path + "/x";
  Bytes out;
  struct Row {
    const char* op;
    bool result;
    bool expected;
  } rows[] = {
      {"write pretends", off.WriteFile(f, {1, 2}), true},
      {"append pretends", off.AppendFile(f, reinterpret_cast<const uint8_t*>("a"), 1), true},
      {"read fails", off.ReadFile(f, out), false},
      {"exists is false", off.Exists(f), false},
      {"move pretends", off.Move(f, f + "y"), true},
      {"remove pretends", off.Remove(f) == 0, true},
  };
  for (auto& r : rows) EXPECT_EQ(r.result, r.expected) << r.op;
  off.MakeDirectory(dir.path + "/a/b");
  EXPECT_FALSE(fs::exists(dir.path + "/a"));
  EXPECT_FALSE(fs::exists(f));

  {
    // The core is built with a zero flag here, the files-off setting the message below refers to.
    CMervane ctx;
    testsupport::KeepStdoutForTheReport();
    CKxCore core(&ctx, static_cast<unsigned char>(0));
    ctx.m_core = &core;
    EXPECT_EQ(core.PlayMessage(1), KX_UNKNOWN_ENTRY) << "no clip can be opened with files off";
  }

  pellico::KxPlatform on([](const char*) {}, true);
  on.MakeDirectory(dir.path + "/d/e");
  WriteBytes(dir.path + "/d/e/1", {1});
  WriteBytes(dir.path + "/d/e/2", {2});
  // Emptying removes the two files but keeps the folder itself, which is why is_empty is checked
  // on that same path.
  on.EmptyDirectory(dir.path + "/d/e");
  EXPECT_TRUE(fs::is_empty(dir.path + "/d/e"));
  EXPECT_EQ(fs::current_path().string(), cwd) << "emptying a folder never changes the working directory";
}

TEST(PellicoPlatform, RewritesLeaveNoTemporaryFilesAndKeepPasswordsPrivate) {
  TempDir dir;
  // What killed rewrites left: this library's old temporary name, and the shared one.
  const std::string config = dir.path + "/mervane/config";
  fs::create_directories(config);
  // Both leftover forms are planted before the start, so removing them is the start's job, not the
  // rewrites'.
  WriteBytes(config + "/ServerIp.tmp", {9});
  WriteBytes(config + "/.ServerIp.tmp-a1b2c3", {9});
  CoreHarness h(dir.path);
  CKxCoreSettings* s = h.core->GetSettings();
  s->SetSettingsString_Free(KX_OPT_SERVER_IP, CKxCore::Utf8Create("10.0.0.9"));
  // SavePassword is turned on first, so the password that follows is written to disk.
  s->SetSettingsBoolean(KX_OPT_SAVE_PASSWORD, 1);
  s->SetSettingsString_Free(KX_OPT_PASSWORD, CKxCore::Utf8Create("secret"));
  for (const auto& e : fs::directory_iterator(config))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  const auto perms = [&](const char* name) { return fs::status(config + "/" + name).permissions(); };
  // Both the password and the ordinary setting must end up readable and writable by the owner
  // only.
  EXPECT_EQ(perms("Password"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms("ServerIp"), fs::perms::owner_read | fs::perms::owner_write) << "other settings are the user's too";
}

// The counters are rewritten with every message: what a kill left of their rewrites goes at the next start,
// while a rewrite another writer still holds stays.
TEST(PellicoPlatform, TheCountersTemporaryFilesAKillLeftGoAtTheNextStart) {
  TempDir dir;
  const std::string config = dir.path + "/mervane/config";
  fs::create_directories(config);
  // This lists the names holding ".tmp" in the config folder, so the expectations can name exactly
  // which ones remain.
  auto temps = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(config))
      if (e.path().filename().string().find(".tmp") != std::string::npos) found.push_back(e.path().filename().string());
    return found;
  };
  for (const char* name : {".MessageId.tmp-k1ll3d", ".ThreadCounter.tmp-a1b2c3", ".Version.tmp-Zz9999"})
    WriteBytes(config + "/" + name, {1, 2});
  // A separate open file description holds an exclusive flock, standing in for a writer that is
  // still alive. The start must leave this file alone.
  const int live = open((config + "/.MessageId.tmp-live00").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  {
    CoreHarness h(dir.path);
    // Of the four planted temporaries, only the locked one survives the start.
    EXPECT_EQ(temps(), std::vector<std::string>{".MessageId.tmp-live00"});
    // The counters' own rewrites leave nothing behind.
    h.SignInOnline(77, 100);
    h.Push(SB(101, 77, 11).u16(1).str16("7_1").u32(1002).str16("Bob").u8(0).str16("s").str16("hi").time7().u8(0).u8(0).b);
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
  }
  // After a message went through and the core closed, the counters' rewrites have added no
  // temporary of their own.
  EXPECT_EQ(temps(), std::vector<std::string>{".MessageId.tmp-live00"});
  // Closing the descriptor releases the lock, so the next start removes the file.
  close(live);
  CoreHarness again(dir.path);
  EXPECT_TRUE(temps().empty()) << "its writer has gone: the file goes too";
}

// The counters' file is written at the end of a tick, but a read by name in the tick (a host asking from
// its notice of the new message) already sees the number the message took.
TEST(PellicoSettings, ACounterReadByNameInTheTickSeesTheNumberTaken) {
  // From inside each message notification, which runs during the tick and before the counters file
  // is written, this notifier records the counter read both by name and by id.
  struct Reading : Recorder {
    CKxCore* core = nullptr;
    std::vector<int> byName, byId;
    void MessageUpdateNotify(Message_t* m, unsigned char isNew) override {
      Recorder::MessageUpdateNotify(m, isNew);
      byName.push_back(core->GetSettings()->GetSettingsInt("MessageId"));
      byId.push_back(core->GetSettings()->GetSettingsInt(KX_OPT_MESSAGE_ID));
    }
  };
  TempDir dir;
  CoreHarness h(dir.path);
  Reading reading;
  reading.core = h.core;
  h.core->SetNotifier(&reading);
  h.SignInOnline(77, 100);
  h.Push(SB(101, 77, 11).u16(1).str16("7_1").u32(1002).str16("Bob").u8(0).str16("s").str16("hi").time7().u8(0).u8(0).b);
  h.Tick();
  ASSERT_FALSE(reading.byName.empty());
  // Equal lists show that a read by name sees the number already held in memory, not the older
  // value on disk.
  EXPECT_EQ(reading.byName, reading.byId);
  EXPECT_EQ(h.core->GetSettings()->GetSettingsInt("MessageId"), h.core->GetSettings()->GetSettingsInt(KX_OPT_MESSAGE_ID));
  // reading is declared after h and is destroyed first, so the core is pointed back at h.rec and
  // never keeps the dead notifier.
  h.core->SetNotifier(&h.rec);
}

// The socket tells a datagram longer than the buffer by its whole length, so that it is not taken as whole.
TEST(PellicoPlatform, ReceiveGivesTheWholeLengthOfACutDatagram) {
  pellico::UdpSocket sock([](const std::string&) {});
  ASSERT_TRUE(sock.Open());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a free port. getsockname then reads the chosen port
  // back into a for the sends.
  ASSERT_EQ(bind(sock.Descriptor(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t alen = sizeof a;
  ASSERT_EQ(getsockname(sock.Descriptor(), reinterpret_cast<sockaddr*>(&a), &alen), 0);
  int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  // 2000 bytes is longer than the 1500-byte buffer, 1500 fits exactly, and 100 is short. Each read
  // must return the datagram's full length, so 2000 shows the datagram was cut.
  for (size_t len : {2000u, 1500u, 100u}) {
    SCOPED_TRACE(len);
    Bytes d(len, 0x5A);
    ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(len));
    pollfd p{sock.Descriptor(), POLLIN, 0};
    // This waits up to 10 s for the datagram to arrive, so the read never runs before it is there.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t buf[1500];
    uint32_t from = 0;
    uint16_t port = 0;
    EXPECT_EQ(sock.RecvFrom(buf, sizeof buf, &from, &port), int(len));
    // The sender's address comes back in host byte order.
    EXPECT_EQ(from, 0x7F000001u);
  }
  uint8_t buf[1500];
  uint32_t from = 0;
  uint16_t port = 0;
  // No fourth datagram exists: the rest of the cut one is discarded, and an empty read returns
  // -EAGAIN instead of blocking.
  EXPECT_EQ(sock.RecvFrom(buf, sizeof buf, &from, &port), -EAGAIN) << "the cut one's rest is not read as another";
  close(peer);
}

TEST(PellicoPlatform, TextConversionLimitsAndDestination) {
  Utf8_t in{};
  std::string big(8095, 'a');
  in.len = static_cast<uint16_t>(big.size());
  in.data = big.data();
  WStr_t* w = pellico::KxPlatform::Utf8ToWStr(&in);
  // 8095 units plus a terminator, at 2 bytes each, gives a len of 2 * 8096 = 16192.
  EXPECT_EQ(w->len, 2 * 8096);
  CKxCore::WStrFree(w);
  big.push_back('a');
  in.len = static_cast<uint16_t>(big.size());
  in.data = big.data();
  w = pellico::KxPlatform::Utf8ToWStr(&in);
  // One unit more, 8096, gives a record of len 0 rather than a cut one.
  EXPECT_EQ(w->len, 0) << "more than 8095 units gives an empty record";
  CKxCore::WStrFree(w);

  pellico::KxPlatform p([](const char*) {}, false);
  // With files off, the socket can still be opened and used.
  p.OpenSocket();
  p.SetDestination("no-such-host.invalid", 9999);
  const uint8_t ping[1] = {0};
  EXPECT_LT(p.Send(ping, sizeof ping), 0) << "with no address found nothing goes to this machine's port";
  p.SetDestination("127.0.0.1", 9999);
  EXPECT_EQ(p.DestAddr(), 0x7F000001u);
  // A failed lookup and port 0 each leave the earlier destination as it was.
  p.SetDestination("no-such-host.invalid", 0);
  EXPECT_EQ(p.DestAddr(), 0x7F000001u) << "a failed lookup keeps the old address";
  EXPECT_EQ(p.DestPort(), 9999) << "port 0 keeps the old port";

  pellico::Rand15 r;
  r.Seed(1);
  EXPECT_EQ(r.Next(), 41);
  EXPECT_EQ(r.Next(), 18467);
  // Every value stays at or below 32767, the largest 15-bit value.
  for (int i = 0; i < 1000; ++i) EXPECT_LE(r.Next(), 32767);
}

// Any form of a dotted address is used as it is, with no name lookup and its lines.
TEST(PellicoPlatform, DottedAddressesInAnyFormAreNotLookedUp) {
  std::vector<std::string> lines;
  pellico::KxPlatform p([&lines](const char* l) { lines.emplace_back(l); }, false);
  const struct {
    const char* host;
    uint32_t addr;
  } rows[] = {{"127.0.0.1", 0x7F000001u}, {"10.1", 0x0A000001u}, {"127.1", 0x7F000001u}, {"192.168.257", 0xC0A80101u},
              {"0x7f.0.0.2", 0x7F000002u}, {"0177.0.0.3", 0x7F000003u}, {"2130706436", 0x7F000004u}};
  for (const auto& r : rows) {
    lines.clear();
    p.SetDestination("127.0.0.9", 9999);
    p.SetDestination(r.host, 9999);
    EXPECT_EQ(p.DestAddr(), r.addr) << r.host;
    EXPECT_TRUE(lines.empty()) << r.host << ": " << (lines.empty() ? "" : lines.front());
  }
}

TEST(PellicoInterface, RecordHelpers) {
  // An empty string gives no record at all, not an empty one.
  EXPECT_EQ(CKxCore::Utf8Create(""), nullptr);
  Utf8_t* ab = CKxCore::Utf8Create("ab");
  WStr_t* w = CKxCore::NewWStrFromUtf8(ab);
  // "ab" gives 2 characters plus the terminator, at 2 bytes each: 6.
  EXPECT_EQ(w->len, 6) << "the terminator counts";
  Utf8_t* back = CKxCore::NewUtf8FromWStr(w);
  EXPECT_STREQ(back->data, "ab");
  Utf8_t empty{};
  // A zeroed record, with len 0 and no data, still gives a record, of len 0.
  WStr_t* e = CKxCore::NewWStrFromUtf8(&empty);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->len, 0);
  CKxCore::WStrFree(e);
  CKxCore::Utf8Free(ab);
  CKxCore::Utf8Free(back);
  CKxCore::WStrFree(w);

  kx_recipient* list = nullptr;
  // Each recipient is put at the front, so the list reads 3, 3, 7. The result "3,7,0" holds each
  // id once, in ascending order, and fills the third of the three places with 0.
  for (int id : {7, 3, 3}) {
    kx_recipient* r = CKxCore::RecipientNewM();
    r->id = id;
    r->next = list;
    list = r;
  }
  Utf8_t* ids = CKxCore::CreateRecipientIdM(list, 3);
  EXPECT_STREQ(ids->data, "3,7,0");
  CKxCore::Utf8Free(ids);
  CKxCore::RecipientsFree(list);

  struct Row {
    const char* url;
    const char* name;
  } rows[] = {{"[a b.png] http://h/servlet/mailbox?item=5", "a b.png"},
              {"http://h/servlet/mailbox?item=77", "77"},
              {"http://h/files/pic.jpg", "pic.jpg"},
              {"nothing", nullptr}};
  for (auto& r : rows) {
    kx_attachment* a = CKxCore::AttachmentURLNewM(CKxCore::Utf8Create(r.url), nullptr, nullptr);
    if (r.name) {
      ASSERT_TRUE(a->fileName) << r.url;
      EXPECT_STREQ(a->fileName->data, r.name);
    } else {
      EXPECT_EQ(a->fileName, nullptr);
    }
    // The copy and the original are freed separately, so the copy must own its own strings.
    kx_attachment* copy = CKxCore::AttachmentCopyM(a);
    CKxCore::AttachmentFree(a);
    CKxCore::AttachmentFree(copy);
  }

  TempDir dir;
  CoreHarness h(dir.path);
  Message_t* m = CKxCore::MessageNewM();
  // SendMessage takes the message over even when it fails, so m is not freed here.
  EXPECT_EQ(h.core->SendMessage(m, 0), KX_NO_SESSION) << "taken over and freed without a session";
  Recorder other;
  h.core->SetNotifier(&other);
  h.core->SetNotifier(&h.rec);  // host notifiers are never deleted by the core
  EXPECT_STREQ(h.core->GetCoreVersion(), "1.0.15");
  EXPECT_EQ(h.core->StopAudio(), KX_NOT_RECORDING);
  EXPECT_EQ(h.core->DeleteMessage(12345), KX_UNKNOWN_ENTRY);
}

TEST(PellicoInterface, LogFileIsRotatedAbove49999Bytes) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::string log = dir.path + "/mervane/mervane.log";
  // The log is planted at 50000 bytes, one more than 49999, so the next line rotates it first.
  WriteBytes(log, Bytes(50000, 'x'));
  h.ctx.Printf("%s", "next line");
  // The old log moves whole to mervane2.log, and the line starts a fresh file.
  EXPECT_EQ(fs::file_size(dir.path + "/mervane/mervane2.log"), 50000u);
  std::string fresh(reinterpret_cast<const char*>(ReadBytes(log).data()), ReadBytes(log).size());
  EXPECT_NE(fresh.find("next line\r\n"), std::string::npos);
  // The fresh file holds only the time stamp and the one line.
  EXPECT_LT(fresh.size(), 100u);
  std::string huge(20000, 'y');
  h.ctx.Printf("%s", huge.c_str());  // cut to the line buffer, never overrun
}

// The transfer workers log on their own threads while the tick logs on the host's: lines written across
// many rotations from two threads come out whole, and the file is never written after it was closed.
TEST(PellicoInterface, TwoThreadsLogAcrossRotationsWithWholeLines) {
  TempDir dir;
  CoreHarness h(dir.path);
  const std::string log = dir.path + "/mervane/mervane.log";
  const std::string old = dir.path + "/mervane/mervane2.log";
  const std::string pad(90, 'p');
  // Each thread writes 4000 lines of 15 + 7 + 90 = 112 characters, plus CRLF, so 114 bytes each.
  auto writer = [&](char who) {
    for (int i = 0; i < 4000; ++i) h.ctx.Printf("%c%05d %s", who, i, pad.c_str());
  };
  std::thread worker(writer, 'W');
  writer('T');
  worker.join();
  for (const std::string& path : {log, old}) {
    Bytes b = ReadBytes(path);
    std::string text(b.begin(), b.end());
    ASSERT_FALSE(text.empty()) << path;
    // A file may pass 50000 by at most one line (114 bytes, within the 120 allowed) before it is
    // rotated.
    EXPECT_LE(text.size(), 50000u + 120u) << path << ": rotated late";
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << path << ": a cut line at " << pos;
      std::string line = text.substr(pos, end - pos);
      // "MM/DD hh:mm:ss " then who, five digits, a blank and the padding.
      ASSERT_EQ(line.size(), 15u + 7u + pad.size()) << path << ": " << line;
      // Position 15 holds the writer's letter. A mixed or cut line would show a different
      // character there or fail the length check above.
      EXPECT_TRUE(line[15] == 'W' || line[15] == 'T') << line;
      EXPECT_EQ(line.substr(22), pad) << line;
      pos = end + 2;
      ++lines;
    }
    if (path == old) {
      // About 50000 / 114 ≈ 438 lines fill one rotated file, so more than 400 shows the file is a
      // full one.
      EXPECT_GT(lines, 400u) << "a whole file's worth of lines";
    }
  }
}
