// The AEC PC core's inner loops over the filter span: three dot products at once and the NLMS tap update.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aecpc_kernels {

struct Sums {
  int64_t filter = 0, check = 0, prior = 0;
};

// Sums of w[k] * x[k], c[k] * x[k] and p[k] * x[k] over n samples, each exact at 64 bits.
inline Sums DotsPlain(const int16_t* w, const int16_t* c, const int16_t* p, const int16_t* x, int n) {
  Sums s;
  for (int k = 0; k < n; ++k) {
    s.filter += int32_t{w[k]} * x[k];
    s.check += int32_t{c[k]} * x[k];
    s.prior += int32_t{p[k]} * x[k];
  }
  return s;
}

// w[k] = saturated w[k] + ((r[k] * u + 32768) >> 16), u within the 16-bit range.
inline void UpdatePlain(int16_t* w, const int16_t* r, int32_t u, int n) {
  for (int k = 0; k < n; ++k) {
    const int32_t v = w[k] + ((int32_t{r[k]} * u + 32768) >> 16);
    w[k] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
}

#if defined(__SSE2__)

namespace detail {

// Adds the four 32-bit pair sums of pmaddwd to two 64-bit lanes. A pair sum is exact but for both
// products being (-32768)^2: 2^31 wraps to INT32_MIN, which no other pair reaches, so INT32_MIN is
// widened as +2^31.
inline __m128i AddWidened(__m128i sum, __m128i v) {
  const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), v);
  const __m128i wrapped = _mm_cmpeq_epi32(v, _mm_set1_epi32(INT32_MIN));
  const __m128i high = _mm_andnot_si128(wrapped, negative);
  sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(v, high));
  return _mm_add_epi64(sum, _mm_unpackhi_epi32(v, high));
}

inline int64_t Lanes(__m128i v) {
  alignas(16) int64_t l[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
  return l[0] + l[1];
}

}  // namespace detail

inline Sums Dots(const int16_t* w, const int16_t* c, const int16_t* p, const int16_t* x, int n) {
  __m128i sw = _mm_setzero_si128(), sc = _mm_setzero_si128(), sp = _mm_setzero_si128();
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    sw = detail::AddWidened(sw, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)), xv));
    sc = detail::AddWidened(sc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k)), xv));
    sp = detail::AddWidened(sp, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), xv));
  }
  Sums s = DotsPlain(w + k, c + k, p + k, x + k, n - k);
  s.filter += detail::Lanes(sw);
  s.check += detail::Lanes(sc);
  s.prior += detail::Lanes(sp);
  return s;
}

// (r * u + 32768) >> 16 is the product's high half plus bit 15 of its low half; u = -32768 .. 32767
// keeps the product within 31 bits, so both halves come from 16 x 16-bit multiplies.
inline void Update(int16_t* w, const int16_t* r, int32_t u, int n) {
  const __m128i uv = _mm_set1_epi16(static_cast<int16_t>(u));
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k));
    const __m128i high = _mm_mulhi_epi16(rv, uv);
    const __m128i round = _mm_srli_epi16(_mm_mullo_epi16(rv, uv), 15);
    __m128i* wp = reinterpret_cast<__m128i*>(w + k);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), _mm_add_epi16(high, round)));
  }
  UpdatePlain(w + k, r + k, u, n - k);
}

#else

inline Sums Dots(const int16_t* w, const int16_t* c, const int16_t* p, const int16_t* x, int n) {
  return DotsPlain(w, c, p, x, n);
}

inline void Update(int16_t* w, const int16_t* r, int32_t u, int n) { UpdatePlain(w, r, u, n); }

#endif

}  // namespace aecpc_kernels
