// The two-process tests' judges: the alignment follows the receiver's deliberate timing changes and still scores lost, garbled or doubled audio low; the DTMF detector hears digits as a standard receiver does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Samples = std::vector<int16_t>;

// Speech at 16 kHz shaped as the two-process tests shape their reference; empty without the tools.
Samples Speech(const char* text) {
  const std::string dir = e2e::TempDir("align");
  const std::string wav = dir + "/speech.wav";
  Samples s48, out;
  DWORD rate = 0;
  if (!e2e::MakeSpeech(dir, text, wav) || !e2e::ReadMono(wav, &s48, &rate) || rate != 48000) return out;
  return e2e::To16k(s48, true);
}

constexpr long kMs = 16;  // samples per millisecond at 16 kHz
constexpr long kDelay = 150 * kMs;

// What a receiver does to the stream: concealment that repeats the last pitch period, fading.
Samples Concealment(const Samples& before, long length) {
  const long period = 5 * kMs;
  Samples out(static_cast<size_t>(length));
  for (long i = 0; i < length; ++i) {
    const double fade = 1.0 - static_cast<double>(i) / static_cast<double>(length);
    out[i] = static_cast<int16_t>(before[before.size() - static_cast<size_t>(period) + static_cast<size_t>(i % period)] * fade);
  }
  return out;
}

struct Case {
  const char* name;
  std::function<Samples(const Samples&)> path;  // what the receiver makes of the sent speech (before its delay)
  double minMedian, maxMedian;                   // the median window score must lie in [min, max]
  long lowestMs, highestMs;                      // the followed delay's range (-1: not judged)
};

TEST(E2eAlign, FollowsTheReceiversTimingAndScoresFaultsLow) {
  const Samples sent = Speech("The quick brown fox jumps over the lazy dog. One two three four five.");
  const Samples other = Speech("Six seven eight nine ten, a big black bug bit a big black bear.");
  if (sent.empty() || other.empty()) GTEST_SKIP() << "espeak-ng and sox are needed";

  const Case cases[] = {
      {"unchanged", [](const Samples& s) { return s; }, 0.99, 1.0, 150, 150},
      // Late packets concealed and played afterwards (the delay grows by 80 and 60 ms), a pitch
      // period at a time taken out to win 60 ms back, an underrun's silence of 30 ms.
      {"concealed, shortened and underrun",
       [](const Samples& s) {
         Samples out;
         size_t at = 0;
         auto copy = [&](long until) {
           out.insert(out.end(), s.begin() + static_cast<long>(at), s.begin() + until);
           at = static_cast<size_t>(until);
         };
         copy(900 * kMs);
         const Samples c1 = Concealment(out, 80 * kMs);
         out.insert(out.end(), c1.begin(), c1.end());
         copy(1500 * kMs);
         for (int i = 0; i < 12; ++i) {  // 5 ms out of every 60 ms
           copy(static_cast<long>(at) + 55 * kMs);
           at += 5 * kMs;
         }
         copy(2600 * kMs);
         const Samples c2 = Concealment(out, 60 * kMs);
         out.insert(out.end(), c2.begin(), c2.end());
         copy(3100 * kMs);
         out.insert(out.end(), 30 * kMs, 0);
         copy(static_cast<long>(s.size()));
         return out;
       },
       0.97, 1.0, 150, 260},
      // Faults: a third of the 20-ms packets lost, every 10-ms block played twice, other speech.
      {"packets lost",
       [](const Samples& s) {
         Samples out = s;
         for (size_t i = 0; i < out.size(); ++i)
           if ((i / (20 * kMs)) % 3 == 1) out[i] = 0;
         return out;
       },
       0.0, 0.85, -1, -1},
      {"blocks doubled",
       [](const Samples& s) {
         Samples out;
         for (size_t at = 0; at + 10 * kMs <= s.size(); at += 10 * kMs)
           for (int twice = 0; twice < 2; ++twice) out.insert(out.end(), s.begin() + at, s.begin() + at + 10 * kMs);
         return out;
       },
       0.0, 0.4, -1, -1},
      {"other speech", [&](const Samples&) { return other; }, 0.0, 0.3, -1, -1},
  };
  for (const Case& c : cases) {
    Samples received(kDelay, 0);
    const Samples heard = c.path(sent);
    received.insert(received.end(), heard.begin(), heard.end());
    received.resize(received.size() + 16000, 0);
    const e2e::Alignment al = e2e::Align(sent, received, 0, 1000 * kMs);
    std::printf("%s: median %.3f (worst %.3f, %d windows), delay %.1f-%.1f ms\n", c.name, al.median, al.worst,
                al.windows, al.lowestLag / 16.0, al.highestLag / 16.0);
    EXPECT_GE(al.windows, 10) << c.name;
    EXPECT_GE(al.median, c.minMedian) << c.name;
    EXPECT_LE(al.median, c.maxMedian) << c.name;
    if (c.lowestMs >= 0) {
      EXPECT_NEAR(c.lowestMs, al.lowestLag / 16.0, 1.0) << c.name;
      EXPECT_NEAR(c.highestMs, al.highestLag / 16.0, 1.0) << c.name;
    }
  }
}

}  // namespace

// A listener whose playout opened after the talker began: its recording starts inside the first
// word, and the lag is negative.
TEST(E2eAlign, ARecordingThatBeganLateAlignsAtANegativeLag) {
  const Samples sent = Speech("The quick brown fox jumps over the lazy dog. One two three four five.");
  if (sent.empty()) GTEST_SKIP() << "espeak-ng and sox are needed";
  size_t start = 0;
  while (start < sent.size() && std::abs(sent[start]) < 1000) ++start;  // the first word
  const long late = static_cast<long>(start) + 80 * kMs;
  const Samples received(sent.begin() + late, sent.end());
  const e2e::Alignment al = e2e::Align(sent, received, -1000 * kMs, 1000 * kMs);
  EXPECT_GE(al.median, 0.99);
  EXPECT_EQ(-late, al.lag);
  EXPECT_EQ(-late, al.lowestLag);
  EXPECT_EQ(-late, al.highestLag);
  // Searched from 0 on, as before, it is not found.
  EXPECT_LT(e2e::Align(sent, received, 0, 1000 * kMs).median, 0.5);
}

namespace {

// A key's two tones for ms milliseconds at 16 kHz (as the engine plays them, about -10 dBm0), then
// pauseMs of silence.
void AddTone(Samples* x, double row, double col, double ms, double pauseMs) {
  const size_t n = static_cast<size_t>(ms * 16);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    x->push_back(static_cast<int16_t>(3000 * std::sin(2 * M_PI * row * t) + 4200 * std::sin(2 * M_PI * col * t)));
  }
  x->insert(x->end(), static_cast<size_t>(pauseMs * 16), 0);
}

}  // namespace

// Tone pieces with the pauses after them, and the digits a standard receiver takes from them.
TEST(E2eDtmf, HearsDigitsAsAStandardReceiverDoes) {
  struct Piece {
    char key;  // '2' (697 + 1336 Hz) or '5' (770 + 1336 Hz)
    double ms, pauseMs;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    const char* heard;
  };
  const Case cases[] = {
      {"two digits apart", {{'2', 200, 100}, {'5', 200, 100}}, "25"},
      {"two keys back to back", {{'2', 200, 0}, {'5', 200, 100}}, "25"},
      // A playout that stalls for 30 ms cuts the tone, not the digit.
      {"a 30-ms break in a tone", {{'2', 60, 30}, {'2', 150, 100}}, "2"},
      {"a 10-ms break in a tone", {{'2', 100, 10}, {'2', 100, 100}}, "2"},
      // From the shortest pause between digits on, the same key is two digits.
      {"the same key after 45 ms", {{'2', 100, 45}, {'2', 100, 100}}, "22"},
      {"the same key after 60 ms", {{'2', 200, 60}, {'2', 200, 100}}, "22"},
      // Shorter than a digit's shortest tone: not a digit.
      {"a 20-ms burst", {{'2', 20, 100}, {'5', 200, 100}}, "5"},
      {"a 45-ms tone", {{'5', 45, 100}}, "5"},
  };
  for (const Case& c : cases) {
    Samples x(1600, 0);
    for (const Piece& p : c.pieces) AddTone(&x, p.key == '2' ? 697 : 770, 1336, p.ms, p.pauseMs);
    EXPECT_EQ(c.heard, e2e::DetectDtmf(x, 16000)) << c.name;
  }
}
