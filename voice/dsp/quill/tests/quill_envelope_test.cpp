// Tests of Quill's spectrum field: dither, coded values, envelope, and the bit estimate against bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "voice/dsp/spl.h"
#include "voice/dsp/quill/quill_internal.h"
#include "voice/dsp/quill/tests/quill_speech.h"

namespace {

void laplaceSpectrum(std::mt19937& rng, double scale, int16_t* p, int16_t* q) {
  std::exponential_distribution<double> e(1.0);
  std::uniform_int_distribution<int> sign(0, 1);
  for (int i = 0; i < kQuillBand; ++i) {
    // A tilted envelope: louder at the low end, like whitened speech that kept some colour.
    const double env = scale * (1.5 - i / 240.0);
    p[i] = Spl_SatW16(std::lround((sign(rng) ? 1 : -1) * e(rng) * env));
    q[i] = Spl_SatW16(std::lround((sign(rng) ? 1 : -1) * e(rng) * env));
  }
}

TEST(QuillSpectrum, DitherPatterns) {
  int16_t d[480];
  Quill_SpectrumDither(12345u, 100, d);
  for (int g = 0; g < 160; ++g) {
    int zeros = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(d[3 * g + i], -64);
      EXPECT_LE(d[3 * g + i], 64);
      zeros += d[3 * g + i] == 0;
    }
    EXPECT_GE(zeros, 1);
  }
  int16_t strong[480];
  Quill_SpectrumDither(12345u, 1500, strong);
  double p100 = 0, p1500 = 0;
  for (int i = 0; i < 240; ++i) {
    EXPECT_TRUE(strong[2 * i] == 0 || strong[2 * i + 1] == 0);
    p1500 += strong[2 * i] * strong[2 * i] + strong[2 * i + 1] * strong[2 * i + 1];
  }
  for (int i = 0; i < 480; ++i) p100 += d[i] * d[i];
  EXPECT_LT(p1500, p100);  // strong pitch gains shrink the dither
}

TEST(QuillSpectrum, DecodedValuesAreTheEncodersQuantisedValues) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 60; ++trial) {
    int16_t p[kQuillBand], q[kQuillBand];
    // Residual levels from a twentieth of a step to ten steps (the envelope gain's range).
    const double scale = 6.0 * std::pow(2.0, trial % 8);
    laplaceSpectrum(rng, scale, p, q);
    const int g = (trial * 131) % 1843;
    QuillStream enc;
    Quill_StreamReset(&enc);
    // Something in front, as in a packet, so the dither seed is not the fresh width.
    const int16_t gains[4] = {static_cast<int16_t>(g), static_cast<int16_t>(g), static_cast<int16_t>(g), 0};
    int16_t gq[4] = {gains[0], gains[1], gains[2], gains[3]};
    Quill_EncodePitchGains(&enc, gq);
    const uint32_t seed = enc.rangeWidth;
    const int mean = (gq[0] + gq[1] + gq[2] + gq[3]) >> 2;
    Quill_EncodeSpectrum(&enc, p, q, mean);
    const int bytes = Quill_EncodeTerminate(&enc);
    ASSERT_EQ(enc.overflow, 0);
    QuillStream dec;
    Quill_StreamReset(&dec);
    std::memset(dec.buffer, 0, sizeof(dec.buffer));
    std::memcpy(dec.buffer, enc.buffer, static_cast<size_t>(bytes));
    int16_t got[4];
    ASSERT_GE(Quill_DecodePitchGains(&dec, got), 0);
    double x[kQuillBand], y[kQuillBand];
    int32_t values[480];
    ASSERT_EQ(Quill_DecodeSpectrum(&dec, mean, x, y, values), bytes);
    int16_t d[480], v[480];
    Quill_SpectrumDither(seed, mean, d);
    Quill_QuantiseSpectrum(p, q, d, v);
    int moved = 0;
    for (int i = 0; i < 480; ++i) {
      if (values[i] == v[i]) continue;
      // Only a value too improbable to code is moved, and only toward zero by whole steps.
      ++moved;
      EXPECT_EQ((values[i] - v[i]) % 128, 0);
      EXPECT_LT(std::abs(values[i]), std::abs(v[i]));
    }
    EXPECT_LE(moved, 2) << "trial " << trial;
    // The scaled values follow the quantised ones (a shrink toward zero below 1).
    for (int j = 0; j < 120; ++j) {
      EXPECT_LE(std::fabs(x[2 * j]), std::fabs(values[4 * j] / 128.0) + 1e-9);
      EXPECT_GE(x[2 * j] * values[4 * j], 0.0);
    }
  }
}

// The quantiser at full scale: a value that fits 16 bits is the design's r(z) - d, one beyond goes a
// step back toward zero (on its grid), never wrapped to the other sign.
TEST(QuillSpectrum, QuantiserAtFullScaleKeepsItsSign) {
  struct Case {
    int16_t p, d, want;
  } const cases[] = {
      {-32768, 0, -32768},    // r = -32768 fits
      {-32720, -10, -32758},  // r = -32768, less the dither
      {32767, 64, 32704},     // z + 64 beyond 16 bits: r = 32768, less the dither
      {32767, 0, 32640},      // r = 32768: a step back, where 16 bits wrap it to -32768
      {32767, -40, 32680},    // r = 32768, less the dither: a step back
      {-32768, 50, -32690},   // r = -32768, less 50: a step back
      {-32768, 1, -32641},
      {32767, -64, 32704},    // z + 64 = 32767: r = 32640
      {-32768, 100, -32740},  // r = -32640, less 100
      {100, 3, 125},
  };
  for (const Case& c : cases) {
    int16_t p[240] = {}, q[240] = {}, d[480] = {}, v[480];
    p[0] = c.p;
    d[0] = c.d;
    Quill_QuantiseSpectrum(p, q, d, v);
    EXPECT_EQ(v[0], c.want) << c.p << " " << c.d;
  }
}

TEST(QuillSpectrum, ABrokenStreamIsRefused) {
  QuillStream dec;
  Quill_StreamReset(&dec);
  std::memset(dec.buffer, 0xFF, sizeof(dec.buffer));
  double x[kQuillBand], y[kQuillBand];
  EXPECT_EQ(Quill_DecodeSpectrum(&dec, 0, x, y), -QUILL_ERR_SPECTRUM_FIELD);
}

TEST(QuillSpectrum, EnvelopeScalesAreNeverZeroAndSaturate) {
  int16_t refl[6] = {0, 0, 0, 0, 0, 0};
  int64_t power[120];
  uint16_t scales[120];
  Quill_EnvelopeScales(refl, 0, power, scales);
  for (uint16_t s : scales) EXPECT_GE(s, 1);
  Quill_EnvelopeScales(refl, 0x7FFFFFFF, power, scales);
  for (uint16_t s : scales) EXPECT_EQ(s, 65535);
  const int16_t steep[6] = {-32000, 30000, -29000, 28000, -27000, 26000};
  Quill_EnvelopeScales(steep, 1 << 20, power, scales);
  for (uint16_t s : scales) EXPECT_GE(s, 1);
  // A flat model: every group has the same power, 128 x the lag-0 term.
  Quill_EnvelopeScales(refl, 4096, power, scales);
  const int64_t flat = 128 * ((260 * 4096 + 256) >> 9);
  for (int m = 0; m < 120; ++m) {
    EXPECT_EQ(power[m], flat);
    EXPECT_EQ(scales[m], static_cast<uint16_t>(std::sqrt(static_cast<double>(flat))));
  }
}

// The first 2 x `loudGroups` lines of both halves at `level`, the rest 0, through the coder behind a
// pitch-gain field; `values` gets what the decoder reads. Fails the test on an overflow or a decoder
// that does not end where the encoder did.
void CodeLoudGroups(int16_t level, int loudGroups, int mean, int32_t* values) {
  QuillStream enc;
  Quill_StreamReset(&enc);
  int16_t gains[4] = {0, 0, 0, 0};  // a field in front, as in a packet
  Quill_EncodePitchGains(&enc, gains);
  std::vector<int16_t> p(kQuillBand, 0), q(kQuillBand, 0);
  std::fill(p.begin(), p.begin() + 2 * loudGroups, level);
  std::fill(q.begin(), q.begin() + 2 * loudGroups, level);
  Quill_EncodeSpectrum(&enc, p.data(), q.data(), mean);
  const int bytes = Quill_EncodeTerminate(&enc);
  ASSERT_EQ(enc.overflow, 0);
  QuillStream dec;
  Quill_StreamReset(&dec);
  std::memset(dec.buffer, 0, sizeof(dec.buffer));
  std::memcpy(dec.buffer, enc.buffer, static_cast<size_t>(bytes));
  ASSERT_GE(Quill_DecodePitchGains(&dec, gains), 0);
  double x[kQuillBand], y[kQuillBand];
  ASSERT_EQ(Quill_DecodeSpectrum(&dec, mean, x, y, values), bytes) << level;
}

// The dither the coder draws behind a pitch-gain field, for a mean pitch gain.
void DitherAfterGains(int mean, int16_t* d) {
  QuillStream enc;
  Quill_StreamReset(&enc);
  int16_t gains[4] = {0, 0, 0, 0};
  Quill_EncodePitchGains(&enc, gains);
  Quill_SpectrumDither(enc.rangeWidth, mean, d);
}

// Four values of -32768 in a group square to 2^32 together: the envelope the encoder fits takes
// such a group as the loudest there is, not as silence.
TEST(QuillSpectrum, AFullScaleNegativeGroupIsFittedLoud) {
  const std::vector<int16_t> negative(480, -32768), positive(480, 32767);
  QuillEnvelopeFit neg, pos;
  Quill_EnvelopeFit(negative.data(), &neg);
  Quill_EnvelopeFit(positive.data(), &pos);
  EXPECT_EQ(neg.gainValue, pos.gainValue);

  // Through the coder: a low band at -32768 is coded as it is, not moved toward zero as too
  // improbable for a silent envelope. (A mean pitch gain this high leaves no dither.)
  const int mean = 2252;
  int16_t d[480];
  DitherAfterGains(mean, d);
  ASSERT_TRUE(std::all_of(d, d + 480, [](int16_t v) { return v == 0; }));
  constexpr int kLoudGroups = 12;
  int32_t values[480];
  ASSERT_NO_FATAL_FAILURE(CodeLoudGroups(-32768, kLoudGroups, mean, values));
  int moved = 0;
  for (int i = 0; i < 480; ++i) moved += values[i] != (i < 4 * kLoudGroups ? -32768 : 0);
  EXPECT_LE(moved, 2);
}

// Full-scale groups with dither of both signs: every value the encoder quantises lies on the grid
// of the decoder's cells, so the decoder reads back what was written and the stream stays in step.
TEST(QuillSpectrum, FullScaleGroupsWithDitherDecodeAsQuantised) {
  for (const int16_t level : {int16_t{-32768}, int16_t{32767}}) {
    const int mean = 0;  // a low mean pitch gain: dither on two values of every three
    int16_t d[480], want[480];
    DitherAfterGains(mean, d);
    ASSERT_TRUE(std::any_of(d, d + 480, [](int16_t v) { return v > 0; }));
    ASSERT_TRUE(std::any_of(d, d + 480, [](int16_t v) { return v < 0; }));
    constexpr int kLoudGroups = 12;  // a whole band at full scale would not fit the packet
    std::vector<int16_t> p(kQuillBand, 0), q(kQuillBand, 0);
    std::fill(p.begin(), p.begin() + 2 * kLoudGroups, level);
    std::fill(q.begin(), q.begin() + 2 * kLoudGroups, level);
    Quill_QuantiseSpectrum(p.data(), q.data(), d, want);
    for (int i = 0; i < 4 * kLoudGroups; ++i) {
      EXPECT_EQ((int32_t{want[i]} + d[i]) % 128, 0) << "off the grid at " << i;
      EXPECT_LE(std::abs(int32_t{want[i]} - level), 192) << i;
    }
    int32_t values[480];
    ASSERT_NO_FATAL_FAILURE(CodeLoudGroups(level, kLoudGroups, mean, values));
    int wrong = 0;
    for (int i = 0; i < 480; ++i) wrong += values[i] != want[i];
    EXPECT_EQ(wrong, 0) << level;
  }
}

TEST(QuillSpectrum, GainDivideIsTheFlooredQuotientAndTheSignedRoutineOnSmallDivisors) {
  std::mt19937 rng(4);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t dividend = 120 + (rng() % 400);
    const uint64_t divisor = dividend + 1 + (rng() % 0x3FFFFFFF);
    const uint64_t expect = (uint64_t{dividend} << 31) / divisor;
    EXPECT_EQ(Quill_GainDivide(dividend, divisor), expect);
  }
  // A divisor not above the dividend: the signed remainder turns negative at the dividend's bits.
  EXPECT_EQ(Quill_GainDivide(480, 0), 0x7FFFFE1Fu);
  EXPECT_EQ(Quill_GainDivide(120, 0), 0x7FFFFF87u);
  EXPECT_EQ(Quill_GainDivide(480, 100), 0x7FFFFE83u);
  EXPECT_EQ(Quill_GainDivide(480, 480), 0x7FFFFFFFu);
  EXPECT_EQ(Quill_GainDivide(480, uint64_t{1} << 30), 960u);
  EXPECT_EQ(Quill_GainDivide(480, uint64_t{1} << 40), 0u);
  EXPECT_EQ(Quill_GainDivide(0, 5), 0u);
}

// The estimate written out in 64-bit arithmetic for a given scale and cost sum.
int16_t estimateFor(uint16_t s, int64_t sum) {
  const int z = Spl_NormU32(s);
  const int32_t l = static_cast<int16_t>(((((uint32_t{s} << z) >> 21) & 0x3FFu) + ((31u - z) << 10)));
  int64_t e = 722631 + (((int64_t{l} - 6144) * -402874) >> 10) + ((sum * 426) >> 10);
  if (e < 10240) e = 10240;
  return static_cast<int16_t>(std::min<int64_t>(e >> 8, 32767));
}

TEST(QuillSpectrumEstimate, SilenceAndClippedScales) {
  int16_t zero[kQuillBand] = {};
  QuillStream s;
  Quill_StreamReset(&s);
  // All-zero values: lag 0 of the group powers is 2, the error 2 x 4096, so the scale is
  // sqrt(480 x 2^31 / 8192) and every value costs entry 50.
  const uint16_t scale = static_cast<uint16_t>(Spl_SqrtW32(static_cast<int32_t>(Quill_GainDivide(480, 8192))));
  EXPECT_NEAR(scale, 11217, 2);
  EXPECT_EQ(Quill_SpectrumCost(scale, zero, zero), 480 * 369);
  EXPECT_EQ(Quill_SpectrumBitEstimate(zero, zero, &s, 0), estimateFor(scale, 480 * 369));
  EXPECT_GE(Quill_SpectrumBitEstimate(zero, zero, &s, 0), 40);
  // A very large scale clips every value to the first or the last entry.
  int16_t plus[kQuillBand], minus[kQuillBand];
  for (int i = 0; i < kQuillBand; ++i) plus[i] = 32767, minus[i] = -32768;
  EXPECT_EQ(Quill_SpectrumCost(65535, plus, plus), 480 * 13609);
  EXPECT_EQ(Quill_SpectrumCost(65535, minus, minus), 480 * 14495);
  // Loud and quiet spectra stay within the result's range (the sanitizer build checks the arithmetic).
  std::mt19937 rng(8);
  for (double sc : {0.01, 1.0, 100.0, 3000.0, 30000.0}) {
    int16_t p[kQuillBand], q[kQuillBand];
    laplaceSpectrum(rng, sc, p, q);
    const int16_t est = Quill_SpectrumBitEstimate(p, q, &s, 0);
    EXPECT_GE(est, 40);
    EXPECT_LE(est, 32767);
  }
}

// The spectra the encoder meets: speech through the band split, pitch and LPC analysis and filters.
struct SpectrumCase {
  int16_t p[kQuillBand], q[kQuillBand];
  int meanGain;
  QuillStream stream;  // at the point of the estimate (after the LPC shape symbols)
};

std::vector<SpectrumCase> speechSpectra(double quantOffset) {
  std::vector<SpectrumCase> out;
  for (int which = 0; which < 2; ++which) {
    const std::vector<int16_t> pcm = quilltest::speech(which);
    QuillInstance* inst = nullptr;
    Quill_Create(&inst);
    Quill_EncoderInit(inst, 1);
    QuillEncoderSide& enc = inst->enc;
    for (size_t pos = 0; pos + kQuillHalf <= pcm.size(); pos += kQuillHalf) {
      float in[kQuillHalf], lo[kQuillBand], hi[kQuillBand];
      double alo[kQuillBand], ahi[kQuillBand], an[264], lags[4], gains[4];
      for (int i = 0; i < kQuillHalf; ++i) in[i] = pcm[pos + i];
      Quill_AnalysisBank(&enc.bank, in, lo, hi, alo, ahi);
      Quill_PitchAnalysis(alo, an, &enc.pitch, lags, gains);
      auto c = std::make_unique<SpectrumCase>();
      Quill_StreamReset(&c->stream);
      int16_t gq[4];
      for (int j = 0; j < 4; ++j) gq[j] = static_cast<int16_t>(gains[j] * 4096);
      Quill_EncodePitchGains(&c->stream, gq);
      Quill_EncodePitchLags(lags, gq, &c->stream);
      QuillLoRecords lr;
      QuillHiRecords hr;
      Quill_LpcAnalysis(an, ahi, &enc.lpc, quantOffset, gq, lr, hr);
      int cls;
      double bits;
      Quill_EncodeLpcModel(lr, hr, &cls, &bits, &c->stream);
      Quill_QuantiseLpcGains(lr, hr, cls);
      double rl[kQuillBand], rh[kQuillBand], pl[kQuillBand], pg[4];
      Quill_AnalysisLattice(&lr[0][0], 12, enc.latticeLo, lo, rl);
      Quill_AnalysisLattice(&hr[0][0], 6, enc.latticeHi, hi, rh);
      for (int j = 0; j < 4; ++j) pg[j] = gq[j] / 4096.0;
      Quill_PitchFilter(&enc.preFilter, rl, pl, lags, pg, false);
      Quill_ForwardTransform(&enc.fft, pl, rh, c->p, c->q);
      c->meanGain = (gq[0] + gq[1] + gq[2] + gq[3]) >> 2;
      out.push_back(*c);
    }
    Quill_Free(inst);
  }
  return out;
}

TEST(QuillSpectrumEstimate, TracksTheBitsWrittenOnSpeech) {
  // Quantisation offsets of about 14, 22 and 32 kbit/s: the estimate's bias stays within 15 % and
  // its typical error within 20 %. At the lowest rates the estimate runs low (outliers in the
  // model's tails cost more than its 100-entry table allows); that case is measured, not bounded.
  for (double qo : {-16.0, -12.5, -8.0}) {
    const std::vector<SpectrumCase> cases = speechSpectra(qo);
    double est = 0, act = 0, relErr = 0;
    int n = 0;
    for (const SpectrumCase& c : cases) {
      QuillStream s = c.stream;
      const double e = 0.25 * Quill_SpectrumBitEstimate(c.p, c.q, &s, c.meanGain);
      const double before = Quill_StreamBits(&s);
      Quill_EncodeSpectrum(&s, c.p, c.q, c.meanGain);
      const double a = Quill_StreamBits(&s) - before;
      if (a < 60) continue;  // silence
      est += e;
      act += a;
      relErr += std::fabs(e - a) / a;
      ++n;
    }
    ASSERT_GT(n, 50);
    RecordProperty("estimate_over_actual_qo" + std::to_string(static_cast<int>(qo)), std::to_string(est / act));
    std::printf("quantisation offset %.1f: estimate/actual %.3f, mean relative error %.3f over %d halves\n", qo,
                est / act, relErr / n, n);
    if (qo > -16.0) {
      EXPECT_NEAR(est / act, 1.0, 0.15) << qo;
      EXPECT_LT(relErr / n, 0.2) << qo;
    } else {
      EXPECT_GT(est / act, 0.7) << qo;
    }
  }
}

}  // namespace
