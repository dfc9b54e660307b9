// Benchmarks: CPU per 10-ms block of the engine's stages (capture, send path, playout mixer, jitter buffer) by channel count, and of its converters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "voice/processing.h"
#include "voice_stages.h"

namespace {

using voicebench::Stages;

// Each iteration is one 10-ms block; the counter gives the share of real time the stage takes.
void Report(benchmark::State& state) {
  state.counters["per_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Capture(benchmark::State& state) {
  Stages s(1);
  for (auto _ : state) s.SendBlock();
  Report(state);
}
BENCHMARK(BM_Capture);

// The converters and the microphone filter alone, one 10-ms block each, on the capture signal.
void BM_Rate48To16(benchmark::State& state) {
  const std::vector<int16_t> mic = voicebench::Speech(48000, 48000);
  Rate48To16 down;
  int16_t out[160];
  size_t at = 0;
  for (auto _ : state) {
    down.Convert(&mic[at], 480, out);
    benchmark::DoNotOptimize(out);
    at = (at + 480) % (mic.size() - 480);
  }
  Report(state);
}
BENCHMARK(BM_Rate48To16);

void BM_Rate16To48(benchmark::State& state) {
  const std::vector<int16_t> voice = voicebench::Speech(16000, 16000);
  Rate16To48 up;
  int16_t out[480];
  size_t at = 0;
  for (auto _ : state) {
    up.Convert(&voice[at], out);
    benchmark::DoNotOptimize(out);
    at = (at + 160) % (voice.size() - 160);
  }
  Report(state);
}
BENCHMARK(BM_Rate16To48);

// Halving 16 to 8 kHz and doubling back, as the send path does for a narrowband codec.
void BM_HalveAndDouble(benchmark::State& state) {
  const std::vector<int16_t> voice = voicebench::Speech(16000, 16000);
  RateHalver halve;
  RateDoubler twice;
  int16_t narrow[80], wide[160];
  size_t at = 0;
  for (auto _ : state) {
    halve.Process(&voice[at], 160, narrow);
    twice.Process(narrow, 80, wide);
    benchmark::DoNotOptimize(wide);
    at = (at + 160) % (voice.size() - 160);
  }
  Report(state);
}
BENCHMARK(BM_HalveAndDouble);

void BM_HighPass(benchmark::State& state) {
  const std::vector<int16_t> voice = voicebench::Speech(16000, 16000);
  HighPassFilter f;
  int16_t block[160];
  size_t at = 0;
  for (auto _ : state) {
    std::copy(&voice[at], &voice[at] + 160, block);
    f.Filter(block, 160, 16000);
    benchmark::DoNotOptimize(block);
    at = (at + 160) % (voice.size() - 160);
  }
  Report(state);
}
BENCHMARK(BM_HighPass);

void BM_SendPath(benchmark::State& state) {
  Stages s(static_cast<int>(state.range(0)));
  s.SetSending(true);
  for (auto _ : state) s.SendBlock();
  benchmark::DoNotOptimize(s.BytesSent());
  Report(state);
}
BENCHMARK(BM_SendPath)->Arg(1)->Arg(4)->Arg(16);

void BM_PlayoutMixer(benchmark::State& state) {
  Stages s(static_cast<int>(state.range(0)));
  s.SetPlaying(true);
  for (int i = 0; i < 50; ++i) s.MixBlock();  // past the jitter buffers' start
  for (auto _ : state) s.MixBlock();
  Report(state);
}
BENCHMARK(BM_PlayoutMixer)->Arg(1)->Arg(4)->Arg(16);

void BM_JitterBuffer(benchmark::State& state) {
  Stages s(static_cast<int>(state.range(0)));
  for (int i = 0; i < 50; ++i) s.JitterBlock();
  for (auto _ : state) s.JitterBlock();
  Report(state);
}
BENCHMARK(BM_JitterBuffer)->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
