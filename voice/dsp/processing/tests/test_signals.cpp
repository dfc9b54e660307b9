// Test signals for the voice-processing tests: synthetic speech, noise, tones, echo paths and measures.
#include "voice/dsp/processing/tests/test_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace vproc_test {

namespace {

// Each entry is one synthetic talker: voice and pitch are passed to espeak-ng as its -v and -p
// arguments, and text is what it speaks.
struct Talker {
  const char* voice;
  const char* pitch;
  const char* text;
};

// Sentences with natural pauses between them, so the clean signal has both speech and silence.
constexpr Talker kTalkers[] = {
    {"en-us", "50",
     "The quick brown fox jumps over the lazy dog. Please call me back tomorrow morning. "
     "We will meet at the station at half past nine. How much does the ticket cost?"},
    {"en+f3", "70",
     "Seven green apples were lying on the kitchen table. Could you open the window, please? "
     "The weather is getting colder every day. Thank you for your help."},
};

// Saturates to the 16-bit range, then rounds to the nearest integer with halves away from zero:
// 40000.0 gives 32767 and -2.5 gives -3.
int16_t clip(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

std::filesystem::path cacheDir() {
  // Cached outside the build and source folders, for the user running the tests or benchmarks.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tessaly_vproc_speech_" + std::to_string(::getuid()));
  // Errors from creating the folder stay in ec and are not acted on; a missing folder only makes
  // later reads come back empty and generation fail with its own message.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::vector<int16_t> readRaw(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<int16_t> v;
  // A file that cannot be opened gives an empty vector, which callers treat as not cached.
  if (!f) return v;
  f.seekg(0, std::ios::end);
  const auto size = static_cast<size_t>(f.tellg());
  f.seekg(0);
  // Two bytes per sample, in the machine's byte order; an odd trailing byte is dropped.
  v.resize(size / 2);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
  return v;
}

}  // namespace

std::vector<int16_t> Speech(int rate, int talker, std::string* error) {
  // Indices 0 and 1 pick the two entries; larger non-negative indices wrap onto them by parity.
  const Talker& t = kTalkers[talker % 2];
  const auto dir = cacheDir();
  // Without dither (sox -D) every generation is the same signal, so runs repeat; the name keeps files
  // from a dithering generation out.
  const auto target =
      dir / ("talker" + std::to_string(talker % 2) + "_" + std::to_string(rate) + "_nodither.raw");
  // Any non-empty cached file is used as is; an empty one is generated again.
  auto cached = readRaw(target);
  if (!cached.empty()) return cached;

  // Generate under unique names, then rename: parallel test processes may race for the same file.
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(talker) + "_" + std::to_string(rate);
  const auto wav = dir / ("tmp_" + tag + ".wav");
  const auto raw = dir / ("tmp_" + tag + ".raw");
  // espeak-ng speaks at 150 words per minute into a WAV file, and only if it succeeds does sox
  // convert that file to mono 16-bit signed raw samples at the requested rate; both tools' output
  // is discarded, so a failure shows only in the exit status.
  const std::string cmd = std::string("espeak-ng -v ") + t.voice + " -p " + t.pitch + " -s 150 -w '" +
                          wav.string() + "' \"" + t.text + "\" >/dev/null 2>&1 && sox -D '" + wav.string() +
                          "' -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer '" + raw.string() +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    if (error) *error = "speech generation failed (needs espeak-ng and sox): " + cmd;
    return {};
  }
  std::error_code ec;
  // A rename within one folder replaces the target in one step, so a concurrent reader finds
  // either no file or a whole one; its error is ignored because readRaw below decides success.
  std::filesystem::rename(raw, target, ec);
  std::filesystem::remove(wav, ec);
  auto v = readRaw(target);
  if (v.empty() && error) *error = "no speech written to " + target.string();
  return v;
}

std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed) {
  // mt19937 is fully specified, but normal_distribution's method is not, so one seed repeats the
  // same samples only with the same standard library.
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, rms);
  std::vector<int16_t> v(n);
  // Values beyond the 16-bit range saturate, so for rms near full scale the result's RMS falls
  // below the request.
  for (auto& s : v) s = clip(nd(rng));
  return v;
}

std::vector<int16_t> PinkNoise(size_t n, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  // Three one-pole sections approximate a -3 dB/octave slope over the speech band.
  const double p[3] = {0.99, 0.9, 0.5};
  const double g[3] = {0.1, 0.3, 0.6};
  double st[3] = {0, 0, 0};
  std::vector<double> d(n);
  double e = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = nd(rng);
    double y = 0;
    for (int k = 0; k < 3; ++k) {
      // A one-pole low-pass with a DC gain of (1 - p) / (1 - p) = 1; pole 0.99 keeps only the
      // slowest content and 0.5 the fastest, and the weights g favour the faster sections.
      st[k] = p[k] * st[k] + (1 - p[k]) * w;
      y += g[k] * st[k];
    }
    // A small white part keeps energy at the top of the band, where all three sections have rolled
    // off.
    y += 0.05 * w;
    d[i] = y;
    e += y * y;
  }
  // The raw sum's RMS over the whole signal is divided out, so before clipping the output has
  // exactly rms; with n of zero, e stays zero and the scale is zero.
  const double scale = e > 0 ? rms / std::sqrt(e / static_cast<double>(n)) : 0;
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = clip(d[i] * scale);
  return v;
}

std::vector<int16_t> Tone(size_t n, int rate, double hz, double amplitude) {
  std::vector<int16_t> v(n);
  // Phase starts at zero, so sample 0 is 0; at rate 8000 and hz 1000 one cycle takes 8 samples.
  for (size_t i = 0; i < n; ++i) v[i] = clip(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

double Energy(const int16_t* x, size_t n) {
  double e = 0;
  // Summed in double, because a few thousand squares near 32768 squared would overflow a 32-bit
  // integer.
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

double Rms(const int16_t* x, size_t n) { return n == 0 ? 0 : std::sqrt(Energy(x, n) / static_cast<double>(n)); }
double Rms(const std::vector<int16_t>& x) { return Rms(x.data(), x.size()); }
// Full scale 32768 reads as 0 dB and 3276.8 as -20 dB; the 1e-9 floor turns silence into about
// -270 dB instead of minus infinity.
double DbFs(double rms) { return 20 * std::log10(std::max(rms, 1e-9) / 32768.0); }

std::vector<int16_t> ScaleToActiveRms(const std::vector<int16_t>& x, double rms) {
  double e = 0;
  size_t n = 0;
  for (auto s : x) {
    // Only samples above 64 in magnitude count as active, so silent stretches do not pull the
    // measured level down.
    if (std::abs(s) > 64) {
      e += static_cast<double>(s) * s;
      ++n;
    }
  }
  const double cur = n ? std::sqrt(e / static_cast<double>(n)) : 0;
  std::vector<int16_t> y(x.size());
  // The gain is applied to every sample, silent ones included; a signal with no active sample
  // comes out all zeros.
  for (size_t i = 0; i < x.size(); ++i) y[i] = clip(cur > 0 ? x[i] * rms / cur : 0);
  return y;
}

std::vector<int16_t> Add(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  // The result is as long as the longer input; past its end the shorter one counts as zeros.
  std::vector<int16_t> y(std::max(a.size(), b.size()));
  for (size_t i = 0; i < y.size(); ++i) {
    const double va = i < a.size() ? a[i] : 0;
    const double vb = i < b.size() ? b[i] : 0;
    y[i] = clip(va + vb);
  }
  return y;
}

std::vector<int> SpeechLabels(const std::vector<int16_t>& clean, int frame) {
  // A trailing part shorter than one frame gets no label.
  const size_t frames = clean.size() / static_cast<size_t>(frame);
  std::vector<double> rms(frames);
  double top = 0;
  for (size_t f = 0; f < frames; ++f) {
    rms[f] = Rms(clean.data() + f * frame, static_cast<size_t>(frame));
    top = std::max(top, rms[f]);
  }
  std::vector<int> labels(frames);
  // The threshold is 10^(-1.5), about 0.0316, times the loudest frame's RMS: with a top of 3000 a
  // frame needs more than about 94.9. An all-zero signal has a top of 0 and labels every frame 0.
  for (size_t f = 0; f < frames; ++f) labels[f] = rms[f] > top * std::pow(10.0, -30.0 / 20) ? 1 : 0;
  return labels;
}


// The far end through the path h, delay samples later, clipped to 16 bits.
static std::vector<int16_t> Convolve(const std::vector<int16_t>& far, const std::vector<double>& h, int delay) {
  // Output sample n sums h[k] times far[n - delay - k]; the output keeps far's length, so echo
  // that would fall past its end is dropped.
  const int len = static_cast<int>(h.size());
  std::vector<int16_t> y(far.size());
  for (size_t n = 0; n < far.size(); ++n) {
    double acc = 0;
    for (int k = 0; k < len; ++k) {
      const long idx = static_cast<long>(n) - delay - k;
      // A larger k only moves further before the start, so the loop stops at the first negative
      // index.
      if (idx < 0) break;
      acc += h[k] * far[static_cast<size_t>(idx)];
    }
    y[n] = clip(acc);
  }
  return y;
}

std::vector<int16_t> EchoOf(const std::vector<int16_t>& far, int rate, int delay, double tailMs, double erlDb,
                            uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  // At least one tap; 100 ms at 16000 Hz gives 1600.
  const int len = std::max(1, static_cast<int>(tailMs * rate / 1000.0));
  std::vector<double> h(static_cast<size_t>(len));
  // Amplitude falls by 60 dB over the tail; a short direct part leads.
  double norm = 0;
  for (int k = 0; k < len; ++k) {
    // At k = len the envelope reaches 10^-3, 60 dB down; the first rate / 2000 taps (8 at 16000
    // Hz, half a millisecond) are tripled.
    const double env = std::pow(10.0, -3.0 * k / len);
    h[k] = nd(rng) * env * (k < rate / 2000 ? 3.0 : 1.0);
    norm += h[k] * h[k];
  }
  // Dividing by the taps' root energy and multiplying by 10^(-erlDb / 20) leaves the path's energy
  // at 10^(-erlDb / 10): an erlDb of 20 gives 0.01, so white input comes back 20 dB lower.
  const double g = std::pow(10.0, -erlDb / 20) / std::sqrt(norm);
  for (auto& v : h) v *= g;
  return Convolve(far, h, delay);
}

std::vector<int16_t> RoomEcho(const std::vector<int16_t>& far, int rate, int delay, double tailMs, double drrDb,
                              double gainDb, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  // At least two taps, so one tail tap follows h[0], which the loop below leaves at zero for the
  // direct sound.
  const int len = std::max(2, static_cast<int>(tailMs * rate / 1000.0));
  std::vector<double> h(static_cast<size_t>(len), 0.0);
  double tail = 0;
  for (int k = 1; k < len; ++k) {
    h[k] = nd(rng) * std::pow(10.0, -3.0 * k / len);
    tail += h[k] * h[k];
  }
  // Direct sound over the tail's energy, then the whole path's energy.
  const double total = std::pow(10.0, gainDb / 10);
  // With D = 10^(drrDb / 10), the direct part is total * D / (1 + D) and the tail gets the rest:
  // gainDb -10 and drrDb 10 give a total of 0.1, direct about 0.0909 and tail about 0.0091, so
  // h[0] is about 0.3015.
  const double direct = total * std::pow(10.0, drrDb / 10) / (1 + std::pow(10.0, drrDb / 10));
  h[0] = std::sqrt(direct);
  // Scales the tail taps so that their summed squares equal total minus direct.
  const double g = std::sqrt((total - direct) / tail);
  for (int k = 1; k < len; ++k) h[k] *= g;
  return Convolve(far, h, delay);
}

namespace {

// Fourth-order Butterworth high-pass at 300 Hz (two biquads, bilinear transform).
std::vector<double> highPass300(const std::vector<int16_t>& x, int rate) {
  std::vector<double> y(x.begin(), x.end());
  // The prewarped cutoff of the bilinear transform; the two q values are the section Qs of a
  // fourth-order Butterworth filter.
  const double w = std::tan(M_PI * 300.0 / rate);
  for (double q : {0.54119610, 1.30656296}) {
    const double norm = 1 / (1 + w / q + w * w);
    const double b0 = norm, b1 = -2 * norm, b2 = norm;
    // Coefficients are divided by a0 beforehand, so the recurrence needs no division.
    const double a1 = 2 * (w * w - 1) * norm, a2 = (1 - w / q + w * w) * norm;
    // Each section starts from rest and runs in place over the whole signal, so the second section
    // filters the first one's output.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double o = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = o;
      v = o;
    }
  }
  return y;
}

// Linear interpolation between the sorted values around the fraction p.
double percentile(std::vector<double> v, double p) {
  // v is a copy, so sorting it leaves the caller's figures in segment order; an empty set reads as
  // 0.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The fractional rank: for {1, 2, 3, 4} and p 0.9, at is 2.7, lo is 2 and hi is 3, which gives 3
  // + 0.7 * 1 = 3.7.
  const double at = p * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

BothTalk MeasureBothTalk(const std::vector<int16_t>& out, const std::vector<int16_t>& echo,
                         const std::vector<int16_t>& nearSpeech, int rate, size_t from, size_t to) {
  const auto o = highPass300(out, rate);
  const auto e = highPass300(echo, rate);
  const auto s = highPass300(nearSpeech, rate);
  // Segments are rate / 5 samples (200 ms) placed end to end; a trailing part shorter than that is
  // skipped.
  const size_t w = static_cast<size_t>(rate / 5);
  // In sample units, -40 dBFS is about 327.7 and -45 dBFS about 184.3.
  const double nearFloor = 32768 * std::pow(10.0, -40.0 / 20), echoFloor = 32768 * std::pow(10.0, -45.0 / 20);
  BothTalk r;
  std::vector<double>& left = r.echoLeft;
  std::vector<double>& corr = r.nearCorrelation;
  std::vector<double>& level = r.nearLevel;
  // Clamped to the shortest signal, so every window index below is in range.
  to = std::min({to, out.size(), echo.size(), nearSpeech.size()});
  for (size_t t = from; t + w <= to; t += w) {
    // The gates test the unfiltered signals, while the sums below use the high-passed ones.
    if (Rms(nearSpeech.data() + t, w) <= nearFloor || Rms(echo.data() + t, w) <= echoFloor) continue;
    double oe = 0, ee = 0, os = 0, ss = 0, oo = 0;
    for (size_t i = t; i < t + w; ++i) {
      oe += o[i] * e[i];
      ee += e[i] * e[i];
      os += o[i] * s[i];
      ss += s[i] * s[i];
      oo += o[i] * o[i];
    }
    if (ee <= 0 || ss <= 0 || oo <= 0) continue;
    // oe / ee is the least-squares gain of the echo in the output: an output holding the echo at
    // half amplitude gives about -6 dB. The 1e-9 floor caps the low end at -180 dB.
    left.push_back(20 * std::log10(std::max(std::abs(oe) / ee, 1e-9)));
    // The cosine between the output and the near speech, from -1 to 1.
    corr.push_back(os / std::sqrt(oo * ss));
    // The projected gain of the near speech in the output; a zero or negative projection hits the
    // floor and reads as -180 dB.
    level.push_back(20 * std::log10(std::max(os / ss, 1e-9)));
    r.starts.push_back(t);
  }
  r.segments = static_cast<int>(left.size());
  r.echoLeftMedian = percentile(left, 0.5);
  r.echoLeftP90 = percentile(left, 0.9);
  r.nearCorrelationMedian = percentile(corr, 0.5);
  r.nearCorrelationP10 = percentile(corr, 0.1);
  r.nearLevelMedian = percentile(level, 0.5);
  r.nearLevelP10 = percentile(level, 0.1);
  return r;
}

}  // namespace vproc_test
