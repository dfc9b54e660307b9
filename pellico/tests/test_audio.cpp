// Voice clip recorder and player: AMR-NB round trip, 200 ms packets, padding, the 90 s limit and cut clips.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "fakes.h"

using namespace pt;

namespace {
// Capture device fed from a byte vector the test owns, or, with endless set, producing silence
// forever; Open, Start and Stop always succeed.
struct FakeIn : pellico::KxWaveIn {
  std::vector<uint8_t>* supply;
  bool endless = false;
  bool toggle = false;
  explicit FakeIn(std::vector<uint8_t>* s) : supply(s) {}
  int Open() override { return 0; }
  int Start() override { return 0; }
  int Stop() override { return 0; }
  // In supply mode each call moves up to max bytes off the front of the vector, so reads walk the
  // supply once and then return 0. In endless mode reads alternate between 0 and a zero-filled
  // buffer of at most 3200 bytes (1600 samples at 8 kHz, 200 ms).
  size_t Read(uint8_t* buf, size_t max) override {
    if (endless) {
      if ((toggle = !toggle)) return 0;  // one 200 ms buffer per tick
      size_t n = std::min<size_t>(max, 3200);
      memset(buf, 0, n);
      return n;
    }
    size_t n = std::min(max, supply->size());
    memcpy(buf, supply->data(), n);
    supply->erase(supply->begin(), supply->begin() + static_cast<long>(n));
    return n;
  }
  void Close() override {}
};
// Playback device that appends every written PCM byte to a vector the test owns and reports
// nothing pending, so a test measures playback as played.size().
struct FakeOut : pellico::KxWaveOut {
  std::vector<uint8_t>* played;
  explicit FakeOut(std::vector<uint8_t>* p) : played(p) {}
  int Open() override { return 0; }
  int Write(const uint8_t* pcm, size_t n) override {
    played->insert(played->end(), pcm, pcm + n);
    return 0;
  }
  size_t Pending() override { return 0; }
  void Reset() override {}
  void Close() override {}
};
// Fills bytes/2 16-bit samples of a 440 Hz sine at amplitude 8000, sampled at 8 kHz: Tone(3200) is
// 1600 samples, 200 ms. An odd trailing byte stays zero.
std::vector<uint8_t> Tone(size_t bytes) {
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i < bytes / 2; ++i) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000.0));
    memcpy(&b[2 * i], &v, 2);
  }
  return b;
}
// Root mean square over bytes/2 16-bit samples, used to compare the loudness of input and decoded
// output rather than exact samples.
double Rms(const uint8_t* p, size_t bytes) {
  double sum = 0;
  for (size_t i = 0; i < bytes / 2; ++i) {
    int16_t v;
    memcpy(&v, p + 2 * i, 2);
    sum += double(v) * v;
  }
  return std::sqrt(sum / double(bytes / 2));
}
// A bare message with one recipient; passed to SendMessage with 1, it starts recording a clip for
// that recipient.
Message_t* VoiceTo(int id) {
  Message_t* m = CKxCore::MessageNewM();
  kx_recipient* r = CKxCore::RecipientNewM();
  r->id = id;
  CKxCore::MessageAddRecipient(m, r);
  return m;
}
}  // namespace

TEST(PellicoAudio, AmrRoundTripOf200ms) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::vector<uint8_t> supply, played;
  h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
  auto pcm = Tone(3200);
  auto frames = h.core->GetAudioManager()->Encode(pcm.data(), pcm.size());
  // 200 ms is ten 20 ms frames; 130 bytes means 13 bytes per frame, header included.
  ASSERT_EQ(frames.size(), 130u);
  EXPECT_EQ(pellico::AmrCountFrames(frames.data(), frames.size()), 10);
  EXPECT_EQ(h.core->GetAudioManager()->Encode(pcm.data(), 3000).size(), 0u) << "another length is refused";
  // Play the same tone twice so the decoder has settled in the second half.
  std::vector<uint8_t> twice = frames;
  auto more = h.core->GetAudioManager()->Encode(pcm.data(), pcm.size());
  twice.insert(twice.end(), more.begin(), more.end());
  h.core->GetAudioManager()->PlayBlock(twice.data(), twice.size());
  // Two blocks of ten frames, each frame decoding to 160 samples of 2 bytes: 20 × 320 = 6400.
  ASSERT_EQ(played.size(), 6400u);
  // Only the second 3200 bytes are measured; the output must stay between 0.3 and 2 times the
  // input's loudness, a loose band because the codec does not reproduce samples exactly.
  double in = Rms(pcm.data(), pcm.size()), out = Rms(played.data() + 3200, 3200);
  EXPECT_GT(out, in * 0.3);
  EXPECT_LT(out, in * 2.0);
}

TEST(PellicoAudio, StopAfter250msSendsTwoPacketsTheSecondPadded) {
  TempDir dir;
  CoreHarness h(dir.path);
  // 4000 bytes is 2000 samples, 250 ms: one full 200 ms packet and a 50 ms remainder.
  std::vector<uint8_t> supply = Tone(4000), played;
  h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
  h.SignInOnline();
  ASSERT_EQ(h.core->SendMessage(VoiceTo(1002), 1), KX_OK);
  EXPECT_TRUE(h.core->IsRecording());
  // A second start while a recording runs is refused.
  EXPECT_EQ(h.core->SendMessage(VoiceTo(1002), 1), KX_ALREADY_RECORDING);
  // One tick lets the recorder read a 200 ms buffer and send it as the first audio packet, type
  // 17.
  h.Tick(100);
  EXPECT_EQ(h.SentOfType(17).size(), 1u);
  // Stopping flushes the 50 ms remainder padded to a full 200 ms packet of ten 13-byte frames, so
  // the second packet is as large as the first.
  ASSERT_EQ(h.core->StopAudio(), KX_OK);
  auto audio = h.SentOfType(17);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(CoreHarness::Seq(audio[0]), 1u);
  EXPECT_EQ(CoreHarness::Seq(audio[1]), 2u);
  EXPECT_EQ(audio[1].size(), 18u + 130u);
  EXPECT_EQ((audio[1][15] << 8) | audio[1][16], 131) << "frame bytes + 1";
  auto end = h.SentOfType(16);
  ASSERT_EQ(end.size(), 1u);
  // The end packet, type 16, carries 2, the number of audio packets sent.
  EXPECT_EQ(end[0][16], 2);
}

TEST(PellicoAudio, RecordingStopsItselfAfter90Seconds) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::vector<uint8_t> supply, played;
  auto in = std::make_unique<FakeIn>(&supply);
  in->endless = true;
  h.core->GetAudioManager()->SetDevices(std::move(in), std::make_unique<FakeOut>(&played));
  h.SignInOnline();
  ASSERT_EQ(h.core->SendMessage(VoiceTo(1002), 1), KX_OK);
  // Each Tick(200) is one 200 ms step; 500 steps leaves room beyond the 450 needed.
  for (int i = 0; i < 500 && h.core->IsRecording(); ++i) h.Tick(200);
  EXPECT_FALSE(h.core->IsRecording());
  // 90 s at 200 ms per packet is 450 packets, after which the recorder stops itself and sends one
  // end packet.
  EXPECT_EQ(h.SentOfType(17).size(), 450u);
  EXPECT_EQ(h.SentOfType(16).size(), 1u);
}

TEST(PellicoAudio, ClipCutInsideAFramePlaysTheCompleteFrames) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::vector<uint8_t> supply, played;
  h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
  auto frames = h.core->GetAudioManager()->Encode(Tone(3200).data(), 3200);
  std::ofstream f(dir.path + "/mervane/audio/1f", std::ios::binary);
  // 13 × 3 + 6 = 45 bytes: three whole 13-byte frames and six bytes of a fourth. The file name is
  // the entry id 0x1f in hex.
  f.write(reinterpret_cast<const char*>(frames.data()), 13 * 3 + 6);
  f.close();
  // The length counts the cut frame (as the arriving clip stored and counted it); playing decodes the whole ones.
  EXPECT_FLOAT_EQ(h.core->GetAudioDuration(0x1f), 0.08f);
  EXPECT_EQ(h.core->PlayMessage(0x1f), KX_OK);
  // Only the three whole frames are decoded, 320 bytes each.
  EXPECT_EQ(played.size(), 3u * 320u);
  // No file exists for entry 0x20.
  EXPECT_EQ(h.core->PlayMessage(0x20), KX_UNKNOWN_ENTRY);
  EXPECT_EQ(pellico::AmrFrameSize(0x4C), 1u) << "types 9-15 are one byte";
  EXPECT_EQ(pellico::AmrFrameSize(0x3C), 32u);
  EXPECT_EQ(pellico::AmrFrameSize(0x44), 6u) << "comfort noise";
}

// A stored clip's length walks the file header by header, each frame skipped by its storage size, a cut-short
// last frame included.
TEST(PellicoAudio, StoredClipLengthWalksEveryFrameHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int frames;
  };
  std::vector<uint8_t> mr475(13, 0x55), cut(6, 0x55), sid(6, 0x55), mr122(32, 0x55);
  mr475[0] = cut[0] = 0x04;  // type 0, 13 bytes
  sid[0] = 0x44;             // type 8, 6 bytes
  mr122[0] = 0x3C;           // type 7, 32 bytes
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one whole frame", mr475, 1},
      {"whole frame and one cut to 6 bytes", cat({mr475, cut}), 2},
      {"mixed sizes", cat({mr122, sid, mr475, {0x7C}}), 4},
      {"header byte alone at the end", cat({mr122, mr475, {0x3C}}), 3},
  };
  TempDir dir;
  CoreHarness h(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // trunc rewrites the same file for each case, so one case's bytes never reach the next.
      std::ofstream f(dir.path + "/mervane/audio/2a", std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    }
    // Each frame counts 20 ms. "mixed sizes" is 32 + 6 + 13 + 1 bytes, four frames, 0.08 s; a
    // header byte with nothing after it still counts as a frame.
    EXPECT_FLOAT_EQ(h.core->GetAudioDuration(0x2a), 0.02f * static_cast<float>(c.frames));
    const std::string line = "MERVANE: GetAudioDuration: " + std::to_string(c.frames * 2) +
                             ", frames:" + std::to_string(c.frames) + ", " + dir.path + "/mervane/audio/2a";
    // Every case has a different frame count, so each expected log line is distinct and must
    // appear exactly once across the loop.
    EXPECT_EQ(h.ctx.Count(line), 1u) << line;
  }
}

// A clip comes from another user: one of 1-byte frames (320 bytes of sound each) plays no longer than the longest
// clip the recorder makes.
TEST(PellicoAudio, AClipPlaysAtMostTheLongestRecordableClip) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::vector<uint8_t> supply, played;
  h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
  // The log line expected below puts this bound at 5000 frames.
  const size_t bound = CAudioManager::kMaxPlayFrames;
  for (size_t frames : {bound, 4 * bound}) {
    SCOPED_TRACE(frames);
    played.clear();
    // Every 0x7C byte is a whole one-byte frame; the file is rewritten on each pass.
    std::ofstream(dir.path + "/mervane/audio/21", std::ios::binary) << std::string(frames, '\x7C');  // type 15
    EXPECT_EQ(h.core->PlayMessage(0x21), KX_OK);
    // Both the exact bound and four times it play bound frames of 320 bytes; only the 20000-frame
    // pass logs the cut.
    EXPECT_EQ(played.size(), bound * 320u);
  }
  EXPECT_EQ(h.ctx.Count("MERVANE: a block of 20000 frames is played to its first 5000"), 1u);
}

// An arriving clip is kept and played no longer than the longest clip the recorder makes (5000 frames): the
// frames beyond are dropped, cut at a frame's edge, with one log line. A clip of 1-byte frames would otherwise
// grow without end and show a length of days.
TEST(PellicoAudio, AnArrivingClipIsKeptAndPlayedToTheLongestRecordableClip) {
  const std::string ones(1000, '\x7C');  // 1-byte frames (type 15)
  std::string mr475;                     // 20 frames of 13 bytes
  // Each frame is a 0x04 header and 12 payload bytes.
  for (int f = 0; f < 20; ++f) mr475 += '\x04' + std::string(12, '\x11');
  struct Case {
    const char* what;
    std::vector<std::string> packets;
    std::vector<uint32_t> order;  // arrival order of the audio sequences (empty: in order)
    size_t storedBytes;
    bool cut;
  } cases[] = {
      {"at the bound", {ones, ones, ones, ones, ones}, {}, 5000, false},
      {"one frame over", {ones, ones, ones, ones, ones, "\x7C"}, {}, 5000, true},
      {"far over", {ones, ones, ones, ones, ones, ones, ones, ones}, {}, 5000, true},
      {"over in longer frames", {ones, ones, ones, ones, ones.substr(10), mr475}, {}, 4990 + 10 * 13, true},
      {"over out of order", {ones, ones, ones, ones, ones, ones, ones, ones}, {2, 3, 4, 5, 6, 7, 8, 1}, 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CoreHarness h(dir.path);
    std::vector<uint8_t> supply, played;
    h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
    h.SignInOnline(77, 100);
    // Announcement (type 15) of clip 9 by author 42, named Bob, with the text hello.
    h.Push(SB(101, 77, 15).u16(9).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
               .str16("hello").time7().u8(0).b);
    std::vector<uint32_t> order = c.order;
    // A case without an arrival order gets sequences 1, 2, … up to its packet count.
    for (uint32_t s = 1; order.size() < c.packets.size(); ++s) order.push_back(s);
    for (uint32_t s : order) {
      const std::string& f = c.packets[s - 1];
      // As in the recorder's packets, the length field is the frame bytes plus one, counting the
      // u8(0) before them.
      h.Push(SB(s, 77, 17).u16(9).u32(42).u16(uint32_t(f.size() + 1)).u8(0).raw(f).b);
    }
    // The end packet gives the number of audio packets sent.
    h.Push(SB(102, 77, 16).u16(9).u32(42).u16(uint32_t(c.packets.size())).b);
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    ASSERT_EQ(m->state, KX_MSG_VOICE_STORED);
    // 5000 frames at 20 ms is 100 s, shown in the text in every case.
    EXPECT_EQ(W(m), "))) hello [100.00 seconds]");
    std::ifstream clip(dir.path + "/mervane/audio/" + CKxEngine::Hex(m->entryId), std::ios::binary);
    // For "over in longer frames", 4 × 1000 + 990 one-byte frames leave room for 10 of the 20
    // 13-byte frames: 4990 + 130 bytes.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(clip)), {}).size(), c.storedBytes);
    EXPECT_EQ(played.size(), 5000u * 320u);
    // Only the cases that go past 5000 frames log the drop.
    EXPECT_EQ(h.ctx.Count("MERVANE: clip 9 of author 42 reached 5000 frames; the rest is dropped"), c.cut ? 1u : 0u);
  }
}

// A clip's announcement carries the message's attachment as a text's does.
TEST(PellicoAudio, AClipAnnouncementCarriesTheMessagesAttachment) {
  TempDir dir;
  CoreHarness h(dir.path);
  std::vector<uint8_t> supply = Tone(4000), played;
  h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
  h.SignInOnline();
  Message_t* m = VoiceTo(1002);
  m->attachment = CKxCore::AttachmentURLNewM(CKxCore::Utf8Create("http://example.org/clip-note"),
                                             CKxCore::Utf8Create("note"), CKxCore::Utf8Create("text/plain"));
  ASSERT_EQ(h.core->SendMessage(m, 1), KX_OK);
  // The clip's start packet, type 14, must carry the attachment's URL and MIME type.
  auto start = h.SentOfType(14);
  ASSERT_EQ(start.size(), 1u);
  const std::string bytes(start[0].begin(), start[0].end());
  EXPECT_NE(bytes.find("http://example.org/clip-note"), std::string::npos);
  EXPECT_NE(bytes.find("text/plain"), std::string::npos);
  // Ends the recording begun above.
  h.core->StopAudio();
}

// The echo of a recording's message comes while it is recorded; the clip is stored when the recording ends,
// and the store must then say so: read back after a restart, the message is a stored clip, not one in transit.
TEST(PellicoAudio, ASentClipStoredAfterItsEchoIsAStoredClipAfterARestart) {
  TempDir dir;
  uint32_t entry = 0;
  {
    CoreHarness h(dir.path);
    std::vector<uint8_t> supply = Tone(3200), played;
    h.core->GetAudioManager()->SetDevices(std::make_unique<FakeIn>(&supply), std::make_unique<FakeOut>(&played));
    h.SignInOnline(77, 100);
    ASSERT_EQ(h.core->SendMessage(VoiceTo(1002), 1), KX_OK);
    auto start = h.SentOfType(14);
    ASSERT_EQ(start.size(), 1u);
    // Bytes 9 and 10 of the start packet hold the message number, high byte first, which the echo
    // repeats.
    const uint16_t msg = uint16_t((start[0][9] << 8) | start[0][10]);
    // The server's echo (type 11) of the message being recorded.
    h.Push(SB(101, 77, 11).u16(msg).str16("77_1").u32(0).str16("alice").u8(0).str16("s").str16("").time7().u8(0).u8(0).b);
    h.Tick(100);
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    ASSERT_EQ(m->state, KX_MSG_VOICE) << "the echo of the clip being recorded";
    h.Tick(100);  // the echo is written to the store
    ASSERT_EQ(h.core->StopAudio(), KX_OK);
    // Stopping stores the clip and turns the echoed message into a stored clip in place.
    ASSERT_EQ(m->state, KX_MSG_VOICE_STORED);
    entry = m->entryId;
    h.Tick(100);
  }
  // A fresh harness over the same directory must read the store back.
  CoreHarness again(dir.path);
  ASSERT_EQ(again.core->GetMessageListCount(), 1);
  Message_t* m = nullptr;
  again.core->ReadMessageByIndex(0, &m);
  EXPECT_EQ(m->entryId, entry);
  EXPECT_EQ(m->state, KX_MSG_VOICE_STORED);
  EXPECT_GT(again.core->GetAudioDuration(entry), 0.0f);
}
