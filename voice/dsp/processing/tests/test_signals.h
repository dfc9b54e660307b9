// Test signals for the voice-processing tests: synthetic speech, noise, tones, echo paths and measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vproc_test {

// Speech spoken by espeak-ng and resampled by sox to `rate` (8000 or 16000), cached in the build tree.
// `talker` 0 and 1 are two different voices and texts. Empty (with *error set) when the tools fail.
std::vector<int16_t> Speech(int rate, int talker, std::string* error);

// Seeded Gaussian white noise of the given RMS.
std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed);
// Seeded noise with a 1/f-like spectrum (sum of a few one-pole low-passed noises), given RMS.
std::vector<int16_t> PinkNoise(size_t n, double rms, uint32_t seed);
std::vector<int16_t> Tone(size_t n, int rate, double hz, double amplitude);

// x scaled so that its RMS over the active (non-silent) part is `rms`.
std::vector<int16_t> ScaleToActiveRms(const std::vector<int16_t>& x, double rms);
std::vector<int16_t> Add(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

double Rms(const int16_t* x, size_t n);
double Rms(const std::vector<int16_t>& x);
double Energy(const int16_t* x, size_t n);
double DbFs(double rms);  // 20 log10(rms / 32768)

// Per-frame speech labels of a clean signal: frames whose RMS is within 30 dB of the loudest frame.
std::vector<int> SpeechLabels(const std::vector<int16_t>& clean, int frame);

// Echo of `far` through a room: `delay` samples of pure delay, then an exponentially decaying random
// impulse response of `tailMs` (T60) at `rate`, scaled to an echo return loss of `erlDb` dB.
std::vector<int16_t> EchoOf(const std::vector<int16_t>& far, int rate, int delay, double tailMs, double erlDb,
                            uint32_t seed);

// Echo of `far` through a room with a direct sound: `delay` samples to the direct sound, then a random
// tail decaying exponentially by 60 dB over `tailMs`, the direct sound `drrDb` above the tail's energy
// and the whole path at `gainDb` (energy).
std::vector<int16_t> RoomEcho(const std::vector<int16_t>& far, int rate, int delay, double tailMs, double drrDb,
                              double gainDb, uint32_t seed);

// What the far end hears while both talk, over 200-ms segments from `from` to `to` in which the near
// speech is above -40 dBFS and the echo above -45 dBFS, every signal high-passed above 300 Hz first:
// the echo left, 20 log10(|<out, echo>| / <echo, echo>), the output's correlation with the near speech
// and its level projected on it, 20 log10(<out, near> / <near, near>).
struct BothTalk {
  int segments = 0;
  double echoLeftMedian = 0, echoLeftP90 = 0;
  double nearCorrelationMedian = 0, nearCorrelationP10 = 0;
  double nearLevelMedian = 0, nearLevelP10 = 0;
  // Per segment: its first sample and the three figures.
  std::vector<size_t> starts;
  std::vector<double> echoLeft, nearCorrelation, nearLevel;
};
BothTalk MeasureBothTalk(const std::vector<int16_t>& out, const std::vector<int16_t>& echo,
                         const std::vector<int16_t>& nearSpeech, int rate, size_t from, size_t to);

}  // namespace vproc_test
