// Processing wrappers and files: DTMF tones, resampler counts, level meter, high-pass filter, streams and WAV conversion.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/random.h"
#include "voice/dsp/tests/test_signals.h"
#include "voice/file_stream.h"
#include "voice/processing.h"

namespace {

// Goertzel recurrence: runs the second-order filter tuned to freq over every sample and returns
// the squared magnitude of that single frequency bin, unnormalised. Only ratios between calls over
// the same buffer are compared, so the scale does not matter.
double Power(const std::vector<int16_t>& x, double freq, double rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * freq / rate);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// For each of the 16 digits at 8 and 16 kHz, the generator must put its two tones well above every
// other DTMF frequency, with the row tone about 3 dB under the column tone and a bounded peak.
// Unknown rates and digits must be refused.
TEST(DtmfTones, EveryDigitAtBothRatesHasItsTwoTones) {
  static const double kRows[4] = {697, 770, 852, 941};
  static const double kCols[4] = {1209, 1336, 1477, 1633};
  for (int rate : {8000, 16000}) {
    for (int digit = 0; digit < 16; ++digit) {
      SCOPED_TRACE("digit " + std::to_string(digit) + " at " + std::to_string(rate));
      DtmfToneGenerator g;
      // A tenth of a second: 800 samples at 8 kHz and 1600 at 16 kHz. Both are multiples of 80, so
      // every Tone call below fills a whole 80-sample block.
      std::vector<int16_t> x(static_cast<size_t>(rate / 10));
      for (size_t at = 0; at < x.size(); at += 80) ASSERT_EQ(0, g.Tone(&x[at], digit, 10, 80, rate));
      int rowHz = 0, colHz = 0;
      // The expected row and column frequencies come from the library's own digit table. The power
      // check then sorts the eight DTMF frequencies into the two wanted ones and the strongest
      // unwanted one.
      Sonra_DtmfFrequencies(digit, &rowHz, &colHz);
      double row = 0, col = 0, other = 0;
      for (double f : kRows) {
        if (f == rowHz)
          row = Power(x, f, rate);
        else
          other = std::max(other, Power(x, f, rate));
      }
      for (double f : kCols) {
        if (f == colHz)
          col = Power(x, f, rate);
        else
          other = std::max(other, Power(x, f, rate));
      }
      // A factor of 100 in power is a 20 dB margin over the loudest of the six frequencies that
      // are not part of this digit.
      EXPECT_GT(row, 100 * other);
      EXPECT_GT(col, 100 * other);
      // The row tone is 3 dB below the column tone.
      EXPECT_NEAR(10 * std::log10(col / row), 3.0, 0.6);
      int16_t peak = 0;
      // Peak magnitude over the whole tenth of a second.
      for (int16_t v : x) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
      EXPECT_GT(peak, 6000);
      EXPECT_LT(peak, 12000);  // 10 dB below the generator's full level
    }
  }
  int rowHz = 0, colHz = 0;
  // Digit 11 is checked by value to pin one entry of the mapping, not just its consistency with
  // the generator.
  Sonra_DtmfFrequencies(11, &rowHz, &colHz);
  EXPECT_EQ(941, rowHz);
  EXPECT_EQ(1477, colHz);
  DtmfToneGenerator g;
  int16_t x[80];
  // 44100 Hz is not an accepted rate and 16 is past the last digit; both return -1.
  EXPECT_EQ(-1, g.Tone(x, 3, 10, 80, 44100));
  EXPECT_EQ(-1, g.Tone(x, 16, 10, 80, 8000));
}

// One resampler setting: the mode passed to init, the input samples per call, the number of calls
// and the output count expected from the first call.
struct ResampleCase {
  int mode;
  int perCall;
  int calls;
  int firstOut;  // outputs of the first call (the fractional stage holds some inputs back)
};

// Checks each mode's first-call output and its total output over all calls, then checks that
// unsupported modes fail at init. In the cases, modes 8, 16 and 32 already give the full ratio on
// the first call (80 in gives 160, 80 and 40 out), while the fractional modes give less.
TEST(ResamplerTo16, OutputCountsPerMode) {
  const ResampleCase cases[] = {
      {8, 80, 5, 160},  {16, 80, 5, 80}, {32, 80, 5, 40},  {44, 80, 50, 24}, {48, 48, 50, 12},
      {24, 48, 50, 28}, {22, 44, 50, 24}, {11, 44, 50, 56}, {12, 48, 50, 60},
  };
  for (const ResampleCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    SonraResamplerTo16 st;
    ASSERT_EQ(0, Sonra_ResamplerTo16_init(&st, c.mode));
    std::vector<int16_t> in(static_cast<size_t>(c.perCall), 1000);
    // 400 is passed as the output capacity; the largest single-call output in these cases is 160.
    int16_t out[400];
    int total = 0;
    for (int i = 0; i < c.calls; ++i) {
      int n = -1;
      ASSERT_EQ(0, Sonra_ResamplerTo16(&st, in.data(), c.perCall, out, &n, 400));
      if (i == 0) {
        EXPECT_EQ(c.firstOut, n);
      }
      total += n;
    }
    // In the long run the output keeps the ratio 16 / mode exactly, less what is held back.
    const double ideal = static_cast<double>(c.perCall) * c.calls * 16.0 / c.mode;
    EXPECT_LE(total, ideal);
    EXPECT_GE(total, ideal - 20);
  }
  SonraResamplerTo16 st;
  // Zero, negative and in-between or oversized values are all refused with -1.
  for (int bad : {0, 7, 10, 20, 96, -8}) {
    EXPECT_EQ(-1, Sonra_ResamplerTo16_init(&st, bad)) << bad;
  }
}

// The meter reports 0 for the first ten blocks and only moves on the eleventh, so the level
// updates once per eleven Process calls. It then decays as the peak halves during silence.
TEST(LevelMeter, RisesAfterElevenBlocksAndHalvesItsPeak) {
  LevelMeter m;
  std::vector<int16_t> loud(160, 32767), quiet(160, 0);
  for (int i = 0; i < 10; ++i) m.Process(loud.data(), 160);
  EXPECT_EQ(0, m.Level());
  m.Process(loud.data(), 160);
  EXPECT_EQ(9, m.Level());
  // Silence afterwards: the peak halves every 11 blocks: 16383, 8191, 4095, 2047, 1023, 511, 255, 127.
  const int expected[] = {7, 5, 4, 2, 1, 1, 1, 0};
  for (int e : expected) {
    for (int i = 0; i < 11; ++i) m.Process(quiet.data(), 160);
    EXPECT_EQ(e, m.Level());
  }
  LevelMeter n;
  // Negative samples count by magnitude: a constant -20000 yields level 8. The counting is per
  // call, so 80-sample blocks behave like 160-sample ones here.
  std::vector<int16_t> neg(80, -20000);
  for (int i = 0; i < 11; ++i) n.Process(neg.data(), 80);
  EXPECT_EQ(8, n.Level());
}

// A 321-sample block at 16 kHz and any block at 44100 Hz are refused with 65535, leaving the
// samples untouched. Accepted blocks return their sample count.
TEST(HighPassFilter, RefusesBadBlocksAndRemovesDc) {
  HighPassFilter f;
  std::vector<int16_t> x(321, 5000);
  EXPECT_EQ(65535, f.Filter(x.data(), 321, 16000));
  EXPECT_EQ(5000, x[0]);
  EXPECT_EQ(65535, f.Filter(x.data(), 160, 44100));
  for (int rate : {8000, 16000}) {
    HighPassFilter g;
    std::vector<int16_t> dc(160, 8000);
    int last = 0;
    for (int i = 0; i < 200; ++i) {
      // The block is refilled with the constant each time because Filter works in place. After 200
      // blocks the last output sample must be within 50 of zero, showing the DC has been removed.
      std::fill(dc.begin(), dc.end(), 8000);
      ASSERT_EQ(160, g.Filter(dc.data(), 160, rate));
      last = dc.back();
    }
    EXPECT_LT(std::abs(last), 50) << rate;
  }
}

// The exact outputs of the converters and the high-pass filter as the engine drives them, block by
// block with state carried, over signals that reach every saturation.
TEST(RateConverters, BlockwiseOutputsMatchTheirRecordedDigests) {
  // One test signal per sample rate, shared by the converters that take that rate.
  const std::vector<int16_t> at48 = dsptest::VariedSignal(48000);
  const std::vector<int16_t> at16 = dsptest::VariedSignal(16000);
  const std::vector<int16_t> at8 = dsptest::VariedSignal(8000);
  std::vector<std::pair<std::string, uint64_t>> got;
  auto record = [&got](const std::string& name, const dsptest::Digest& d) { got.emplace_back(name, d.Value()); };
  {
    // Two 48-to-16 converters: one fed 480-sample blocks, the other 960-sample blocks. The table
    // below expects the same digest for both, so splitting the input differently must not change a
    // single output sample.
    Rate48To16 down, twoAtOnce;
    dsptest::Digest d, d2;
    int16_t out[320];
    // Only whole blocks are converted; any tail shorter than a block is dropped.
    for (size_t p = 0; p + 480 <= at48.size(); p += 480) {
      down.Convert(at48.data() + p, 480, out);
      d.Add(out, 160);
    }
    for (size_t p = 0; p + 960 <= at48.size(); p += 960) {
      twoAtOnce.Convert(at48.data() + p, 960, out);
      d2.Add(out, 320);
    }
    record("48 to 16", d);
    record("48 to 16 by two blocks", d2);
  }
  {
    Rate16To48 up;
    RateDoubler twice;
    RateHalver halve;
    dsptest::Digest dUp, dTwice, dHalve;
    int16_t out[480];
    for (size_t p = 0; p + 160 <= at16.size(); p += 160) {
      // Rate16To48 takes a fixed 160 samples and always writes 480. The halver turns 160 into 80,
      // and the doubler turns 80 into 160.
      up.Convert(at16.data() + p, out);
      dUp.Add(out, 480);
      halve.Process(at16.data() + p, 160, out);
      dHalve.Add(out, 80);
    }
    for (size_t p = 0; p + 80 <= at8.size(); p += 80) {
      twice.Process(at8.data() + p, 80, out);
      dTwice.Add(out, 160);
    }
    record("16 to 48", dUp);
    record("doubler", dTwice);
    record("halver", dHalve);
  }
  // At 8 kHz the filter runs with both 80- and 160-sample blocks, and the table expects equal
  // digests for the two.
  for (const auto& [rate, block] : {std::pair{16000, 160}, std::pair{8000, 80}, std::pair{8000, 160}}) {
    // Reseeding before each case makes the dither, and so the digest, repeat from case to case.
    plat::srand15(1);  // the filter dithers its first samples from the process-wide generator
    HighPassFilter f;
    const std::vector<int16_t>& x = rate == 16000 ? at16 : at8;
    dsptest::Digest d;
    std::vector<int16_t> work(static_cast<size_t>(block));
    for (size_t p = 0; p + static_cast<size_t>(block) <= x.size(); p += static_cast<size_t>(block)) {
      // The block is copied because Filter overwrites its input and the source signal is shared
      // and const.
      std::copy(x.begin() + static_cast<long>(p), x.begin() + static_cast<long>(p) + block, work.begin());
      ASSERT_EQ(block, f.Filter(work.data(), block, rate));
      d.Add(work.data(), work.size());
    }
    record("high-pass " + std::to_string(rate) + "/" + std::to_string(block), d);
  }
  for (const auto& [mode, rate] : {std::pair{8, 8000}, std::pair{11, 11025}, std::pair{12, 12000}, std::pair{16, 16000},
                                   std::pair{22, 22050}, std::pair{24, 24000}, std::pair{32, 32000},
                                   std::pair{44, 44100}, std::pair{48, 48000}}) {
    // Each mode is fed a signal generated at the real rate it stands for, such as 11025 Hz for
    // mode 11.
    const std::vector<int16_t> x = dsptest::VariedSignal(rate);
    SonraResamplerTo16 st;
    ASSERT_EQ(0, Sonra_ResamplerTo16_init(&st, mode));
    dsptest::Digest d;
    int16_t out[400];
    for (size_t p = 0; p + 80 <= x.size(); p += 80) {
      int n = 0;
      ASSERT_EQ(0, Sonra_ResamplerTo16(&st, x.data() + p, 80, out, &n, 400));
      // The per-call output count is folded into the digest as well. A change in how samples are
      // held back between calls is caught even if the concatenated samples stayed the same.
      d.Add(n);
      d.Add(out, static_cast<size_t>(n));
    }
    record("file " + std::to_string(mode), d);
  }

  const std::vector<std::pair<std::string, uint64_t>> want = {
      {"48 to 16", 0xd87e575dca4e2045ull},
      {"48 to 16 by two blocks", 0xd87e575dca4e2045ull},
      {"16 to 48", 0x870073a74f54fabdull},
      {"doubler", 0xcb69f5fb9b8a7a69ull},
      {"halver", 0xb07a36d6a6b86e48ull},
      {"high-pass 16000/160", 0x6efd41cc125931f5ull},
      {"high-pass 8000/80", 0x4eedf8eb33d968e1ull},
      {"high-pass 8000/160", 0x4eedf8eb33d968e1ull},
      {"file 8", 0x0c062973112094e9ull},
      {"file 11", 0x2076694b40f9ec7eull},
      {"file 12", 0xf1efd2bb46dfe9beull},
      {"file 16", 0x1d95efc3c038a4a1ull},
      {"file 22", 0x47269611527f6357ull},
      {"file 24", 0x6113f5b9a2e0b11full},
      {"file 32", 0x2abb88d879ef3f51ull},
      {"file 44", 0x056fe0d8b4c5f6b1ull},
      {"file 48", 0x27db3aea7258350cull},
  };
  // Asserted first so the element-wise loop cannot index past either list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    // The actual value is printed in hex so a mismatch shows the new digest directly.
    EXPECT_EQ(got[i].second, want[i].second) << got[i].first << std::hex << ": 0x" << got[i].second;
  }
}

// A 1 kHz sine at amplitude 10000 goes from 48 to 16 to 8 to 16 to 48 kHz. The result must match
// the input almost perfectly once the converters' delay is allowed for.
TEST(RateConverters, SineSurvivesTheRoundTrip) {
  Rate48To16 down;
  RateHalver halve;
  RateDoubler twice;
  Rate16To48 up;
  std::vector<double> in, out;
  for (int blk = 0; blk < 60; ++blk) {
    int16_t x[480];
    for (int i = 0; i < 480; ++i) {
      x[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * (blk * 480 + i) / 48000.0));
      in.push_back(x[i]);
    }
    int16_t w[160], n[80], y[480];
    down.Convert(x, 480, w);
    halve.Process(w, 160, n);
    twice.Process(n, 80, w);
    up.Convert(w, y);
    out.insert(out.end(), y, y + 480);
  }
  double best = 0;
  // Normalised cross-correlation over lags 0 to 399 of the 48 kHz output. The window 5000 to 25000
  // skips the filters' start-up, and i + lag stays below the 28800 samples made by 60 blocks of
  // 480.
  for (int lag = 0; lag < 400; ++lag) {
    double num = 0, ea = 0, eb = 0;
    for (size_t i = 5000; i < 25000; ++i) {
      num += in[i] * out[i + lag];
      ea += in[i] * in[i];
      eb += out[i + lag] * out[i + lag];
    }
    best = std::max(best, num / std::sqrt(ea * eb));
  }
  EXPECT_GT(best, 0.999);
}

// ---------------------------------------------------------------------------
// Streams and WAV conversion
// ---------------------------------------------------------------------------

std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
// Builds a "fmt " chunk: format tag, channels, rate, byte rate (rate × channels × bits / 8) and
// block alignment, then bits. For example, stereo 16-bit 44100 gives 176400 and 4. A size over 16
// appends that many extra zero bytes.
std::string Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, uint32_t size = 16) {
  std::string f = "fmt " + Le32(size) + Le16(tag) + Le16(ch) + Le32(rate) + Le32(rate * ch * bits / 8) +
                  Le16(static_cast<uint16_t>(ch * bits / 8)) + Le16(bits);
  if (size > 16) f += std::string(size - 16, '\0');
  return f;
}
std::string Data(const std::string& samples) { return "data" + Le32(static_cast<uint32_t>(samples.size())) + samples; }
// The RIFF size counts the four "WAVE" bytes plus all chunks that follow.
std::string Wav(const std::string& chunks) { return "RIFF" + Le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks; }

// Runs FILEConvert between in-memory streams and decodes its output as little-endian 16-bit
// samples. A trailing odd byte, if any, is dropped by the halving.
std::vector<int16_t> Convert(const std::string& wav, int* result) {
  std::vector<uint8_t> bytes(wav.begin(), wav.end());
  MemoryInStream in(bytes);
  MemoryOutStream out;
  FILEConvert c;
  *result = c.ConvertFile(in, out);
  std::vector<int16_t> s(out.Data().size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(out.Data()[2 * i] | (out.Data()[2 * i + 1] << 8));
  return s;
}

TEST(WavConversion, EightBitSamplesAndChunksAroundTheData) {
  // 16-kHz 8-bit: converted sample by sample without resampling.
  const std::string samples = std::string{char(0x80), char(0xFF), char(0x00), char(0x80)};
  int r = -1;
  // The expected values fit (byte − 128) × 255: 0x80 gives 0, 0xFF gives 127 × 255 = 32385 and
  // 0x00 gives −128 × 255 = −32640.
  std::vector<int16_t> s = Convert(Wav(Fmt(1, 1, 16000, 8) + Data(samples)), &r);
  ASSERT_EQ(0, r);
  ASSERT_EQ(4u, s.size());
  EXPECT_EQ(0, s[0]);
  EXPECT_EQ(32385, s[1]);
  EXPECT_EQ(-32640, s[2]);
  // A LIST chunk (odd-sized, so padded) between "fmt " and "data" is skipped.
  const std::string list = "LIST" + Le32(5) + "abcde" + std::string(1, '\0');
  s = Convert(Wav(Fmt(1, 1, 16000, 8) + list + Data(samples)), &r);
  ASSERT_EQ(0, r);
  EXPECT_EQ((std::vector<int16_t>{0, 32385, -32640, 0}), s);
  // An extensible fmt chunk longer than 16 bytes is accepted.
  s = Convert(Wav(Fmt(1, 1, 16000, 8, 18) + Data(samples)), &r);
  EXPECT_EQ(0, r);
  EXPECT_EQ(4u, s.size());
}

TEST(WavConversion, StereoIsAveragedAndResampled) {
  std::string samples;
  for (int i = 0; i < 4410; ++i) samples += Le16(1000) + Le16(3001);  // 0.1 s at 44100 Hz
  int r = -1;
  const std::vector<int16_t> s = Convert(Wav(Fmt(1, 2, 44100, 16) + Data(samples)), &r);
  ASSERT_EQ(0, r);
  EXPECT_NEAR(1600.0, static_cast<double>(s.size()), 40.0);
  // (1000 + 3001 + 1) >> 1 = 2001 once the filters have settled.
  EXPECT_NEAR(2001, s[s.size() / 2], 30);
}

TEST(WavConversion, DamagedOrForeignFilesAreRefused) {
  // 160 bytes of 8-bit midpoint samples, valid on their own, so each case fails only on the damage
  // it names.
  const std::string good = Data(std::string(160, '\x80'));
  const std::string cases[] = {
      "RIF",                                                      // too short
      "RIFX" + Le32(40) + "WAVE" + Fmt(1, 1, 8000, 8) + good,     // not RIFF
      "RIFF" + Le32(40) + "WAVX" + Fmt(1, 1, 8000, 8) + good,     // not WAVE
      Wav("fmt " + Le32(12) + std::string(12, '\0') + good),      // fmt chunk shorter than 16
      Wav(good),                                                  // no fmt chunk: format tag 0
      Wav(Fmt(85, 1, 8000, 8) + good),                            // MP3 format tag
      Wav(Fmt(1, 3, 8000, 8) + good),                             // three channels
      Wav(Fmt(1, 1, 8000, 24) + good),                            // 24-bit
      Wav(Fmt(7, 1, 16000, 16) + good),                           // mu-law of 16 bits a sample
      Wav(Fmt(6, 1, 16000, 16) + good),                           // A-law of 16 bits a sample
      Wav(Fmt(1, 1, 9000, 16) + good),                            // a rate the resampler does not know
      Wav(Fmt(1, 1, 8000, 16) + "data" + Le32(0xFFFFFFF0u) + "xx"),  // data size beyond reason
      Wav(Fmt(1, 1, 8000, 16) + "data" + Le32(100) + "short"),    // data cut off
      Wav("JUNK" + Le32(1000) + "abc"),                           // chunk running past the end
  };
  for (const std::string& wav : cases) {
    int r = 0;
    // The output is ignored; only the result code matters. The first 12 bytes are printed to tell
    // a failing case apart.
    Convert(wav, &r);
    EXPECT_EQ(-1, r) << wav.substr(0, 12);
  }
}

// A WAV header followed by 8-bit silence made as it is read, and an output that only counts: a
// long file without the memory of one.
class GeneratedWav : public InStream {
 public:
  GeneratedWav(std::string head, uint64_t silence) : head_(std::move(head)), silence_(silence) {}
  // Copies the header bytes first, then fills with 0x80 until header plus silence bytes have been
  // served. At the end it returns fewer bytes than asked, and 0 once everything is served.
  int Read(void* buffer, int n) override {
    auto* p = static_cast<uint8_t*>(buffer);
    int got = 0;
    while (got < n && at_ < head_.size()) p[got++] = static_cast<uint8_t>(head_[at_++]);
    // at_ never passes the header size plus silence, because more is capped by what is left, so
    // this subtraction cannot wrap.
    const uint64_t left = head_.size() + silence_ - at_;
    const int more = static_cast<int>(std::min<uint64_t>(left, static_cast<uint64_t>(n - got)));
    std::memset(p + got, 0x80, static_cast<size_t>(more));
    at_ += static_cast<uint64_t>(more);
    return got + more;
  }

 private:
  std::string head_;
  uint64_t silence_;
  uint64_t at_ = 0;
};

class CountingOut : public OutStream {
 public:
  // Counts the bytes and accepts every write, so the converter's output size can be checked
  // without storing it.
  bool Write(const void*, int n) override {
    bytes += static_cast<uint64_t>(n);
    return true;
  }
  uint64_t bytes = 0;
};

TEST(WavConversion, ALongFileConvertsWhole) {
  const uint32_t bytes = 65u << 20;  // 16-bit mono at 16000 Hz: 35 minutes
  // The RIFF size field is zero here and the conversion must still succeed. The data is 16-bit
  // mono at 16 kHz and needs no rate or width change, so the output byte count must equal the data
  // size.
  GeneratedWav in("RIFF" + Le32(0) + "WAVE" + Fmt(1, 1, 16000, 16) + "data" + Le32(bytes), bytes);
  CountingOut out;
  FILEConvert c;
  ASSERT_EQ(0, c.ConvertFile(in, out));
  EXPECT_EQ(bytes, out.bytes);
}

TEST(WavConversion, MuLawAndALaw) {
  int r = -1;
  // Tags 7 (mu-law) and 6 (A-law) with 8-bit samples. 0x80 and 0x00 are the largest mu-law
  // magnitudes, ±32124, and 0xD5 and 0x55 are the smallest A-law ones, ±8.
  std::vector<int16_t> s = Convert(Wav(Fmt(7, 1, 16000, 8) + Data(std::string{char(0x80), char(0x00)})), &r);
  ASSERT_EQ(0, r);
  EXPECT_EQ((std::vector<int16_t>{32124, -32124}), s);
  s = Convert(Wav(Fmt(6, 1, 16000, 8) + Data(std::string{char(0xD5), char(0x55)})), &r);
  ASSERT_EQ(0, r);
  EXPECT_EQ((std::vector<int16_t>{8, -8}), s);
}

TEST(Streams, LoopingStreamStartsAgainOnAShortRead) {
  char path[] = "/tmp/tessaly_stream_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data(700);
  // Byte i holds i mod 256, so a byte's value shows which offset it came from.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(700, write(fd, data.data(), data.size()));
  close(fd);
  InStream in;
  ASSERT_EQ(0, in.Open(path, true));
  uint8_t buf[320];
  EXPECT_EQ(320, in.Read(buf, 320));
  EXPECT_EQ(320, in.Read(buf, 320));
  // The last 60 bytes fill no block: 320 bytes from the start instead.
  EXPECT_EQ(320, in.Read(buf, 320));
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(static_cast<uint8_t>(319), buf[319]);
  EXPECT_EQ(320, in.Read(buf, 320));
  // The next read continues from offset 320 (value 64), not from the dropped tail.
  EXPECT_EQ(static_cast<uint8_t>(320), buf[0]);
  EXPECT_TRUE(in.IsOpen());
  // A file shorter than one request stops looping and closes.
  InStream shorter;
  ASSERT_EQ(0, shorter.Open(path, true));
  std::vector<uint8_t> big(1000);
  // With the file shorter than the request, the stream returns what the file holds and gives up
  // looping instead of repeating forever.
  EXPECT_EQ(700, shorter.Read(big.data(), 1000));
  EXPECT_FALSE(shorter.Loop());
  EXPECT_FALSE(shorter.IsOpen());
  InStream once;
  ASSERT_EQ(0, once.Open(path, false));
  EXPECT_EQ(320, once.Read(buf, 320));
  EXPECT_EQ(320, once.Read(buf, 320));
  // Without looping, the short tail is returned as is, the stream closes, and later reads give 0.
  EXPECT_EQ(60, once.Read(buf, 320));
  EXPECT_FALSE(once.IsOpen());
  EXPECT_EQ(0, once.Read(buf, 320));
  EXPECT_EQ(-1, once.Open("/nonexistent/dir/file.pcm"));
  std::remove(path);
}

TEST(Streams, OutputReplacesTheFileUnderItsName) {
  // The file is created first with longer content, so a size of 4 afterwards shows it was replaced
  // rather than written over in place.
  const std::string path = "/tmp/tessaly_out_" + std::to_string(getpid()) + ".pcm";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("an older, longer content", f);
    std::fclose(f);
  }
  {
    OutStream out;
    ASSERT_EQ(0, out.Open(path));
    EXPECT_TRUE(out.Write("abcd", 4));
    EXPECT_TRUE(out.Close());
  }
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(4, st.st_size);
  // No "<path>.tmp" file may be left behind after Close.
  EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK));
  std::remove(path.c_str());
  OutStream bad;
  EXPECT_EQ(-1, bad.Open("/nonexistent/dir/file.pcm"));
}

// A write that fails (here the file-size limit standing in for a full disk) reports the failure and
// keeps everything written before it.
TEST(Streams, FailedWriteKeepsWhatWasWritten) {
  const std::string path = "/tmp/tessaly_full_" + std::to_string(getpid()) + ".pcm";
  std::remove(path.c_str());
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // SIGXFSZ is ignored so that passing the size limit makes the write fail with an error instead
  // of ending the process.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const std::vector<uint8_t> block(4000, 0x5A);
  bool closed = true;
  {
    OutStream out;
    ASSERT_EQ(0, out.Open(path));
    // 40 blocks of 4000 bytes make 160000, well past the 65536-byte limit. Write results are not
    // checked; the failure must come back from Close.
    for (int i = 0; i < 40; ++i) out.Write(block.data(), static_cast<int>(block.size()));
    closed = out.Close();
  }
  // The limit and handler are restored before the checks, so stat, remove and later tests run
  // without the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(closed);
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The file holds exactly the bytes that fit under the limit, so nothing written before the
  // failure is lost.
  EXPECT_EQ(64 * 1024, st.st_size);
  EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK));
  std::remove(path.c_str());
}

}  // namespace
