// Integer-only test signals and an output digest for tests that pin filters' exact outputs.
#pragma once

#include <cstdint>
#include <vector>

namespace dsptest {

// Sine of a 32-bit phase (a full turn is 2^32) from a parabola, scaled to amp; integer-only so the
// signals are the same on every machine.
inline int16_t ParabolicSine(uint32_t phase, int amp) {
  const int32_t p = static_cast<int32_t>(phase) >> 16;       // -32768..32767 for -pi..pi
  const int64_t mag = p < 0 ? -int64_t{p} : int64_t{p};
  const int64_t s = (int64_t{4} * p * (32768 - mag)) >> 15;   // -32768..32768
  const int64_t v = (s * amp) >> 15;
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// A few seconds at `rate` of what a microphone or a peer can give, each part about `rate / 2`
// samples: silence, white noise at full scale and at speech level, a rising and a falling sweep,
// full-scale squares of a low, an odd and the highest frequency, full-scale DC of both signs,
// full-scale samples of random sign, and a tone with silence at every other 10 ms.
inline std::vector<int16_t> VariedSignal(int rate) {
  std::vector<int16_t> x;
  const int part = rate / 2;
  uint32_t seed = 2463534242u;
  auto rnd = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  x.insert(x.end(), static_cast<size_t>(part), 0);
  for (int i = 0; i < part; ++i) x.push_back(static_cast<int16_t>(rnd() >> 16));
  for (int i = 0; i < part; ++i) x.push_back(static_cast<int16_t>(static_cast<int32_t>(rnd() % 8001) - 4000));
  for (int dir = 0; dir < 2; ++dir) {
    uint32_t phase = 0;
    for (int i = 0; i < part; ++i) {
      const uint64_t step = dir == 0 ? static_cast<uint64_t>(i) * 0x7fffffffu / static_cast<uint64_t>(part)
                                     : static_cast<uint64_t>(part - i) * 0x7fffffffu / static_cast<uint64_t>(part);
      phase += static_cast<uint32_t>(step);
      x.push_back(ParabolicSine(phase, 30000));
    }
  }
  for (int period : {96, 7, 2}) {
    for (int i = 0; i < part; ++i) x.push_back((i % period) < period / 2 ? int16_t{32767} : int16_t{-32768});
  }
  x.insert(x.end(), static_cast<size_t>(part / 2), int16_t{32767});
  x.insert(x.end(), static_cast<size_t>(part / 2), int16_t{-32768});
  for (int i = 0; i < part; ++i) x.push_back(rnd() & 1 ? int16_t{32767} : int16_t{-32768});
  uint32_t phase = 0;
  for (int i = 0; i < part; ++i) {
    phase += 0x2000000u;
    x.push_back((i / (rate / 100)) % 2 ? int16_t{0} : ParabolicSine(phase, 20000));
  }
  return x;
}

// 64-bit FNV-1a over the values, byte order fixed.
class Digest {
 public:
  void Add(int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (int b = 0; b < 8; ++b) {
      h_ ^= (u >> (8 * b)) & 0xff;
      h_ *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void Add(const T* v, size_t n) {
    for (size_t i = 0; i < n; ++i) Add(static_cast<int64_t>(v[i]));
  }
  uint64_t Value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace dsptest
