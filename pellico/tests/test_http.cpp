// Attachments over HTTP against the loopback attachment server: download, upload, and the failure cases.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fakes.h"
#include "pellico/transfer.h"
#include "servers.h"

using namespace pt;
namespace fs = std::filesystem;

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Adds a received message carrying a URL attachment and returns it.
Message_t* Received(CoreHarness& h, const std::string& url) {
  h.Push(SB(h.nextServerSeq++, h.session, 11).u16(1).str16("t").u32(1002).str16("Bob").u8(0).str16("").str16("pic").time7()
             .u8(0).u8(1).u8(0).str8("image/png").str16(url).b);
  h.Tick();
  return h.core->GetMessageListCount() ? [&] {
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(h.core->GetMessageListCount() - 1, &m);
    return m;
  }() : nullptr;
}

bool Wait(CoreHarness& h, const std::function<bool()>& done, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    h.Tick();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct PellicoHttpServer : ::testing::Test {
  TempDir serverDir, dir;
  ServerProcess server{"tools/attachserver/attachserver.py", {"--dir", serverDir.path}};
  std::unique_ptr<CoreHarness> h;
  void SetUp() override {
    ASSERT_GT(server.Port(), 0);
    h = std::make_unique<CoreHarness>(dir.path);
    h->core->GetSettings()->SetSettingsInt(KX_OPT_PICTURE_PORT, server.Port());
    h->SignInOnline(77, 100);
  }
  std::string Download() const { return dir.path + "/mervane/download"; }
};
}  // namespace

TEST(PellicoHttp, UrlPartsAndSafeNames) {
  pellico::DownloadTarget t;
  ASSERT_TRUE(pellico::ParseDownloadUrl("[a b.png] http://pics.example:8080/servlet/mailbox?item=42", 8080, &t));
  EXPECT_EQ(t.host, "pics.example");
  EXPECT_EQ(t.object, "/servlet/mailbox?item=42");
  EXPECT_EQ(t.item, "42");
  EXPECT_EQ(t.displayName, "a b.png");
  for (const char* bad : {"../x", "a/b", "a\\b", "/etc/passwd", "..\\..\\x"}) EXPECT_FALSE(pellico::SafeItemName(bad)) << bad;
  // Names that stay in the folder are the item's as it stands (".." and "" name no file there and fail to be written).
  for (const char* good : {"u17", "a..b", "x\ny", "c:boot", "..", ""}) EXPECT_TRUE(pellico::SafeItemName(good)) << good;
  EXPECT_EQ(pellico::UploadPartHead("/home/x.d/a.png"),
            "----olden-boundary-\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"file.png\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n");
  EXPECT_NE(pellico::UploadPartHead("/tmp/noext").find("filename=\"file.jpg\""), std::string::npos);
  EXPECT_EQ(pellico::UploadPartHead("/tmp/a.\"x\r\n").find('\n', 60), pellico::UploadPartHead("/tmp/a.\"x\r\n").find("\r\nContent-Type") + 1)
      << "quotes and line breaks never reach the part head";
  EXPECT_EQ(pellico::UploadResponsePrefix("C:\\pics\\a.png"), "[a.png] ");
}

TEST(PellicoHttp, DownloadUrlsGoOnlyToThePictureServer) {
  // Configured picture port 7777. Accepted URLs keep their host; the request always goes to that
  // host's port 7777 and to the mailbox servlet.
  struct Case {
    std::string url;
    const char* host;  // null: refused
  };
  const Case cases[] = {
      {"http://pics.example/servlet/mailbox?item=1", "pics.example"},
      {"http://10.1.2.3:7777/servlet/mailbox?item=1", "10.1.2.3"},
      {"[a.png] http://pics.example/servlet/mailbox?item=1", "pics.example"},
      {"http://" + std::string(47, 'h') + "/servlet/mailbox?item=1", "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
      {"http://" + std::string(48, 'h') + "/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:8080/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:80/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:77777/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:7777:80/servlet/mailbox?item=1", nullptr},
      {"http://pics.example:+7777/servlet/mailbox?item=1", nullptr},
      {"http://evil.example/x/servlet/mailbox?item=1", nullptr},
      {"http://evil.example/?/servlet/mailbox?item=1", nullptr},
      {"http://evil.example?/servlet/mailbox?item=1", nullptr},
      {"http://evil.example#/servlet/mailbox?item=1", nullptr},
      {"http://pics.example@evil.example/servlet/mailbox?item=1", nullptr},
      {"http://user:7777@evil.example/servlet/mailbox?item=1", nullptr},
      {"http://evil.example\\/servlet/mailbox?item=1", nullptr},
      {"http://pics example/servlet/mailbox?item=1", nullptr},
      {"http:///servlet/mailbox?item=1", nullptr},
      {"http://:7777/servlet/mailbox?item=1", nullptr},
      {"http://h/other?item=1", nullptr},
      {"ftp://h/servlet/mailbox?item=1", nullptr},
      {"/servlet/mailbox?item=1 http://h", nullptr},
  };
  for (const Case& c : cases) {
    pellico::DownloadTarget t;
    const bool ok = pellico::ParseDownloadUrl(c.url, 7777, &t);
    EXPECT_EQ(ok, c.host != nullptr) << c.url;
    if (!ok || !c.host) continue;
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.object, "/servlet/mailbox?item=1") << c.url;
  }
}

TEST_F(PellicoHttpServer, DownloadWritesTheFileAndMarksTheMessage) {
  Message_t* m = Received(*h, "[pic.png] http://127.0.0.1/servlet/mailbox?item=sample");
  ASSERT_TRUE(m);
  uint32_t id = m->entryId;
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 1; }));
  EXPECT_EQ(h->rec.downloadOk, 1);
  m = h->engine->FindMessage(id);
  EXPECT_EQ(m->state, KX_MSG_DOWNLOADED);
  EXPECT_EQ(m->attachment->kind, KX_ATTACH_DOWNLOADED);
  EXPECT_EQ(std::string(m->attachment->url->data), Download() + "/sample");
  EXPECT_STREQ(m->attachment->fileName->data, "pic.png");
  std::string got = Slurp(Download() + "/sample");
  ASSERT_EQ(got.size(), 3000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(uint8_t(got[i]), i % 251) << i;
  ASSERT_FALSE(h->rec.percents.empty());
  EXPECT_EQ(h->rec.percents.back(), 100);
  for (int p : h->rec.percents) EXPECT_EQ(p % 5, 0);
  std::string req = Slurp(serverDir.path + "/last_request.txt");
  EXPECT_NE(req.find("GET /servlet/mailbox?item=sample HTTP/1.1"), std::string::npos);
  EXPECT_NE(req.find("User-Agent: mervane"), std::string::npos);
  EXPECT_NE(req.find("Referer: 127.0.0.1"), std::string::npos);
}

TEST_F(PellicoHttpServer, FailedDownloadsWriteNothing) {
  const char* urls[] = {
      "http://127.0.0.1/servlet/mailbox?item=missing",    // 404 with a body
      "http://127.0.0.1/servlet/mailbox?item=zerolen",    // nothing announced
      "http://127.0.0.1/servlet/mailbox?item=nolength",   // no length at all
      "http://127.0.0.1/servlet/mailbox?item=truncated",  // body shorter than announced
      "http://127.0.0.1/servlet/mailbox?item=huge",       // an absurd length is never allocated
      "http://127.0.0.1/servlet/mailbox?item=offsite",    // redirected to a local file
      "http://127.0.0.1/servlet/mailbox?item=../escape",  // the name would leave the folder
      "http://127.0.0.1/servlet/mailbox?item=..",         // the folder's parent is no file
      "http://127.0.0.1/servlet/mailbox?item=",           // nor is the folder itself
      "http://127.0.0.1/other?item=x",                    // not a mailbox URL
      "http://127.0.0.1:1/servlet/mailbox?item=sample",   // another port than the picture port
      "http://x@127.0.0.1/servlet/mailbox?item=sample",   // a user part
  };
  int n = 0;
  for (const char* url : urls) {
    Message_t* m = Received(*h, url);
    ASSERT_TRUE(m);
    ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
    ++n;
    ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == n; })) << url;
    EXPECT_EQ(h->rec.downloadOk, 0) << url;
    m = h->core->GetMessageListCount() ? h->engine->MessageAt(h->core->GetMessageListCount() - 1) : nullptr;
    EXPECT_EQ(m->state, KX_MSG_URL) << url;
  }
  EXPECT_TRUE(fs::is_empty(Download()));
  EXPECT_FALSE(fs::exists(dir.path + "/mervane/escape"));
}

// The download reads 1024 bytes at a time, so a file of 20 reads reports every 5 %; a redirect is followed.
TEST_F(PellicoHttpServer, DownloadReportsEachFivePercentAndFollowsARedirect) {
  fs::create_directories(serverDir.path + "/items");
  std::ofstream(serverDir.path + "/items/twenty", std::ios::binary) << std::string(20 * 1024, 'k');
  Message_t* m = Received(*h, "http://127.0.0.1/servlet/mailbox?item=twenty");
  ASSERT_TRUE(m);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 1; }));
  EXPECT_EQ(h->rec.downloadOk, 1);
  std::vector<int> every5;
  for (int p = 5; p <= 100; p += 5) every5.push_back(p);
  EXPECT_EQ(h->rec.percents, every5);
  {
    // The length is logged as soon as it is known, before the progress lines, which name the percentage.
    const std::string log = Slurp(dir.path + "/mervane/mervane.log");
    const size_t length = log.find("HttpDownload: contentLength: 20480 (twenty)");
    ASSERT_NE(length, std::string::npos);
    EXPECT_LT(length, log.find("HttpDownload BytesReceived: 5\r\n"));
    size_t at = length;
    for (int p : every5) {
      at = log.find("HttpDownload BytesReceived: " + std::to_string(p) + "\r\n", at);
      EXPECT_NE(at, std::string::npos) << p;
    }
    EXPECT_EQ(log.find("HttpDownload BytesReceived: 1024"), std::string::npos);
  }

  m = Received(*h, "http://127.0.0.1/servlet/mailbox?item=moved");
  ASSERT_TRUE(m);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 2; }));
  EXPECT_EQ(h->rec.downloadOk, 2);
  EXPECT_EQ(Slurp(Download() + "/moved").size(), 3000u) << "the redirected item is saved under its own name";
}

// A download stopped on its way (cancelled, replaced by the next one, or the core ending) is reported failed, with
// no error line and no file left.
TEST_F(PellicoHttpServer, AStoppedDownloadIsReportedFailedWithoutAnErrorLine) {
  const std::string slow = "http://127.0.0.1/servlet/mailbox?item=slow";
  const std::string started = "HttpDownload: contentLength: 100000 (slow)\n";
  Message_t* m = Received(*h, slow);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->ctx.Count(started) == 1; }));
  ASSERT_EQ(h->core->CancelDownload(), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 1; })) << "cancelled";
  EXPECT_EQ(h->rec.downloadOk, 0);

  m = Received(*h, slow);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->ctx.Count(started) == 2; }));
  m = Received(*h, "http://127.0.0.1/servlet/mailbox?item=sample");
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 3; })) << "replaced";
  EXPECT_EQ(h->rec.downloadOk, 1) << "only the one that replaced it";

  m = Received(*h, slow);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->ctx.Count(started) == 3; }));
  delete h->core;
  h->core = nullptr;
  EXPECT_EQ(h->rec.downloads, 4) << "the core's end";
  EXPECT_EQ(h->rec.downloadOk, 1);

  std::lock_guard<std::mutex> lock(h->ctx.mutex);
  for (const std::string& line : h->ctx.lines) {
    EXPECT_EQ(line.find("HttpDownload Error"), std::string::npos) << line;
    EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Download())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"sample"});
}

// The request goes out before the file is made: with no folder to write in, the body still comes, its length and
// progress are logged, and only then does the file fail, with nothing left behind.
TEST_F(PellicoHttpServer, TheFileIsMadeOnlyOnceTheBodyHasCome) {
  fs::remove_all(Download());
  std::ofstream(Download()) << "a file where the folder was";
  Message_t* m = Received(*h, "http://127.0.0.1/servlet/mailbox?item=sample");
  ASSERT_TRUE(m);
  ASSERT_EQ(h->core->DownloadAttachment(m), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 1; }));
  EXPECT_EQ(h->rec.downloadOk, 0);
  EXPECT_EQ(h->engine->MessageAt(h->core->GetMessageListCount() - 1)->state, KX_MSG_URL);
  EXPECT_NE(Slurp(serverDir.path + "/last_request.txt").find("GET /servlet/mailbox?item=sample"), std::string::npos);
  EXPECT_EQ(h->ctx.Count("HttpDownload: contentLength: 3000 (sample)\n"), 1u);
  EXPECT_EQ(h->ctx.Count("HttpDownload BytesReceived: 100"), 1u);
  EXPECT_EQ(h->ctx.Count("HttpDownload: Unable to open file: " + Download() + "/sample\r\n"), 1u);
  EXPECT_EQ(h->rec.percents, std::vector<int>{100});
  EXPECT_EQ(Slurp(Download()), "a file where the folder was");
}

// A file that cannot be read on its way out fails the upload with the read error's line alone: libcurl's abort that
// follows it is no second error.
TEST_F(PellicoHttpServer, AnUploadReadErrorIsLoggedOnce) {
  const std::string file = dir.path + "/c.jpg";
  std::ofstream(file) << std::string(5000, 'j');
  struct CutsTheFile : Recorder {
    std::string path;
    void OnPercentDone(int p, unsigned char download) override {
      Recorder::OnPercentDone(p, download);
      if (p == 0 && !download) fs::resize_file(path, 0);  // the head has gone, the file's bytes are next
    }
  } rec;
  rec.path = file;
  h->core->SetNotifier(&rec);
  Message_t* m = CKxCore::MessageNewM();
  Utf8_t* path = CKxCore::Utf8Create(file.c_str());
  ASSERT_EQ(h->core->SendMessage(m, 0, path), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return rec.uploads == 1; }));
  EXPECT_EQ(rec.uploadOk, 0);
  EXPECT_TRUE(h->SentOfType(49).empty());
  int readErrors = 0, endErrors = 0;
  {
    std::lock_guard<std::mutex> lock(h->ctx.mutex);
    for (const std::string& line : h->ctx.lines) {
      readErrors += line.rfind("HttpUpload: Error ReadFile; err=", 0) == 0;
      endErrors += line.find("Error HttpEndRequest") != std::string::npos;
    }
  }
  EXPECT_EQ(readErrors, 1);
  EXPECT_EQ(endErrors, 0);
  h->core->SetNotifier(&h->rec);
}

TEST_F(PellicoHttpServer, UploadSendsTheMultipartBodyThenTheMessageWithItsUrl) {
  fs::create_directories(dir.path + "/my.pics");
  std::string file = dir.path + "/my.pics/a.png";
  std::ofstream(file, std::ios::binary) << std::string("PNG\0DATA", 8);
  Message_t* m = CKxCore::MessageNewM();
  kx_recipient* r = CKxCore::RecipientNewM();
  r->id = 1002;
  CKxCore::MessageAddRecipient(m, r);
  Utf8_t* path = CKxCore::Utf8Create(file.c_str());
  ASSERT_EQ(h->core->SendMessage(m, 0, path), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.uploads == 1; }));
  EXPECT_EQ(h->rec.uploadOk, 1);
  EXPECT_EQ(h->rec.uploadText, "[a.png] http://127.0.0.1/servlet/mailbox?item=u1");
  EXPECT_EQ(Slurp(serverDir.path + "/last_upload.bin"),
            "----olden-boundary-\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"file.png\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n" + std::string("PNG\0DATA", 8) + "\r\n----olden-boundary-\r\n");
  std::string req = Slurp(serverDir.path + "/last_request.txt");
  EXPECT_NE(req.find("POST /servlet/postattachment?phone=alice HTTP/1.0"), std::string::npos);
  EXPECT_NE(req.find("Content-Type: multipart/form-data; boundary=--olden-boundary-"), std::string::npos);
  auto texts = h->SentOfType(49);
  ASSERT_EQ(texts.size(), 1u);
  std::string d(texts[0].begin(), texts[0].end());
  EXPECT_NE(d.find("[a.png] http://127.0.0.1/servlet/mailbox?item=u1"), std::string::npos)
      << "the message carries the uploaded URL";

  // The uploaded item downloads back byte for byte.
  Message_t* back = Received(*h, "[a.png] http://127.0.0.1/servlet/mailbox?item=u1");
  ASSERT_EQ(h->core->DownloadAttachment(back), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.downloads == 1; }));
  EXPECT_EQ(Slurp(Download() + "/u1"), std::string("PNG\0DATA", 8));
}

TEST_F(PellicoHttpServer, RefusedUploadFreesTheMessageAndSendsNothing) {
  Utf8_t* user = CKxCore::Utf8Create("fail");
  h->core->GetSettings()->SetSettingsString_Free(KX_OPT_USERNAME, user);
  std::string file = dir.path + "/b.jpg";
  std::ofstream(file) << "jpeg";
  Message_t* m = CKxCore::MessageNewM();
  Utf8_t* path = CKxCore::Utf8Create(file.c_str());
  ASSERT_EQ(h->core->SendMessage(m, 0, path), KX_OK);
  ASSERT_TRUE(Wait(*h, [&] { return h->rec.uploads == 1; }));
  EXPECT_EQ(h->rec.uploadOk, 0);
  EXPECT_TRUE(h->SentOfType(49).empty());
}

// Under AddressSanitizer the allocator is the sanitizer's and glibc's counts stay still; its leak check
// then tells a message left behind instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMappedBytesCount = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMappedBytesCount = false;
#else
constexpr bool kMappedBytesCount = true;
#endif
#else
constexpr bool kMappedBytesCount = true;
#endif

TEST_F(PellicoHttpServer, UploadCompletionStillQueuedAtShutdownFreesItsMessage) {
  // Recipient addresses of the largest size, each mapped on its own, make a message left behind
  // visible in the allocator's mapped bytes (1.5 MiB against some 130 KiB the run keeps anyway).
  mallopt(M_MMAP_THRESHOLD, 16 * 1024);
  std::string file = dir.path + "/c.jpg";
  std::ofstream(file) << "jpeg";
  {
    // One upload run through first, so that what the transfer keeps for good is already mapped.
    Utf8_t* path = CKxCore::Utf8Create(file.c_str());
    ASSERT_EQ(h->core->SendMessage(CKxCore::MessageNewM(), 0, path), KX_OK);
    ASSERT_TRUE(Wait(*h, [&] { return h->rec.uploads == 1; }));
  }
  const long long before = static_cast<long long>(mallinfo2().hblkhd);
  Message_t* m = CKxCore::MessageNewM();
  const std::string address = "eml:" + std::string(0xFFF0, 'a');
  for (int i = 0; i < 24; ++i) {
    kx_recipient* r = CKxCore::RecipientNewM();
    r->id = 1002 + i;
    r->address = CKxCore::Utf8Create(address.c_str());
    CKxCore::MessageAddRecipient(m, r);
  }
  if (kMappedBytesCount) ASSERT_GE(static_cast<long long>(mallinfo2().hblkhd) - before, 24 * 0xFFF0ll);
  Utf8_t* path = CKxCore::Utf8Create(file.c_str());
  ASSERT_EQ(h->core->SendMessage(m, 0, path), KX_OK);
  // The worker finishes; the completion waits for a tick that never comes.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (h->engine->PendingCompletions() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(h->engine->PendingCompletions(), 1u);
  h.reset();
  const long long left = static_cast<long long>(mallinfo2().hblkhd) - before;
  if (kMappedBytesCount)
    EXPECT_LT(left, 512 * 1024ll) << "the queued completion's message leaked (" << left << " bytes still mapped)";
}

// A send refused before any upload starts (no message, no session) frees the upload file name it was given, as it
// frees the message.
TEST_F(PellicoHttpServer, ASendRefusedBeforeItsUploadFreesTheFileName) {
  if (!kMappedBytesCount) GTEST_SKIP() << "the sanitizer's leak check tells a name left behind";
  mallopt(M_MMAP_THRESHOLD, 16 * 1024);
  // Names of the largest size, each mapped on its own, show in the allocator's mapped bytes until freed.
  auto bigName = [] {
    Utf8_t* s = CKxCore::Utf8NewM();
    s->len = 0xFFF0;
    CKxCore::Utf8AllocDataM(s);
    memset(s->data, 'n', s->len);
    return s;
  };
  CoreHarness offline(dir.path + "/offline");
  const struct Case {
    const char* what;
    CKxCore* core;
    bool message;
    EKxErrorCode_t result;
  } cases[] = {
      {"no message", h->core, false, KX_INVALID_FORMAT},
      {"no session", offline.core, true, KX_NO_SESSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long long before = static_cast<long long>(mallinfo2().hblkhd);
    for (int i = 0; i < 24; ++i)
      EXPECT_EQ(c.core->SendMessage(c.message ? CKxCore::MessageNewM() : nullptr, 0, bigName()), c.result);
    const long long left = static_cast<long long>(mallinfo2().hblkhd) - before;
    EXPECT_LT(left, 512 * 1024ll) << left << " bytes of file names still mapped";
  }
  EXPECT_EQ(h->rec.uploads, 0);
}
