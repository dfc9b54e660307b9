// Tests of the AEC PC canceller: far-end queue, settling, alignment, the adaptive core and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voice/dsp/processing/aecpc.h"
#include "voice/dsp/processing/aecpc_core.h"
#include "voice/dsp/processing/aecpc_kernels.h"
#include "voice/dsp/processing/tests/test_signals.h"

namespace {

using namespace vproc_test;

std::vector<int16_t> frame(int16_t value, int n = 80) { return std::vector<int16_t>(static_cast<size_t>(n), value); }

// ---- Far-end queue ----------------------------------------------------------------------------

// The vector loops give the plain loops' results to the bit, at the extremes too: a pair of
// (-32768)^2 products passes 32 bits, and the tap update rounds and saturates.
TEST(VprocAecPcKernels, VectorLoopsMatchThePlainOnes) {
  uint32_t seed = 12345;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int16_t>(seed >> 16);
  };
  enum Fill { kRandom, kMostNegative, kExtremes };
  auto fill = [&](std::vector<int16_t>& v, Fill f) {
    for (size_t k = 0; k < v.size(); ++k)
      v[k] = f == kRandom ? random() : f == kMostNegative ? int16_t{-32768} : (k % 3 == 0 ? int16_t{32767} : int16_t{-32768});
  };
  for (const int n : {0, 7, 8, 13, 512, 1024}) {
    for (const Fill f : {kRandom, kMostNegative, kExtremes}) {
      SCOPED_TRACE(testing::Message() << n << " taps, fill " << f);
      std::vector<int16_t> w(n), c(n), p(n), x(n);
      fill(w, f), fill(c, f), fill(p, kRandom), fill(x, f);
      const aecpc_kernels::Sums a = aecpc_kernels::Dots(w.data(), c.data(), p.data(), x.data(), n);
      const aecpc_kernels::Sums b = aecpc_kernels::DotsPlain(w.data(), c.data(), p.data(), x.data(), n);
      EXPECT_EQ(a.filter, b.filter);
      EXPECT_EQ(a.check, b.check);
      EXPECT_EQ(a.prior, b.prior);
      for (const int32_t u : {-32768, 32767, 0, 1, -1, 12345, -23456}) {
        std::vector<int16_t> w1 = w, w2 = w;
        aecpc_kernels::Update(w1.data(), x.data(), u, n);
        aecpc_kernels::UpdatePlain(w2.data(), x.data(), u, n);
        EXPECT_EQ(w1, w2) << "u " << u;
      }
    }
  }
}

TEST(VprocAecPcQueue, FirstInFirstOutAndEmptyReads) {
  AecPcFarQueue q;
  int16_t out[80];
  EXPECT_EQ(q.Read(out), -1);
  for (auto v : out) ASSERT_EQ(v, 0);
  for (int16_t i = 1; i <= 3; ++i) ASSERT_EQ(q.Write(frame(i).data(), 80), 0);
  EXPECT_EQ(q.Write(frame(9).data(), 81), -1);
  EXPECT_EQ(q.Write(frame(9).data(), 0), -1);
  EXPECT_EQ(q.Count(), 3);
  for (int16_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(q.Read(out), 80);
    ASSERT_EQ(out[0], i);
  }
  EXPECT_EQ(q.Read(out), -1);
  // A short frame is read back zero-filled.
  q.Write(frame(5, 30).data(), 30);
  EXPECT_EQ(q.Read(out), 30);
  EXPECT_EQ(out[29], 5);
  EXPECT_EQ(out[30], 0);
}

// A full queue drops its oldest frame; reading never returns it after newer ones.
TEST(VprocAecPcQueue, OverflowLosesTheOldestFrame) {
  AecPcFarQueue q;
  for (int16_t i = 1; i <= 60; ++i) q.Write(frame(i).data(), 80);
  EXPECT_LE(q.Count(), AecPcFarQueue::kSlots);
  int16_t out[80];
  int16_t last = 0;
  int reads = 0;
  while (q.Read(out) > 0) {
    ASSERT_GT(out[0], last) << "out of order after " << last;
    last = out[0];
    ++reads;
  }
  EXPECT_EQ(last, 60);
  EXPECT_GE(reads, 49);
}

TEST(VprocAecPcQueue, RepositionKeepsTheNewestFrames) {
  AecPcFarQueue q;
  for (int16_t i = 1; i <= 10; ++i) q.Write(frame(i).data(), 80);
  q.Reposition(4);
  EXPECT_EQ(q.Count(), 4);
  int16_t out[80];
  for (int16_t i = 7; i <= 10; ++i) {
    ASSERT_EQ(q.Read(out), 80);
    ASSERT_EQ(out[0], i);
  }
  q.Reposition(0);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Read(out), -1);
}

// ---- The canceller's interface ------------------------------------------------------------------

TEST(VprocAecPc, ErrorCodes) {
  AecPc a;
  auto x = frame(10, 160);
  EXPECT_EQ(a.Process(x.data(), 80), AECPC_ERROR_NOT_INITIALISED);
  EXPECT_EQ(a.SetMode(1), AECPC_ERROR_NOT_INITIALISED);
  EXPECT_EQ(a.ProcessNearEnd(x.data(), 80, 50), -1);
  EXPECT_EQ(a.Init(8000, 0), AECPC_ERROR_CORE_INIT) << "no buffers without Create";

  ASSERT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(44100, 0), AECPC_WARN_BAD_RATE);
  EXPECT_EQ(a.Rate(), 8000);
  EXPECT_EQ(a.Init(16000, 1), 0);
  EXPECT_EQ(a.Process(x.data(), 160), AECPC_ERROR_FAR_LENGTH);
  EXPECT_EQ(a.Process(x.data(), 79), AECPC_ERROR_FAR_LENGTH);
  EXPECT_EQ(a.Process(x.data(), 80), 0);
  for (int n : {0, 79, 100, 240, 320}) EXPECT_EQ(a.ProcessNearEnd(x.data(), n, 50), -1) << n;
  EXPECT_EQ(a.ProcessNearEnd(x.data(), 160, 50), 0);
  EXPECT_EQ(a.SetMode(2), AECPC_ERROR_BAD_MODE);
  EXPECT_EQ(a.Core().mode, 0);
  EXPECT_EQ(a.SetMode(1), 0);
  EXPECT_EQ(a.Core().mode, 1);
}

// Steady 100 ms at 8 kHz: estimation ends at the 6th frame with 7 frames queued; the microphone is
// left untouched until the queue holds them.
TEST(VprocAecPc, SettlingWithASteadyDelay) {
  AecPc a;
  a.Create();
  a.Init(8000, 0);
  const auto mic = WhiteNoise(80, 1000, 1);
  for (int f = 1; f <= 6; ++f) {
    a.Process(frame(static_cast<int16_t>(f)).data(), 80);
    auto x = mic;
    a.ProcessNearEnd(x.data(), 80, 100);
    ASSERT_EQ(x, mic);
    EXPECT_EQ(a.Estimating(), f < 6) << f;
  }
  EXPECT_EQ(a.TargetFrames(), 7);
  EXPECT_TRUE(a.Settling());
  a.Process(frame(7).data(), 80);
  auto x = mic;
  a.ProcessNearEnd(x.data(), 80, 100);
  EXPECT_FALSE(a.Settling());
  EXPECT_EQ(a.Queue().Count(), 7);
}

// Delays that never hold still: after more than 500 ms the last delay sets the target.
TEST(VprocAecPc, SettlingWithAnUnstableDelayFallsBack) {
  AecPc a;
  a.Create();
  a.Init(16000, 0);
  auto x = frame(0, 160);
  int f = 0;
  while (a.Estimating() && f < 200) {
    a.Process(frame(1).data(), 80);
    a.Process(frame(1).data(), 80);
    a.ProcessNearEnd(x.data(), 160, (f % 2) ? 40 : 200);
    ++f;
  }
  EXPECT_EQ(f, 51);
  EXPECT_EQ(a.TargetFrames(), static_cast<int>(2 * 200 * 0.075));  // from the 51st frame's delay
}

// A far end that stops while the microphone goes on drains the queue; the next far-end frame
// refills it with copies of the last blocks.
TEST(VprocAecPc, RefillsAStarvedQueue) {
  AecPc a;
  a.Create();
  a.Init(8000, 0);
  auto x = frame(0);
  for (int f = 0; f < 40; ++f) {
    a.Process(frame(100).data(), 80);
    a.ProcessNearEnd(x.data(), 80, 300);
  }
  ASSERT_FALSE(a.Settling());
  for (int f = 0; f < 60; ++f) a.ProcessNearEnd(x.data(), 80, 300);
  EXPECT_EQ(a.Queue().Count(), 0);
  a.Process(frame(100).data(), 80);
  EXPECT_EQ(a.Queue().Count(), 11);  // 10 copies (at most) and the new frame
}

// A sound-card delay below 10 ms (a card that reports none): the far end handed in reaches the core
// rather than being dropped as it arrives.
TEST(VprocAecPc, ShortDelayKeepsTheFarEnd) {
  for (int rate : {8000, 16000})
    for (int delay : {0, 5}) {
      AecPc a;
      ASSERT_EQ(a.Create(), 0);
      ASSERT_EQ(a.Init(rate, 0), 0);
      const int n = rate / 100;
      for (int f = 0; f < 100; ++f) {
        for (int k = 0; k < n; k += 80) ASSERT_EQ(a.Process(frame(static_cast<int16_t>(1000 + f)).data(), 80), 0);
        auto mic = frame(0, n);
        ASSERT_EQ(a.ProcessNearEnd(mic.data(), n, delay), 0);
      }
      EXPECT_FALSE(a.Settling()) << rate << " Hz, " << delay << " ms";
      // The newest far-end sample the core holds is the last frame handed in, in each of its blocks.
      EXPECT_EQ(a.Core().buf.history[0], 1099) << rate << " Hz, " << delay << " ms";
      EXPECT_EQ(a.Core().buf.history[80 * (n / 80) - 1], 1099) << rate << " Hz, " << delay << " ms";
    }
}

// A delay whose target passes what the queue holds (667 ms at 8 kHz, 334 ms at 16 kHz) settles with the
// queue full.
TEST(VprocAecPc, LongDelaySettlesWithAFullQueue) {
  for (const int rate : {8000, 16000}) {
    const int delay = rate == 8000 ? 700 : 400;
    AecPc a;
    a.Create();
    a.Init(rate, 0);
    auto x = frame(0, rate / 100);
    int f = 0;
    for (; f < 200 && a.Settling(); ++f) {
      for (int k = 0; k < rate / 8000; ++k) a.Process(frame(100).data(), 80);
      a.ProcessNearEnd(x.data(), rate / 100, delay);
    }
    EXPECT_FALSE(a.Settling()) << rate;
    EXPECT_EQ(a.TargetFrames(), AecPcFarQueue::kSlots - 1) << rate;
    EXPECT_LT(f, 60) << rate;
  }
}

// A far end that keeps arriving faster than it is used overflows the queue: from the 10th overflowing
// block on, every block re-initialises the core until the queue is back within the delay.
TEST(VprocAecPc, PersistingOverflowResetsEveryBlock) {
  AecPc a;
  a.Create();
  a.Init(8000, 0);
  auto x = frame(0);
  for (int f = 0; f < 10; ++f) {
    a.Process(frame(100).data(), 80);
    a.ProcessNearEnd(x.data(), 80, 100);
  }
  ASSERT_FALSE(a.Settling());
  int overflowing = 0;
  for (int f = 0; f < 40; ++f) {
    for (int k = 0; k < 4; ++k) a.Process(frame(100).data(), 80);
    a.ProcessNearEnd(x.data(), 80, 100);
    if (80 * a.Queue().Count() <= 8 * 120) {
      overflowing = 0;
      continue;
    }
    if (++overflowing >= 10) EXPECT_EQ(a.Core().blocks, 0) << "frame " << f << ", overflowing for " << overflowing;
  }
  EXPECT_GE(overflowing, 20);
}

// A sound-card delay beyond what the excess's 16 bits hold (4 s at 8 kHz, 2 s at 16 kHz) counts as the
// largest excess: the far end is short of the echo path, so the offset goes to its largest value and no
// queued frame is dropped for it.
TEST(VprocAecPc, ExcessBeyondSixteenBitsSaturates) {
  for (const int rate : {8000, 16000}) {
    const int delay = rate == 8000 ? 5000 : 3000;
    AecPc a;
    a.Create();
    a.Init(rate, 0);
    auto x = frame(0, rate / 100);
    for (int f = 0; f < 600; ++f) {
      for (int k = 0; k < rate / 8000; ++k) a.Process(frame(100).data(), 80);
      a.ProcessNearEnd(x.data(), rate / 100, delay);
    }
    ASSERT_FALSE(a.Settling()) << rate;
    EXPECT_EQ(a.Offset(), kAecPcMaxDelay) << rate;
    EXPECT_GE(a.Queue().Count(), AecPcFarQueue::kSlots - 1 - rate / 8000) << rate;
  }
}

// A new Init at the same rate keeps the far-end offset it has found; at another rate the offset counts
// the old rate's samples and starts again.
TEST(VprocAecPc, InitKeepsTheOffsetAndTheQueuedFarEndAtItsRateOnly) {
  AecPc a;
  a.Create();
  a.Init(8000, 0);
  auto x = frame(0, 80);
  for (int f = 0; f < 600; ++f) {
    a.Process(frame(100).data(), 80);
    a.ProcessNearEnd(x.data(), 80, 5000);
  }
  ASSERT_EQ(a.Offset(), kAecPcMaxDelay);
  a.Process(frame(100).data(), 80);
  const int queued = a.Queue().Count();
  ASSERT_GT(queued, 0);
  a.Init(8000, 0);
  EXPECT_EQ(a.Offset(), kAecPcMaxDelay);
  EXPECT_EQ(a.Queue().Count(), queued);
  a.Init(16000, 0);
  EXPECT_EQ(a.Offset(), 0);
  EXPECT_EQ(a.Queue().Count(), 0);
}

// ---- The adaptive core ----------------------------------------------------------------------------

struct CoreHolder {
  std::vector<int16_t> taps = std::vector<int16_t>(kAecPcMaxTaps);
  std::vector<int16_t> backup = std::vector<int16_t>(kAecPcMaxTaps);
  std::vector<int16_t> history = std::vector<int16_t>(kAecPcHistory);
  std::vector<int16_t> reference = std::vector<int16_t>(kAecPcReference);
  std::vector<int16_t> peaks = std::vector<int16_t>(kAecPcPeakEntries);
  std::unique_ptr<AecPcCore> core = std::make_unique<AecPcCore>();
  explicit CoreHolder(int rate = 8000) {
    *core = AecPcCore{};
    core->buf = AecPcCoreBuffers{taps.data(), backup.data(), history.data(), reference.data(), peaks.data()};
    core->rate = static_cast<int16_t>(rate);
  }
};

TEST(VprocAecPcCore, InitChecksLengthAndMode) {
  CoreHolder h;
  EXPECT_EQ(AecPcCore_Init(h.core.get(), 300, 0, 0), -1);
  EXPECT_EQ(AecPcCore_Init(h.core.get(), 512, 0, 2), 65535);
  EXPECT_EQ(h.core->mode, 0);
  EXPECT_EQ(h.core->taps, 256);
  for (int len : {128, 256, 1024}) EXPECT_EQ(AecPcCore_Init(h.core.get(), len, 0, 1), 0) << len;
  EXPECT_EQ(h.core->mode, 1);
  AecPcCore bare{};
  EXPECT_EQ(AecPcCore_Init(&bare, 512, 0, 0), -1) << "no buffers";
}

// A silent far end: every update term is 0, the taps stay 0, and the output is the high-passed near end.
TEST(VprocAecPcCore, SilentFarEndLeavesTapsAndPassesTheHighPassedNearEnd) {
  for (int rate : {8000, 16000}) {
    CoreHolder h(rate);
    ASSERT_EQ(AecPcCore_Init(h.core.get(), 512, 0, 0), 0);
    h.core->suppressEnabled = 0;
    const auto nearSignal = WhiteNoise(80 * 300, 2000, 3);
    const std::vector<int16_t> silent(80, 0);
    int16_t coef[5];
    std::memcpy(coef, h.core->hpCoef, sizeof(coef));
    int16_t hi[2] = {0, 0}, lo[2] = {0, 0}, in[2] = {0, 0};
    for (int b = 0; b < 300; ++b) {
      int16_t out[80];
      AecPcCore_Process(silent.data(), nearSignal.data() + 80 * b, out, h.core.get());
      int16_t ref[80];
      std::memcpy(ref, nearSignal.data() + 80 * b, sizeof(ref));
      AecPcCore_HighPass(ref, coef, hi, lo, in, 80);
      for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], ref[i]) << rate << " block " << b << " sample " << i;
    }
    for (int k = 0; k < kAecPcMaxTaps; ++k) ASSERT_EQ(h.taps[k], 0);
    EXPECT_EQ(h.core->adaptCount, 0);
  }
}

// The filter starts at L/2 taps and grows to L once it has adapted L * 10 / 32 sub-blocks.
TEST(VprocAecPcCore, FilterGrowsAfterItsFirstAdaptations) {
  CoreHolder h;
  AecPcCore_Init(h.core.get(), 512, 0, 0);
  const auto far = WhiteNoise(80 * 200, 3000, 1);
  const auto echo = EchoOf(far, 8000, 10, 20, 6, 2);
  int16_t out[80];
  bool grew = false;
  for (int b = 0; b < 200 && !grew; ++b) {
    const int before = h.core->adaptCount;
    AecPcCore_Process(far.data() + 80 * b, echo.data() + 80 * b, out, h.core.get());
    if (h.core->taps == 512) {
      grew = true;
      EXPECT_GE(before, 156);
      EXPECT_LE(before, 166);
    } else {
      EXPECT_EQ(h.core->taps, 256);
    }
  }
  EXPECT_TRUE(grew);
}

// Taps whose energy passes the divergence limit raise a reset request.
TEST(VprocAecPcCore, DivergedTapsRequestAReset) {
  CoreHolder h;
  AecPcCore_Init(h.core.get(), 512, 0, 0);
  const auto far = WhiteNoise(80 * 4, 3000, 1);
  int16_t out[80];
  AecPcCore_Process(far.data(), far.data(), out, h.core.get());
  for (int k = 0; k < 256; ++k) h.taps[k] = 20000;  // energy far above the limit
  for (int b = 1; b < 4 && !h.core->resetRequest; ++b) AecPcCore_Process(far.data() + 80 * b, far.data() + 80 * b, out, h.core.get());
  EXPECT_EQ(h.core->resetRequest, 1);
}

// A quiet microphone says nothing of the filter: the same taps raise no reset request while it adapts.
TEST(VprocAecPcCore, QuietMicrophoneLeavesDivergenceChecksAlone) {
  CoreHolder h;
  AecPcCore_Init(h.core.get(), 512, 0, 0);
  const auto far = WhiteNoise(80 * 8, 3000, 1);
  const std::vector<int16_t> silent(80 * 8, 0);
  int16_t out[80];
  AecPcCore_Process(far.data(), silent.data(), out, h.core.get());
  for (int k = 0; k < 256; ++k) h.taps[k] = 20000;  // energy far above the limit
  const int32_t adaptedBefore = h.core->adaptCount;
  for (int b = 1; b < 8; ++b) AecPcCore_Process(far.data() + 80 * b, silent.data() + 80 * b, out, h.core.get());
  EXPECT_GT(h.core->adaptCount, adaptedBefore);
  EXPECT_EQ(h.core->resetRequest, 0);
}

// Up to 1024 products of 16 x 16 bits exceed 32 bits: the echo estimate saturates instead of wrapping.
TEST(VprocAecPcCore, EchoEstimateSaturatesInsteadOfWrapping) {
  CoreHolder h;
  AecPcCore_Init(h.core.get(), 1024, 0, 0);
  h.core->adaptEnabled = 0;
  h.core->suppressEnabled = 0;
  h.core->outputMode = 1;  // always the error
  for (int k = 0; k < h.core->taps; ++k) h.taps[k] = 16384;
  const std::vector<int16_t> far(80, 20000), silent(80, 0);
  int16_t out[80];
  for (int b = 0; b < 10; ++b) AecPcCore_Process(far.data(), silent.data(), out, h.core.get());
  for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], -32767) << i;
  const std::vector<int16_t> negative(80, -20000);
  for (int b = 0; b < 10; ++b) AecPcCore_Process(negative.data(), silent.data(), out, h.core.get());
  for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], 32767) << i;
}

// The far end's autocorrelation slides in block floating point: the lags of each block entering are
// added and those of the block leaving subtracted. Through loud, quiet and silent far end it stays the
// lags of the newest 80 samples, its mantissas normalised under one exponent; a silent far end leaves
// at most the few units that truncation at a changed exponent left behind.
TEST(VprocAecPcCore, FarEndAutocorrelationSlidesWithTheNewestBlock) {
  CoreHolder h;
  ASSERT_EQ(AecPcCore_Init(h.core.get(), 512, 0, 0), 0);
  const AecPcCore& c = *h.core;
  const std::vector<double> levels = {8000, 300, 0, 20000, 30, 3000, 0};
  std::vector<int16_t> nearEnd(80, 0), out(80);
  int64_t worstOff = 0;
  for (size_t part = 0; part < levels.size(); ++part) {
    const auto far = WhiteNoise(80 * 300, levels[part], static_cast<uint32_t>(part + 1));
    for (int b = 0; b < 300; ++b) {
      AecPcCore_Process(far.data() + 80 * b, nearEnd.data(), out.data(), h.core.get());
      int32_t largest = 0;
      for (int k = 0; k <= kAecPcWhitenOrder; ++k) {
        int64_t lag = 0;
        for (int n = 0; n + k < 80; ++n) lag += int32_t{c.buf.history[n]} * c.buf.history[n + k];
        const int64_t sliding = int64_t{c.whitenLags[k]} << c.whitenLagExp;
        const int64_t off = std::llabs(sliding - lag);
        // Each product truncated at the exponent on its way in and out, plus what earlier exponents left.
        ASSERT_LE(off, (int64_t{2} * 80 << c.whitenLagExp) + 4096)
            << "part " << part << ", block " << b << ", lag " << k << ": sliding " << sliding << ", lags " << lag;
        worstOff = std::max(worstOff, off);
        largest = std::max(largest, std::abs(c.whitenLags[k]));
      }
      if (part == 0 && b == 0) continue;  // the first block is scaled by its peak
      ASSERT_LE(largest, int32_t{1} << 30);
      if (c.whitenLagExp > 0) ASSERT_GT(largest, int32_t{1} << 29) << "part " << part << ", block " << b;
    }
  }
  EXPECT_GT(worstOff, 0) << "a sum taken afresh would match exactly";
}

// The delay estimate is bounded so that every history index stays inside the buffers.
TEST(VprocAecPcCore, FarEndOffsetIsBounded) {
  CoreHolder h;
  AecPcCore_Init(h.core.get(), 1024, 0, 0);
  AecPcCore_SetDelay(h.core.get(), 100000);
  EXPECT_EQ(h.core->delayEstimate, kAecPcMaxDelay);
  const auto far = WhiteNoise(80 * 400, 8000, 1);
  int16_t out[80];
  for (int b = 0; b < 400; ++b) AecPcCore_Process(far.data() + 80 * b, far.data() + 80 * b, out, h.core.get());
  AecPcCore_SetDelay(h.core.get(), -5);
  EXPECT_EQ(h.core->delayEstimate, 0);
}

double correlation(const int16_t* a, const int16_t* b, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The canceller high-passes the microphone first; its phase response alone costs some correlation,
// so outputs are compared with the high-passed input.
std::vector<int16_t> HighPassedLike(const AecPc& a, std::vector<int16_t> x) {
  int16_t hpHigh[2] = {0, 0}, hpLow[2] = {0, 0}, hpIn[2] = {0, 0};
  AecPcCore_HighPass(x.data(), a.Core().hpCoef, hpHigh, hpLow, hpIn, static_cast<int>(x.size()));
  return x;
}

// Median and worst correlation of `out` with `reference` over 0.25-s windows from `from` to `to` in
// which `talker` speaks.
void windowCorrelations(const std::vector<int16_t>& out, const std::vector<int16_t>& reference,
                        const std::vector<int16_t>& talker, double talkerRms, size_t from, size_t to, int rate,
                        double* median, double* worst) {
  const size_t w = static_cast<size_t>(rate / 4);
  std::vector<double> c;
  for (size_t s = from; s + w <= std::min(to, out.size()); s += w) {
    if (Rms(talker.data() + s, w) < talkerRms / 4) continue;
    c.push_back(correlation(out.data() + s, reference.data() + s, w));
  }
  EXPECT_GE(c.size(), 4u);
  if (c.empty()) return;
  std::sort(c.begin(), c.end());
  *median = c[c.size() / 2];
  *worst = c.front();
}

// Drives the canceller as the engine does: the far end in 80-sample blocks, then each 10-ms microphone
// frame in place. `afterFrame(f)` sees the canceller after frame f. Returns the output.
template <typename AfterFrame>
std::vector<int16_t> RunFrames(AecPc& a, const std::vector<int16_t>& far, const std::vector<int16_t>& mic, int rate,
                               int delayMs, AfterFrame afterFrame) {
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<int16_t> out(mic.size() / n * n);
  for (size_t f = 0; f < out.size() / n; ++f) {
    for (size_t k = 0; k < n / 80; ++k) EXPECT_EQ(a.Process(far.data() + f * n + 80 * k, 80), 0);
    std::memcpy(out.data() + f * n, mic.data() + f * n, sizeof(int16_t) * n);
    EXPECT_EQ(a.ProcessNearEnd(out.data() + f * n, static_cast<int>(n), delayMs), 0);
    afterFrame(f);
  }
  return out;
}

// `once` repeated to exactly `samples` samples.
std::vector<int16_t> Repeated(const std::vector<int16_t>& once, size_t samples) {
  std::vector<int16_t> x;
  while (x.size() < samples) x.insert(x.end(), once.begin(), once.end());
  x.resize(samples);
  return x;
}

// ---- Cancellation on a synthetic echo path -----------------------------------------------------------

struct Measure {
  std::vector<double> erleOut;    // per second: echo over output energy (far end only)
  std::vector<double> erleError;  // per second: echo over the filter's error
  double nearLevelDb = 0;         // double talk: output over near-end speech energy
  double afterDoubleTalkDb = 0;   // ERLE of the error in the second after double talk ends
  double nearMedian = 0, nearWorst = 0;  // double talk: output against the near-end speech, 0.25-s windows
  int active = 1;
};

std::vector<int16_t> speechOrFail(int rate, int talker, double rms) {
  std::string err;
  auto s = Speech(rate, talker, &err);
  EXPECT_FALSE(s.empty()) << err;
  return ScaleToActiveRms(s, rms);
}

// Far-end speech (the talker twice) through a path of `delayMs` with a 40-ms tail at 10 dB echo return
// loss, noise at -61 dBFS; with double talk the talker three times and near-end speech from the second.
Measure cancel(int rate, int delayMs, bool doubleTalk, int mode = 0) {
  const int n = rate / 100;
  const auto once = speechOrFail(rate, 0, 3000);
  const size_t half = once.size();
  std::vector<int16_t> far;
  for (int i = 0; i < (doubleTalk ? 3 : 2); ++i) far.insert(far.end(), once.begin(), once.end());
  const auto echo = EchoOf(far, rate, delayMs * rate / 1000, 40, 10, 5);
  const auto noise = WhiteNoise(far.size(), 30, 9);
  std::vector<int16_t> nearSpeech(far.size(), 0);
  size_t dtEnd = half;
  if (doubleTalk) {
    const auto s = speechOrFail(rate, 1, 3000);
    for (size_t i = 0; i < s.size() && half + i < far.size(); ++i) nearSpeech[half + i] = s[i];
    dtEnd = std::min(far.size(), half + s.size());
  }
  const auto mic = Add(Add(echo, noise), nearSpeech);
  AecPc a;
  EXPECT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(rate, 0), 0);
  a.SetMode(mode);
  std::vector<int16_t> err(far.size() / n * n);
  const auto out = RunFrames(a, far, mic, rate, delayMs, [&](size_t f) {
    // The core's error of the frame's last block (the whole frame at 8 kHz).
    if (!a.Settling()) std::memcpy(err.data() + f * n + (n - 80), a.Core().errorBlock, sizeof(int16_t) * 80);
  });
  Measure m;
  const size_t sec = static_cast<size_t>(rate);
  const size_t farOnlyEnd = doubleTalk ? half : out.size();
  for (size_t s = 0; (s + 1) * sec <= farOnlyEnd; ++s) {
    const double e = Energy(echo.data() + s * sec, sec);
    m.erleOut.push_back(10 * std::log10(e / Energy(out.data() + s * sec, sec)));
    // At 16 kHz only every second block of the error is kept: compare the same samples.
    double ee = 0, er = 0;
    for (size_t i = s * sec; i < (s + 1) * sec; ++i) {
      if (n == 160 && (i % 160) < 80) continue;
      ee += double(echo[i]) * echo[i];
      er += double(err[i]) * err[i];
    }
    m.erleError.push_back(10 * std::log10(ee / er));
  }
  if (doubleTalk) {
    windowCorrelations(out, HighPassedLike(a, nearSpeech), nearSpeech, 3000, half, dtEnd, rate, &m.nearMedian,
                       &m.nearWorst);
    m.nearLevelDb = 10 * std::log10(Energy(out.data() + half, dtEnd - half) / Energy(nearSpeech.data() + half, dtEnd - half));
    if (dtEnd + 2 * sec <= out.size()) {
      double ee = 0, er = 0;
      for (size_t i = dtEnd + sec; i < dtEnd + 2 * sec; ++i) {
        if (n == 160 && (i % 160) < 80) continue;
        ee += double(echo[i]) * echo[i];
        er += double(err[i]) * err[i];
      }
      m.afterDoubleTalkDb = 10 * std::log10(ee / er);
    }
  }
  m.active = a.Core().active;
  return m;
}

double meanFrom(const std::vector<double>& v, size_t from) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += std::pow(10.0, -v[i] / 10);
  return -10 * std::log10(s / static_cast<double>(v.size() - from));
}

// Measured: the filter's error reaches the noise floor (about 25 dB below the echo) within 2 s at
// 8 kHz; the residual suppressor takes the output about 30 dB below the echo.
TEST(VprocAecPc, CancelsASyntheticEchoPath) {
  struct Case {
    int rate, delay;
    double convergedError, firstSeconds, output;
  };
  const Case cases[] = {{8000, 60, 20, 12, 25}, {16000, 60, 15, 10, 25}};
  for (const auto& c : cases) {
    const Measure m = cancel(c.rate, c.delay, false);
    ASSERT_GE(m.erleError.size(), 8u);
    SCOPED_TRACE(testing::Message() << c.rate << " Hz: error ERLE after 3 s " << meanFrom(m.erleError, 3)
                                    << " dB, in second 2 " << m.erleError[1] << " dB, output "
                                    << meanFrom(m.erleOut, 3) << " dB");
    EXPECT_GE(meanFrom(m.erleError, 3), c.convergedError);
    EXPECT_GE(m.erleError[1], c.firstSeconds) << "convergence";
    EXPECT_GE(meanFrom(m.erleOut, 3), c.output);
  }
}

// The step is normalised by the sliding energy of the whitened reference over the filter span: each
// reference sample is whitened once, as it enters, so the sliding sum stays the span's own energy
// (whitening the span again with every block's polynomial made it wander and the filter diverge).
TEST(VprocAecPc, SlidingReferenceEnergyIsTheSpansEnergy) {
  for (int rate : {8000, 16000}) {
    const int n = rate / 100;
    const auto far = Repeated(speechOrFail(rate, 0, 3000), static_cast<size_t>(4 * rate));
    const auto echo = EchoOf(far, rate, 60 * rate / 1000, 40, 10, 5);
    auto mic = Add(echo, WhiteNoise(far.size(), 30, 9));
    AecPc a;
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(a.Init(rate, 0), 0);
    int checked = 0;
    double worst = 0;
    int64_t worstAbsolute = 0;
    for (size_t f = 0; f + n <= far.size(); f += n) {
      for (int k = 0; k < n; k += 80) a.Process(far.data() + f + k, 80);
      a.ProcessNearEnd(mic.data() + f, n, 60);
      const AecPcCore& c = a.Core();
      if (a.Settling()) continue;
      int64_t span = 0;
      for (int k = 0; k < c.taps; ++k) span += int32_t{c.buf.reference[c.delayEstimate + k]} * c.buf.reference[c.delayEstimate + k];
      // Block floating point: each sub-block's sums are truncated at the shared exponent as they enter
      // and leave, so the sum wanders a little, and a subtraction that would take it below 0 keeps the
      // previous value (a silent span then keeps what was left): below the energy of 64 per tap under
      // which nothing adapts, and never by multiples of the span's own energy.
      const int64_t sliding = int64_t{c.refEnergy} << c.energyExp;
      ASSERT_LE(c.refEnergy, int32_t{1} << 30);
      const int64_t off = std::llabs(sliding - span);
      ASSERT_LT(off, span / 8 + 64 * c.taps) << rate << " Hz, frame " << f / n << ": sliding " << sliding
                                             << ", span " << span;
      if (span > 64 * c.taps) worst = std::max(worst, static_cast<double>(off) / static_cast<double>(span));
      worstAbsolute = std::max(worstAbsolute, off);
      ++checked;
    }
    EXPECT_GT(checked, 300) << rate;
    std::printf("%d Hz: sliding reference energy off the span's by at most %.4f of it (above the adaptation "
                "floor), %lld at most\n", rate, worst, static_cast<long long>(worstAbsolute));
  }
}

// Near-end speech over the far end's echo is not cancelled, and the filter keeps its echo model.
TEST(VprocAecPc, DoubleTalkKeepsTheNearEnd) {
  for (int rate : {8000, 16000}) {
    const Measure m = cancel(rate, 60, true);
    SCOPED_TRACE(testing::Message() << rate << " Hz: near end level " << m.nearLevelDb << " dB, correlation median "
                                    << m.nearMedian << " worst " << m.nearWorst << ", error ERLE after "
                                    << m.afterDoubleTalkDb << " dB");
    // Measured 0.97 and 0.61-0.65: the worst windows hold little near-end speech under loud echo.
    EXPECT_GE(m.nearMedian, 0.95);
    EXPECT_GE(m.nearWorst, 0.5);
    EXPECT_GE(m.nearLevelDb, -3.0);
    EXPECT_LE(m.nearLevelDb, 3.0);
    EXPECT_GE(m.afterDoubleTalkDb, 12.0);
  }
}

// An echo that appears only after seconds of near-end talk without one (a headset unplugged) is
// still found: per second after it appears, the echo over the output energy.
std::vector<double> lateEcho(int rate) {
  const auto once = speechOrFail(rate, 0, 3000);
  const auto far = Repeated(once, static_cast<size_t>(12 * rate));
  const size_t start = static_cast<size_t>(4 * rate);
  auto echo = EchoOf(far, rate, 60 * rate / 1000, 40, 10, 5);
  std::fill(echo.begin(), echo.begin() + static_cast<std::ptrdiff_t>(start), int16_t{0});
  std::vector<int16_t> nearSpeech(far.size(), 0);
  const auto s = speechOrFail(rate, 1, 3000);
  for (size_t i = 0; i < s.size() && i < start; ++i) nearSpeech[i] = s[i];
  const auto mic = Add(Add(echo, WhiteNoise(far.size(), 30, 9)), nearSpeech);
  AecPc a;
  EXPECT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(rate, 0), 0);
  const auto out = RunFrames(a, far, mic, rate, 60, [](size_t) {});
  std::vector<double> erle;
  const size_t sec = static_cast<size_t>(rate);
  for (size_t t = start; t + sec <= out.size(); t += sec)
    erle.push_back(10 * std::log10(Energy(echo.data() + t, sec) / Energy(out.data() + t, sec)));
  return erle;
}

TEST(VprocAecPc, FindsAnEchoThatAppearsLate) {
  for (int rate : {8000, 16000}) {
    const auto erle = lateEcho(rate);
    ASSERT_GE(erle.size(), 6u);
    testing::Message m;
    for (double e : erle) m << e << " ";
    SCOPED_TRACE(testing::Message() << rate << " Hz: output ERLE per second " << m);
    // Measured: 30 dB or more from the 2nd second at 8 kHz, from the 4th at 16 kHz.
    EXPECT_GE(meanFrom(erle, 3), 20.0);
  }
}

// The reverse: the echo goes (a headset plugged in) and the near end then talks over an unrelated far
// end. From half a second after, the near end passes whole, through the filter's resets as well.
TEST(VprocAecPc, ForgetsAnEchoThatHasGone) {
  for (int rate : {8000, 16000}) {
    const int n = rate / 100;
    const auto once = speechOrFail(rate, 0, 3000);
    const auto far = Repeated(once, static_cast<size_t>(16 * rate));
    const size_t gone = static_cast<size_t>(5 * rate);
    auto echo = EchoOf(far, rate, 60 * rate / 1000, 40, 10, 5);
    std::fill(echo.begin() + static_cast<std::ptrdiff_t>(gone), echo.end(), int16_t{0});
    std::vector<int16_t> nearSpeech(far.size(), 0);
    const auto s = speechOrFail(rate, 1, 3000);
    for (size_t i = 0; gone + i < far.size(); ++i) nearSpeech[gone + i] = s[i % s.size()];
    const auto mic = Add(Add(echo, WhiteNoise(far.size(), 30, 9)), nearSpeech);
    AecPc a;
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(a.Init(rate, 0), 0);
    bool confirmed = false;
    const auto out = RunFrames(a, far, mic, rate, 60, [&](size_t f) {
      if (f * n < gone && a.Core().echoConfirmed) confirmed = true;
    });
    EXPECT_TRUE(confirmed) << rate;
    double median = 0, worst = 0;
    const auto reference = HighPassedLike(a, mic);
    windowCorrelations(out, reference, nearSpeech, 3000, gone + static_cast<size_t>(rate / 2), out.size(), rate,
                       &median, &worst);
    // The filter diverges on the near talker and is reset: the new one learns the near talker first,
    // and until it has removed an echo itself its estimate is no reason to suppress. Measured worst
    // 1.00 (8 kHz) and 0.99 (16 kHz); 0.005 and 0.008 while a reset kept the old filter's confirmation.
    EXPECT_GE(median, 0.98) << rate;
    EXPECT_GE(worst, 0.9) << rate;
  }
}

// Without any echo the core keeps adapting in mode 0, while mode 1 switches itself to bypass.
TEST(VprocAecPc, BypassOnlyInModeOne) {
  for (int mode : {0, 1}) {
    AecPc a;
    a.Create();
    a.Init(8000, 0);
    a.SetMode(mode);
    const auto far = WhiteNoise(80 * 3000, 3000, 1);
    const auto mic = WhiteNoise(80 * 3000, 20, 2);
    bool bypassed = false;
    for (int f = 0; f < 3000; ++f) {
      a.Process(far.data() + 80 * f, 80);
      auto x = std::vector<int16_t>(mic.begin() + 80 * f, mic.begin() + 80 * (f + 1));
      a.ProcessNearEnd(x.data(), 80, 40);
      if (!a.Core().active) {
        bypassed = true;
        break;
      }
    }
    EXPECT_EQ(bypassed, mode == 1) << mode;
  }
}

// Sound-card delays far outside the usual range are absorbed without reading outside any buffer.
TEST(VprocAecPc, ExtremeDelaysStayInsideTheBuffers) {
  AecPc a;
  a.Create();
  a.Init(16000, 0);
  const auto far = WhiteNoise(160 * 600, 5000, 1);
  auto mic = WhiteNoise(160 * 600, 2000, 2);
  const int delays[] = {0, 32767, 2000, 800, 5};
  for (int f = 0; f < 600; ++f) {
    a.Process(far.data() + 160 * f, 80);
    a.Process(far.data() + 160 * f + 80, 80);
    ASSERT_EQ(a.ProcessNearEnd(mic.data() + 160 * f, 160, delays[(f / 120) % 5]), 0);
    ASSERT_LE(a.Offset(), kAecPcMaxDelay);
    ASSERT_LE(a.Core().delayEstimate, kAecPcMaxDelay);
  }
}


// ---- No echo path: the near end passes ------------------------------------------------------------

struct NearPass {
  double medianCorrelation = 0, worstCorrelation = 1, levelDb = 0;
};

// Near-end speech with no echo, driven as the engine drives the canceller: mode 0, the far end in
// 80-sample blocks, one near-end frame per 10 ms, a steady sound-card delay. The far end is silent or an
// unrelated talker that never reaches the microphone.
NearPass passNearEnd(int rate, int delayMs, bool farTalks, double nearRms) {
  const auto nearSpeech = speechOrFail(rate, 1, nearRms);
  std::vector<int16_t> far(nearSpeech.size(), 0);
  if (farTalks) {
    const auto s = speechOrFail(rate, 0, 3000);
    for (size_t i = 0; i < far.size(); ++i) far[i] = s[i % s.size()];
  }
  const auto mic = Add(nearSpeech, WhiteNoise(nearSpeech.size(), 30, 4));
  AecPc a;
  EXPECT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(rate, 0), 0);
  const auto reference = HighPassedLike(a, mic);
  const auto out = RunFrames(a, far, mic, rate, delayMs, [](size_t) {});
  NearPass r;
  // From the first second on: the canceller settles first.
  windowCorrelations(out, reference, nearSpeech, nearRms, static_cast<size_t>(rate), out.size(), rate,
                     &r.medianCorrelation, &r.worstCorrelation);
  r.levelDb = 10 * std::log10(Energy(out.data() + rate, out.size() - rate) /
                              Energy(reference.data() + rate, out.size() - rate));
  return r;
}

TEST(VprocAecPc, NearEndPassesWithoutEcho) {
  for (int rate : {8000, 16000})
    for (int delay : {20, 60, 120})
      for (bool farTalks : {false, true})
        for (double level : {3000.0, 800.0}) {
          const NearPass p = passNearEnd(rate, delay, farTalks, level);
          SCOPED_TRACE(testing::Message() << rate << " Hz, delay " << delay << " ms, far end "
                                          << (farTalks ? "talking" : "silent") << ", near rms " << level
                                          << ": median correlation " << p.medianCorrelation << ", worst "
                                          << p.worstCorrelation << ", level " << p.levelDb << " dB");
          EXPECT_GE(p.medianCorrelation, 0.98);
          EXPECT_GE(p.worstCorrelation, farTalks ? 0.9 : 0.95);
          EXPECT_GE(p.levelDb, -2.0);
          EXPECT_LE(p.levelDb, 1.0);
        }
}

// ---- The conditions users meet: long double talk, a delay that is off, a path that changes ---------

struct SceneResult {
  std::vector<double> erle;       // per second from `origin`: echo over output energy (far end only)
  double pauseErle = 0;           // double talk: echo over output in the near talker's pauses
  double pauseFilterErle = 0;     // double talk: echo over the linear filter's error in those pauses
  double nearMedian = 0, nearWorst = 0, nearLevelDb = 0;
};

// Variations of the speech: a canceller that holds only for some of them is fragile, and which ones
// fail depends on bits as small as a resampler's dither. 0 is the speech as generated; any other
// value adds white noise of 1 LSB RMS with that seed.
constexpr uint32_t kVariations[] = {0, 1, 2, 3, 4, 5, 6, 7};

std::vector<int16_t> varied(std::vector<int16_t> speech, uint32_t variation) {
  if (variation == 0) return speech;
  return Add(speech, WhiteNoise(speech.size(), 1.0, variation));
}

// Far-end speech through a room (by default a small one: 60-ms delay, 40-ms tail, 10 dB echo return
// loss) with noise at -61 dBFS, driven as the engine drives the canceller with a sound-card delay
// `hintOffMs` off the true one. The
// path may change (another room, `changeMs` later) at `change`; the near end may talk from `dtStart` to
// `dtEnd`. ERLE is counted per second from the change (or the start).
SceneResult scene(int rate, int seconds, int hintOffMs, size_t change, int changeMs, size_t dtStart, size_t dtEnd,
                  uint32_t variation, int delayMs = 60, double tailMs = 40) {
  const auto far =
      Repeated(varied(speechOrFail(rate, 0, 3000), variation), static_cast<size_t>(seconds * rate));
  auto echo = EchoOf(far, rate, delayMs * rate / 1000, tailMs, 10, 5);
  if (change != 0) {
    const auto moved = EchoOf(far, rate, (delayMs + changeMs) * rate / 1000, tailMs, 10, 11);
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>(change), moved.end(),
              echo.begin() + static_cast<std::ptrdiff_t>(change));
  }
  std::vector<int16_t> nearSpeech(far.size(), 0);
  const auto talk = varied(speechOrFail(rate, 1, 3000), variation == 0 ? 0 : variation + 100);
  for (size_t i = dtStart; i < dtEnd; ++i) nearSpeech[i] = talk[(i - dtStart) % talk.size()];
  const auto mic = Add(Add(echo, WhiteNoise(far.size(), 30, 9)), nearSpeech);
  AecPc a;
  EXPECT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(rate, 0), 0);
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<int16_t> err(far.size(), 0);
  std::vector<bool> errKept(far.size(), false);
  const auto out = RunFrames(a, far, mic, rate, delayMs + hintOffMs, [&](size_t f) {
    // The core's error of the frame's last block (the whole frame at 8 kHz).
    if (a.Settling()) return;
    std::memcpy(err.data() + f * n + (n - 80), a.Core().errorBlock, sizeof(int16_t) * 80);
    std::fill(errKept.begin() + static_cast<std::ptrdiff_t>(f * n + n - 80),
              errKept.begin() + static_cast<std::ptrdiff_t>((f + 1) * n), true);
  });
  SceneResult r;
  const size_t sec = static_cast<size_t>(rate);
  for (size_t t = change; t + sec <= out.size(); t += sec) {
    if (dtEnd > dtStart && t < dtEnd && t + sec > dtStart) continue;
    r.erle.push_back(10 * std::log10(Energy(echo.data() + t, sec) / Energy(out.data() + t, sec)));
  }
  if (dtEnd > dtStart) {
    double e = 0, o = 0, ee = 0, er = 0;
    const size_t w = sec / 50;
    for (size_t t = dtStart; t + w <= dtEnd; t += w) {
      if (Rms(nearSpeech.data() + t, w) > 10) continue;
      e += Energy(echo.data() + t, w);
      o += Energy(out.data() + t, w);
      for (size_t i = t; i < t + w; ++i) {
        if (!errKept[i]) continue;
        ee += double(echo[i]) * echo[i];
        er += double(err[i]) * err[i];
      }
    }
    r.pauseErle = 10 * std::log10(e / o);
    r.pauseFilterErle = 10 * std::log10(ee / std::max(er, 1.0));
    windowCorrelations(out, HighPassedLike(a, nearSpeech), nearSpeech, 3000, dtStart, dtEnd, rate, &r.nearMedian,
                       &r.nearWorst);
    // Level of the near end kept: the output projected on the near end, window by window.
    const auto reference = HighPassedLike(a, nearSpeech);
    double kept = 0, spoken = 0;
    for (size_t t = dtStart; t + sec / 4 <= dtEnd; t += sec / 4) {
      if (Rms(nearSpeech.data() + t, sec / 4) < 3000 / 4.0) continue;
      double xy = 0, xx = 0;
      for (size_t i = t; i < t + sec / 4; ++i) {
        xy += double(reference[i]) * out[i];
        xx += double(reference[i]) * reference[i];
      }
      kept += xy * xy / xx;
      spoken += xx;
    }
    r.nearLevelDb = 10 * std::log10(kept / spoken);
  }
  return r;
}

std::string list(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(static_cast<int>(std::lround(x))) + " ";
  return s;
}

// Ten seconds of double talk: the filter keeps its echo model, the echo stays removed in the near
// talker's pauses, the near end keeps its level and shape.
TEST(VprocAecPcConditions, TenSecondsOfDoubleTalk) {
  for (int rate : {8000, 16000})
    for (uint32_t v : kVariations) {
      const size_t sec = static_cast<size_t>(rate);
      const SceneResult r = scene(rate, 18, 0, 0, 0, 4 * sec, 14 * sec, v);
      SCOPED_TRACE(testing::Message() << rate << " Hz, variation " << v << ": echo removed in pauses " << r.pauseErle
                                      << " dB, near end median " << r.nearMedian << " worst " << r.nearWorst
                                      << " level " << r.nearLevelDb << " dB, ERLE per second outside double talk "
                                      << list(r.erle));
      // Measured in the pauses 39.2 dB at 8 kHz and 37.5 dB at 16 kHz, the filter alone 23.8-27 dB;
      // median 0.99, level -0.5..-0.3 dB, 30 dB in the second after. Without the snapshots' going
      // back and the suppression of what the filter leaves, 18 and 2.5 dB, the filter alone -4..17 dB.
      EXPECT_GE(r.pauseErle, 35.0);
      EXPECT_GT(r.pauseFilterErle, 10.0);
      EXPECT_GE(r.nearMedian, 0.97);
      EXPECT_GE(r.nearLevelDb, -1.0);
      EXPECT_LE(r.nearLevelDb, 1.0);
      ASSERT_GE(r.erle.size(), 6u);
      EXPECT_GE(r.erle.back(), 20.0) << "after the double talk";
    }
}

// Double talk in a larger room (70-ms delay, 150-ms tail) with a sound-card delay 30 ms short of it: the
// near talker comes through whole, the echo stays removed in the near talker's pauses and again once the
// near end falls silent.
TEST(VprocAecPcConditions, DoubleTalkInALargerRoom) {
  // Measured in the pauses 35.5-36 dB at 8 kHz and 38.6-38.8 dB at 16 kHz (the filter, which spans 32 ms
  // of the tail there, 14-15.5 dB); near end median 0.98-0.99, level -0.8..-0.4 dB; 29-31 dB in the
  // last second. Before the echo was looked for and the residual suppressed: 0.4 and -0.2 dB.
  for (int rate : {8000, 16000})
    for (uint32_t v : {0u, 1u, 2u, 3u}) {
      const size_t sec = static_cast<size_t>(rate);
      const SceneResult r = scene(rate, 18, -30, 0, 0, 4 * sec, 14 * sec, v, 70, 150);
      SCOPED_TRACE(testing::Message() << rate << " Hz, variation " << v << ": echo removed in pauses "
                                      << r.pauseErle << " dB, near end median " << r.nearMedian << " level "
                                      << r.nearLevelDb << " dB, ERLE per second outside double talk " << list(r.erle));
      EXPECT_GE(r.pauseErle, 30.0);
      EXPECT_GT(r.pauseFilterErle, 5.0);
      EXPECT_GE(r.nearMedian, 0.97);
      EXPECT_GE(r.nearLevelDb, -1.0);
      EXPECT_LE(r.nearLevelDb, 1.0);
      ASSERT_GE(r.erle.size(), 6u);
      EXPECT_GE(r.erle.back(), 20.0) << "after the double talk";
    }
}

// A sound-card delay off the echo's by up to 60 ms either way (a delay 60 ms short of the room's 60 ms
// is 0 ms): the canceller finds the echo from the signals and puts its window (64 ms at 8 kHz, 32 ms at
// 16 kHz) on it, dropping queued far end when the echo comes earlier than the queue holds it back.
TEST(VprocAecPcConditions, FindsTheEchoWhenTheCardDelayIsOff) {
  for (int rate : {8000, 16000})
    for (int offMs : {-60, -30, 30, 60})
      for (uint32_t v : {0u, 1u, 2u, 3u}) {
        const SceneResult r = scene(rate, 8, offMs, 0, 0, 0, 0, v);
        SCOPED_TRACE(testing::Message() << rate << " Hz, delay off by " << offMs << " ms, variation " << v
                                        << ": ERLE per second " << list(r.erle));
        ASSERT_GE(r.erle.size(), 6u);
        // Measured 30 dB or more from the 3rd second; with the window where the card's delay put it, 0 dB
        // (and nothing at all for 0 ms, whose far end was dropped as it came).
        EXPECT_GE(meanFrom(r.erle, 3), 25.0);
        for (double e : r.erle) EXPECT_GE(e, -1.0);
      }
}

// Double talk from the 3rd to the 7th second of a short scene, at both rates: the filter does not learn
// the near talker (its error in the near talker's pauses stays below the echo), the output removes the
// echo there, and the near talker comes through at its level.
TEST(VprocAecPcConditions, DoubleTalkFloor) {
  for (int rate : {8000, 16000}) {
    const size_t sec = static_cast<size_t>(rate);
    const SceneResult r = scene(rate, 9, 0, 0, 0, 3 * sec, 7 * sec, 0);
    SCOPED_TRACE(testing::Message() << rate << " Hz: echo removed in pauses " << r.pauseErle << " dB, by the filter "
                                    << r.pauseFilterErle << " dB, near end median " << r.nearMedian << " level "
                                    << r.nearLevelDb << " dB");
    // Measured 27.5 dB (8 kHz) and 28.5 dB (16 kHz) in the pauses, the filter alone 23 and 26 dB.
    EXPECT_GE(r.pauseErle, 25.0);
    EXPECT_GT(r.pauseFilterErle, 10.0);
    EXPECT_GE(r.nearMedian, 0.97);
    EXPECT_GE(r.nearLevelDb, -1.0);
    EXPECT_LE(r.nearLevelDb, 1.0);
  }
}

// The echo path changes (someone moves: another room response, 20 ms later or earlier). A later echo
// still inside the window is learnt again; an earlier one, which has left the window, is found again
// from the signals and the window follows it.
TEST(VprocAecPcConditions, PathChange) {
  for (int rate : {8000, 16000})
    for (int changeMs : {20, -20})
      for (uint32_t v : kVariations) {
        // The moment of the change matters as much as the signal's bits: 5, 6 or 7 s into the call.
        const int at = 5 + static_cast<int>(v % 3);
        const size_t sec = static_cast<size_t>(rate);
        const SceneResult r = scene(rate, at + 6, 0, at * sec, changeMs, 0, 0, v);
        SCOPED_TRACE(testing::Message() << rate << " Hz, echo moved by " << changeMs << " ms at " << at
                                        << " s, variation " << v << ": ERLE per second after the change "
                                        << list(r.erle));
        ASSERT_GE(r.erle.size(), 5u);
        // Measured from the 3rd second after the change: 26-37 dB either way, at both rates (20 ms
        // earlier, 0-13 dB while the window stayed where the card's delay put it).
        EXPECT_GE(r.erle.back(), 20.0);
        EXPECT_GE(meanFrom(r.erle, 2), 20.0);
        for (double e : r.erle) EXPECT_GE(e, -1.0);
      }
}

// Both talk at once in a reverberant room: far-end speech at -20 dBFS through a direct sound at 70 ms
// (the card reports 40 ms) and a 200-ms tail 3 dB below it, the path at -6 dB, noise at -70 dBFS; the
// near end talks at -20 dBFS from the 5th second, over the far end until the 10th. Measured in 200-ms
// segments of both talking, above 300 Hz: the echo left on the output and the near talker kept.
BothTalk bothTalkScene(int rate) {
  const size_t sec = static_cast<size_t>(rate);
  const double level = 32768 * std::pow(10.0, -20.0 / 20);
  auto far = Repeated(speechOrFail(rate, 0, level), 12 * sec);
  std::fill(far.begin() + static_cast<std::ptrdiff_t>(10 * sec), far.end(), int16_t{0});
  const auto echo = RoomEcho(far, rate, 70 * rate / 1000, 200, 3, -6, 5);
  std::vector<int16_t> nearSpeech(far.size(), 0);
  const auto talk = speechOrFail(rate, 1, level);
  for (size_t i = 5 * sec; i < far.size(); ++i) nearSpeech[i] = talk[(i - 5 * sec) % talk.size()];
  const auto mic = Add(Add(echo, WhiteNoise(far.size(), 32768 * std::pow(10.0, -70.0 / 20), 9)), nearSpeech);
  AecPc a;
  EXPECT_EQ(a.Create(), 0);
  EXPECT_EQ(a.Init(rate, 0), 0);
  const auto out = RunFrames(a, far, mic, rate, 40, [](size_t) {});
  return MeasureBothTalk(out, HighPassedLike(a, echo), HighPassedLike(a, nearSpeech), rate, 5 * sec, 10 * sec);
}

TEST(VprocAecPcConditions, BothTalkingInAReverberantRoom) {
  struct Case {
    int rate;
    double leftMedian, leftP90, correlationP10, levelP10;
  };
  // Measured -26.4 / -16.1 dB, 0.957, -1.2 dB at 8 kHz and -23.5 / -13.7 dB, 0.923, -1.4 dB at 16 kHz;
  // with the 16-kHz filter no longer than 512 taps: -21.4 / -11.0 dB, 0.842, -3.2 dB.
  // With the suppressor's bound on the microphone kept at twice the echo alone while the error tells
  // a talker as loud as the echo (8 kHz): -25.8 / -16.5 dB, 0.897, -2.1 dB. With the filter held only
  // while the microphone rose above the predicted echo and the state-1 suppression on at the near
  // talker's onsets: -19.3 / -11.2 dB, 0.890, -6.7 dB and -22.9 / -8.0 dB, 0.802, -3.3 dB.
  const Case cases[] = {{8000, -24.0, -14.0, 0.93, -1.7}, {16000, -22.0, -12.5, 0.9, -2.0}};
  for (const Case& k : cases) {
    const BothTalk b = bothTalkScene(k.rate);
    SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << b.segments << " segments: echo left " << b.echoLeftMedian
                                    << " / " << b.echoLeftP90 << " dB (median / p90), near talker correlation "
                                    << b.nearCorrelationMedian << " / " << b.nearCorrelationP10 << ", level "
                                    << b.nearLevelMedian << " / " << b.nearLevelP10 << " dB (median / p10)");
    ASSERT_GE(b.segments, 10);
    EXPECT_LE(b.echoLeftMedian, k.leftMedian);
    EXPECT_LE(b.echoLeftP90, k.leftP90);
    EXPECT_GE(b.nearCorrelationP10, k.correlationP10);
    EXPECT_GE(b.nearLevelP10, k.levelP10);
  }
}

}  // namespace
