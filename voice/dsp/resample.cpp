// Fixed-point resampling blocks: polyphase FIR stages and all-pass half-band filters.
#include "voice/dsp/resample.h"

#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "voice/dsp/spl.h"

namespace {

// Products and sums wrap to 32 bits like the fixed-point hardware they model: the sums are taken
// modulo 2^32 directly, which gives the low 32 bits of the exact sum.
template <int N>
int32_t dot(const int32_t (&h)[N], const int32_t* x, uint32_t round) {
  uint32_t s = round;
  for (int k = 0; k < N; ++k) s += static_cast<uint32_t>(h[k]) * static_cast<uint32_t>(x[k]);
  return static_cast<int32_t>(s);
}
template <int N>
int32_t dotBackward(const int32_t (&h)[N], const int32_t* xEnd, uint32_t round) {
  uint32_t s = round;
  for (int k = 0; k < N; ++k) s += static_cast<uint32_t>(h[k]) * static_cast<uint32_t>(xEnd[-k]);
  return static_cast<int32_t>(s);
}

constexpr uint32_t kRound = 16384;

// Sections 2 and 3 truncate the scaled difference toward zero.
int64_t diffQ14(int64_t d) {
  int64_t t = d >> 14;
  if (t < 0) t += 1;
  return t;
}

// v - 2^31 has its upper 32 bits all set exactly when v is in the 32-bit range; `range` starts at
// kAllInRange and gathers these with AND.
constexpr uint64_t kAllInRange = ~uint64_t{0};
uint64_t rangeBits(int64_t v) { return static_cast<uint64_t>(v - 0x80000000LL); }
bool inRange(uint64_t range) { return (range >> 32) == 0xffffffffu; }

// How a block treats the all-pass states. kChecked runs without saturating them and gathers
// rangeBits of every state instead, off the sections' feedback paths: when none left the 32-bit
// range, saturating would have changed nothing and the block stands; otherwise it is run again from
// its starting state as kSaturated. kInRange is for inputs too small for any state to leave the range.
enum class Mode { kChecked, kSaturated, kInRange };

// One branch of three all-pass sections with its state held in locals for a whole block, so the
// state stays in registers and the branches of a filter interleave. s0 is the input of section 1,
// s1..s3 the outputs of sections 1, 2 and 3.
struct Branch {
  int64_t s0, s1, s2, s3;
  explicit Branch(const int32_t* s) : s0(s[0]), s1(s[1]), s2(s[2]), s3(s[3]) {}
  void Save(int32_t* s) const {
    s[0] = static_cast<int32_t>(s0);
    s[1] = static_cast<int32_t>(s1);
    s[2] = static_cast<int32_t>(s2);
    s[3] = static_cast<int32_t>(s3);
  }

  template <Mode M>
  void Update(int64_t y1, int64_t y2, int64_t y3, uint64_t& range) {
    if constexpr (M == Mode::kSaturated) {
      s1 = Spl_SatW32(y1);
      s2 = Spl_SatW32(y2);
      s3 = Spl_SatW32(y3);
    } else {
      if constexpr (M == Mode::kChecked) range &= rangeBits(y1) & rangeBits(y2) & rangeBits(y3);
      s1 = y1;
      s2 = y2;
      s3 = y3;
    }
  }

  // Q16 sections; (d >> 16) * q + (((d & 0xffff) * q) >> 16) is (d * q) >> 16 exactly.
  template <Mode M, int32_t Q0, int32_t Q1, int32_t Q2>
  int64_t Q16(int64_t x, uint64_t& range) {
    const int64_t y1 = s0 + (((x - s1) * Q0) >> 16);
    const int64_t y2 = s1 + (((y1 - s2) * Q1) >> 16);
    const int64_t y3 = s2 + (((y2 - s3) * Q2) >> 16);
    s0 = x;
    Update<M>(y1, y2, y3, range);
    return s3;
  }

  // Q14 sections; section 1 rounds its scaled difference. Each section reads the unsaturated output
  // of the one before.
  template <Mode M, int32_t Q0, int32_t Q1, int32_t Q2>
  int64_t Q14(int64_t x, uint64_t& range) {
    const int64_t y1 = s0 + (((x + 8192) - s1) >> 14) * Q0;  // x + 8192 is off the feedback path
    const int64_t y2 = s1 + diffQ14(y1 - s2) * Q1;
    const int64_t y3 = s2 + diffQ14(y2 - s3) * Q2;
    s0 = x;
    Update<M>(y1, y2, y3, range);
    return s3;
  }
};

// Branch A and branch B of the half-band filters, with Q16 and Q14 coefficients.
template <Mode M>
int64_t q16A(Branch& b, int64_t x, uint64_t& r) { return b.Q16<M, 12199, 37471, 60255>(x, r); }
template <Mode M>
int64_t q16B(Branch& b, int64_t x, uint64_t& r) { return b.Q16<M, 3284, 24441, 49528>(x, r); }
template <Mode M>
int64_t q14A(Branch& b, int64_t x, uint64_t& r) { return b.Q14<M, 3050, 9368, 15063>(x, r); }
template <Mode M>
int64_t q14B(Branch& b, int64_t x, uint64_t& r) { return b.Q14<M, 821, 6110, 12382>(x, r); }

using Checked = std::integral_constant<Mode, Mode::kChecked>;
using Saturated = std::integral_constant<Mode, Mode::kSaturated>;

// Runs pass(Checked, from, n) over pieces of at most `piece` of `total`, and pass(Saturated, from, n)
// for a piece whose checked run did not stand. A pass leaves the caller's state untouched unless it
// returns true.
template <typename Pass>
void inPieces(int total, int piece, Pass pass) {
  for (int from = 0; from < total; from += piece) {
    const int n = total - from < piece ? total - from : piece;
    if (!pass(Checked{}, from, n)) pass(Saturated{}, from, n);
  }
}

// 32-bit values to 16 bits, saturated.
void saturate16(const int32_t* v, int n, int16_t* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = Spl_SatW16(v[i]);
}

int32_t scaleShort(int16_t x) { return int32_t{x} * 32768 + 16384; }

#if defined(__SSE2__)
// Four Q14 branches side by side, one in each 32-bit lane, for the checked runs. The lanes compute
// in 32 bits and keep every state and every input plus the rounding offset within [-2^30, 2^30),
// gathering v ^ (v << 1), whose top bit tells a value outside. While that holds, every difference
// fits in 32 bits, every scaled difference is below 2^17 and its product with a coefficient
// (at most 15063) below 2^31, and a section output, though it may wrap, is below 3 * 2^30 in
// magnitude, so it lies inside the interval exactly when its 32-bit value does: the lanes compute
// what 64 bits would, and no state nears saturation. Any value outside sends the piece to the
// saturated run.
struct Lanes {
  __m128i s0, s1, s2, s3;
  __m128i q0, q1, q2;           // coefficients, one per lane
  __m128i q0Odd, q1Odd, q2Odd;  // the same moved down to the even lanes, for the odd lanes' products
  __m128i outside = _mm_setzero_si128();

  // rows: each lane's four state words; coefficients {q0, q1, q2} per lane.
  Lanes(const int32_t* const rows[4], const int32_t (&c)[4][3]) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0]));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1]));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2]));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3]));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    s0 = _mm_unpacklo_epi64(t0, t1);
    s1 = _mm_unpackhi_epi64(t0, t1);
    s2 = _mm_unpacklo_epi64(t2, t3);
    s3 = _mm_unpackhi_epi64(t2, t3);
    q0 = _mm_set_epi32(c[3][0], c[2][0], c[1][0], c[0][0]);
    q1 = _mm_set_epi32(c[3][1], c[2][1], c[1][1], c[0][1]);
    q2 = _mm_set_epi32(c[3][2], c[2][2], c[1][2], c[0][2]);
    q0Odd = _mm_srli_epi64(q0, 32);
    q1Odd = _mm_srli_epi64(q1, 32);
    q2Odd = _mm_srli_epi64(q2, 32);
    Gather(_mm_add_epi32(s0, _mm_set1_epi32(8192)));
    Gather(s1);
    Gather(s2);
    Gather(s3);
  }

  void Save(int32_t* const rows[4]) const {
    const __m128i t0 = _mm_unpacklo_epi32(s0, s1), t1 = _mm_unpacklo_epi32(s2, s3);
    const __m128i t2 = _mm_unpackhi_epi32(s0, s1), t3 = _mm_unpackhi_epi32(s2, s3);
    const __m128i r[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                          _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[k]), r[k]);
  }

  void Gather(__m128i v) { outside = _mm_or_si128(outside, _mm_xor_si128(v, _mm_slli_epi32(v, 1))); }
  // True when no value left the interval.
  bool Inside() const { return _mm_movemask_ps(_mm_castsi128_ps(outside)) == 0; }

  static __m128i Mul(__m128i t, __m128i q, __m128i qOdd) {
    const __m128i even = _mm_mul_epu32(t, q);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(t, 32), qOdd);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  // floor(d / 2^14), plus one for negative d.
  static __m128i DiffQ14(__m128i d) { return _mm_sub_epi32(_mm_srai_epi32(d, 14), _mm_srai_epi32(d, 31)); }

  // One input per lane; xr is the input plus the rounding offset, which the caller keeps within the
  // interval. Returns the section 3 outputs.
  __m128i Step(__m128i x, __m128i xr) {
    const __m128i y1 = _mm_add_epi32(s0, Mul(_mm_srai_epi32(_mm_sub_epi32(xr, s1), 14), q0, q0Odd));
    const __m128i y2 = _mm_add_epi32(s1, Mul(DiffQ14(_mm_sub_epi32(y1, s2)), q1, q1Odd));
    const __m128i y3 = _mm_add_epi32(s2, Mul(DiffQ14(_mm_sub_epi32(y2, s3)), q2, q2Odd));
    Gather(y1);
    Gather(y2);
    Gather(y3);
    s0 = x;
    s1 = y1;
    s2 = y2;
    s3 = y3;
    return y3;
  }
};

constexpr int32_t kCoefAB[4][3] = {{3050, 9368, 15063}, {821, 6110, 12382}, {3050, 9368, 15063}, {821, 6110, 12382}};

// Checked piece of the half-band low-pass, all four branches: lanes A1 (previous odd input), B1
// (even), A2 (even), B2 (odd). Scaled 16-bit inputs plus the offset are always within the interval.
bool lowpassLanes(const int16_t* x, int n, int32_t* y, int32_t* state) {
  const int32_t* const rows[4] = {state, state + 4, state + 8, state + 12};
  Lanes l(rows, kCoefAB);
  const __m128i round = _mm_set1_epi32(8192);
  int32_t prevOdd = state[12];
  for (int i = 0; i < n; ++i) {
    const int32_t even = scaleShort(x[2 * i]);
    const int32_t odd = scaleShort(x[2 * i + 1]);
    const __m128i v = _mm_set_epi32(odd, even, even, prevOdd);
    const __m128i h = _mm_srai_epi32(l.Step(v, _mm_add_epi32(v, round)), 1);
    const __m128i sums = _mm_srai_epi32(_mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1))), 15);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 2 * i), _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0)));
    prevOdd = odd;
  }
  if (!l.Inside()) return false;
  int32_t* const out[4] = {state, state + 4, state + 8, state + 12};
  l.Save(out);
  return true;
}
#endif

// Outputs a pass gathers at 32 bits before saturating them to 16 in one go.
constexpr int kPiece = 128;

}  // namespace

void Resample_3To2(const int32_t* in, int32_t* out, int blocks) {
  static constexpr int32_t h0[8] = {778, -2050, 1087, 23285, 12903, -3783, 441, 222};
  static constexpr int32_t h1[8] = {222, 441, -3783, 12903, 23285, 1087, -2050, 778};
  for (int b = 0; b < blocks; ++b, in += 3, out += 2) {
    out[0] = dot(h0, in, kRound);
    out[1] = dot(h1, in + 1, kRound);
  }
}

void Resample_4To3(const int32_t* in, int32_t* out, int blocks) {
  static constexpr int32_t h0[8] = {767, -2362, 2434, 24406, 10620, -3838, 721, 90};
  static constexpr int32_t h1[8] = {386, -381, -2646, 19062, 19062, -2646, -381, 386};
  static constexpr int32_t h2[8] = {90, 721, -3838, 10620, 24406, 2434, -2362, 767};
  for (int b = 0; b < blocks; ++b, in += 4, out += 3) {
    out[0] = dot(h0, in, kRound);
    out[1] = dot(h1, in + 1, kRound);
    out[2] = dot(h2, in + 2, kRound);
  }
}

void Resample_11To8(const int32_t* in, int32_t* out, int blocks) {
  static constexpr int32_t h17[9] = {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138};
  static constexpr int32_t h26[9] = {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91};
  static constexpr int32_t h35[9] = {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53};
  static constexpr int32_t h4[9] = {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126};
  for (int b = 0; b < blocks; ++b, in += 11, out += 8) {
    out[0] = static_cast<int32_t>(static_cast<uint32_t>(in[3]) * 32768u + kRound);
    out[1] = dot(h17, in + 0, kRound);
    out[7] = dotBackward(h17, in + 17, kRound);
    out[2] = dot(h26, in + 2, kRound);
    out[6] = dotBackward(h26, in + 15, kRound);
    out[3] = dot(h35, in + 3, kRound);
    out[5] = dotBackward(h35, in + 14, kRound);
    out[4] = dot(h4, in + 5, kRound);
  }
}

void Resample_DownBy2(const int16_t* in, int count, int16_t* out, int32_t* state) {
  // Inputs are at most 2^25 in magnitude and a branch's gain to any of its states is below 3.6 (the
  // summed magnitude of its impulse response up to that section), so every state stays below 2^27
  // and saturating them could never change one.
  const int pairs = count / 2;
  Branch a(state), b(state + 4);
  uint64_t unused = kAllInRange;
  for (int from = 0; from < pairs; from += kPiece) {
    const int n = pairs - from < kPiece ? pairs - from : kPiece;
    int32_t wide[kPiece];
    for (int i = 0; i < n; ++i) {
      const int16_t* x = in + 2 * (from + i);
      const int64_t ya = q16A<Mode::kInRange>(a, int64_t{x[0]} * 1024, unused);
      const int64_t yb = q16B<Mode::kInRange>(b, int64_t{x[1]} * 1024, unused);
      wide[i] = static_cast<int32_t>((ya + yb + 1024) >> 11);
    }
    saturate16(wide, n, out + from);
  }
  a.Save(state);
  b.Save(state + 4);
}

void Resample_DownBy2Int(int32_t* in, int count, int16_t* out, int32_t* state) {
  // A checked pass keeps the inputs for a saturated rerun, so it writes the branch outputs aside and
  // copies them over the inputs once it stands.
  inPieces(count / 2, kPiece, [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    int32_t* x = in + 2 * from;
    int32_t aside[2 * kPiece];
    int32_t* branches = M == Mode::kChecked ? aside : x;
    int32_t wide[kPiece];
    Branch a(state), b(state + 4);
    uint64_t range = kAllInRange;
    for (int i = 0; i < n; ++i) {
      const int32_t ya = static_cast<int32_t>(q14A<M>(a, x[2 * i], range)) >> 1;
      const int32_t yb = static_cast<int32_t>(q14B<M>(b, x[2 * i + 1], range)) >> 1;
      branches[2 * i] = ya;
      branches[2 * i + 1] = yb;
      wide[i] = static_cast<int32_t>((int64_t{ya} + yb) >> 15);
    }
    if (M == Mode::kChecked) {
      if (!inRange(range)) return false;
      std::memcpy(x, aside, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    }
    saturate16(wide, n, out + from);
    a.Save(state);
    b.Save(state + 4);
    return true;
  });
}

void Resample_DownBy2Short(const int16_t* in, int count, int16_t* out, int32_t* scratch, int32_t* state) {
  inPieces(count / 2, kPiece, [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    const int16_t* x = in + 2 * from;
    int32_t* branches = scratch + 2 * from;
    int32_t wide[kPiece];
    Branch a(state), b(state + 4);
    uint64_t range = kAllInRange;
    for (int i = 0; i < n; ++i) {
      const int32_t ya = static_cast<int32_t>(q14A<M>(a, int64_t{x[2 * i]} * 16384, range)) >> 1;
      const int32_t yb = static_cast<int32_t>(q14B<M>(b, int64_t{x[2 * i + 1]} * 16384, range)) >> 1;
      branches[2 * i] = ya;
      branches[2 * i + 1] = yb;
      wide[i] = static_cast<int32_t>((int64_t{ya} + yb + 8192) >> 14);
    }
    if (M == Mode::kChecked && !inRange(range)) return false;
    saturate16(wide, n, out + from);
    a.Save(state);
    b.Save(state + 4);
    return true;
  });
}

void Resample_UpBy2ShortToInt(const int16_t* in, int count, int32_t* out, int32_t* state) {
  inPieces(count, kPiece, [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    const int16_t* x = in + from;
    int32_t* y = out + 2 * from;
    Branch a(state), b(state + 4);
    uint64_t range = kAllInRange;
    for (int i = 0; i < n; ++i) {
      const int32_t v = scaleShort(x[i]);
      y[2 * i] = static_cast<int32_t>(q14B<M>(b, v, range)) >> 15;
      y[2 * i + 1] = static_cast<int32_t>(q14A<M>(a, v, range)) >> 15;
    }
    if (M == Mode::kChecked && !inRange(range)) return false;
    a.Save(state);
    b.Save(state + 4);
    return true;
  });
}

void Resample_UpBy2IntToShort(const int32_t* in, int count, int16_t* out, int32_t* state) {
  inPieces(count, kPiece / 2, [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    const int32_t* x = in + from;
    int32_t wide[kPiece];
    Branch a(state), b(state + 4);
    uint64_t range = kAllInRange;
    for (int i = 0; i < n; ++i) {
      wide[2 * i] = static_cast<int32_t>(q14B<M>(b, x[i], range)) >> 15;
      wide[2 * i + 1] = static_cast<int32_t>(q14A<M>(a, x[i], range)) >> 15;
    }
    if (M == Mode::kChecked && !inRange(range)) return false;
    saturate16(wide, 2 * n, out + 2 * from);
    a.Save(state);
    b.Save(state + 4);
    return true;
  });
}

void Resample_LowpassBy2(const int16_t* in, int count, int32_t* out, int32_t* state) {
  // The even outputs come from branches 1 (A of the previous odd input, B of the even one), the odd
  // outputs from branches 2 (A of the even input, B of the odd one); they share no state, so each
  // pair of branches takes a pass of its own. state + 12 (the odd B branch's section input) is the
  // last odd input, x[-1] of the next pair.
  const int64_t lastOdd = state[12];
  auto evenPass = [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    const int16_t* x = in + 2 * from;
    int32_t* y = out + 2 * from;
    Branch a(state), b(state + 4);
    uint64_t range = kAllInRange;
    int64_t prevOdd = from == 0 ? lastOdd : scaleShort(x[-1]);
    for (int i = 0; i < n; ++i) {
      const int32_t ya = static_cast<int32_t>(q14A<M>(a, prevOdd, range)) >> 1;
      const int32_t yb = static_cast<int32_t>(q14B<M>(b, scaleShort(x[2 * i]), range)) >> 1;
      y[2 * i] = static_cast<int32_t>((int64_t{ya} + yb) >> 15);
      prevOdd = scaleShort(x[2 * i + 1]);
    }
    if (M == Mode::kChecked && !inRange(range)) return false;
    a.Save(state);
    b.Save(state + 4);
    return true;
  };
  auto oddPass = [&](auto mode, int from, int n) {
    constexpr Mode M = decltype(mode)::value;
    const int16_t* x = in + 2 * from;
    int32_t* y = out + 2 * from;
    Branch a(state + 8), b(state + 12);
    uint64_t range = kAllInRange;
    for (int i = 0; i < n; ++i) {
      const int32_t ya = static_cast<int32_t>(q14A<M>(a, scaleShort(x[2 * i]), range)) >> 1;
      const int32_t yb = static_cast<int32_t>(q14B<M>(b, scaleShort(x[2 * i + 1]), range)) >> 1;
      y[2 * i + 1] = static_cast<int32_t>((int64_t{ya} + yb) >> 15);
    }
    if (M == Mode::kChecked && !inRange(range)) return false;
    a.Save(state + 8);
    b.Save(state + 12);
    return true;
  };
#if defined(__SSE2__)
  // The lanes run all four branches at once; a piece they cannot take runs both passes saturated.
  const int pairs = count / 2;
  for (int from = 0; from < pairs; from += kPiece) {
    const int n = pairs - from < kPiece ? pairs - from : kPiece;
    if (!lowpassLanes(in + 2 * from, n, out + 2 * from, state)) {
      evenPass(Saturated{}, from, n);
      oddPass(Saturated{}, from, n);
    }
  }
#else
  inPieces(count / 2, kPiece, evenPass);
  inPieces(count / 2, kPiece, oddPass);
#endif
}
