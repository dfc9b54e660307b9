// Tests of the fixed-point primitives against 64-bit and floating-point references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voice/dsp/spl.h"

namespace {

// Reflection coefficients and predictor by the textbook recursion in double precision.
struct DoubleLpc {
  std::vector<double> k;
  std::vector<double> a;  // a[0] = 1
};
// Textbook Levinson–Durbin in double: at step i, acc is the correlation left unpredicted, k =
// -acc/err, the predictor is updated from its mirror image, and err shrinks by (1 - k²); a[0]
// stays 1 and k collects order values.
DoubleLpc levinsonDouble(const std::vector<double>& r, int order) {
  DoubleLpc out;
  out.a.assign(order + 1, 0.0);
  out.a[0] = 1.0;
  double err = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += out.a[j] * r[i - j];
    const double k = -acc / err;
    // next is built from the old a, so each update reads only old coefficients; updating in place
    // would mix old and new values of a[j] and a[i-j].
    std::vector<double> next = out.a;
    for (int j = 1; j < i; ++j) next[j] = out.a[j] + k * out.a[i - j];
    next[i] = k;
    out.a = next;
    out.k.push_back(k);
    err *= (1 - k * k);
  }
  return out;
}

// AR(2) noise with a clear spectral peak, 16-bit.
std::vector<int16_t> arNoise(int n, double amp, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  std::vector<int16_t> x(n);
  double y1 = 0, y2 = 0;
  for (int i = 0; i < n; ++i) {
    // y[n] = 1.3·y[n-1] - 0.6·y[n-2] + noise has a complex pole pair of magnitude √0.6 ≈ 0.77, so
    // the process is stable and its spectrum has a peak.
    const double y = 1.3 * y1 - 0.6 * y2 + nd(rng);
    y2 = y1;
    y1 = y;
    // Scaled, clipped to the 16-bit range and rounded; at large amp values the peaks clip.
    x[i] = static_cast<int16_t>(std::lround(std::clamp(y * amp, -32768.0, 32767.0)));
  }
  return x;
}

std::vector<int32_t> autocorr64(const std::vector<int16_t>& x, int order, int shift) {
  std::vector<int32_t> r(order + 1);
  for (int k = 0; k <= order; ++k) {
    int64_t s = 0;
    // Shifts each product right by `shift`, sums in 64 bits and keeps the low 32 bits, the wrap a
    // 32-bit accumulator would give; Spl_AutoCorrScaled is compared with this bit for bit.
    for (size_t i = 0; i + k < x.size(); ++i) s += (int32_t{x[i]} * x[i + k]) >> shift;
    r[k] = static_cast<int32_t>(static_cast<uint32_t>(s));
  }
  return r;
}

TEST(DspSpl, StatedEdgeValues) {
  // Division by zero gives the largest positive value of each width.
  EXPECT_EQ(Spl_DivW32ByW16(1234, 0), 0x7fffffff);
  EXPECT_EQ(Spl_DivW32ByW16ToW16(1234, 0), 32767);
  // The 16-bit quotient keeps only the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(Spl_DivW32ByW16ToW16(70000, 1), 4464);
  // The quotient truncates toward 0: -7/2 is -3, not -4.
  EXPECT_EQ(Spl_DivW32ByW16(-7, 2), -3);
  // Norm counts the left shifts that bring a value to the top of its 31 magnitude bits: 1 needs
  // 30, -1 (all ones) 31, values already there, such as 0x40000000 and INT32_MIN, need none, and 0
  // gives 0.
  EXPECT_EQ(Spl_NormW32(0), 0);
  EXPECT_EQ(Spl_NormW32(-1), 31);
  EXPECT_EQ(Spl_NormW32(1), 30);
  EXPECT_EQ(Spl_NormW32(0x40000000), 0);
  EXPECT_EQ(Spl_NormW32(INT32_MIN), 0);
  // The unsigned norm counts leading zero bits, 31 for 1, except that 0 gives 0.
  EXPECT_EQ(Spl_NormU32(0), 0);
  EXPECT_EQ(Spl_NormU32(1), 31);
  // Bit length is the position of the highest set bit plus one; 0 has none.
  EXPECT_EQ(Spl_BitLength32(0), 0);
  EXPECT_EQ(Spl_BitLength32(1), 1);
  EXPECT_EQ(Spl_BitLength32(0xffffffffu), 32);
  EXPECT_EQ(Spl_AddSatW16(30000, 10000), 32767);
  EXPECT_EQ(Spl_SubSatW16(-30000, 10000), -32768);
  EXPECT_EQ(Spl_SubSatW32(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(Spl_AddSatW32(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(Spl_AddSatW32(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(Spl_SubSatW32(INT32_MAX, -1), INT32_MAX);
  // Zero minus the most negative value is the largest positive one, not a wrap to the most negative.
  EXPECT_EQ(Spl_SubSatW32(0, INT32_MIN), INT32_MAX);
  EXPECT_EQ(Spl_SqrtW32(0), 0);
  uint32_t seed = 1;
  // One step multiplies by 69069 and adds 1: 1·69069 + 1 = 69070, both returned and stored.
  EXPECT_EQ(Spl_NextRandSeed(&seed), 69070u);
  EXPECT_EQ(seed, 69070u);
  // The window table holds 16384·sin²(π(i+1)/512): i = 127 gives sin²(π/4) = 0.5, so 8192, i = 255
  // gives 16384, and i = 0 rounds 0.617 up to 1.
  EXPECT_EQ(Spl_HannTable[0], 1);
  EXPECT_EQ(Spl_HannTable[127], 8192);
  EXPECT_EQ(Spl_HannTable[255], 16384);
}

TEST(DspSpl, SaturationAndNormMatchWideReference) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> d32(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> d16(-32768, 32767);
  for (int t = 0; t < 200000; ++t) {
    // Shifting by varying amounts spreads the operands over every magnitude rather than mostly
    // near the 32-bit limits.
    const int32_t a = d32(rng) >> (t % 31);
    const int32_t b = d32(rng) >> ((t / 7) % 31);
    // The references add in 64 bits and clamp, so every result that leaves the 32-bit range has a
    // known saturated answer.
    ASSERT_EQ(Spl_AddSatW32(a, b), std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
    ASSERT_EQ(Spl_SubSatW32(a, b), std::clamp<int64_t>(int64_t{a} - b, INT32_MIN, INT32_MAX));
    const int16_t x = static_cast<int16_t>(d16(rng)), y = static_cast<int16_t>(d16(rng));
    ASSERT_EQ(Spl_AddSatW16(x, y), std::clamp(x + y, -32768, 32767));
    ASSERT_EQ(Spl_SubSatW16(x, y), std::clamp(x - y, -32768, 32767));
    // For positive a, shifting left by Norm lands in [2^30, 2^31): for a = 5, Norm is 28 and
    // 5·2^28 lies there; the unsigned norm counts one more zero, the sign bit, and bit length is
    // 31 minus Norm.
    if (a > 0) {
      const int n = Spl_NormW32(a);
      const int64_t shifted = int64_t{a} << n;
      ASSERT_GE(shifted, int64_t{1} << 30);
      ASSERT_LT(shifted, int64_t{1} << 31);
      ASSERT_EQ(Spl_NormU32(static_cast<uint32_t>(a)), n + 1);
      ASSERT_EQ(Spl_BitLength32(static_cast<uint32_t>(a)), 31 - n);
    }
    if (b != 0) {
      // b >> 16 | 1 gives an odd, so nonzero, 16-bit divisor; the result must match C++ division,
      // which truncates toward 0.
      ASSERT_EQ(Spl_DivW32ByW16(a, static_cast<int16_t>(b >> 16 | 1)), a / static_cast<int16_t>(b >> 16 | 1));
    }
  }
}

TEST(DspSpl, SquareRootWithinSeriesPrecision) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> d(1, INT32_MAX);
  // Hand-picked cases around powers of two and the top of the range, then random values over all
  // magnitudes.
  std::vector<int32_t> vs = {1, 2, 3, 4, 15, 16, 255, 256, 65535, 65536, 1 << 30, INT32_MAX, 0x7fff8000};
  for (int i = 0; i < 200000; ++i) vs.push_back(d(rng) >> (i % 31));
  for (int32_t v : vs) {
    if (v <= 0) continue;
    const double exact = std::sqrt(static_cast<double>(v));
    const int32_t got = Spl_SqrtW32(v);
    // Five-term series and cleared low bits: within 0.2 % plus one unit.
    const double err = std::fabs(got - exact);
    // For v = 10^6, exact 1000, the bound allows an error of 1 + 2 = 3.
    ASSERT_LE(err, 1.0 + exact * 2e-3) << "v=" << v << " got=" << got;
  }
  EXPECT_EQ(Spl_SqrtW32(-4), 2);  // magnitude of a negative input
}

TEST(DspSpl, SquareRootFloorIsExactOver64Bits) {
  // The 64-bit floor square root is exact: 99 gives 9, 2^32 - 1 gives 65535 because 65536² = 2^32
  // exceeds it, and UINT64_MAX gives 2^32 - 1.
  const uint64_t cases[][2] = {{0, 0},
                               {1, 1},
                               {3, 1},
                               {4, 2},
                               {99, 9},
                               {100, 10},
                               {(uint64_t{1} << 32) - 1, 65535},
                               {uint64_t{1} << 32, 65536},
                               {4294967295ull * 4294967295ull, 4294967295ull},
                               {UINT64_MAX, 4294967295ull}};
  for (const auto& c : cases) EXPECT_EQ(Spl_SqrtFloorU64(c[0]), c[1]) << c[0];
}

TEST(DspSpl, DivHiLowIsAccurateForNormalisedDenominators) {
  std::mt19937 rng(3);
  // Every denominator has bit 30 set, so it is normalised; numerators stay below it, so the
  // quotient is below 1 in Q31.
  std::uniform_int_distribution<int32_t> dden(0x40010000, INT32_MAX);
  double worst = 0;
  for (int i = 0; i < 100000; ++i) {
    const int32_t den = dden(rng);
    std::uniform_int_distribution<int32_t> dnum(0, den - 1);
    const int32_t num = dnum(rng);
    // The denominator is split into hi, its top 16 bits, and lo, its low 16 bits halved to fit a
    // positive 16-bit value.
    const int16_t hi = static_cast<int16_t>(den >> 16);
    const int16_t lo = static_cast<int16_t>((den & 0xffff) >> 1);
    // num/den times 2^31 is the exact Q31 quotient; the error is taken as a fraction of full
    // scale, and its worst case over all draws must stay below 2e-4.
    const double exact = static_cast<double>(num) / den * 2147483648.0;
    const double err = std::fabs(Spl_DivW32HiLow(num, hi, lo) - exact) / 2147483648.0;
    worst = std::max(worst, err);
  }
  EXPECT_LT(worst, 2e-4);
}

TEST(DspSpl, VectorOperationsKeepLow16BitsAndWrapSums) {
  const std::vector<int16_t> a = {32767, -32768, 1000, -5, 12345};
  const std::vector<int16_t> b = {32767, -32768, -1000, 3, 2};
  const int n = static_cast<int>(a.size());
  std::vector<int16_t> out(n);

  Spl_MulVectorsShift(out.data(), a.data(), b.data(), n, 2);
  // The references cast to int16_t after the shift, so results past 16 bits are kept modulo 2^16,
  // not saturated.
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<int16_t>((a[i] * b[i]) >> 2));
  // The second vector is passed by its last element and read backwards, so out[i] pairs a[i] with
  // b[n-1-i].
  Spl_MulReversedShift(out.data(), a.data(), b.data() + n - 1, n, 1);
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<int16_t>((a[i] * b[n - 1 - i]) >> 1));
  Spl_AddVectorsShift(out.data(), a.data(), b.data(), n, 0);
  // Sums wrap the same way: 32767 + 32767 = 65534 keeps its low 16 bits, -2.
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<int16_t>(a[i] + b[i]));
  // Scaling by -16384 and shifting by 14 negates each value, and -32768 negated is 32768, which
  // wraps back to -32768.
  Spl_ScaleVectorShift(a.data(), out.data(), -16384, n, 14);
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<int16_t>((a[i] * -16384) >> 14));
  // Each product takes its own shift before the sum: a·16384 >> 15 and b·8192 >> 14 each halve
  // their element.
  Spl_ScaleAddVectors(a.data(), 16384, 15, b.data(), 8192, 14, out.data(), n);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(out[i], static_cast<int16_t>(((a[i] * 16384) >> 15) + ((b[i] * 8192) >> 14)));

  // Two products of 2^30 wrap the 32-bit sum.
  EXPECT_EQ(Spl_DotProductShift(a.data(), b.data(), 2, 0),
            static_cast<int32_t>(uint32_t{0x3fff0001} + uint32_t{0x40000000}));
  EXPECT_EQ(Spl_DotProductShift(a.data(), b.data(), 0, 0), 0);

  std::vector<int32_t> w = {-8, 7, 0x40000000};
  std::vector<int32_t> wo(3);
  // A positive shift moves right, arithmetically: -8 gives -2 and 7 gives 1.
  Spl_ShiftVectorW32(wo.data(), 3, w.data(), 2);
  EXPECT_EQ(wo, (std::vector<int32_t>{-2, 1, 0x10000000}));
  // A negative shift moves left: 0x40000000 << 2 leaves the 32-bit range and only its low bits, 0,
  // remain.
  Spl_ShiftVectorW32(wo.data(), 3, w.data(), -2);
  EXPECT_EQ(wo, (std::vector<int32_t>{-32, 28, 0}));

  std::vector<int16_t> rev(4, 0);
  const int16_t src[3] = {1, 2, 3};
  // The destination pointer is the last slot written and the copy runs backwards from it: rev[3]
  // gets 1, rev[1] gets 3, and rev[0] stays 0.
  Spl_CopyReversedW16(rev.data() + 3, src, 3);
  EXPECT_EQ(rev, (std::vector<int16_t>{0, 3, 2, 1}));
}

// The dot product and the largest magnitude take vectorised paths; they must agree with the plain
// element-by-element definitions at every length, alignment and shift, full-scale values included.
TEST(DspSpl, DotProductAndMaxAbsMatchPlainLoops) {
  std::mt19937 rng(7);
  std::vector<int16_t> a(160), b(160);
  for (int round = 0; round < 200; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      // Some rounds full of -32768 (pairs of products of 2^30 pass 31 bits), some random, some small.
      const int kind = round % 4;
      a[i] = kind == 0 ? int16_t{-32768} : static_cast<int16_t>(kind == 3 ? rng() % 64 - 32 : rng());
      b[i] = kind == 0 ? int16_t{-32768} : static_cast<int16_t>(rng());
    }
    // Offsets 0 to 7 move the start off any alignment, lengths 0 to 129 cover short and odd tails,
    // and off + n stays within the 160 elements.
    const int off = round % 8;
    const int n = static_cast<int>(rng() % 130);
    // A third of the rounds use shift 0, where pairs of (-32768)² products pass 31 bits.
    const int shift = round % 3 == 0 ? 0 : static_cast<int>(rng() % 20);
    uint32_t sum = 0;
    int32_t m = 0;
    for (int i = 0; i < n; ++i) {
      // The reference shifts each product, then adds in unsigned 32 bits, so the sum wraps modulo
      // 2^32 without signed overflow.
      sum += static_cast<uint32_t>((int32_t{a[off + i]} * b[off + i]) >> shift);
      m = std::max(m, std::abs(int32_t{a[off + i]}));
    }
    EXPECT_EQ(static_cast<int32_t>(sum), Spl_DotProductShift(&a[off], &b[off], n, shift)) << round;
    // -32768 has no positive 16-bit counterpart, so the reference caps the magnitude at 32767.
    EXPECT_EQ(std::min(m, 32767), Spl_MaxAbsValueW16(&a[off], n)) << round;
  }
}

// The same for the positions of the largest and smallest 32-bit values: the first of equal ones.
TEST(DspSpl, ExtremumIndicesMatchPlainLoops) {
  std::mt19937 rng(11);
  std::vector<int32_t> v(80);
  for (int round = 0; round < 200; ++round) {
    // Few distinct values, so that ties are common; some rounds at the ends of the range.
    for (auto& x : v)
      x = round % 3 == 0 ? (rng() % 2 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(rng() % 5) - 2;
    // n runs from 0 to 80; at 0 or 1 the reference loop never runs and both indices stay 0.
    const int n = static_cast<int>(rng() % 81);
    int hi = 0, lo = 0;
    for (int i = 1; i < n; ++i) {
      // Strict comparisons keep the first index among equal values.
      if (v[i] > v[hi]) hi = i;
      if (v[i] < v[lo]) lo = i;
    }
    EXPECT_EQ(hi, Spl_MaxValueIndexW32(v.data(), n)) << round;
    EXPECT_EQ(lo, Spl_MinValueIndexW32(v.data(), n)) << round;
  }
}

TEST(DspSpl, ZeroLengthLeavesOutputsUntouched) {
  std::vector<int16_t> out(4, 77);
  std::vector<int32_t> out32(4, 77);
  const int16_t in[4] = {1, 2, 3, 4};
  const int32_t in32[4] = {1, 2, 3, 4};
  Spl_MulVectorsShift(out.data(), in, in, 0, 0);
  // Counts of 0 and -1 alike must leave out and out32 untouched, checked once after all these
  // calls.
  Spl_AddVectorsShift(out.data(), in, in, -1, 0);
  Spl_ScaleVectorShift(in, out.data(), 3, 0, 0);
  Spl_ScaleAddVectors(in, 1, 0, in, 1, 0, out.data(), 0);
  Spl_FillW16(out.data(), 5, 0);
  Spl_FillHannWindow(out.data(), 0);
  Spl_CopyTailW16(in, 4, 0, out.data(), 4);
  Spl_ShiftVectorW32(out32.data(), 0, in32, 1);
  Spl_FillW32(out32.data(), 9, -3);
  // ZeroW16 returns the count it cleared: 0 here, 3 below, leaving the fourth element at 77.
  EXPECT_EQ(Spl_ZeroW16(out.data(), 0), 0);
  EXPECT_EQ(out, std::vector<int16_t>(4, 77));
  EXPECT_EQ(out32, std::vector<int32_t>(4, 77));
  EXPECT_EQ(Spl_ZeroW16(out.data(), 3), 3);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 0, 77}));
  EXPECT_EQ(Spl_MaxAbsValueW16(in, 0), 0);
  // AutoCorr returns the number of lags written; with no samples it writes none.
  EXPECT_EQ(Spl_AutoCorr(in, 0, 2, out32.data()), 0);
  EXPECT_EQ(out32, std::vector<int32_t>(4, 77));
  // The scale outputs too stay as the caller left them.
  for (int n : {0, -1}) {
    int scale = 13;
    // The scale is written only when there is data, so a caller's previous value, 13, survives an
    // empty call.
    EXPECT_EQ(Spl_EnergyW16(in, n, &scale), 0) << n;
    EXPECT_EQ(scale, 13) << n;
    EXPECT_EQ(Spl_AutoCorrScaled(in, n, 2, out32.data(), &scale), 0) << n;
    EXPECT_EQ(scale, 13) << n;
    EXPECT_EQ(out32, std::vector<int32_t>(4, 77)) << n;
    // An empty vector has no first element to answer with: its extrema are 0, nothing is read.
    EXPECT_EQ(Spl_MaxValueW16(in + 4, n), 0) << n;
    EXPECT_EQ(Spl_MaxValueW32(in32 + 4, n), 0) << n;
    EXPECT_EQ(Spl_MinValueW32(in32 + 4, n), 0) << n;
    EXPECT_EQ(Spl_MaxValueIndexW32(in32 + 4, n), 0) << n;
  }
}

TEST(DspSpl, CopyTailNeverWritesPastCapacity) {
  const int16_t in[6] = {1, 2, 3, 4, 5, 6};
  int16_t out[5] = {0, 0, 0, -1, -1};
  // The last 3 of the 6 inputs, 4 to 6, fill out[0..2], and out[3], past the capacity, keeps -1.
  Spl_CopyTailW16(in, 6, 3, out, 3);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[2], 6);
  EXPECT_EQ(out[3], -1);
  // Asked for more than fits: only the newest `capacity` values.
  Spl_CopyTailW16(in, 6, 5, out, 3);
  // Asking for 5 with capacity 3 gives what asking for 3 gave: 4, 5, 6.
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[2], 6);
  EXPECT_EQ(out[3], -1);
}

TEST(DspSpl, ExtremaTiesKeepEarliest) {
  const int32_t v[6] = {3, 9, -4, 9, -4, 1};
  EXPECT_EQ(Spl_MaxValueW32(v, 6), 9);
  EXPECT_EQ(Spl_MinValueW32(v, 6), -4);
  // Index searches return the first position of the extreme: 9 occurs at 1 and 3, -4 at 2 and 4.
  EXPECT_EQ(Spl_MaxValueIndexW32(v, 6), 1);
  EXPECT_EQ(Spl_MinValueIndexW32(v, 6), 2);
  EXPECT_EQ(Spl_MaxValueIndexW32(v, 1), 0);
  const int16_t s[4] = {-7, 5, -32768, 5};
  EXPECT_EQ(Spl_MaxValueW16(s, 4), 5);
  // With one element, the maximum is that element, even when negative.
  EXPECT_EQ(Spl_MaxValueW16(s, 1), -7);
  // -32768 has no 16-bit magnitude: the largest one is reported.
  EXPECT_EQ(Spl_MaxAbsValueW16(s, 4), 32767);
}

TEST(DspSpl, AutoCorrScalingKeepsSumsInRange) {
  for (double amp : {3.0, 300.0, 3000.0, 12000.0}) {
    // The same AR noise at four levels, from tiny to near full scale, so the expected shift ranges
    // from 0 upward.
    const auto x = arNoise(240, amp, 5);
    int32_t m = 0;
    for (int16_t v : x) m = std::max(m, std::abs(int32_t{v}));
    // Each product is at most m², and 240 of them need 8 more bits, the bit length of 240; the
    // shift is what those 8 bits exceed m²'s headroom by. For m = 16384, m² = 2^28 has Norm 2, so
    // the shift is 8 - 2 = 6.
    const int expectShift = std::max(0, Spl_BitLength32(240) - Spl_NormW32(m * m));
    std::vector<int32_t> r(11);
    int scale = -1;
    // Returns order + 1 = 11 lags, each equal to the 64-bit reference with the same per-product
    // shift.
    EXPECT_EQ(Spl_AutoCorrScaled(x.data(), 240, 10, r.data(), &scale), 11);
    EXPECT_EQ(scale, expectShift);
    EXPECT_EQ(r, autocorr64(x, 10, scale));
    EXPECT_GT(r[0], 0);
    int es = -1;
    const int32_t e = Spl_EnergyW16(x.data(), 240, &es);
    EXPECT_EQ(es, expectShift);
    // The energy is lag 0 computed with the same shift.
    EXPECT_EQ(e, r[0]);
  }
  // An order below 0 means every lag; the last one has no terms.
  const int16_t s[3] = {100, 200, 300};
  std::vector<int32_t> r(4, -1);
  EXPECT_EQ(Spl_AutoCorr(s, 3, -1, r.data()), 4);
  // 100² + 200² + 300² = 140000; 100·200 + 200·300 = 80000; 100·300 = 30000; lag 3 has no pairs.
  EXPECT_EQ(r, (std::vector<int32_t>{140000, 80000, 30000, 0}));
}

TEST(DspSpl, SchurAndLevinsonAgreeWithDoubleRecursion) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto x = arNoise(320, 800.0, seed);
    const int order = 10;
    std::vector<int32_t> r(order + 1);
    // Unscaled autocorrelation feeds both the fixed-point and the double recursion, so they start
    // from identical values.
    Spl_AutoCorr(x.data(), 320, order, r.data());
    const DoubleLpc ref = levinsonDouble(std::vector<double>(r.begin(), r.end()), order);

    std::vector<int16_t> kSchur(order), kLev(order), a(order + 1);
    // Schur gives only the Q15 reflection coefficients; Levinson gives them and the Q12 polynomial
    // with a[0] = 4096, and returns 1 when it finishes.
    Spl_AutoCorrToRefl(r.data(), order, kSchur.data());
    ASSERT_EQ(Spl_LevinsonDurbin(r.data(), a.data(), kLev.data(), order), 1);
    EXPECT_EQ(a[0], 4096);
    for (int i = 0; i < order; ++i) {
      EXPECT_NEAR(kLev[i] / 32768.0, ref.k[i], 2e-3) << "levinson k" << i;
      EXPECT_NEAR(kSchur[i] / 32768.0, ref.k[i], 3e-2) << "schur k" << i;  // 16-bit recursion
    }
    // The polynomial is Q12, hence the division by 4096.
    for (int j = 1; j <= order; ++j) EXPECT_NEAR(a[j] / 4096.0, ref.a[j], 3e-3) << "a" << j;

    // The polynomial rebuilt from the coefficients matches the direct one.
    std::vector<int16_t> a2(order + 1), a3(order + 1);
    // Both conversions rebuild from Levinson's own coefficients: the rounded one stays within 3
    // Q12 units of its polynomial, the truncating one within 8.
    Spl_ReflToLpcRounded(kLev.data(), order, a2.data());
    Spl_ReflToLpc(kLev.data(), order, a3.data());
    for (int j = 0; j <= order; ++j) {
      EXPECT_NEAR(a2[j], a[j], 3) << "rounded a" << j;
      EXPECT_NEAR(a3[j], a[j], 8) << "truncated a" << j;
    }
  }
}

TEST(DspSpl, SchurStopsOnUnstableOrBoundaryInput) {
  // |r[1]| exceeds r[0], which no true autocorrelation allows; every coefficient comes back 0, the
  // placeholder 5s overwritten.
  const int32_t bad[4] = {1000, -1001, 10, 10};
  int16_t k[3] = {5, 5, 5};
  Spl_AutoCorrToRefl(bad, 3, k);
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[1], 0);
  EXPECT_EQ(k[2], 0);
  // So large that normalising it would overflow.
  const int32_t huge[3] = {1000, -2000000, 10};
  k[0] = k[1] = 5;
  Spl_AutoCorrToRefl(huge, 2, k);
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[1], 0);

  // r[1] = -r[0] means a coefficient of exactly 1, which saturates to 32767 in Q15.
  const int32_t edge[2] = {1 << 20, -(1 << 20)};
  Spl_AutoCorrToRefl(edge, 1, k);
  EXPECT_EQ(k[0], 32767);

  const int32_t zero[3] = {0, 0, 0};
  // An all-zero input gives zero coefficients.
  Spl_AutoCorrToRefl(zero, 2, k);
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[1], 0);
}

// A first-order process: every coefficient after the first is 0, which is no overflow.
TEST(DspSpl, LevinsonTakesAZeroCoefficientOfAStableFilter) {
  const int order = 10;
  std::vector<int32_t> r(order + 1);
  // r[i] = 10^8·0.9^i is the autocorrelation of a first-order process with pole 0.9, so k[0] is
  // about -0.9 and the rest about 0, apart from truncation to integers.
  for (int i = 0; i <= order; ++i) r[i] = static_cast<int32_t>(1e8 * std::pow(0.9, i));
  const DoubleLpc ref = levinsonDouble(std::vector<double>(r.begin(), r.end()), order);
  std::vector<int16_t> a(order + 1), k(order);
  ASSERT_EQ(Spl_LevinsonDurbin(r.data(), a.data(), k.data(), order), 1);
  for (int i = 0; i < order; ++i) EXPECT_NEAR(k[i] / 32768.0, ref.k[i], 2e-3) << "k" << i;
  for (int j = 1; j <= order; ++j) EXPECT_NEAR(a[j] / 4096.0, ref.a[j], 3e-3) << "a" << j;
}

TEST(DspSpl, LevinsonRefusesNearUnitCoefficient) {
  // Correlation of a pure tone: the second coefficient reaches 1.
  std::vector<int32_t> r(5);
  // cos(0.3i) scaled by 2^28: a single sinusoid is predicted exactly by two coefficients, so the
  // second reflection coefficient's magnitude reaches 1.
  for (int i = 0; i < 5; ++i) r[i] = static_cast<int32_t>(std::lround((1 << 28) * std::cos(0.3 * i)));
  std::vector<int16_t> a(5, -99), k(4, -99);
  // A return of 0 signals the stop.
  EXPECT_EQ(Spl_LevinsonDurbin(r.data(), a.data(), k.data(), 4), 0);
  EXPECT_NE(k[0], -99);                       // written before the stop
  EXPECT_EQ(a[0], -99);                       // the polynomial is not written
  EXPECT_GT(std::abs(int32_t{k[1]}), 32750);  // the coefficient that stopped it
}

// A silent block: the steps run through, every coefficient 0 and the polynomial flat.
TEST(DspSpl, LevinsonOfSilenceGivesTheFlatPolynomial) {
  const int32_t zero[4] = {0, 0, 0, 0};
  std::vector<int16_t> a(4, -99), k(3, -99);
  // With r[0] of 0, every coefficient is taken as 0 and the call returns 1, leaving 4096 followed
  // by zeros.
  EXPECT_EQ(Spl_LevinsonDurbin(zero, a.data(), k.data(), 3), 1);
  EXPECT_EQ(a, (std::vector<int16_t>{4096, 0, 0, 0}));
  EXPECT_EQ(k, (std::vector<int16_t>{0, 0, 0}));
}

TEST(DspSpl, FilterArMatchesDoubleAndCarriesStateAcrossCalls) {
  std::vector<int16_t> k = {-26000, 18000, -6000, 3000};
  const int order = 4;
  std::vector<int16_t> a(order + 1);
  // Four Q15 reflection coefficients, each of magnitude below 1, give a stable Q12 all-pole
  // filter.
  Spl_ReflToLpcRounded(k.data(), order, a.data());
  const auto x = arNoise(400, 40.0, 9);

  // One call.
  std::vector<int16_t> hs(order, 0), ls(order, 0), hi(400), lo(400);
  // FilterAR returns the sample count and splits each output into a high part hi and a low part lo
  // in 1/4096 units, carrying `order` values each in the states hs and ls.
  EXPECT_EQ(Spl_FilterAR(a.data(), order + 1, x.data(), 400, hs.data(), order, ls.data(), order, hi.data(),
                         lo.data()),
            400);
  // The same signal in uneven pieces, some shorter than the state.
  std::vector<int16_t> hs2(order, 0), ls2(order, 0), hi2(400), lo2(400);
  // Piece lengths run 1, 3, 5, …, 37, then 2, 4, …, the last cut to what remains; the first pieces
  // are shorter than the order-4 state.
  for (int pos = 0, step = 1; pos < 400; pos += step, step = step % 37 + 2) {
    const int n = std::min(step, 400 - pos);
    Spl_FilterAR(a.data(), order + 1, x.data() + pos, n, hs2.data(), order, ls2.data(), order, hi2.data() + pos,
                 lo2.data() + pos);
  }
  EXPECT_EQ(hi, hi2);
  EXPECT_EQ(lo, lo2);
  EXPECT_EQ(hs, hs2);

  // Against a double-precision all-pole filter with the same Q12 coefficients.
  std::vector<double> y(400, 0.0);
  double worst = 0;
  for (int i = 0; i < 400; ++i) {
    double acc = x[i];
    for (int j = 1; j <= order; ++j)
      if (i - j >= 0) acc -= a[j] / 4096.0 * y[i - j];
    y[i] = acc;
    // hi + lo/4096 rebuilds each output; the double filter uses the same Q12 coefficients, so only
    // rounding separates the two, held below one unit.
    worst = std::max(worst, std::fabs(hi[i] + lo[i] / 4096.0 - acc));
  }
  EXPECT_LT(worst, 1.0);
}

TEST(DspSpl, HannWindowAndNoiseTable) {
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(Spl_HannTable[i], std::lround(16384 * std::pow(std::sin(M_PI * (i + 1) / 512), 2))) << i;
  std::vector<int16_t> w(256);
  Spl_FillHannWindow(w.data(), 256);
  EXPECT_TRUE(std::equal(w.begin(), w.end(), Spl_HannTable));
  Spl_FillHannWindow(w.data(), 128);
  // For 128 values the window takes every second entry, starting at index 1; for 1000, more than
  // the table holds, it still ends at the peak 16384 and never decreases.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(w[i], Spl_HannTable[2 * i + 1]);
  std::vector<int16_t> big(1000);
  Spl_FillHannWindow(big.data(), 1000);
  EXPECT_EQ(big[999], Spl_HannTable[255]);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));

  // The noise table follows the window table and has the stated statistics.
  EXPECT_EQ(&Spl_HannTable[0] + 256, &Spl_NoiseTable[0]);
  double sum = 0, sq = 0;
  for (int16_t v : Spl_NoiseTable) {
    sum += v;
    sq += static_cast<double>(v) * v;
  }
  // Mean within 50 of 0 and RMS near 7880, over all 256 entries.
  EXPECT_NEAR(sum / 256, 0.0, 50.0);
  EXPECT_NEAR(std::sqrt(sq / 256), 7880.0, 100.0);
  EXPECT_EQ(*std::min_element(Spl_NoiseTable, Spl_NoiseTable + 256), -22760);
  EXPECT_EQ(*std::max_element(Spl_NoiseTable, Spl_NoiseTable + 256), 23319);
}

TEST(DspSpl, RandomGeneratorStaysIn31Bits) {
  uint32_t seed = 0x7fffffff;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t prev = seed;
    const uint32_t next = Spl_NextRandSeed(&seed);
    // Each step is seed·69069 + 1 in unsigned arithmetic, wrapping modulo 2^32, with the top bit
    // cleared, so the seed stays within 31 bits.
    ASSERT_EQ(next, (prev * 69069u + 1u) & 0x7fffffffu);
    ASSERT_EQ(next & 0x80000000u, 0u);
  }
  uint32_t s1 = 42, s2 = 42;
  const int16_t g = Spl_RandGaussian(&s1);
  // A 31-bit seed shifted right by 23 gives an index from 0 to 255, exactly the noise table's
  // range; RandGaussian is that lookup after one generator step, and it leaves the seed as
  // NextRandSeed does.
  EXPECT_EQ(g, Spl_NoiseTable[Spl_NextRandSeed(&s2) >> 23]);
  EXPECT_EQ(s1, s2);
}

}  // namespace
