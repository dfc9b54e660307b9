// Sound-card stream on the manual wave device and a test clock: priming, the playout queue's adaptation, record steps.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card_mixer.h"
#include "platform/sync.h"
#include "platform/wave.h"
#include "voice/soundcard.h"
#include "voice/tests_engine/trace_capture.h"

namespace {

class SoundCard : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetAudioBackend(plat::AudioBackend::Manual);
    plat::ManualWave::ResetFaults();
  }
  void TearDown() override {
    plat::ManualWave::ResetFaults();
    plat::SetAudioBackend(plat::AudioBackend::Default);
  }
  // Opens playout and lets the sound-card thread prime it; returns once the priming wake has also run
  // its playout steps (the hand-shake comes before them).
  static void StartPlayout(SndCardStream& s) {
    const uint32_t before = s.PlaySteps();
    ASSERT_EQ(0, s.initPlayback());
    ASSERT_TRUE(s.StartThread());
    ASSERT_EQ(0, s.start_play());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.PlaySteps() < before + 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_EQ(before + 2, s.PlaySteps());
  }
  static int Step(SndCardStream& s) {
    std::lock_guard<plat::RecursiveMutex> lock(s.Lock());
    return s.PlayProc();
  }
  // Plays everything queued: the card runs dry.
  static void Drain() { plat::ManualWave::Playout(48000); }
};

// The priming wake queues three blocks of silence and, the last playout step being long past, runs two
// steps at once: playout starts with 50 ms queued and its target stays where it started.
TEST_F(SoundCard, PrimingWakeQueuesFiftyMillisecondsAndKeepsTheTarget) {
  voicetest::TraceCapture capture;
  plat::TestClock clock(5000);
  SndCardStream s;
  StartPlayout(s);
  EXPECT_TRUE(s.Playing());
  EXPECT_EQ(50, s.msecleft());
  EXPECT_EQ(5, s.PlayInterval());
  EXPECT_EQ(1702, s.WaitCounter());
  // A card that plays as it is fed, one step per 10 ms played: the queue holds, the target stays.
  std::vector<int16_t> played;
  for (int i = 0; i < 100; ++i) {
    plat::ManualWave::Playout(480, &played);
    ASSERT_EQ(0, Step(s));
    ASSERT_EQ(50, s.msecleft()) << i;
  }
  for (int16_t v : played) ASSERT_EQ(0, v);  // no mixer: silence throughout
  EXPECT_EQ(80, s.BufferSize());
  EXPECT_EQ(25, s.MinBuffer());
  EXPECT_EQ(0u, s.Underruns());
  EXPECT_EQ(std::string::npos, capture.Text().find("Playout status: er<minBuffer"));
}

// A restart after a stop finds the previous call's last step long past as well.
TEST_F(SoundCard, EveryPlayoutStartRunsTheFirstStepsAtOnce) {
  plat::TestClock clock(5000);
  SndCardStream s;
  StartPlayout(s);
  ASSERT_EQ(0, s.stop_play());
  clock.advance(1000);
  StartPlayout(s);
  EXPECT_EQ(50, s.msecleft());
  s.shutDown();
}

TEST_F(SoundCard, RunningDryRaisesTheQueueStepByStep) {
  plat::TestClock clock(5000);
  SndCardStream s;
  StartPlayout(s);
  struct Expect {
    int buffersize, minBuffer, waitCounter;
  };
  // Once waitCounter has passed 30: +15/+10, then +15/+20, then +30/+25 with the count cleared
  // (minBuffer held at 65).
  const Expect ladder[] = {{95, 35, 50}, {110, 55, 50}, {140, 65, 0}};
  s.SetPlayoutControl(80, 25, 30);
  for (const Expect& e : ladder) {
    Drain();
    ASSERT_EQ(0, Step(s));
    EXPECT_EQ(e.buffersize, s.BufferSize());
    EXPECT_EQ(e.minBuffer, s.MinBuffer());
    EXPECT_EQ(e.waitCounter, s.WaitCounter());
  }
  EXPECT_EQ(3u, s.Underruns());
  // Dry again before waitCounter passes 30: nothing moves.
  Drain();
  ASSERT_EQ(0, Step(s));
  EXPECT_EQ(140, s.BufferSize());
  // The queue target never passes 150.
  s.SetPlayoutControl(148, 25, 31);
  Drain();
  ASSERT_EQ(0, Step(s));
  EXPECT_EQ(150, s.BufferSize());
}

TEST_F(SoundCard, CalmPlayoutShrinksTheQueueSlowly) {
  plat::TestClock clock(5000);
  SndCardStream s;
  StartPlayout(s);
  // A full queue: the steps write nothing and wake every 2 ms.
  for (int i = 0; i < 20; ++i) Step(s);
  s.SetPlayoutControl(80, 25, 2000);
  ASSERT_EQ(0, Step(s));
  EXPECT_EQ(79, s.BufferSize());
  EXPECT_EQ(1991, s.WaitCounter());
  for (int i = 0; i < 9; ++i) Step(s);
  EXPECT_EQ(79, s.BufferSize());
  Step(s);
  EXPECT_EQ(78, s.BufferSize());
}

TEST_F(SoundCard, ShortCaptureBlockIsUsedOnlyAtItsFifthSighting) {
  SndCardStream s;
  ASSERT_EQ(0, s.initRecord());
  ASSERT_EQ(0, s.start_rec());
  std::vector<int16_t> samples(480, 100);
  ASSERT_EQ(250u, plat::ManualWave::Capture(samples.data(), 250));
  ASSERT_TRUE(plat::ManualWave::CompleteCurrentCaptureHeader());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, s.RecordProc()) << i;
  EXPECT_EQ(500, s.RecordProc());
  EXPECT_EQ(1u, s.ShortBlocksDropped());
  ASSERT_EQ(480u, plat::ManualWave::Capture(samples.data(), 480));
  EXPECT_EQ(960, s.RecordProc());
  EXPECT_EQ(0, s.RecordProc());  // nothing more recorded yet
  EXPECT_EQ(0, s.stop_recording());
  EXPECT_FALSE(plat::ManualWave::InputOpen());
}

TEST_F(SoundCard, FailedHandBacksGrowThePutBackDelayThenRaiseTheFlag) {
  SndCardStream s;
  ASSERT_EQ(0, s.initRecord());
  ASSERT_EQ(0, s.start_rec());
  std::vector<int16_t> block(480, 7);
  for (int i = 0; i < 4; ++i) {
    plat::ManualWave::Capture(block.data(), 480);
    ASSERT_EQ(960, s.RecordProc());
  }
  EXPECT_EQ(4, s.PutBackDelay());
  plat::ManualWave::FailNext("waveInAddBuffer", MMSYSERR_NOMEM, 1000);
  plat::ManualWave::Capture(block.data(), 480);
  ASSERT_EQ(960, s.RecordProc());
  EXPECT_EQ(5, s.PutBackDelay());
  EXPECT_FALSE(s.TakeRecordErrorFlag());
  for (int i = 0; i < 60; ++i) {
    plat::ManualWave::Capture(block.data(), 480);
    s.RecordProc();
  }
  EXPECT_EQ(SndCardStream::kMaxPutBackDelay, s.PutBackDelay());
  EXPECT_TRUE(s.TakeRecordErrorFlag());
  EXPECT_FALSE(s.TakeRecordErrorFlag());
}

// Cards whose position counters wrap, at 2^32 or below it: the playout queue and the capture delay
// keep their true values across several wraps.
TEST_F(SoundCard, PositionCountersWrappingAreFollowed) {
  struct Case {
    int bits;
    uint64_t offset;  // added to the capture position, to reach a wrap soon
  };
  const Case cases[] = {{16, 0}, {17, 0}, {24, (1u << 24) - 30000}, {32, 0xFFFFFFFFull - 30000}};
  for (const Case& c : cases) {
    plat::ManualWave::ResetFaults();
    plat::ManualWave::SetPositionBits(c.bits, c.bits);
    // The playout position starts at 0 with the device, as the stream expects; it reaches its wrap
    // only with fewer bits.
    plat::ManualWave::SetPositionOffset(c.offset, 0);
    plat::TestClock clock(5000);
    {
      SndCardStream s;
      StartPlayout(s);
      ASSERT_EQ(50, s.msecleft());
      // 3 s of playout, 10 ms at a time, against one block written per step.
      for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, Step(s));
        plat::ManualWave::Playout(480);
        ASSERT_EQ(50, s.msecleft()) << c.bits << " bits, step " << i;
      }
      s.shutDown();
    }
    {
      // Capture without the sound-card thread: the test takes every block itself.
      SndCardStream s;
      ASSERT_EQ(0, s.initRecord());
      ASSERT_EQ(0, s.start_rec());
      std::vector<int16_t> block(480, 3);
      for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(480u, plat::ManualWave::Capture(block.data(), 480));
        ASSERT_EQ(10, s.RecordDelay()) << c.bits << " bits, block " << i;
        ASSERT_EQ(960, s.RecordProc());
        ASSERT_EQ(0, s.RecordDelay()) << c.bits << " bits, block " << i;
      }
    }
  }
}

TEST_F(SoundCard, LateWakesRestartTheTimer) {
  plat::TestClock clock(5000);
  SndCardStream s;
  ASSERT_EQ(0, s.initRecord());
  ASSERT_EQ(0, s.start_rec());
  s.Wake();
  clock.advance(2);
  s.Wake();
  EXPECT_EQ(0, s.LateWakes());
  for (int i = 1; i <= 5; ++i) {
    clock.advance(8);
    s.Wake();
  }
  EXPECT_EQ(0u, s.TimerRestarts());
  clock.advance(8);
  s.Wake();
  EXPECT_EQ(1u, s.TimerRestarts());
  EXPECT_EQ(-10, s.LateWakes());
  for (int i = 0; i < 15; ++i) {
    clock.advance(9);
    s.Wake();
  }
  EXPECT_EQ(1u, s.TimerRestarts());
  clock.advance(9);
  s.Wake();
  EXPECT_EQ(2u, s.TimerRestarts());
  // A wake in time starts the count again.
  clock.advance(2);
  s.Wake();
  EXPECT_EQ(0, s.LateWakes());
  s.shutDown();
}

TEST_F(SoundCard, FiveSecondsOfAudioTakingTooLongMarksASlowCard) {
  for (const int stepMs : {10, 12}) {
    plat::TestClock clock(5000);
    SndCardStream s;
    ASSERT_EQ(0, s.initRecord());
    ASSERT_EQ(0, s.start_rec());
    std::vector<int16_t> block(480, 1);
    s.Wake();
    for (int i = 0; i < 510; ++i) {
      plat::ManualWave::Capture(block.data(), 480);
      clock.advance(static_cast<uint64_t>(stepMs));
      s.Wake();
    }
    EXPECT_EQ(stepMs == 12, s.TakeSlowFlag()) << stepMs;
    s.shutDown();
    s.stop_recording();
  }
}

TEST_F(SoundCard, VolumesMapOntoTheMixer) {
  SndCardStream s;
  ASSERT_EQ(0, s.SetSpeakerVolume(255));
  EXPECT_EQ(65535u, plat::GetSpeakerVolume());
  EXPECT_EQ(255, s.GetSpeakerVolume());
  EXPECT_EQ(-1, s.SetSpeakerVolume(256));
  ASSERT_EQ(0, s.setMicLevel(128));
  EXPECT_EQ(128u * 256u, plat::GetMicVolume());
  EXPECT_EQ(128, s.getMicLevel());
  s.SetSpeakerVolume(255);
  s.setMicLevel(128);
}

// A header that cannot be prepared fails the open with -2 and leaves the card free: the stream never
// counts as initialised then, so no stop would close it, and the next open would find it taken.
TEST_F(SoundCard, PlayoutOpenFailingAHeaderLeavesTheCardFree) {
  voicetest::TraceCapture capture;
  SndCardStream s;
  plat::ManualWave::FailNext("waveOutPrepareHeader", MMSYSERR_NOMEM);
  EXPECT_EQ(-2, s.initPlayback());
  EXPECT_FALSE(s.PlaybackInitialised());
  EXPECT_FALSE(plat::ManualWave::OutputOpen());
  EXPECT_EQ(0, s.stop_play());
  EXPECT_FALSE(plat::ManualWave::OutputOpen());
  ASSERT_EQ(0, s.initPlayback());
  EXPECT_EQ(std::string::npos, capture.Text().find("waveOutOpen() failed")) << capture.Text();
  EXPECT_EQ(0, s.stop_play());
}

// A sound card's mixer as a test sets it up: which volume controls it has, what they hold, and
// the error its writes answer.
struct FakeCard {
  bool opens = true, speaker = true, mic = true;
  int writeError = 0;
  DWORD speakerVolume = 0, micVolume = 0;
};

class FakeCardMixer : public plat::CardMixer {
 public:
  explicit FakeCardMixer(FakeCard* card) : c_(card) {}
  int CardCount() override { return 1; }
  bool Open() override { return c_->opens; }
  void Close() override {}
  bool HasSpeakerSwitch() override { return false; }
  bool GetSpeakerSwitch(bool*) override { return false; }
  bool SetSpeakerSwitch(bool) override { return false; }
  bool HasSpeakerVolume() override { return c_->speaker; }
  int GetSpeakerVolume(DWORD* v) override { return Read(c_->speaker, c_->speakerVolume, v); }
  int SetSpeakerVolume(DWORD v) override { return Write(c_->speaker, &c_->speakerVolume, v); }
  bool MicVolumeSource(int* index, int* count) override {
    *index = 1;
    *count = 2;
    return c_->mic;
  }
  int GetMicVolume(DWORD* v) override { return Read(c_->mic, c_->micVolume, v); }
  int SetMicVolume(DWORD v) override { return Write(c_->mic, &c_->micVolume, v); }
  bool GetSelector(bool*, std::vector<std::string>*) override { return false; }
  bool GetSelectorValues(std::vector<int>*) override { return false; }
  bool SetSelectorValues(const std::vector<int>&) override { return false; }

 private:
  static int Read(bool has, DWORD value, DWORD* v) {
    if (!has) return -19;
    *v = value;
    return 0;
  }
  int Write(bool has, DWORD* value, DWORD v) {
    if (!has) return -19;
    if (c_->writeError) return c_->writeError;
    *value = v;
    return 0;
  }
  FakeCard* c_;
};

// What the steps decided and when: each wake that ran a playout step or took a recorded block, with
// the playout control values after it.
struct Decision {
  uint32_t at, playSteps, blocks;
  int buffersize, minBuffer, waitCounter, interval;
  bool operator==(const Decision&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Decision& d) {
  return o << d.at << ": play " << d.playSteps << " blocks " << d.blocks << " (" << d.buffersize << ", "
           << d.minBuffer << ", " << d.waitCounter << ", " << d.interval << ")";
}

// Four seconds of a call under the test clock, the steps run either on every beat of the 2-ms beat or
// only on the beats the stream names as due. On the file devices, at 6 s the queue's target drops below
// what is queued, so the steps run on every beat for a while and the target shrinks. The lumpy card
// moves 10 ms at a time and its playout stalls for 200 ms at 6 s, then plays what it owes at once; each recorded block wakes the thread,
// which then only names its next due beat again.
std::vector<Decision> RunCall(bool lumpy, bool onDueBeatsOnly, int* wakes, std::string* trace) {
  constexpr uint32_t kStart = 5000, kShake = 6000, kEnd = 9000;
  plat::SetAudioBackend(lumpy ? plat::AudioBackend::Manual : plat::AudioBackend::File);
  plat::TestClock clock(kStart);
  voicetest::TraceCapture capture;
  std::vector<Decision> out;
  *wakes = 0;
  {
    SndCardStream s;
    EXPECT_EQ(0, s.initPlayback());
    EXPECT_EQ(0, s.initRecord());
    // The thread primes playout (its first wake runs the first steps), then the test runs the wakes.
    EXPECT_TRUE(s.StartThread());
    EXPECT_EQ(0, s.start_play());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.PlaySteps() < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    s.shutDown();
    EXPECT_EQ(2u, s.PlaySteps());
    s.BeginBeat();
    EXPECT_EQ(0, s.start_rec());
    const auto note = [&] {
      const uint32_t now = timeGetTime();
      if (out.empty() || out.back().playSteps != s.PlaySteps() || out.back().blocks != s.BlocksTaken())
        out.push_back({now, s.PlaySteps(), s.BlocksTaken(), s.BufferSize(), s.MinBuffer(), s.WaitCounter(),
                       s.PlayInterval()});
    };
    // What happens at t before the beat's wake: the lumpy card moves, the file call's target drops.
    const std::vector<int16_t> block(480, 9);
    const auto before = [&](uint32_t t) {
      if (!lumpy && t == kShake) s.SetPlayoutControl(40, 25, 1990);
      if (lumpy && t % 10 == 0) {
        plat::ManualWave::Capture(block.data(), block.size());
        if (t < kShake || t > kShake + 200) plat::ManualWave::Playout(480);
        if (t == kShake + 200) plat::ManualWave::Playout(480 * 21);  // catching up at once
      }
    };
    const auto moves = [&](uint32_t t) { return lumpy ? t % 10 == 0 : t == kShake; };
    s.Wake();  // the wake start_rec asks for
    note();
    if (!onDueBeatsOnly) {
      for (uint32_t t = kStart + 1; t <= kEnd; ++t) {
        clock.set(t);
        before(t);
        if ((t - kStart) % 2 != 0) continue;
        s.Wake();
        ++*wakes;
        note();
      }
    } else {
      uint32_t t = kStart;
      for (int guard = 0; guard < 20000 && t <= kEnd; ++guard) {
        const uint32_t due = s.NextDue(t);
        if (due > t) {
          uint32_t next = t + 1;
          while (next < due && !moves(next)) ++next;
          t = next;
          if (t > kEnd) break;
          clock.set(t);
          before(t);
          if (t != due) continue;  // the thread only names its due beat again
        }
        s.WakeAt(due);
        ++*wakes;
        note();
      }
    }
    s.stop_recording();
    s.stop_play();
  }
  // The trace's lines without their times (which are real time).
  std::istringstream lines(capture.Text());
  for (std::string line; std::getline(lines, line);) {
    const size_t text = line.find("): ");
    if (text != std::string::npos) *trace += line.substr(text + 3) + "\n";
  }
  return out;
}

// The thread sleeps through the beats with nothing to do, yet every playout step and every record
// step that takes a block runs at the beat the 2-ms beat runs it, with the same results and traces.
TEST_F(SoundCard, StepsOnlyOnDueBeatsDecideAsEveryBeat) {
  for (const bool lumpy : {false, true}) {
    int beatWakes = 0, dueWakes = 0;
    std::string beatTrace, dueTrace;
    const std::vector<Decision> beat = RunCall(lumpy, false, &beatWakes, &beatTrace);
    const std::vector<Decision> due = RunCall(lumpy, true, &dueWakes, &dueTrace);
    ASSERT_GT(beat.size(), 700u) << lumpy;  // 400 blocks taken and at least as many playout steps
    EXPECT_EQ(beat, due) << lumpy;
    EXPECT_NE(std::string::npos, beatTrace.find(lumpy ? "Playout status: er=0" : "Playout status: waitCounter>2000"))
        << lumpy;
    EXPECT_EQ(beatTrace, dueTrace) << lumpy;
    EXPECT_LT(dueWakes * 2, beatWakes) << lumpy << ": " << dueWakes << " of " << beatWakes;
  }
}

// With a sound card the levels are the card's own mixer controls, with the mixer's traces; the
// software stand-in of the file devices stays where it was.
TEST_F(SoundCard, LevelsOfASoundCardAreItsMixerControls) {
  struct Case {
    const char* name;
    FakeCard card;
    int micResult, speakerResult, micLevelRead;
    DWORD micVolume, speakerVolume;  // what the card holds afterwards
    const char* traced;
  };
  const Case cases[] = {
      {"both controls", {}, 0, 0, 200, 200 * 256, 128 * 257, "\t\tsource microphone/digital (connection 1/2)\n"},
      {"no microphone control", {true, true, false}, -1, 0, -1, 0, 128 * 257,
       "\tmic level control is disabled (device 0/1)\n"},
      {"writes refused", {true, true, true, -5}, -1, -1, 0, 0, 0,
       "\tmixerSetControlDetails() failed (error code -5)\n"},
      {"no mixer", {false}, -1, 0, -1, 0, 0, "\tmixerGetNumDevs() (no mixers present)\n"},
  };
  for (const Case& c : cases) {
    FakeCard card = c.card;
    plat::SetCardMixerFactory([&card] { return std::make_unique<FakeCardMixer>(&card); });
    plat::SetAudioBackend(plat::AudioBackend::PortAudio);
    voicetest::TraceCapture capture;
    {
      SndCardStream s;
      s.Prepare();
      EXPECT_EQ(c.micResult, s.setMicLevel(200)) << c.name;
      EXPECT_EQ(c.speakerResult, s.SetSpeakerVolume(128)) << c.name;
      EXPECT_EQ(c.micLevelRead, s.getMicLevel()) << c.name;
    }
    EXPECT_EQ(c.micVolume, card.micVolume) << c.name;
    EXPECT_EQ(c.speakerVolume, card.speakerVolume) << c.name;
    const std::string text = capture.Text();
    EXPECT_NE(std::string::npos, text.find(c.traced)) << c.name << "\n" << text;
    if (c.micResult != 0 && c.card.writeError == 0) {
      EXPECT_NE(std::string::npos, text.find("\tsetMicLevel() (sound card not found)\n")) << c.name;
    }
    plat::SetAudioBackend(plat::AudioBackend::Manual);
    EXPECT_EQ(plat::kMicVolumeUnity, plat::GetMicVolume()) << c.name;
    EXPECT_EQ(plat::kMixerVolumeMax, plat::GetSpeakerVolume()) << c.name;
  }
  plat::SetCardMixerFactory(nullptr);
}

// Opening names the device, the wave mapper's -1 included, and the mapper's id; stopping traces every
// header it could not unprepare, whatever the error.
TEST_F(SoundCard, DeviceLinesAndFailedUnpreparesAreTraced) {
  voicetest::TraceCapture capture;
  {
    SndCardStream s;
    ASSERT_EQ(0, s.initRecord());
    ASSERT_EQ(0, s.start_rec());
    plat::ManualWave::FailNext("waveInUnprepareHeader", MMSYSERR_INVALPARAM, 2);
    EXPECT_EQ(0, s.stop_recording());
    ASSERT_EQ(0, s.initPlayback());
    EXPECT_EQ(0, s.stop_play());
  }
  const std::string text = capture.Text();
  for (const char* line : {"\t in_device = -1 WAVE_MAPPER = -1\n", "\twaveInOpen() performed (in_device=-1)\n",
                           "\t out_device = -1 WAVE_MAPPER = -1\n", "\twaveOutOpen() performed (out_device=-1)\n"})
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  for (const char* line : {"   waveInUnprepareHeader() [0] failed (error code = 11)\n",
                           "   waveInUnprepareHeader() [1] failed (error code = 11)\n"})
    EXPECT_NE(std::string::npos, text.find(line)) << line;
}

}  // namespace
