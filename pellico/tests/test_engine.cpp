// Session engine under a manual clock and an in-memory socket: retransmission, in-order delivery, voice, sessions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes.h"

using namespace pt;
namespace fs = std::filesystem;

namespace {
// Builds an incoming text datagram of type 11 for the given stream sequence and session. msg is
// the message number that an echo carries back, and author is the sender id. With the subject
// "$typing" the datagram becomes a typing notice, as TypingNoticeIsReportedButNotStored checks.
Bytes Text(uint32_t seq, uint32_t session, uint16_t msg, uint32_t author, const std::string& text,
           const std::string& subject = "s") {
  return SB(seq, session, 11).u16(msg).str16("7_1").u32(author).str16("Bob").u8(0).str16(subject).str16(text)
      .time7().u8(0).u8(0).b;
}
// Builds one incoming voice datagram of type 17 for clip msg. Its first field is an audio
// sequence, which is numbered apart from the stream sequence, and the tests expect audio never to
// be acknowledged by that number.
Bytes AudioPkt(uint32_t audioSeq, uint32_t session, uint16_t msg, uint32_t author) {
  SB s(audioSeq, session, 17);
  // The 27 matches the bytes appended after it here: one zero byte and two 13-byte frames.
  s.u16(msg).u32(author).u16(27).u8(0);
  for (int f = 0; f < 2; ++f) {  // two 13-byte MR475 frames
    s.u8(0x04);
    // Each frame's payload starts with audioSeq * 16, so a stored clip shows its packet order;
    // packet 3, for example, writes 48 first. The value is cut to a byte, so large sequences wrap,
    // and no check reads those.
    for (int i = 0; i < 12; ++i) s.u8(audioSeq * 16 + i);
  }
  return s.b;
}
}  // namespace

// The sign-in (type 1) timeline: it is sent at 0 ms and resent at 5000, 10000 and 15000. At 20000,
// still unanswered, the state drops to KX_OFFLINE.
TEST(PellicoEngine, UnansweredSignInIsSentFourTimesThenTheSessionResetsAt20s) {
  TempDir dir;
  CoreHarness h(dir.path);
  ASSERT_EQ(h.core->SignIn(KX_VISIBILITY_VISIBLE), KX_OK);
  EXPECT_EQ(h.core->GetConnectionState(), KX_LOGGING_IN);
  struct Step {
    uint32_t advance;
    size_t sent;
    EConnectionState_t state;
  } steps[] = {{4999, 1, KX_LOGGING_IN}, {1, 2, KX_LOGGING_IN},  {5000, 3, KX_LOGGING_IN},
               {5000, 4, KX_LOGGING_IN}, {4999, 4, KX_LOGGING_IN}, {1, 4, KX_OFFLINE}};
  // Advances add up, so 4999 then 1 puts the first resend exactly at 5 s. The last two steps show
  // that no fifth copy is sent, only the reset at 20 s.
  for (auto& s : steps) {
    h.Tick(s.advance);
    EXPECT_EQ(h.SentOfType(1).size(), s.sent) << "at +" << s.advance;
    EXPECT_EQ(h.core->GetConnectionState(), s.state);
  }
  auto req = h.SentOfType(1);
  // Every copy must carry the first copy's sequence, so an answer to any copy matches the one
  // pending request.
  for (auto& r : req) EXPECT_EQ(CoreHarness::Seq(r), CoreHarness::Seq(req[0])) << "a resend keeps its number";
}

// A pending request follows the same schedule as the sign-in, and a sign-out's DISCONNECT is
// resent on a shorter 3 s period until it is acknowledged.
TEST(PellicoEngine, RequestRetransmissionAndDisconnectSchedule) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline();
  ASSERT_EQ(h.core->RefreshContactList(0), KX_OK);
  // Three 5 s ticks give the refresh (type 22) plus three resends, 4 in all, while the session is
  // still online.
  for (uint32_t t : {5000u, 5000u, 5000u}) h.Tick(t);
  EXPECT_EQ(h.SentOfType(22).size(), 4u);
  EXPECT_EQ(h.core->GetConnectionState(), KX_ONLINE);
  h.Tick(5000);
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE) << "the fourth time-out abandons the session";

  // SignOut sends DISCONNECT (type 13) at once, with no tick needed. Its resend comes at 3000 ms,
  // not at 5000 ms.
  h.SignInOnline();
  h.core->SignOut();
  ASSERT_EQ(h.SentOfType(13).size(), 1u);
  h.Tick(2999);
  EXPECT_EQ(h.SentOfType(13).size(), 1u);
  h.Tick(1);
  EXPECT_EQ(h.SentOfType(13).size(), 2u) << "DISCONNECT is resent after 3 s";
  // An acknowledgement is a type-12 datagram that carries the acknowledged datagram's sequence.
  // Acknowledging the first DISCONNECT completes the sign-out.
  h.Push(SB(CoreHarness::Seq(h.SentOfType(13)[0]), h.session, 12).b);
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE);
}

TEST(PellicoEngine, InOrderDeliveryWithReorderDuplicatesAndForeignSessions) {
  TempDir dir;
  CoreHarness h(dir.path);
  // Session 77; the pushes below show that 101 is the next stream sequence this sign-in expects.
  h.SignInOnline(77, 100);
  // 102 arrives before 101. It is acknowledged at once but held, so delivery order follows
  // sequence order, not arrival order.
  h.Push(Text(102, 77, 2, 42, "second"));
  h.Tick();
  EXPECT_TRUE(h.Acked(102));
  EXPECT_EQ(h.core->GetMessageListCount(), 0) << "held until 101 arrives";
  h.Push(Text(101, 77, 1, 42, "first"));
  h.Tick();
  ASSERT_EQ(h.core->GetMessageListCount(), 2);
  Message_t* m = nullptr;
  h.core->ReadMessageByIndex(0, &m);
  EXPECT_EQ(W(m), "first");
  h.core->ReadMessageByIndex(1, &m);
  EXPECT_EQ(W(m), "second");

  // Clearing sent makes Acked see only the acknowledgements that follow.
  h.sent.clear();
  h.Push(Text(101, 77, 1, 42, "first"));
  h.Tick();
  EXPECT_TRUE(h.Acked(101)) << "a duplicate is acknowledged again";
  EXPECT_EQ(h.core->GetMessageListCount(), 2);

  // The same sequence 103 is pushed in two foreign ways: with session 99, and with the live
  // session from 0x7F000002:9999 instead of the server.
  h.Push(Text(103, 99, 3, 42, "foreign"));
  h.Push(Text(103, 77, 3, 42, "wrong source"), 0x7F000002, 9999);
  h.Tick();
  EXPECT_FALSE(h.Acked(103)) << "foreign session or source: dropped without acknowledgement";
  EXPECT_EQ(h.core->GetMessageListCount(), 2);

  // 104 is never sent, so 105 waits behind it. At 30000 ms it is still held; at 30001 ms the gap
  // is abandoned and 105 is delivered.
  h.Push(Text(105, 77, 5, 42, "after gap"));
  h.Tick();
  EXPECT_EQ(h.core->GetMessageListCount(), 2);
  h.Tick(30000);
  EXPECT_EQ(h.core->GetMessageListCount(), 2);
  h.Tick(1);
  EXPECT_EQ(h.core->GetMessageListCount(), 3) << "a gap is abandoned after 30 s";
}

// What waits behind a missing packet is bounded: a packet beyond the bound is dropped unacknowledged, so the
// server sends it again, and a copy of one already held is still acknowledged. When the gap ends, by the
// missing packet or after 30 s, everything held behind it is delivered at once.
TEST(PellicoEngine, WhatWaitsBehindAGapIsBoundedAndDeliveredWhenItEnds) {
  // With bound 4096, sequences 102..4197 all wait behind the missing 101, and 102 + 4096 = 4198 is
  // the first one past the bound.
  const uint32_t bound = 4096;
  for (bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "the gap abandoned" : "the gap filled");
    TempDir dir;
    CoreHarness h(dir.path, false);
    h.SignInOnline(77, 100);
    // Each held packet gets its own message number, 1..4096, so none is stored as a copy of
    // another.
    for (uint32_t i = 0; i < bound; ++i) h.Push(Text(102 + i, 77, static_cast<uint16_t>(i + 1), 42, "held"));
    h.Tick();
    // Clearing sent makes the acknowledgements of the flood of held packets drop out of the checks
    // below.
    h.sent.clear();
    h.Push(Text(102 + bound, 77, 9000, 42, "one too many"));
    // 102 is already held: the copy is acknowledged again, but nothing is stored (the count stays
    // 0).
    h.Push(Text(102, 77, 1, 42, "held"));
    h.Tick();
    EXPECT_FALSE(h.Acked(102 + bound)) << "dropped beyond the bound";
    EXPECT_TRUE(h.Acked(102)) << "a copy of a held one is acknowledged again";
    EXPECT_EQ(h.core->GetMessageListCount(), 0);
    // One run ends the gap by time (30001 ms, past 30 s), the other by the missing 101 itself,
    // sent under a fresh message number.
    if (abandon) h.Tick(30001);
    else h.Push(Text(101, 77, 9001, 42, "the missing one"));
    h.Tick();
    // Filled: 4096 held plus 101 gives 4097 messages. Abandoned: 4096. Either way they all arrive
    // in a single tick.
    EXPECT_EQ(h.core->GetMessageListCount(), static_cast<int>(bound + (abandon ? 0 : 1))) << "in one tick";
    // Now that the gap is gone, the server's resend of 4198 fits: the totals become 4097 or 4098.
    h.Push(Text(102 + bound, 77, 9000, 42, "one too many"));  // sent again
    h.Tick();
    EXPECT_TRUE(h.Acked(102 + bound));
    EXPECT_EQ(h.core->GetMessageListCount(), static_cast<int>(bound + (abandon ? 1 : 2)));
  }
}

// Audio of a clip waiting behind a missing packet is bounded as the stream is behind a gap: one more is dropped
// with a line, and is asked for again when the clip's end names it.
TEST(PellicoEngine, AudioWaitingBehindAMissingPacketIsBounded) {
  const uint32_t bound = 4096;
  TempDir dir;
  CoreHarness h(dir.path, false);
  h.core->GetSettings()->SetSettingsBoolean(KX_OPT_AUTOPLAY, 0);
  h.SignInOnline(77, 100);
  // A voice clip start (type 15) at stream 101, for clip 9 from author 42; the audio that follows
  // belongs to this clip.
  h.Push(SB(101, 77, 15).u16(9).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
             .str16("hello").time7().u8(0).b);
  // Audio sequences 2..4097 (4096 packets) arrive without 1, so all of them wait.
  for (uint32_t s = 2; s < 2 + bound; ++s) h.Push(AudioPkt(s, 77, 9, 42));
  h.Tick();
  // 4098 is one past the bound: it is dropped, and a single log line names both the count and the
  // sequence.
  h.Push(AudioPkt(2 + bound, 77, 9, 42));
  h.Tick();
  EXPECT_EQ(h.ctx.Count("MERVANE: 4096 audio packets wait behind seq 1; audio seq 4098 dropped"), 1u);
  h.Push(AudioPkt(1, 77, 9, 42));
  // END_AUDIO (type 16) for clip 9 names 4098 as the last audio sequence. With 1 now present, only
  // 4098 is still missing.
  h.Push(SB(102, 77, 16).u16(9).u32(42).u16(2 + bound).b);
  h.Tick();
  EXPECT_TRUE(h.SentOfType(74).empty()) << "the dropped one is still missing";
  auto nacks = h.SentOfType(76);
  ASSERT_FALSE(nacks.empty());
  const Bytes& nack = nacks.back();
  ASSERT_EQ(nack.size(), 21u);
  // The NACK is 21 bytes: a 9-byte header (sequence, session, type), clip number 2 bytes, author
  // 4, count 2 and one 4-byte sequence. From byte 15 it reads count 1 and 0x00001002 = 4098.
  EXPECT_EQ(Bytes(nack.begin() + 15, nack.end()), (Bytes{0, 1, 0, 0, 0x10, 0x02})) << "one: 4098";
  // The resend of 4098 completes the clip, so AUDIO_DONE (type 74) finally goes out.
  h.Push(AudioPkt(2 + bound, 77, 9, 42));
  h.Tick();
  EXPECT_EQ(h.SentOfType(74).size(), 1u) << "AUDIO_DONE once the clip is whole";
}

TEST(PellicoEngine, VoiceClipWithLostPacketsIsRecoveredThroughNack) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  h.Push(SB(101, 77, 15).u16(9).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
             .str16("hello").time7().u8(0).b);
  // Audio packet 3 is lost; END_AUDIO names 5 as the last sequence, so the engine can tell that 3
  // is missing.
  for (uint32_t s : {1u, 2u, 4u, 5u}) h.Push(AudioPkt(s, 77, 9, 42));
  h.Push(SB(102, 77, 16).u16(9).u32(42).u16(5).b);
  h.Tick();
  ASSERT_EQ(h.core->GetMessageListCount(), 1);
  EXPECT_FALSE(h.Acked(1)) << "audio is never acknowledged";
  EXPECT_TRUE(h.Acked(102));
  EXPECT_TRUE(h.SentOfType(74).empty()) << "END_AUDIO is held while packet 3 is missing";
  auto nacks = h.SentOfType(76);
  ASSERT_EQ(nacks.size(), 1u);
  // The expected NACK: any stream sequence, then session 77, type 76, clip 9, author 42, count 1,
  // and missing audio sequence 3.
  EXPECT_EQ(nacks[0], (Bytes{nacks[0][0], nacks[0][1], nacks[0][2], nacks[0][3], 0, 0, 0, 77, 76, 0, 9, 0, 0, 0, 42, 0, 1,
                              0, 0, 0, 3}));
  // While 3 is still missing, the NACK is repeated on a 3 s period: none at 2999 ms, the second at
  // 3000 ms.
  h.Tick(2999);
  EXPECT_EQ(h.SentOfType(76).size(), 1u);
  h.Tick(1);
  EXPECT_EQ(h.SentOfType(76).size(), 2u) << "asked again every 3 s";

  h.Push(AudioPkt(3, 77, 9, 42));
  h.Tick();
  ASSERT_EQ(h.SentOfType(74).size(), 1u) << "AUDIO_DONE once the clip is whole";
  Message_t* m = nullptr;
  h.core->ReadMessageByIndex(0, &m);
  EXPECT_EQ(m->state, KX_MSG_VOICE_STORED);
  EXPECT_EQ(W(m), "))) hello [0.20 seconds]");
  std::ifstream clip(dir.path + "/mervane/audio/" + CKxEngine::Hex(m->entryId), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(clip)), {});
  // 130 bytes = 5 packets × 26 frame bytes. Each packet's zero byte and 27 field are not written
  // to the clip file.
  ASSERT_EQ(bytes.size(), 130u);
  // The offset (s - 1) * 26 + 1 skips the first byte of a packet's first frame to reach its first
  // payload byte, which AudioPkt set to s * 16.
  for (int s = 1; s <= 5; ++s) EXPECT_EQ(uint8_t(bytes[(s - 1) * 26 + 1]), s * 16) << "packet " << s << " in order";
  // Ten frames of 20 ms each give 0.2 s. The same duration appears in the message text as 0.20.
  EXPECT_FLOAT_EQ(h.core->GetAudioDuration(m->entryId), 0.2f);
  // With nothing left missing, a further 3 s brings no third NACK.
  h.Tick(3000);
  EXPECT_EQ(h.SentOfType(76).size(), 2u) << "nothing missing, no more requests";
}

// The host program runs in the user's locale (Qt sets it from the environment); a clip's length is still written
// with a point, as every reader of the store expects.
TEST(PellicoEngine, AClipsLengthIsWrittenWithAPointInACommaLocale) {
  TempDir dir;
  std::string loc = dir.path + "/locale";
  fs::create_directories(loc);
  // localedef builds de_DE.UTF-8 into the temporary directory, so no system-wide locale has to be
  // installed. If the build fails, the test is skipped.
  std::string make = "localedef -i de_DE -f UTF-8 '" + loc + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef and the de_DE source (package locales) are needed";
  // The current LC_NUMERIC name and LOCPATH are saved, so both can be put back afterwards.
  std::string before = setlocale(LC_NUMERIC, nullptr);
  const char* oldPath = getenv("LOCPATH");
  std::string savedPath = oldPath ? oldPath : "";
  // LOCPATH points glibc's setlocale at the locale built here, and only for the next call; right
  // after it, LOCPATH is put back or unset.
  setenv("LOCPATH", loc.c_str(), 1);
  // de_DE's decimal separator is a comma, so formatting the length through the process locale
  // would produce 0,20.
  bool comma = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (oldPath) setenv("LOCPATH", savedPath.c_str(), 1); else unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "the built de_DE locale did not load";
  {
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    h.Push(SB(101, 77, 15).u16(9).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
               .str16("hello").time7().u8(0).b);
    // All five packets are present and END names 5, so the clip of ten frames is complete in one
    // tick.
    for (uint32_t s : {1u, 2u, 3u, 4u, 5u}) h.Push(AudioPkt(s, 77, 9, 42));
    h.Push(SB(102, 77, 16).u16(9).u32(42).u16(5).b);
    h.Tick();
    Message_t* m = nullptr;
    h.core->ReadMessageByIndex(0, &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(W(m), "))) hello [0.20 seconds]");
  }
  // Puts back the numeric locale saved before, so later tests format numbers as before.
  setlocale(LC_NUMERIC, before.c_str());
}

// A clip's start held behind a gap while the next clip's start arrives is delivered late; its message must not
// take the later clip, which here ends (the session with it) before its own start is delivered.
TEST(PellicoEngine, ALateClipStartDoesNotTakeTheNextClip) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // start builds a voice clip start (type 15) for session 77 with the given stream sequence, clip
  // number and text.
  auto start = [](uint32_t seq, uint16_t msg, const char* text) {
    return SB(seq, 77, 15).u16(msg).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
        .str16(text).time7().u8(0).b;
  };
  // Waiting behind the missing 101: clip 1's start at 102, a type-6 "1:bye" at 103, and clip 2's
  // start at 104, plus audio 1 and 2 of clip 2.
  h.Push(start(102, 1, "first"));
  h.Push(SB(103, 77, 6).u8(0).str16("1:bye").b);
  h.Push(start(104, 2, "second"));
  for (uint32_t s : {1u, 2u}) h.Push(AudioPkt(s, 77, 2, 42));
  h.Tick();
  // Filling 101 delivers the stream in order. The type-6 at 103 ends the session before clip 2's
  // start at 104 is reached.
  h.Push(Text(101, 77, 9, 42, "the missing one"));
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE);
  // Two messages: the text at 101 and clip 1.
  ASSERT_EQ(h.core->GetMessageListCount(), 2);
  Message_t* m = nullptr;
  h.core->ReadMessageByIndex(1, &m);
  EXPECT_EQ(W(m), "))) first");
  // Clip 1 stays KX_MSG_VOICE with no file under its entry id: clip 2's packets were not written
  // into it.
  EXPECT_EQ(m->state, KX_MSG_VOICE);
  EXPECT_FALSE(fs::exists(dir.path + "/mervane/audio/" + CKxEngine::Hex(m->entryId))) << "the second clip's audio";
}

TEST(PellicoEngine, OutgoingClipIsLinkedByTheEchoAndResentOnRequest) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // An outgoing message to one subscriber recipient, 1002.
  Message_t* m = CKxCore::MessageNewM();
  kx_recipient* r = CKxCore::RecipientNewM();
  r->id = 1002;
  CKxCore::MessageAddRecipient(m, r);
  // SendLoadAudioPackets(m, 2) sends at once, without a tick: CLIENT_START_AUDIO (type 14), two
  // audio datagrams (type 17) and END_AUDIO (type 16).
  ASSERT_EQ(h.core->SendLoadAudioPackets(m, 2), KX_OK);
  auto start = h.SentOfType(14);
  ASSERT_EQ(start.size(), 1u);
  // The clip number sits in bytes 9-10, big-endian, right after the 9-byte header.
  uint16_t msg = uint16_t((start[0][9] << 8) | start[0][10]);
  ASSERT_EQ(h.SentOfType(17).size(), 2u);
  auto end = h.SentOfType(16);
  ASSERT_EQ(end.size(), 1u);
  // Byte 16 is the low byte of END_AUDIO's last-sequence field, which occupies bytes 15-16 after
  // clip number and author.
  EXPECT_EQ(end[0][16], 2) << "END_AUDIO names the last audio sequence";
  Message_t* m2 = CKxCore::MessageNewM();
  // While the first clip still waits for AUDIO_DONE, a second clip is refused with KX_BUSY.
  EXPECT_EQ(h.core->SendLoadAudioPackets(m2, 1), KX_BUSY) << "refused until AUDIO_DONE";

  // The server's echo is a text at 101 carrying the clip's number and author 0. It links the sent
  // audio to a stored message.
  h.Push(Text(101, 77, msg, 0, ""));
  // AUDIO_NACK (type 76) for this clip, author 0, count 1, asking for audio sequence 2.
  h.Push(SB(102, 77, 76).u16(msg).u32(0).u16(1).u32(2).b);
  h.Tick();
  ASSERT_EQ(h.core->GetMessageListCount(), 1);
  Message_t* echo = nullptr;
  h.core->ReadMessageByIndex(0, &echo);
  EXPECT_EQ(echo->state, KX_MSG_VOICE_STORED);
  EXPECT_TRUE(fs::exists(dir.path + "/mervane/audio/" + CKxEngine::Hex(echo->entryId)));
  EXPECT_FALSE(h.Acked(102)) << "AUDIO_NACK is not acknowledged";
  auto audio = h.SentOfType(17);
  ASSERT_EQ(audio.size(), 3u);
  // The third audio datagram is the resend. Seq reads its first field, which for audio is the
  // audio sequence 2.
  EXPECT_EQ(CoreHarness::Seq(audio[2]), 2u);

  // AUDIO_DONE (type 74) from the server ends the clip, so the next clip is accepted again.
  h.Push(SB(103, 77, 74).u16(msg).u32(0).b);
  h.Tick();
  Message_t* m3 = CKxCore::MessageNewM();
  EXPECT_EQ(h.core->SendLoadAudioPackets(m3, 1), KX_OK);
}

TEST(PellicoEngine, StrayAndForeignDatagramsDoNotChangeTheSession) {
  TempDir dir;
  CoreHarness h(dir.path);
  // After a reset the session id is 0: a datagram carrying 0 must not bring the client online.
  h.core->SignIn(KX_VISIBILITY_VISIBLE);
  h.engine->ResetSession();
  h.Push(Text(1, 0, 1, 42, "stray"));
  // This is a type-2 acceptance carrying session 0, the reset value, just like the text pushed
  // above.
  h.Push(SB(1, 0, 2).u8(0).u8(0).u8(3).str16("").str16("").u16(0).b);
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE);
  EXPECT_EQ(h.core->GetMessageListCount(), 0);

  h.SignInOnline(77, 100);
  // Each of these three datagrams is foreign in a single way. The check below shows that none ends
  // the session or reports a server text.
  h.Push(SB(101, 78, 6).u8(0).str16("1:bye").b);                       // another session
  h.Push(SB(101, 77, 6).u8(0).str16("1:bye").b, 0x7F000002, 9999);     // another source
  h.Push(SB(101, 77, 2).u8(0).u8(0).u8(3).str16("").str16("").u16(0).b);  // a response outside sign-in
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_ONLINE);
  EXPECT_TRUE(h.rec.serverTexts.empty());
  // The same type-6 from the live session and the server's address does end the session, and its
  // text is reported.
  h.Push(SB(101, 77, 6).u8(0).str16("1:bye").b);
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE);
  EXPECT_EQ(h.rec.serverTexts, std::vector<std::string>{"1:bye"});
}

// Builds a CONNECT_RESPONSE (type 2) with result 0, a timestamp text, an address and a port. The
// last block of the next test shows that an empty address keeps the server's address while a port
// is still taken.
Bytes Response(uint32_t seq, uint32_t session, const std::string& address = "", uint16_t port = 0) {
  return SB(seq, session, 2).u8(0).u8(0).u8(3).str16("TS=20240506 070809").str16(address).u16(port).b;
}

// A CONNECT_RESPONSE from the server's address that answers no sign-in of ours (a replay, a forgery) neither
// changes the session nor moves where the client sends; only the live session's own response is acknowledged
// again.
TEST(PellicoEngine, ResponseOutsideASignInChangesNeitherSessionNorDestination) {
  struct Case {
    const char* what;
    Bytes response;
    bool acked;
  } const cases[] = {
      {"the response of an earlier session", Response(100, 55), false},
      {"another session id", Response(301, 99), false},
      {"the live session at a new sequence, naming another address", Response(301, 77, "127.0.0.9", 4444), false},
      {"another session, naming another port", Response(301, 99, "", 4444), false},
      {"a refusal without a session", SB(301, 0, 2).u8(1).u8(0).u8(0).str16("go away").str16("").u16(0).b, false},
      {"the live session's response resent, naming another port", Response(300, 77, "", 4444), true},
  };
  // In every case each datagram must still go to the server's address at port 9999.
  const std::pair<uint32_t, uint16_t> server{CoreHarness::kServer, 9999};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CoreHarness h(dir.path);
    // Session 55 first with base 100, then session 77 with base 300. So the live response is
    // sequence 300 and the stream continues at 301.
    h.SignInOnline(55, 100);
    h.SignInOnline(77, 300);  // a new sign-in: 55 is over
    h.Push(c.response);
    h.Tick();
    // Only the last case is acknowledged, because it resends the live session's own response, 300;
    // even so, its port 4444 is not taken.
    EXPECT_EQ(h.Acked(CoreHarness::Seq(c.response)), c.acked);
    EXPECT_EQ(h.engine->SessionId(), 77u);
    EXPECT_EQ(h.core->GetConnectionState(), KX_ONLINE);
    EXPECT_TRUE(h.rec.serverTexts.empty());
    // The text at 301 is delivered in every case, so a rejected response at 301 did not take that
    // stream sequence.
    h.Push(Text(301, 77, 1, 42, "still here"));
    h.Tick();
    EXPECT_EQ(h.core->GetMessageListCount(), 1) << "the live session's stream goes on";
    // The test sends a text (type 49), acknowledges it, then reaches the keep-alive (type 9) at
    // 30001 ms, so several datagram kinds get their destination checked.
    Message_t* m = CKxCore::MessageNewM();
    kx_recipient* r = CKxCore::RecipientNewM();
    r->id = 42;
    CKxCore::MessageAddRecipient(m, r);
    m->text = CKxCore::WStrCreate(reinterpret_cast<const unsigned short*>(u"hi"));
    ASSERT_EQ(h.core->SendMessage(m, 0), KX_OK);
    ASSERT_EQ(h.SentOfType(49).size(), 1u);
    h.Push(SB(CoreHarness::Seq(h.SentOfType(49)[0]), 77, 12).b);
    h.Tick();
    h.Tick(30001);  // the keep-alive
    ASSERT_FALSE(h.SentOfType(9).empty());
    for (auto& to : h.sentTo) EXPECT_EQ(to, server) << "every datagram goes to the server";
  }
  {
    // A response to a real pending sign-in that names port 4444 with an empty address moves later
    // datagrams to the server's address at port 4444.
    SCOPED_TRACE("the answer to a sign-in may name where the session goes on");
    TempDir dir;
    CoreHarness h(dir.path);
    ASSERT_EQ(h.core->SignIn(KX_VISIBILITY_VISIBLE), KX_OK);
    h.Push(Response(100, 88, "", 4444));
    h.Tick();
    ASSERT_EQ(h.core->GetConnectionState(), KX_ONLINE);
    h.sentTo.clear();
    h.Tick(30001);
    ASSERT_FALSE(h.sentTo.empty());
    EXPECT_EQ(h.sentTo.back(), (std::pair<uint32_t, uint16_t>{CoreHarness::kServer, 4444}));
  }
}

// A Port option that is no port leaves the sign-in going where the last one went, with a line saying why.
TEST(PellicoEngine, PortOptionOutOfRangeKeepsTheOldPort) {
  // Each value lies outside 0..65535.
  for (int bad : {70000, 65536, -1}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    CoreHarness h(dir.path);
    h.SignInOnline();
    // The bad port is stored, then the test signs out and resets, so the next SignIn reads the
    // option again.
    h.core->GetSettings()->SetSettingsInt(KX_OPT_PORT, bad);
    h.core->SignOut();
    h.engine->ResetSession();
    h.sentTo.clear();
    ASSERT_EQ(h.core->SignIn(KX_VISIBILITY_VISIBLE), KX_OK);
    ASSERT_FALSE(h.sentTo.empty());
    // The destination stays at 9999, the port the earlier sign-in used.
    EXPECT_EQ(h.sentTo.back(), (std::pair<uint32_t, uint16_t>{CoreHarness::kServer, 9999}));
    std::ifstream log(dir.path + "/mervane/mervane.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("MERVANE: Port " + std::to_string(bad) + " is out of range; the old port stays"),
              std::string::npos);
  }
}

TEST(PellicoEngine, MalformedDatagramsAreDroppedWithoutAcknowledgement) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  Bytes good = Text(101, 77, 1, 42, "ok");
  // Pushes every proper prefix of a good text, from 0 bytes up to one byte short.
  for (size_t cut = 0; cut < good.size(); ++cut) h.Push(Bytes(good.begin(), good.begin() + cut));
  // A text whose first string claims 0xFFFF bytes while none follow.
  h.Push(SB(101, 77, 11).u16(1).u16(0xFFFF).b);
  // An audio datagram whose field (27 in AudioPkt) is 0 and that carries no frames.
  h.Push(SB(101, 77, 17).u16(1).u32(42).u16(0).u8(0).b);
  h.Tick();
  EXPECT_FALSE(h.Acked(101));
  EXPECT_EQ(h.core->GetMessageListCount(), 0);
  // A well-formed fragment whose joined body announces five groups and holds none.
  h.Push(SB(102, 77, 23).u16(1).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u16(5).b);
  // The good text then takes 101 and is delivered. So no malformed datagram moved the stream
  // forward, and none ended the session.
  h.Push(good);
  h.Tick();
  EXPECT_EQ(h.core->GetContactListCount(), 0);
  EXPECT_EQ(h.core->GetMessageListCount(), 1) << "the session goes on";
}

TEST(PellicoEngine, WrappedMessageNumbersNeverReuseAStoredEntry) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // Setting MessageId to 5 before each text makes the second text be offered 5, which "old"
  // already holds.
  h.core->GetSettings()->SetSettingsInt(KX_OPT_MESSAGE_ID, 5);
  h.Push(Text(101, 77, 1, 42, "old"));
  h.Tick();
  h.core->GetSettings()->SetSettingsInt(KX_OPT_MESSAGE_ID, 5);  // the counter came round again
  h.Push(Text(102, 77, 2, 42, "new"));
  h.Tick();
  ASSERT_EQ(h.core->GetMessageListCount(), 2);
  Message_t *a = nullptr, *b = nullptr;
  h.core->ReadMessageByIndex(0, &a);
  h.core->ReadMessageByIndex(1, &b);
  // The first text takes 5; the second must get some other entry id, and must not overwrite "old".
  EXPECT_EQ(a->entryId, 5u);
  EXPECT_NE(b->entryId, a->entryId);
  EXPECT_EQ(W(a), "old");
}

TEST(PellicoEngine, BuddyListFragmentsAndPresence) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // SB serves only as a byte builder here: assigning b replaces the header it wrote with five zero
  // bytes.
  SB body(0, 0, 0);
  body.b = {0, 0, 0, 0, 0};  // 4 unread bytes, list 0
  // One group "Friends" with two members: 1002 Bob, and 1003 Eve with an "eml:" address.
  body.u16(1).str16("Friends").u8(0).u16(2).u8(0x01).u32(1002).str16("Bob").str16("bob")
      .u8(0x92).u32(1003).str16("Eve").str16("eml:eve");
  Bytes all = body.b;
  // The body is split into three fragments; the third also takes the remainder of all.size() / 3.
  size_t third = all.size() / 3;
  auto frag = [&](uint32_t seq, uint16_t batch, uint8_t idx, size_t from, size_t to) {
    // frag wraps bytes [from, to) of the body as fragment idx of 3 in the given batch.
    return SB(seq, 77, 23).u16(batch).u8(idx).u8(3).raw(std::string(all.begin() + from, all.begin() + to)).b;
  };
  // A batch counts from its first fragment on: one of its number before that belongs to no whole batch.
  h.Push(SB(101, 77, 23).u16(1).u8(2).u8(3).raw(std::string(third, '\xFF')).b);
  // Batch 1's fragments 1 and 2, with batch 2's first pushed in between. Batch 2 never completes
  // and must not disturb batch 1.
  h.Push(frag(102, 1, 1, 0, third));
  h.Push(frag(103, 2, 1, 0, third));  // another batch stays
  h.Push(frag(104, 1, 2, third, 2 * third));
  h.Tick();
  // Until the third fragment arrives, no list is joined.
  EXPECT_EQ(h.core->GetContactListCount(), 0);
  h.Push(frag(105, 1, 3, 2 * third, all.size()));
  h.Tick();
  ASSERT_EQ(h.core->GetContactListCount(), 3) << "a heading and two members";
  kx_contact* c = nullptr;
  ASSERT_EQ(h.core->FindContact(KX_SEARCH_BY_ID, 1003, nullptr, &c), KX_OK);
  EXPECT_EQ(c->presence, 258) << "presence 2 with an address contact";
  EXPECT_EQ(c->visibility, 1);
  EXPECT_EQ(c->blocked, 1);
  // Status updates (type 18) carry a presence byte and then the contact id.
  h.Push(SB(106, 77, 18).u8(0x04).u32(1002).b);
  h.Push(SB(107, 77, 18).u8(0x02).u32(1003).b);
  h.Tick();
  ASSERT_EQ(h.core->FindContact(KX_SEARCH_BY_ID, 1002, nullptr, &c), KX_OK);
  EXPECT_EQ(c->presence, 4);
  ASSERT_EQ(h.core->FindContact(KX_SEARCH_BY_ID, 1003, nullptr, &c), KX_OK);
  EXPECT_EQ(c->presence, 2) << "a status update takes the presence as it comes, only the lists mark 258";
  EXPECT_EQ(h.rec.contactUpdates, 3);
}

// Fragments of batches that never complete are held to a bound: a batch keeps at most the 255 fragments its count
// byte can name, the list at most 1020 in all; the oldest makes way, and later lists still join.
TEST(PellicoEngine, FragmentsOfUnfinishedBatchesAreBounded) {
  struct Case {
    const char* name;
    int junk;                                // fragments pushed that complete nothing
    std::function<uint16_t(int)> junkBatch;  // batch of the i-th of them
    bool realFirstDropped;                   // the list's first fragment of batch 1 was made way for
    std::string line;
  };
  // One batch floods: batch 9 gets 256 second fragments, 102..357, one more than its 255, so the
  // oldest (102) makes way and batch 1 still joins. Many batches flood: 1020 batches plus batch
  // 1's first make 1021 fragments, so 101 makes way and batch 1 cannot join.
  const Case cases[] = {
      {"one batch floods", 256, [](int) { return uint16_t(9); }, false,
       "MERVANE: ALL_BUDDY_LIST_RESP batch 9 holds 255 fragments; seq 102 dropped"},
      {"many batches flood", 1020, [](int i) { return uint16_t(10 + i); }, true,
       "MERVANE: 1020 ALL_BUDDY_LIST_RESP fragments held; seq 101 of batch 1 dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    SB body(0, 0, 0);
    body.b = {0, 0, 0, 0, 0};
    body.u16(1).str16("Friends").u8(0).u16(1).u8(0x01).u32(1002).str16("Bob").str16("bob");
    const Bytes all = body.b;
    // A batch of two: idx 1 carries the first half, idx 2 the rest.
    const size_t half = all.size() / 2;
    auto part = [&](uint32_t seq, uint16_t batch, uint8_t idx) {
      return SB(seq, 77, 23).u16(batch).u8(idx).u8(2)
          .raw(idx == 1 ? std::string(all.begin(), all.begin() + half) : std::string(all.begin() + half, all.end()))
          .b;
    };
    uint32_t seq = 101;
    h.Push(part(seq++, 1, 1));
    // Second fragments only: none of these batches ever has its first.
    for (int i = 0; i < c.junk; ++i) {
      h.Push(SB(seq++, 77, 23).u16(c.junkBatch(i)).u8(2).u8(3).raw("xx").b);
      // A tick after every 100th push, so the fragments are taken in over several ticks.
      if (i % 100 == 99) h.Tick();
    }
    h.Push(part(seq++, 1, 2));
    h.Tick();
    EXPECT_EQ(h.ctx.Count(c.line), 1u) << c.line;
    // Two entries when batch 1 joins: the heading and Bob.
    EXPECT_EQ(h.core->GetContactListCount(), c.realFirstDropped ? 0 : 2);
    // A fresh batch 2 after the flood must still join.
    h.Push(part(seq++, 2, 1));
    h.Push(part(seq++, 2, 2));
    h.Tick();
    EXPECT_EQ(h.core->GetContactListCount(), 2) << "a later list still joins";
  }
}

// A contact listed under two groups is an entry in each; a presence list and a status update change both.
TEST(PellicoEngine, PresenceReachesEveryListingOfAContact) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  SB body(0, 0, 0);
  body.b = {0, 0, 0, 0, 0};
  // Two groups, each listing Bob 1002, so the list holds two entries for one contact.
  body.u16(2).str16("Friends").u8(0).u16(1).u8(0x01).u32(1002).str16("Bob").str16("bob")
      .str16("Work").u8(0).u16(1).u8(0x01).u32(1002).str16("Bob").str16("bob");
  // The whole body as fragment 1 of 1.
  h.Push(SB(101, 77, 23).u16(1).u8(1).u8(1).raw(std::string(body.b.begin(), body.b.end())).b);
  h.Tick();
  // Collects the presence of each non-group entry for 1002, in list order.
  auto presences = [&] {
    std::vector<int> p;
    for (int i = 0; i < h.core->GetContactListCount(); ++i) {
      kx_contact* c = nullptr;
      h.core->ReadContactByIndex(i, &c);
      if (c && !c->isGroup && c->id == 1002) p.push_back(c->presence);
    }
    return p;
  };
  ASSERT_EQ(presences(), (std::vector<int>{1, 1}));
  // A presence list (type 70) naming 1002 with 4 must reach both entries.
  h.Push(SB(102, 77, 70).u16(2).u8(1).u8(1).u8(0).u16(1).u8(0x04).u32(1002).b);
  h.Tick();
  EXPECT_EQ(presences(), (std::vector<int>{4, 4})) << "a presence list";
  const int before = h.rec.contactUpdates;
  h.Push(SB(103, 77, 18).u8(0x03).u32(1002).b);
  h.Tick();
  EXPECT_EQ(presences(), (std::vector<int>{3, 3})) << "a status update";
  // The status update produces one contact notice per listing, so 2 more.
  EXPECT_EQ(h.rec.contactUpdates, before + 2) << "each listing reported";
}

TEST(PellicoEngine, TypingNoticeIsReportedButNotStored) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // Two typing notices: the one from author 42 is counted, the one with author 0 is not, and
  // neither becomes a message.
  h.Push(Text(101, 77, 1, 42, ":", "$typing"));
  h.Push(Text(102, 77, 2, 0, ":", "$typing"));
  h.Tick();
  EXPECT_EQ(h.rec.typing, 1);
  EXPECT_EQ(h.core->GetMessageListCount(), 0);
}

TEST(PellicoEngine, KeepAliveAndIdleSignOut) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);  // keep-alive every 30 s
  // KeepAliveMs reports 30000 for this sign-in.
  EXPECT_EQ(h.engine->KeepAliveMs(), 30000u);
  // Exactly 30000 ms sends nothing; the first keep-alive leaves at 30001 ms.
  h.Tick(30000);
  EXPECT_TRUE(h.SentOfType(9).empty());
  h.Tick(1);
  auto ka = h.SentOfType(9);
  ASSERT_EQ(ka.size(), 1u);
  // The keep-alive is acknowledged, so it is not resent during the long ticks below.
  h.Push(SB(CoreHarness::Seq(ka[0]), 77, 12).b);
  // An idle timeout of 1 signs out after 60000 ms: still online at 59999 ms, idle one ms later.
  h.core->GetSettings()->SetSettingsInt(KX_OPT_IDLE_TIMEOUT, 1);
  h.core->ResetIdleTimeout();
  h.Tick(59999);
  EXPECT_EQ(h.core->GetConnectionState(), KX_ONLINE);
  h.Tick(1);
  EXPECT_EQ(h.rec.states.back(), KX_OFFLINE_IDLE);
  EXPECT_EQ(h.SentOfType(13).size(), 1u) << "an idle client signs out";
  // A later packet of the old session does not restore KX_ONLINE.
  h.Push(Text(101, 77, 1, 42, "late"));
  h.Tick();
  EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE_IDLE) << "a packet of the session does not undo the idle sign-out";
}

TEST(PellicoEngine, SessionFieldsServersMaySend) {
  TempDir dir;
  {
    SCOPED_TRACE("an acknowledgement matches by sequence whatever its session field");
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    ASSERT_EQ(h.core->RefreshContactList(0), KX_OK);
    ASSERT_EQ(h.SentOfType(22).size(), 1u);
    // The acknowledgement carries session 0, but it matches the pending refresh by its sequence.
    h.Push(SB(CoreHarness::Seq(h.SentOfType(22)[0]), 0, 12).b);
    h.Tick();
    EXPECT_EQ(h.engine->AwaitingCount(), 0u);
    h.Tick(5000);
    EXPECT_EQ(h.SentOfType(22).size(), 1u) << "an acknowledged request is not resent";
  }
  {
    SCOPED_TRACE("a resent CONNECT_RESPONSE while online");
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    h.Push(Text(101, 77, 1, 42, "first"));
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 1);
    h.sent.clear();
    // The response at 100 is resent after the stream has already reached 101; the text that
    // follows is 101 again.
    h.Push(SB(100, 77, 2).u8(0).u8(0).u8(3).str16("TS=20240506 070809").str16("").u16(0).b);
    h.Push(Text(101, 77, 1, 42, "first"));
    h.Tick();
    EXPECT_TRUE(h.Acked(100)) << "the response is acknowledged again";
    EXPECT_TRUE(h.Acked(101));
    EXPECT_EQ(h.core->GetMessageListCount(), 1) << "the stream after it is not delivered twice";
    EXPECT_EQ(h.core->GetConnectionState(), KX_ONLINE);
  }
  {
    SCOPED_TRACE("a session-0 SERVER_ERROR answering the sign-in");
    CoreHarness h(dir.path);
    ASSERT_EQ(h.core->SignIn(KX_VISIBILITY_VISIBLE), KX_OK);
    // A type-6 with session 0 during sign-in is acknowledged and ends it, with its text reported.
    h.Push(SB(5, 0, 6).u8(0).str16("1:Account locked").b);
    h.Tick();
    EXPECT_TRUE(h.Acked(5));
    EXPECT_EQ(h.core->GetConnectionState(), KX_OFFLINE);
    ASSERT_EQ(h.rec.serverTexts.size(), 1u);
    EXPECT_EQ(h.rec.serverTexts[0], "1:Account locked");
  }
  // A refusal makes no session, so a server may send it with session 0: it still ends the sign-in at once
  // with the server's text, where an acceptance without a session can make none and is dropped.
  struct Answer {
    const char* what;
    uint8_t result;
    EConnectionState_t state;
    std::vector<std::string> texts;
  } const answers[] = {
      {"a session-0 refusal (1)", 1, KX_OFFLINE, {"Bad user name or password"}},
      {"a session-0 refusal (2)", 2, KX_OFFLINE, {"Bad user name or password"}},
      {"a session-0 response of an unknown result", 7, KX_OFFLINE, {}},
      {"a session-0 acceptance", 0, KX_LOGGING_IN, {}},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.what);
    CoreHarness h(dir.path);
    ASSERT_EQ(h.core->SignIn(KX_VISIBILITY_VISIBLE), KX_OK);
    // Only the result varies; every answer carries the same text and session 0.
    h.Push(SB(5, 0, 2).u8(a.result).u8(0).u8(3).str16("Bad user name or password").str16("").u16(0).b);
    h.Tick();
    // Refusals and the unknown result are acknowledged; the session-0 acceptance is not.
    EXPECT_EQ(h.Acked(5), a.result != 0);
    EXPECT_EQ(h.core->GetConnectionState(), a.state);
    EXPECT_EQ(h.rec.serverTexts, a.texts);
    EXPECT_EQ(h.engine->SessionId(), 0u);
    // After 5 s a refused sign-in stays at one copy. The dropped acceptance leaves the sign-in
    // pending, so it is resent and there are 2.
    h.Tick(5000);
    EXPECT_EQ(h.SentOfType(1).size(), a.result != 0 ? 1u : 2u) << "a refused sign-in is not sent again";
  }
}

// The store holds the user's messages, voice clips, settings and log: every folder is 0700 and every file
// 0600 under the usual umask, also the folders an older version left open.
TEST(PellicoEngine, EveryFileAndFolderOfTheStoreIsPrivate) {
  // Under umask 022 a file would default to 0644 and a folder to 0755, so the store has to set its
  // modes itself. The old mask is put back afterwards.
  const mode_t savedMask = umask(022);
  TempDir dir;
  fs::create_directories(dir.path + "/mervane/messages");
  // Folders created ahead at 0755 must also end up at 0700.
  fs::permissions(dir.path + "/mervane", fs::perms(0755));
  fs::permissions(dir.path + "/mervane/messages", fs::perms(0755));
  {
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    h.Push(Text(101, 77, 5, 42, "hello"));
    h.Push(SB(102, 77, 15).u16(9).str16("7_2").u32(42).str16("Bob").u8(1).u32(1).str16("alice").str16("")
               .str16("clip").time7().u8(0).b);
    for (uint32_t s : {1u, 2u}) h.Push(AudioPkt(s, 77, 9, 42));
    h.Push(SB(103, 77, 16).u16(9).u32(42).u16(2).b);
    h.Tick();
    ASSERT_EQ(h.core->GetMessageListCount(), 2);
    // Writes a log line, so the log file exists when the walk checks it.
    h.ctx.Printf("%s", "a line of the log");
  }
  umask(savedMask);
  size_t files = 0;
  bool sawClip = false, sawLog = false, sawIndex = false;
  for (const auto& e : fs::recursive_directory_iterator(dir.path + "/mervane")) {
    // symlink_status gives a link's own mode instead of its target's.
    const auto mode = static_cast<unsigned>(e.symlink_status().permissions()) & 07777u;
    SCOPED_TRACE(e.path().string());
    if (e.is_directory()) {
      EXPECT_EQ(mode, 0700u);
    } else {
      ++files;
      EXPECT_EQ(mode, 0600u);
      // The walk must find at least a clip under audio, the log and index.dat.
      sawClip |= e.path().parent_path().filename() == "audio";
      sawLog |= e.path().filename() == "mervane.log";
      sawIndex |= e.path().filename() == "index.dat";
    }
  }
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path + "/mervane").permissions()) & 07777u, 0700u);
  EXPECT_TRUE(sawClip && sawLog && sawIndex) << files << " files";
}

// Tags carry the session id as a signed number, as peers print it.
TEST(PellicoEngine, TagOfASessionIdAbove2To31IsSigned) {
  TempDir dir;
  CoreHarness h(dir.path);
  // 0x80000005 = 2147483653. Read as a signed 32-bit value that is 2147483653 − 4294967296 =
  // −2147483643.
  h.SignInOnline(0x80000005u, 100);
  kx_recipient* r = CKxCore::RecipientNewM();
  r->id = 42;
  ASSERT_EQ(h.core->SendTypingNotification(r, nullptr), KX_OK);
  std::vector<Bytes> texts = h.SentOfType(49);
  ASSERT_EQ(texts.size(), 1u);
  const Bytes& d = texts[0];
  ASSERT_GT(d.size(), 13u);
  // The tag's length sits in bytes 11-12, after the header and the message number; the tag itself
  // starts at 13.
  size_t len = (size_t(d[11]) << 8) | d[12];
  ASSERT_GE(d.size(), 13 + len);
  std::string tag(d.begin() + 13, d.begin() + 13 + static_cast<long>(len));
  // rfind with position 0 returns 0 only when the tag starts with the given prefix.
  EXPECT_EQ(tag.rfind("-2147483643_", 0), 0u) << tag;
}

// The tag's counter is the stored ThreadCounter option: it goes on across sessions and restarts, so a tag
// of a new session never repeats the numbers the last one used.
TEST(PellicoEngine, TagCounterGoesOnAcrossSessionsAndRestarts) {
  TempDir dir;
  // typingTag sends one typing notice and returns its tag, or "none" if not exactly one type-49
  // datagram is sent.
  auto typingTag = [](CoreHarness& h) {
    kx_recipient* r = CKxCore::RecipientNewM();
    r->id = 42;
    h.sent.clear();
    EXPECT_EQ(h.core->SendTypingNotification(r, nullptr), KX_OK);
    std::vector<Bytes> texts = h.SentOfType(49);
    if (texts.size() != 1u || texts[0].size() < 13u) return std::string("none");
    const Bytes& d = texts[0];
    size_t len = (size_t(d[11]) << 8) | d[12];
    return std::string(d.begin() + 13, d.begin() + 13 + static_cast<long>(std::min(len, d.size() - 13)));
  };
  {
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    // The counter runs 0 and 1 in session 77, goes on to 2 in session 78, and after a restart in
    // the same folder reads 3 from the stored option.
    EXPECT_EQ(typingTag(h), "77_0");
    EXPECT_EQ(typingTag(h), "77_1");
    h.SignInOnline(78, 200);  // a new sign-in resets the session first
    EXPECT_EQ(typingTag(h), "78_2");
  }
  CoreHarness h(dir.path);
  EXPECT_EQ(h.core->GetSettings()->GetSettingsInt(KX_OPT_THREAD_COUNTER), 3);
  h.SignInOnline(79, 300);
  EXPECT_EQ(typingTag(h), "79_3");
}

// A datagram longer than the receive buffer is read only to the buffer's end. A buddy-list fragment has no length
// of its own, so one read cut would be acknowledged and joined short: it is dropped unacknowledged instead, and
// receiving goes on.
TEST(PellicoEngine, ADatagramOverTheBufferIsDroppedNotReadCut) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  SB body(0, 0, 0);
  body.b = {0, 0, 0, 0, 0};
  // 100 members make the body longer than one 1500-byte datagram.
  body.u16(1).str16("Friends").u8(0).u16(100);
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(100 + i);
    body.u8(0x01).u32(2000 + i).str16("Member" + n).str16("m" + n);
  }
  const Bytes& all = body.b;
  // 1587 payload bytes plus the 13 bytes before them (9 header, batch 2, index 1, count 1) make
  // 1600, over 1500.
  const size_t first = 1600 - 13;
  ASSERT_GT(all.size(), first);
  h.Push(SB(101, 77, 23).u16(1).u8(1).u8(2).raw(std::string(all.begin(), all.begin() + first)).b);
  h.Push(SB(102, 77, 23).u16(1).u8(2).u8(2).raw(std::string(all.begin() + first, all.end())).b);
  h.Push(Text(103, 77, 1, 42, "later"));
  h.Tick();
  EXPECT_EQ(h.ctx.Count("MERVANE: datagram of 1600 bytes (over 1500) dropped"), 1u);
  // 101 is left unacknowledged, while its partner 102 is acknowledged even though its batch never
  // completes.
  EXPECT_FALSE(h.Acked(101)) << "the server sends it again";
  EXPECT_TRUE(h.Acked(102));
  EXPECT_TRUE(h.Acked(103)) << "receiving goes on after it";
  EXPECT_EQ(h.core->GetContactListCount(), 0) << "no list joined from a cut fragment";
  // Exactly the buffer's size is a whole datagram.
  h.Push(SB(101, 77, 6).u8(1).str16(std::string(1500 - 12, 'x')).b);
  h.Tick();
  EXPECT_TRUE(h.Acked(101));
  EXPECT_EQ(h.core->GetMessageListCount(), 1);
}

// A count travels in one byte: a request or message with more entries than it holds (or a longer MIME type) is
// refused with 3 and a log line, and nothing is sent; at 255 everything goes, every entry counted.
TEST(PellicoEngine, CountsPastAByteAreRefusedNotCut) {
  auto ids = [](int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(5000 + i);
    return v;
  };
  // chain builds a linked list by putting each recipient in front. Address recipients use
  // KX_ADDRESS_ONLY_ID and "u<i>@x".
  auto chain = [](int n, bool address) {
    kx_recipient* head = nullptr;
    for (int i = 0; i < n; ++i) {
      kx_recipient* r = CKxCore::RecipientNewM();
      r->id = address ? KX_ADDRESS_ONLY_ID : 5000 + i;
      if (address) {
        r->kind = KX_RECIPIENT_ADDRESS_KIND;
        r->address = CKxCore::Utf8Create(("u" + std::to_string(i) + "@x").c_str());
      }
      r->next = head;
      head = r;
    }
    return head;
  };
  const std::string url = "http://h/servlet/x?item=a.jpg";
  // message gives subs subscribers, addrs addresses and, when mime is nonzero, a URL attachment
  // whose MIME type is mime bytes of 'm'.
  auto message = [&](int subs, int addrs, size_t mime) {
    Message_t* m = CKxCore::MessageNewM();
    if (kx_recipient* s = chain(subs, false)) CKxCore::MessageAddRecipient(m, s);
    if (kx_recipient* a = chain(addrs, true)) CKxCore::MessageAddRecipient(m, a);
    if (mime)
      m->attachment = CKxCore::AttachmentURLNewM(CKxCore::Utf8Create(url.c_str()), nullptr,
                                                CKxCore::Utf8Create(std::string(mime, 'm').c_str()));
    return m;
  };
  using Call = std::function<EKxErrorCode_t(CKxCore*, int)>;
  struct Case {
    const char* what;
    uint8_t type;
    size_t countAt;  // where the count byte sits (0: afterTag bytes after the tag)
    size_t afterTag;
    Call call;
    const char* refusal;  // for 256
  } cases[] = {
      {"block", 79, 9, 0, [&](CKxCore* c, int n) { auto v = ids(n); return c->BlockUsers(v.data(), n, 1); },
       "MERVANE: BLOCK_USER_REQUEST refused: 256 contacts where a count byte holds 255"},
      {"unblock", 24, 10, 0, [&](CKxCore* c, int n) { auto v = ids(n); return c->BlockUsers(v.data(), n, 0); },
       "MERVANE: ADD_BUDDY_REQ refused: 256 contacts where a count byte holds 255"},
      {"add recipients", 24, 10, 0,
       [&](CKxCore* c, int n) {
         kx_recipient* list = chain(n, true);  // the caller's: the call does not take it
         const EKxErrorCode_t rc = c->AddRcptToContactList(list);
         CKxCore::RecipientsFree(list);
         return rc;
       },
       "MERVANE: ADD_BUDDY_REQ refused: 256 contacts where a count byte holds 255"},
      {"move", 28, 14, 0,
       [&](CKxCore* c, int n) {
         auto v = ids(n);
         Utf8_t* from = CKxCore::Utf8Create("a");
         Utf8_t* to = CKxCore::Utf8Create("b");
         EKxErrorCode_t r = c->MoveToGroup(from, to, v.data(), n);
         CKxCore::Utf8Free(from);
         CKxCore::Utf8Free(to);
         return r;
       },
       "MERVANE: MOVE_TO_GROUP_REQ refused: 256 contacts where a count byte holds 255"},
      {"text to subscribers", 49, 0, 0, [&](CKxCore* c, int n) { return c->SendMessage(message(n, 1, 0), 0); },
       "MERVANE: SEND_TEXT_2 refused: 256 subscriber recipients where a count byte holds 255"},
      {"text to addresses", 49, 0, 6, [&](CKxCore* c, int n) { return c->SendMessage(message(1, n, 0), 0); },
       "MERVANE: SEND_TEXT_2 refused: 256 address recipients where a count byte holds 255"},
      {"MIME type", 49, 0, 0, [&](CKxCore* c, int n) { return c->SendMessage(message(1, 0, size_t(n)), 0); },
       "MERVANE: SEND_TEXT_2 refused: 256 bytes of MIME type where a count byte holds 255"},
      {"typing", 49, 0, 0, [&](CKxCore* c, int n) { return c->SendTypingNotification(chain(n, false), nullptr); },
       "MERVANE: SEND_TEXT_2 refused: 256 subscriber recipients where a count byte holds 255"},
      {"voice", 14, 0, 0, [&](CKxCore* c, int n) { return c->SendLoadAudioPackets(message(n, 0, 0), 1); },
       "MERVANE: CLIENT_START_AUDIO refused: 256 subscriber recipients where a count byte holds 255"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CoreHarness h(dir.path);
    h.SignInOnline(77, 100);
    // 256 is refused with KX_INVALID_FORMAT and its log line, and nothing of the case's type is
    // sent.
    EXPECT_EQ(c.call(h.core, 256), KX_INVALID_FORMAT);
    h.Tick();
    EXPECT_EQ(h.ctx.Count(c.refusal), 1u);
    EXPECT_TRUE(h.SentOfType(c.type).empty());
    // 255 is accepted, and the count byte must read 255, not a value cut short.
    EXPECT_EQ(c.call(h.core, 255), KX_OK);
    h.Tick();
    auto sent = h.SentOfType(c.type);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& d = sent[0];
    const bool mimeCase = std::string(c.what) == "MIME type";
    // Either the fixed offset, or 13 + tag length + afterTag. With a 4-byte tag such as "77_0"
    // this gives 17 for the subscriber count and 23 with afterTag 6.
    size_t at = c.countAt ? c.countAt : 13 + ((size_t(d[11]) << 8) | d[12]) + c.afterTag;
    ASSERT_LT(at, d.size());
    // In the MIME case the byte there is the count of the single subscriber recipient.
    EXPECT_EQ(d[at], mimeCase ? 1 : 255);
    if (mimeCase) {
      // The MIME type's count sits before its bytes, the URL after them.
      const std::string text(d.begin(), d.end());
      size_t mime = text.find(std::string(255, 'm'));
      ASSERT_NE(mime, std::string::npos);
      EXPECT_EQ(uint8_t(text[mime - 1]), 255);
      // The 255 'm' bytes are followed by two bytes and then the URL, up to the end.
      EXPECT_EQ(text.substr(mime + 255 + 2), url);
    }
  }
}

// A message sent inside a tick (here a typing notice sent from the notice of a received message) carries a new
// message number and thread tag; both counter files hold numbers past them by the time the datagram leaves, so a
// kill before the tick's end cannot hand them out again.
TEST(PellicoEngine, CountersReachTheirFilesBeforeANumberSentInATickLeaves) {
  TempDir dir;
  CoreHarness h(dir.path);
  h.SignInOnline(77, 100);
  // The Replier sends a typing notice from inside the notice of a new message, that is, in the
  // middle of a tick.
  struct Replier : Recorder {
    CKxCore* core = nullptr;
    void MessageUpdateNotify(Message_t* m, unsigned char isNew) override {
      Recorder::MessageUpdateNotify(m, isNew);
      if (!isNew) return;
      kx_recipient* r = CKxCore::RecipientNewM();
      r->id = 42;
      core->SendTypingNotification(r, nullptr);
    }
  } replier;
  replier.core = h.core;
  h.core->SetNotifier(&replier);
  auto counter = [&](const char* name) {
    // counter reads a counter file, skips its first two bytes and parses the rest. It returns -1
    // for a file of two bytes or less.
    std::ifstream f(h.engine->PathIn("config", name), std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return b.size() > 2 ? std::atoi(b.c_str() + 2) : -1;
  };
  struct Sent {
    int number, thread, messageIdFile, threadFile;
  };
  std::vector<Sent> sent;
  // onSend records, at the moment a type-49 datagram leaves, its message number and tag counter
  // plus both counter files' current values.
  h.onSend = [&](const Bytes& d) {
    if (d.size() < 13 || d[8] != 49) return;
    const size_t tagLen = (size_t(d[11]) << 8) | d[12];
    const std::string tag(d.begin() + 13, d.begin() + 13 + std::min(tagLen, d.size() - 13));
    const size_t cut = tag.find('_');
    // The message number comes from bytes 9-10; the thread counter is the part of the tag after
    // '_'.
    sent.push_back({(d[9] << 8) | d[10], cut == std::string::npos ? -1 : std::atoi(tag.c_str() + cut + 1),
                    counter("MessageId"), counter("ThreadCounter")});
  };
  h.Push(Text(101, 77, 1, 42, "hello"));
  h.Tick();
  ASSERT_EQ(sent.size(), 1u);
  // Both files must already hold numbers strictly past the ones being sent.
  EXPECT_GT(sent[0].messageIdFile, sent[0].number);
  EXPECT_GT(sent[0].threadFile, sent[0].thread);
  // Unhooks the send hook and the Replier, since both capture locals that end with this test.
  h.onSend = nullptr;
  h.core->SetNotifier(&h.rec);
}
