// Double talk through the AEC PC canceller: echo left in the near talker's pauses, by the output and by the filter alone.
//
// The scenes of the canceller's condition tests: far-end speech through a room, noise at -61 dBFS, and
// near-end speech for ten seconds from the fourth second, driven as the engine drives the canceller.
// Per rate and variation of the signal it prints, in dB of echo over what is left in the near talker's
// pauses (20-ms windows without near speech): the output, the echo's own share of the output (below 0 dB: its
// projection onto the echo), the microphone over the output (and the share
// of pause windows where the output is more than 1 dB louder than the microphone), and the linear filter's error; then the
// near end kept (median correlation, level) and the output's ERLE in the last second, after the talk.
// Scenes with the sound card's delay off the true one by up to 60 ms either way show whether the
// canceller finds the echo itself. Last, per rate, the canceller's time per 10 ms. Scene 6 is both
// talking at once: far-end speech at -20 dBFS for 20 s through a room (direct sound at 70 ms while the
// card reports 40 ms, a 200-ms tail 3 dB below it, the path at -6 dB), near speech at -20 dBFS from the
// 10th to the 30th second, noise at -70 dBFS; its figures are taken while both talk (see
// MeasureBothTalk). Arguments, if any, are the numbers of the scenes to run (0 first).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voice/dsp/processing/aecpc.h"
#include "voice/dsp/processing/tests/test_signals.h"

namespace {

using namespace vproc_test;
using Samples = std::vector<int16_t>;

Samples speech(int rate, int talker, double rms, uint32_t variation) {
  std::string err;
  auto s = Speech(rate, talker, &err);
  if (s.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    std::exit(1);
  }
  s = ScaleToActiveRms(s, rms);
  return variation == 0 ? s : Add(s, WhiteNoise(s.size(), 1.0, variation));
}

Samples repeated(const Samples& once, size_t n) {
  Samples x;
  while (x.size() < n) x.insert(x.end(), once.begin(), once.end());
  x.resize(n);
  return x;
}

struct Room {
  const char* name;
  int delayMs;
  double tailMs;
  int hintOffMs;  // the sound-card delay handed in, off the true one
};

struct Result {
  double pauseOut = 0, pauseMic = 0, louder = 0, pauseError = 0, pauseEcho = 0, nearMedian = 0, nearLevelDb = 0, lastSecond = 0;
  double microsPer10ms = 0;
};

double correlation(const int16_t* a, const int16_t* b, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

Result run(const Room& room, int rate, uint32_t variation) {
  const size_t sec = static_cast<size_t>(rate);
  const size_t total = 18 * sec, dtStart = 4 * sec, dtEnd = 14 * sec;
  const Samples far = repeated(speech(rate, 0, 3000, variation), total);
  const Samples echo = EchoOf(far, rate, room.delayMs * rate / 1000, room.tailMs, 10, 5);
  Samples nearSpeech(total, 0);
  const Samples talk = speech(rate, 1, 3000, variation == 0 ? 0 : variation + 100);
  for (size_t i = dtStart; i < dtEnd; ++i) nearSpeech[i] = talk[(i - dtStart) % talk.size()];
  const Samples mic = Add(Add(echo, WhiteNoise(total, 30, 9)), nearSpeech);

  AecPc a;
  a.Create();
  a.Init(rate, 0);
  const size_t n = sec / 100;
  Samples out(total), err(total, 0);
  std::vector<bool> errKept(total, false);
  std::chrono::steady_clock::duration spent{};
  for (size_t f = 0; f < total / n; ++f) {
    std::memcpy(out.data() + f * n, mic.data() + f * n, sizeof(int16_t) * n);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < n / 80; ++k) a.Process(far.data() + f * n + 80 * k, 80);
    a.ProcessNearEnd(out.data() + f * n, static_cast<int>(n), room.delayMs + room.hintOffMs);
    spent += std::chrono::steady_clock::now() - t0;
    // The core keeps the error of its last block of the frame (the whole frame at 8 kHz).
    if (!a.Settling()) {
      std::memcpy(err.data() + f * n + (n - 80), a.Core().errorBlock, sizeof(int16_t) * 80);
      for (size_t i = f * n + (n - 80); i < (f + 1) * n; ++i) errKept[i] = true;
    }
  }

  Result r;
  r.microsPer10ms = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(total / n);
  const size_t w = sec / 50;
  double e = 0, m = 0, o = 0, ee = 0, er = 0, oe = 0;
  int windows = 0, louderWindows = 0;
  for (size_t t = dtStart; t + w <= dtEnd; t += w) {
    if (Rms(nearSpeech.data() + t, w) > 10) continue;
    e += Energy(echo.data() + t, w);
    const double mw = Energy(mic.data() + t, w), ow = Energy(out.data() + t, w);
    m += mw;
    o += ow;
    ++windows;
    if (ow > 1.26 * mw) ++louderWindows;
    for (size_t i = t; i < t + w; ++i) oe += double(out[i]) * echo[i];
    for (size_t i = t; i < t + w; ++i) {
      if (!errKept[i]) continue;
      ee += double(echo[i]) * echo[i];
      er += double(err[i]) * err[i];
    }
  }
  r.pauseOut = 10 * std::log10(e / std::max(o, 1.0));
  r.pauseMic = 10 * std::log10(m / std::max(o, 1.0));
  // The echo's own share of that output (its projection onto the echo): the rest is noise and comfort noise.
  r.pauseEcho = 20 * std::log10(std::max(std::abs(oe), 1.0) / std::max(e, 1.0));
  r.louder = windows > 0 ? 100.0 * louderWindows / windows : 0;
  r.pauseError = 10 * std::log10(ee / std::max(er, 1.0));

  // The near end against itself high-passed as the canceller does, in 0.25-s windows where it talks.
  Samples reference = nearSpeech;
  int16_t hpHigh[2] = {0, 0}, hpLow[2] = {0, 0}, hpIn[2] = {0, 0};
  AecPcCore_HighPass(reference.data(), a.Core().hpCoef, hpHigh, hpLow, hpIn, static_cast<int>(reference.size()));
  std::vector<double> c;
  double kept = 0, spoken = 0;
  for (size_t t = dtStart; t + sec / 4 <= dtEnd; t += sec / 4) {
    if (Rms(nearSpeech.data() + t, sec / 4) < 3000 / 4.0) continue;
    c.push_back(correlation(out.data() + t, reference.data() + t, sec / 4));
    double xy = 0, xx = 0;
    for (size_t i = t; i < t + sec / 4; ++i) {
      xy += double(reference[i]) * out[i];
      xx += double(reference[i]) * reference[i];
    }
    kept += xy * xy / xx;
    spoken += xx;
  }
  std::sort(c.begin(), c.end());
  r.nearMedian = c.empty() ? 0 : c[c.size() / 2];
  r.nearLevelDb = 10 * std::log10(kept / std::max(spoken, 1.0));
  r.lastSecond = 10 * std::log10(Energy(echo.data() + total - sec, sec) / std::max(Energy(out.data() + total - sec, sec), 1.0));
  return r;
}

struct BothTalkRun {
  BothTalk figures;
  double microsPer10ms = 0;
};

BothTalkRun bothTalk(int rate, uint32_t variation) {
  const size_t sec = static_cast<size_t>(rate);
  const double level = 32768 * std::pow(10.0, -20.0 / 20);
  Samples far = repeated(speech(rate, 0, level, variation), 30 * sec);
  std::fill(far.begin() + static_cast<std::ptrdiff_t>(20 * sec), far.end(), int16_t{0});
  const Samples echo = RoomEcho(far, rate, 70 * rate / 1000, 200, 3, -6, 5);
  Samples nearSpeech(30 * sec, 0);
  const Samples talk = speech(rate, 1, level, variation == 0 ? 0 : variation + 100);
  for (size_t i = 10 * sec; i < 30 * sec; ++i) nearSpeech[i] = talk[(i - 10 * sec) % talk.size()];
  const Samples mic = Add(Add(echo, WhiteNoise(far.size(), 32768 * std::pow(10.0, -70.0 / 20), 9)), nearSpeech);

  AecPc a;
  a.Create();
  a.Init(rate, 0);
  const size_t n = sec / 100;
  Samples out(mic);
  std::chrono::steady_clock::duration spent{};
  for (size_t f = 0; f < out.size() / n; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < n / 80; ++k) a.Process(far.data() + f * n + 80 * k, 80);
    a.ProcessNearEnd(out.data() + f * n, static_cast<int>(n), 40);
    spent += std::chrono::steady_clock::now() - t0;
  }
  // Both references pass the canceller's own high-pass, as the microphone does.
  auto highPassed = [&](Samples x) {
    int16_t hpHigh[2] = {0, 0}, hpLow[2] = {0, 0}, hpIn[2] = {0, 0};
    AecPcCore_HighPass(x.data(), a.Core().hpCoef, hpHigh, hpLow, hpIn, static_cast<int>(x.size()));
    return x;
  };
  BothTalkRun r;
  r.figures = MeasureBothTalk(out, highPassed(echo), highPassed(nearSpeech), rate, 10 * sec, 20 * sec);
  r.microsPer10ms = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(out.size() / n);
  return r;
}

void printBothTalk() {
  std::printf("both talk (far end 0-20 s, near end 10-30 s; direct sound at 70 ms, card delay 40 ms, 200-ms tail)\n");
  std::printf("  rate  var  segments  echo-left:median  echo-left:p90  near-corr:median  near-corr:p10  "
              "near-level:median  near-level:p10\n");
  for (int rate : {8000, 16000}) {
    double micros = 0;
    for (uint32_t v = 0; v < 4; ++v) {
      const BothTalkRun r = bothTalk(rate, v);
      const BothTalk& b = r.figures;
      std::printf("  %5d  %3u  %8d  %16.1f  %13.1f  %16.3f  %13.3f  %17.1f  %14.1f\n", rate, v, b.segments,
                  b.echoLeftMedian, b.echoLeftP90, b.nearCorrelationMedian, b.nearCorrelationP10, b.nearLevelMedian,
                  b.nearLevelP10);
      micros += r.microsPer10ms;
    }
    std::printf("  %5d  %.1f us per 10 ms\n", rate, micros / 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Room rooms[] = {{"small room (60-ms delay, 40-ms tail)", 60, 40, 0},
                        {"larger room (70-ms delay, 150-ms tail, card delay 30 ms short)", 70, 150, -30},
                        {"small room, card delay 60 ms short", 60, 40, -60},
                        {"small room, card delay 60 ms long", 60, 40, 60},
                        {"larger room, card delay 60 ms long", 70, 150, 60},
                        {"larger room, card delay 60 ms short", 70, 150, -60}};
  std::vector<int> chosen;
  for (int k = 1; k < argc; ++k) chosen.push_back(std::atoi(argv[k]));
  for (int s = 0; s < static_cast<int>(std::size(rooms)); ++s) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), s) == chosen.end()) continue;
    const Room& room = rooms[s];
    std::printf("%s\n", room.name);
    std::printf("  rate  var  pauses:out  pauses:echo  pauses:mic  louder%%  pauses:filter  near:median  near:level  "
                "after:out\n");
    for (int rate : {8000, 16000}) {
      double sumOut = 0, sumErr = 0, sumEcho = 0, minOut = 1e9, minErr = 1e9, micros = 0;
      for (uint32_t v = 0; v < 8; ++v) {
        const Result r = run(room, rate, v);
        std::printf("  %5d  %3u  %10.1f  %11.1f  %10.1f  %7.1f  %13.1f  %11.3f  %10.1f  %9.1f\n", rate, v, r.pauseOut,
                    r.pauseEcho, r.pauseMic, r.louder, r.pauseError, r.nearMedian, r.nearLevelDb, r.lastSecond);
        sumEcho += r.pauseEcho;
        sumOut += r.pauseOut;
        sumErr += r.pauseError;
        minOut = std::min(minOut, r.pauseOut);
        minErr = std::min(minErr, r.pauseError);
        micros += r.microsPer10ms;
      }
      std::printf("  %5d  mean %6.1f (least %.1f)  echo in it %.1f  filter mean %.1f (least %.1f)  %.1f us per 10 ms\n",
                  rate, sumOut / 8, minOut, sumEcho / 8, sumErr / 8, minErr, micros / 8);
    }
  }
  if (chosen.empty() || std::find(chosen.begin(), chosen.end(), 6) != chosen.end()) printBothTalk();
  return 0;
}
