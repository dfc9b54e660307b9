// Tests of the resampling blocks and of the rate chains the engine builds from them, measured on tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "voice/dsp/resample.h"
#include "voice/dsp/spl.h"
#include "voice/dsp/tests/test_signals.h"

namespace {

using Signal = std::vector<int16_t>;
using Chain = std::function<Signal(const Signal&)>;

// ---- Chains as the engine builds them ------------------------------------------------------------

// Halving with the Q16 filters, in 10-ms blocks of the input.
Chain halve(int blockIn) {
  // Each call of the returned chain starts from a zeroed state and carries it through every block,
  // so one chain call filters one continuous signal and no state leaks from one call into the
  // next.
  return [blockIn](const Signal& x) {
    int32_t st[kResampleStateWords] = {};
    // Sized for every input sample; when x.size() is not a multiple of blockIn, the unread tail
    // gives no output and its share of y stays 0.
    Signal y(x.size() / 2);
    // Block p writes its blockIn/2 outputs at p/2: with 16 kHz input and blockIn 160, the third
    // block reads from input 320 and writes from output 160.
    for (size_t p = 0; p + blockIn <= x.size(); p += blockIn) Resample_DownBy2(x.data() + p, blockIn, y.data() + p / 2, st);
    return y;
  };
}

Signal halveShort(const Signal& x) {
  int32_t st[kResampleStateWords] = {};
  // Resample_DownBy2Short takes a 32-bit work area the size of the input block; the digest test
  // hashes it as well, so what it holds after a call is part of the recorded result.
  std::vector<int32_t> scratch(160);
  Signal y(x.size() / 2);
  for (size_t p = 0; p + 160 <= x.size(); p += 160)
    Resample_DownBy2Short(x.data() + p, 160, y.data() + p / 2, scratch.data(), st);
  return y;
}

Signal doubleToShort(const Signal& x) {
  int32_t st[kResampleStateWords] = {};
  std::vector<int32_t> t(160);
  Signal y(x.size() * 2);
  // Each 80-sample block becomes 160 32-bit values in t, which are saturated to 16 bits and placed
  // at 2p; the block at p = 80 fills y[160..319].
  for (size_t p = 0; p + 80 <= x.size(); p += 80) {
    Resample_UpBy2ShortToInt(x.data() + p, 80, t.data(), st);
    for (int i = 0; i < 160; ++i) y[2 * p + i] = Spl_SatW16(t[i]);
  }
  return y;
}

// 48 kHz -> 16 kHz in 10-ms blocks: low-pass, 3:2 with an 8-sample carry-over, halving.
Signal from48To16(const Signal& x) {
  int32_t lp[kResampleLowpassStateWords] = {};
  int32_t dn[kResampleStateWords] = {};
  // buf holds 8 values of history ahead of the 480 new low-passed ones; for the first block that
  // history is the zeros of the initialisation.
  std::vector<int32_t> buf(8 + 480, 0), mid(320);
  Signal y(x.size() / 3);
  for (size_t p = 0; p + 480 <= x.size(); p += 480) {
    // LowpassBy2 keeps the sample count: 480 inputs give 480 32-bit values, written after the
    // history.
    Resample_LowpassBy2(x.data() + p, 480, buf.data() + 8, lp);
    // As fractional's arguments show, a 3:2 block reads 9 values and advances 3, so 160 blocks
    // start at 0, 3, …, 477, the last reading up to index 485 of the 488, and give 320 values.
    Resample_3To2(buf.data(), mid.data(), 160);
    // The last 8 values move to the front and become the history the next block's first 3:2 blocks
    // read; without the copy, buf[0..7] would keep the first block's zeros at every block
    // boundary.
    std::copy(buf.end() - 8, buf.end(), buf.begin());
    // Halving the 320 values gives 160 16-bit samples at p/3, so 480 inputs at 48 kHz become 160
    // at 16 kHz.
    Resample_DownBy2Int(mid.data(), 320, y.data() + p / 3, dn);
  }
  return y;
}

// 16 kHz -> 48 kHz in 10-ms blocks: doubling, 4:3 with an 8-sample carry-over, doubling.
Signal from16To48(const Signal& x) {
  int32_t up1[kResampleStateWords] = {};
  int32_t up2[kResampleStateWords] = {};
  // Same layout as the 48 kHz chain: 8 values of history, then the 320 doubled values of the
  // current block.
  std::vector<int32_t> buf(8 + 320, 0), mid(240);
  Signal y(x.size() * 3);
  for (size_t p = 0; p + 160 <= x.size(); p += 160) {
    Resample_UpBy2ShortToInt(x.data() + p, 160, buf.data() + 8, up1);
    // 80 blocks of 4:3 give 240 values from the 320; the copy below keeps the last 8 for the start
    // of the next block.
    Resample_4To3(buf.data(), mid.data(), 80);
    std::copy(buf.end() - 8, buf.end(), buf.begin());
    // Doubling 240 values gives 480 samples at p*3: 160 inputs, 10 ms at 16 kHz, become 480 at 48
    // kHz.
    Resample_UpBy2IntToShort(mid.data(), 240, y.data() + p * 3, up2);
  }
  return y;
}

// The fractional stage of the file resampler: buffers inputs until a block can be filtered.
Signal fractional(const std::vector<int32_t>& in, int need, int advance, int outCount,
                  void (*stage)(const int32_t*, int32_t*, int)) {
  // Runs one block of `stage` each time `need` inputs are buffered, then drops the first `advance`
  // of them, so the next block starts `advance` inputs later and keeps the overlap; inputs that
  // never complete a block give no output.
  Signal y;
  std::vector<int32_t> buf;
  int32_t out[8];
  for (int32_t v : in) {
    buf.push_back(v);
    if (static_cast<int>(buf.size()) >= need) {
      stage(buf.data(), out, 1);
      // The stage's outputs carry a gain of about 2^15 plus a rounding term of 16384, so shifting
      // by 15 returns to the input scale: a constant 1000 through 11To8 gives (1000*32768 + 16384)
      // >> 15 = 1000.
      for (int i = 0; i < outCount; ++i) y.push_back(Spl_SatW16(out[i] >> 15));
      buf.erase(buf.begin(), buf.begin() + advance);
    }
  }
  return y;
}

// Keeps each sample's value in 32 bits, the form the fractional stages are fed directly.
std::vector<int32_t> widen(const Signal& x) { return {x.begin(), x.end()}; }
std::vector<int32_t> doubled(const Signal& x) {
  int32_t st[kResampleStateWords] = {};
  std::vector<int32_t> y(x.size() * 2);
  // Doubles in pieces of at most 80 samples with the state carried across, so any length is
  // covered: 8000 samples give 100 full pieces, 8010 a last piece of 10.
  for (size_t p = 0; p < x.size(); p += 80) {
    const int n = static_cast<int>(std::min<size_t>(80, x.size() - p));
    Resample_UpBy2ShortToInt(x.data() + p, n, y.data() + 2 * p, st);
  }
  return y;
}
// Each 11:8 block needs 18 buffered inputs, advances by 11 and yields 8 outputs: 22000 inputs give
// about 16000.
Signal by11To8(const std::vector<int32_t>& x) { return fractional(x, 18, 11, 8, Resample_11To8); }
// Each 3:2 block needs 9 inputs, advances by 3 and yields 2: 24000 inputs give about 16000.
Signal by3To2(const std::vector<int32_t>& x) { return fractional(x, 9, 3, 2, Resample_3To2); }

// ---- Measurements ----------------------------------------------------------------------------------

Signal tone(int rate, double f, double amp, int n) {
  Signal x(n);
  // Rounded samples of amp·sin(2πfi/rate); amp must stay below 32768 for the cast to keep every
  // value.
  for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * f * i / rate)));
  return x;
}

// Least-squares fit of a sinusoid at f; returns its amplitude and the RMS of what is left.
struct Fit {
  double amplitude;
  double residualRms;
};
Fit fitTone(const Signal& y, int rate, double f, size_t start) {
  // Fits y ≈ a·sin + b·cos over the samples from start on by solving the 2×2 normal equations;
  // hypot(a, b) is the fitted amplitude whatever phase the filters' delay gives the tone, and the
  // residual holds everything that is not the tone.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = start; i < y.size(); ++i) {
    const double s = std::sin(2 * M_PI * f * i / rate), c = std::cos(2 * M_PI * f * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[i] * s;
    yc += y[i] * c;
  }
  // Over many periods, ss and cc are each near half the sample count and sc near 0, so det stays
  // well away from 0.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double p = 0;
  for (size_t i = start; i < y.size(); ++i) {
    const double e = y[i] - a * std::sin(2 * M_PI * f * i / rate) - b * std::cos(2 * M_PI * f * i / rate);
    p += e * e;
  }
  // The residual RMS divides by the number of samples fitted, not by y.size().
  return {std::hypot(a, b), std::sqrt(p / double(y.size() - start))};
}

// RMS of everything from start on, used for stop-band tones, where any output at all counts as
// leakage.
double rmsFrom(const Signal& y, size_t start) {
  double p = 0;
  for (size_t i = start; i < y.size(); ++i) p += double(y[i]) * y[i];
  return std::sqrt(p / double(y.size() - start));
}

// The 1e-12 keeps the logarithm finite for a zero ratio: an all-zero output measures about -240 dB
// rather than minus infinity.
double db(double ratio) { return 20 * std::log10(ratio + 1e-12); }

struct RatePair {
  std::string name;
  int inRate, outRate;
  Chain chain;
  std::vector<double> passTones;  // Hz, kept: gain within maxRippleDb, residual below maxResidualDb
  double maxRippleDb;
  double maxResidualDb;           // images, aliases and rounding left beside a passband tone
  std::vector<double> stopTones;  // Hz, above the new band: output at least minRejectionDb down
  double minRejectionDb;
};

// Every rate pair the engine converts. The file paths through the fractional 11:8 and 3:2 stages have
// no anti-alias filter of their own, so only their halving or doubling stage is held to a rejection.
std::vector<RatePair> ratePairs() {
  // Output at 8 kHz has its band end at 4 kHz, so narrow stops at 3400 Hz; wide serves 16 kHz
  // output, whose band ends at 8 kHz, and fileBand stops lower, at 5000 Hz.
  const std::vector<double> narrow = {100, 300, 1000, 2000, 3000, 3400};
  const std::vector<double> wide = {100, 300, 1000, 2000, 3400, 5000, 6000, 7000};
  const std::vector<double> fileBand = {100, 300, 1000, 2000, 3400, 5000};
  // Pairs with an empty stop list and a rejection of 0 are checked only in their passband. The 44
  // and 48 kHz file paths halve first, 440 or 480 samples per 10 ms, to 22 or 24 kHz; the 11 and
  // 12 kHz paths double to the same rates, so each reaches its fractional stage at 22 or 24 kHz.
  return {
      {"16k->8k halve", 16000, 8000, halve(160), narrow, 0.05, -70, {4500, 5000, 6000, 7000}, 60},
      {"16k->8k halve short", 16000, 8000, halveShort, narrow, 0.05, -70, {4500, 5000, 6000, 7000}, 60},
      {"32k->16k halve", 32000, 16000, halve(320), wide, 0.05, -70, {9000, 10000, 12000, 15000}, 60},
      {"8k->16k double", 8000, 16000, doubleToShort, narrow, 0.05, -70, {}, 0},
      {"48k->16k", 48000, 16000, from48To16, wide, 0.1, -60, {9000, 10000, 12000, 16000, 20000, 23000}, 60},
      {"16k->48k", 16000, 48000, from16To48, wide, 0.15, -60, {}, 0},
      {"22k->16k file", 22000, 16000, [](const Signal& x) { return by11To8(widen(x)); }, fileBand, 0.05, -60, {}, 0},
      {"24k->16k file", 24000, 16000, [](const Signal& x) { return by3To2(widen(x)); }, fileBand, 0.1, -60, {}, 0},
      {"11k->16k file", 11000, 16000, [](const Signal& x) { return by11To8(doubled(x)); }, fileBand, 0.05, -60, {}, 0},
      {"12k->16k file", 12000, 16000, [](const Signal& x) { return by3To2(doubled(x)); }, fileBand, 0.1, -60, {}, 0},
      {"44k->16k file", 44000, 16000, [](const Signal& x) { return by11To8(widen(halve(440)(x))); }, fileBand, 0.05,
       -60, {12000, 14000, 16000, 20000}, 60},
      {"48k->16k file", 48000, 16000, [](const Signal& x) { return by3To2(widen(halve(480)(x))); }, fileBand, 0.1,
       -60, {14000, 16000, 20000}, 60},
  };
}

TEST(DspResample, EveryRatePairPassesItsBandAndRejectsAliases) {
  constexpr double kAmp = 16000;  // -6 dBFS peak
  for (const RatePair& r : ratePairs()) {
    const size_t settle = r.outRate / 20;  // skip 50 ms of filter start-up
    for (double f : r.passTones) {
      // Half a second of tone per chain and frequency: 8000 input samples at 16 kHz. Each chain
      // call starts from zeroed state, so no filter state passes from one tone to the next.
      const Signal y = r.chain(tone(r.inRate, f, kAmp, r.inRate / 2));
      // More than 200 ms of output, so the fit after the 50-ms skip spans many periods even at 100
      // Hz.
      ASSERT_GT(y.size(), settle * 4) << r.name;
      const Fit fit = fitTone(y, r.outRate, f, settle);
      // Gain is the fitted amplitude over the input peak: a fitted 15990 gives
      // 20·log10(15990/16000) ≈ -0.0054 dB, well inside a 0.05 dB ripple.
      EXPECT_NEAR(db(fit.amplitude / kAmp), 0.0, r.maxRippleDb) << r.name << " at " << f << " Hz";
      // The residual is measured against the input tone's RMS, 16000/√2 ≈ 11314, so -70 dB allows
      // a residual RMS of about 3.6.
      EXPECT_LT(db(fit.residualRms / (kAmp / std::sqrt(2.0))), r.maxResidualDb) << r.name << " at " << f << " Hz";
    }
    for (double f : r.stopTones) {
      const Signal y = r.chain(tone(r.inRate, f, kAmp, r.inRate / 2));
      // 60 dB below 11314 allows an output RMS of about 11.
      EXPECT_LT(db(rmsFrom(y, settle) / (kAmp / std::sqrt(2.0))), -r.minRejectionDb) << r.name << " at " << f << " Hz";
    }
  }
}

TEST(DspResample, ConstantInputKeepsItsLevel) {
  const Signal dc(4800, 1000);
  for (const RatePair& r : ratePairs()) {
    // 200 ms of the constant at each chain's input rate; only the last output is checked, well
    // after the start-up transient.
    const Signal y = r.chain(Signal(r.inRate / 5, 1000));
    ASSERT_FALSE(y.empty()) << r.name;
    // 1000 × 32883/32768 ≈ 1003.5, which the tolerance of 5 covers.
    EXPECT_NEAR(y.back(), 1000, 5) << r.name;  // the FIR stages' DC gain is up to 32883/32768
  }
  Signal y(2400);
  int32_t st[kResampleStateWords] = {};
  // The IIR halver alone passes the constant with no gain: 1000 comes out as exactly 1000.
  Resample_DownBy2(dc.data(), 4800, y.data(), st);
  EXPECT_EQ(y.back(), 1000);
}

TEST(DspResample, FirStagesCarryTheirDcGainAndRounding) {
  // With a constant input each output is 1000 times the sum of its phase's taps plus the rounding
  // term 16384, so every expected value below reads off one phase's tap sum.
  std::vector<int32_t> in(40, 1000);
  std::vector<int32_t> out(24);
  // Two 3:2 blocks start at inputs 0 and 3 and read 9 values each, up to index 11 of the 40,
  // writing outputs 0 to 3; out[3] is the second phase of the second block.
  Resample_3To2(in.data(), out.data(), 2);
  EXPECT_EQ(out[0], 1000 * 32883 + 16384);
  EXPECT_EQ(out[3], 1000 * 32883 + 16384);
  // 4:3 writes three outputs per block: phases 0 and 2 sum to 32838, phase 1 to 32842, and out[5]
  // is phase 2 of the second block.
  Resample_4To3(in.data(), out.data(), 2);
  EXPECT_EQ(out[0], 1000 * 32838 + 16384);
  EXPECT_EQ(out[1], 1000 * 32842 + 16384);
  EXPECT_EQ(out[5], 1000 * 32838 + 16384);
  // 11:8 writes eight outputs per block; only phase 4 sums to 32770, the other phases to exactly
  // 32768, in both blocks (out[4] and out[12]).
  Resample_11To8(in.data(), out.data(), 2);
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 15}) EXPECT_EQ(out[i], 1000 * 32768 + 16384) << i;
  EXPECT_EQ(out[4], 1000 * 32770 + 16384);
  EXPECT_EQ(out[12], 1000 * 32770 + 16384);
  // Zero blocks write nothing.
  std::fill(out.begin(), out.end(), 7);
  Resample_3To2(in.data(), out.data(), 0);
  Resample_4To3(in.data(), out.data(), 0);
  Resample_11To8(in.data(), out.data(), 0);
  EXPECT_EQ(out, std::vector<int32_t>(24, 7));
}

// Feeding a signal in uneven pieces gives exactly what one call gives: the state carries everything.
TEST(DspResample, PiecewiseEqualsOneShot) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> d(-32768, 32767);
  Signal x(960);
  // Random samples over the whole 16-bit range, so the piecewise runs also meet the saturation
  // limits.
  for (auto& v : x) v = static_cast<int16_t>(d(rng));
  const std::vector<int> pieces = {2, 6, 160, 80, 2, 318, 392};  // even, sum 960

  // Runs one halver over all 960 samples with one state and over the pieces with another, then
  // compares; piece sizes are even because a halver turns each input pair into one output.
  auto halving = [&](auto run) {
    Signal one(480), parts(480);
    int32_t s1[kResampleStateWords] = {}, s2[kResampleStateWords] = {};
    run(x.data(), 960, one.data(), s1);
    // The range-for init-statement keeps pos across iterations: each piece starts at the sum of
    // the earlier ones, and its outputs at pos/2.
    for (int pos = 0; int n : pieces) {
      run(x.data() + pos, n, parts.data() + pos / 2, s2);
      pos += n;
    }
    EXPECT_EQ(one, parts);
  };
  halving([](const int16_t* in, int n, int16_t* out, int32_t* st) { Resample_DownBy2(in, n, out, st); });
  halving([](const int16_t* in, int n, int16_t* out, int32_t* st) {
    // The work area is sized to each piece, so nothing but st carries between calls.
    std::vector<int32_t> scratch(n);
    Resample_DownBy2Short(in, n, out, scratch.data(), st);
  });
  halving([](const int16_t* in, int n, int16_t* out, int32_t* st) {
    std::vector<int32_t> wide(n);
    // Converts each sample to the 32-bit scale this test feeds DownBy2Int: 2^15 times the sample
    // plus 2^14.
    for (int i = 0; i < n; ++i) wide[i] = in[i] * 32768 + 16384;
    Resample_DownBy2Int(wide.data(), n, out, st);
  });

  {
    std::vector<int32_t> one(960), parts(960);
    int32_t s1[kResampleLowpassStateWords] = {}, s2[kResampleLowpassStateWords] = {};
    // LowpassBy2 keeps the count, so each piece's outputs start at pos itself.
    Resample_LowpassBy2(x.data(), 960, one.data(), s1);
    for (int pos = 0; int n : pieces) {
      Resample_LowpassBy2(x.data() + pos, n, parts.data() + pos, s2);
      pos += n;
    }
    EXPECT_EQ(one, parts);
  }
  {
    std::vector<int32_t> one(1920), parts(1920);
    int32_t s1[kResampleStateWords] = {}, s2[kResampleStateWords] = {};
    Resample_UpBy2ShortToInt(x.data(), 960, one.data(), s1);
    // Doubling needs no pairs, so odd pieces are allowed: 1 + 7 + 160 + 3 + 789 = 960, each
    // writing at 2·pos.
    for (int pos = 0; int n : {1, 7, 160, 3, 789}) {
      Resample_UpBy2ShortToInt(x.data() + pos, n, parts.data() + 2 * pos, s2);
      pos += n;
    }
    EXPECT_EQ(one, parts);

    Signal o1(3840), o2(3840);
    int32_t t1[kResampleStateWords] = {}, t2[kResampleStateWords] = {};
    // The doubled 1920 values are doubled again, once whole and once as 1 + 919 + 1000, giving
    // 3840 samples each.
    Resample_UpBy2IntToShort(one.data(), 1920, o1.data(), t1);
    for (int pos = 0; int n : {1, 919, 1000}) {
      Resample_UpBy2IntToShort(one.data() + pos, n, o2.data() + 2 * pos, t2);
      pos += n;
    }
    EXPECT_EQ(o1, o2);
  }
}

TEST(DspResample, ShortCountsDoNothing) {
  const int16_t in[2] = {1000, -1000};
  const int32_t in32[2] = {1000, -1000};
  int16_t out[4] = {7, 7, 7, 7};
  int32_t out32[4] = {7, 7, 7, 7};
  int32_t scratch[2] = {7, 7};
  // One state array of the larger size serves all six calls; every word must still be 0
  // afterwards, so no call with too few samples touches its state.
  int32_t st[kResampleLowpassStateWords] = {};
  int32_t wide[2] = {1, 2};
  // A count of 1 is less than one input pair for the halvers and the low-pass; the doublers get 0.
  Resample_DownBy2(in, 1, out, st);
  Resample_DownBy2Short(in, 1, out, scratch, st);
  Resample_DownBy2Int(wide, 1, out, st);
  Resample_LowpassBy2(in, 1, out32, st);
  Resample_UpBy2ShortToInt(in, 0, out32, st);
  Resample_UpBy2IntToShort(in32, 0, out, st);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i], 7);
    EXPECT_EQ(out32[i], 7);
  }
  // Besides the outputs and the state, the input array must be left as it was.
  EXPECT_EQ(wide[0], 1);
  for (int32_t s : st) EXPECT_EQ(s, 0);
}

// Full-scale input clips at the 16-bit limits and never wraps: the output of a full-scale signal equals
// twice the output of the same signal at half scale, clipped, within rounding.
TEST(DspResample, FullScaleInputSaturatesWithoutWrapping) {
  Signal square(3840), nyquist(3840);
  for (size_t i = 0; i < square.size(); ++i) {
    // A full-scale square wave of period 96 samples (48 at 32767, 48 at -32768) and a full-scale
    // signal alternating every sample, both making the filters ring past the 16-bit range.
    square[i] = (i / 48) % 2 ? int16_t{-32768} : int16_t{32767};
    nyquist[i] = (i % 2) ? int16_t{-32768} : int16_t{32767};
  }
  const std::vector<std::pair<std::string, Chain>> chains = {
      {"halve", halve(160)},       {"halve short", halveShort}, {"double", doubleToShort},
      {"48k->16k", from48To16},    {"16k->48k", from16To48},
      {"22k->16k file", [](const Signal& x) { return by11To8(widen(x)); }}};
  for (const auto& [name, chain] : chains) {
    for (const Signal* input : {&square, &nyquist}) {
      Signal half(input->size());
      // Integer division truncates toward 0: 32767 gives 16383 and -32768 gives -16384.
      for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<int16_t>((*input)[i] / 2);
      const Signal full = chain(*input);
      const Signal small = chain(half);
      ASSERT_EQ(full.size(), small.size());
      int worst = 0;
      for (size_t j = 0; j < full.size(); ++j)
        worst = std::max(worst, std::abs(full[j] - Spl_SatW16(2 * int32_t{small[j]})));
      EXPECT_LE(worst, 8) << name << (input == &square ? " square" : " alternating");
    }
    const Signal y = chain(square);
    EXPECT_EQ(*std::max_element(y.begin(), y.end()), 32767) << name;  // the ringing overshoot is clipped
    EXPECT_EQ(*std::min_element(y.begin(), y.end()), -32768) << name;
  }
}

// Every block's exact output, in the block sizes the engine uses and with state carried between
// blocks, over signals that reach every saturation: any change to the arithmetic shows here.
TEST(DspResample, BlockwiseOutputsMatchTheirRecordedDigests) {
  // Both test signals come from the shared helper; the digests below hold only for its exact
  // output.
  const Signal at48 = dsptest::VariedSignal(48000);
  const Signal at16 = dsptest::VariedSignal(16000);
  std::vector<std::pair<std::string, uint64_t>> got;
  // Appends name and hash in order; the check at the end matches entries by position, so the
  // blocks must run in the order of want.
  auto record = [&got](const std::string& name, const dsptest::Digest& d) { got.emplace_back(name, d.Value()); };

  {  // 16 -> 8 kHz in 10-ms blocks, both halvers.
    dsptest::Digest q16, q14;
    int32_t s1[kResampleStateWords] = {}, s2[kResampleStateWords] = {};
    int16_t out[80];
    int32_t scratch[160];
    for (size_t p = 0; p + 160 <= at16.size(); p += 160) {
      Resample_DownBy2(at16.data() + p, 160, out, s1);
      // Hashing each block after its call makes the digest cover every block's exact output
      // together with the state it inherited.
      q16.Add(out, 80);
      Resample_DownBy2Short(at16.data() + p, 160, out, scratch, s2);
      q14.Add(out, 80);
      // The work area is hashed too, so its content after each call is fixed by this digest.
      q14.Add(scratch, 160);
    }
    record("DownBy2", q16);
    record("DownBy2Short", q14);
  }
  {  // 48 -> 16 kHz in 10-ms blocks.
    dsptest::Digest lp, fir, dn;
    int32_t lpState[kResampleLowpassStateWords] = {}, dnState[kResampleStateWords] = {};
    int32_t buf[8 + 480] = {}, mid[320];
    int16_t out[160];
    for (size_t p = 0; p + 480 <= at48.size(); p += 480) {
      Resample_LowpassBy2(at48.data() + p, 480, buf + 8, lpState);
      lp.Add(buf + 8, 480);
      Resample_3To2(buf, mid, 160);
      fir.Add(mid, 320);
      // The same 8-value carry-over as from48To16, on a plain array.
      std::copy(buf + 480, buf + 488, buf);
      Resample_DownBy2Int(mid, 320, out, dnState);
      dn.Add(out, 160);
      // mid is hashed again after DownBy2Int, so the digest also fixes what that buffer holds
      // after the call.
      dn.Add(mid, 320);
    }
    record("LowpassBy2", lp);
    record("3To2", fir);
    record("DownBy2Int", dn);
  }
  {  // 16 -> 48 kHz in 10-ms blocks.
    dsptest::Digest up, fir, upOut;
    int32_t s1[kResampleStateWords] = {}, s2[kResampleStateWords] = {};
    int32_t buf[8 + 320] = {}, mid[240];
    int16_t out[480];
    for (size_t p = 0; p + 160 <= at16.size(); p += 160) {
      Resample_UpBy2ShortToInt(at16.data() + p, 160, buf + 8, s1);
      up.Add(buf + 8, 320);
      Resample_4To3(buf, mid, 80);
      fir.Add(mid, 240);
      std::copy(buf + 320, buf + 328, buf);
      Resample_UpBy2IntToShort(mid, 240, out, s2);
      upOut.Add(out, 480);
    }
    record("UpBy2ShortToInt", up);
    record("4To3", fir);
    record("UpBy2IntToShort", upOut);
  }
  {  // The file stages over the whole signal at once.
    const std::vector<int32_t> wide = widen(at48);
    dsptest::Digest d11, d3;
    std::vector<int32_t> out(wide.size());
    // The last 11:8 block reads 18 inputs, 7 beyond its own 11, and the last 3:2 block 9, 6 beyond
    // its 3, so those extra inputs are kept back when counting blocks.
    const int blocks11 = static_cast<int>((wide.size() - 7) / 11), blocks3 = static_cast<int>((wide.size() - 6) / 3);
    Resample_11To8(wide.data(), out.data(), blocks11);
    d11.Add(out.data(), static_cast<size_t>(blocks11) * 8);
    Resample_3To2(wide.data(), out.data(), blocks3);
    d3.Add(out.data(), static_cast<size_t>(blocks3) * 2);
    record("11To8", d11);
    record("3To2 file", d3);
  }
  {  // 32-bit inputs anywhere in their range, far beyond what the chains give, in 10-ms blocks.
    uint32_t seed = 99;
    std::vector<int32_t> raw(48000);
    for (auto& v : raw) {
      // A linear congruential sequence filling all 32 bits, so the 32-bit stages meet inputs near
      // both ends of their range.
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<int32_t>(seed);
    }
    // From sample 24000 to 35999, runs of 40 samples alternate between INT32_MAX and INT32_MIN,
    // the largest steps a 32-bit input can take.
    for (size_t i = 24000; i < 36000; ++i) raw[i] = (i / 40) % 2 ? INT32_MIN : INT32_MAX;
    dsptest::Digest dn, up;
    int32_t s1[kResampleStateWords] = {}, s2[kResampleStateWords] = {};
    // The copy is hashed with the outputs after each call, so the digest also fixes what the input
    // buffer holds after DownBy2Int, while raw stays as generated for the doubling run.
    std::vector<int32_t> work(raw);
    int16_t out[480];
    // 320-sample blocks halve to 160 samples: 48000 inputs give 150 blocks.
    for (size_t p = 0; p + 320 <= work.size(); p += 320) {
      Resample_DownBy2Int(work.data() + p, 320, out, s1);
      dn.Add(out, 160);
      dn.Add(work.data() + p, 320);
    }
    for (size_t p = 0; p + 240 <= raw.size(); p += 240) {
      // 240-sample blocks double to 480: 48000 inputs give 200 blocks.
      Resample_UpBy2IntToShort(raw.data() + p, 240, out, s2);
      up.Add(out, 480);
    }
    record("DownBy2Int full range", dn);
    record("UpBy2IntToShort full range", up);
  }

  const std::vector<std::pair<std::string, uint64_t>> want = {
      {"DownBy2", 0xb07a36d6a6b86e48ull},
      {"DownBy2Short", 0xd0c1afb88a86e888ull},
      {"LowpassBy2", 0x132c4676eb63257aull},
      {"3To2", 0x4be5ba3261b1ca5eull},
      {"DownBy2Int", 0xbb1106eee7f20fd7ull},
      {"UpBy2ShortToInt", 0x6a054c68e810234full},
      {"4To3", 0x89332dcd8b0bf6abull},
      {"UpBy2IntToShort", 0x870073a74f54fabdull},
      {"11To8", 0x88840259e633a469ull},
      {"3To2 file", 0x32f128f6ebcf7feeull},
      {"DownBy2Int full range", 0x3ad5a83fd86d229cull},
      {"UpBy2IntToShort full range", 0xe05290300a9c341dull},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    // A mismatch prints the computed digest in hex beside its name.
    EXPECT_EQ(got[i].second, want[i].second) << got[i].first << std::hex << ": 0x" << got[i].second;
  }
}

}  // namespace
