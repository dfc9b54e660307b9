// Sound-card stream: device opening and closing, the record and playout steps, and the sound-card thread.
#include "voice/soundcard.h"

#include <cstdio>
#include <cstring>

#include "platform/mmtimer.h"
#include "voice/mixer.h"
#include "voice/send_path.h"
#include "voice/trace.h"

namespace {

// A wake counts as late when it comes this many milliseconds or more after the wake expected
// before it. Six late wakes in a row restart the beat grid in WakeAt.
constexpr uint32_t kLateWakeMs = 8;
// The longest sleep while capture or playout runs: the file devices move at the thread's wakes.
constexpr uint32_t kIdleDueMs = 100;
// How long start_play waits for the sound-card thread to prime the output device before it gives
// up and returns -7.
constexpr DWORD kPrimeWaitMs = 2000;
// Speaker levels 0..255 map onto the mixer's 0..65535.
constexpr int kSpeakerStep = 257;

// Shorthand for the engine's trace sink, used by every message in this file.
TraceSink* T() { return EngineTrace(); }

// A line naming a device id and, where the format has a second value, the mapper's id (-1).
void TraceDeviceLine(const char* format, int device) {
  // The mapper id is passed as the second value every time, so one helper serves formats with one
  // or with two values.
  T()->Print(kTraceInfo, format, device, static_cast<int>(WAVE_MAPPER));
}

}  // namespace

// Sets a 16-bit mono PCM format at kCardRate. With 2 bytes per sample, the byte rate is the rate
// times 2 and a block is 2 bytes. Both capture and playout open their devices with this one
// format.
SndCardStream::SndCardStream() {
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = 1;
  format_.nSamplesPerSec = kCardRate;
  format_.nAvgBytesPerSec = kCardRate * 2;
  format_.nBlockAlign = 2;
  format_.wBitsPerSample = 16;
  format_.cbSize = 0;
  std::memset(recBuffers_, 0, sizeof recBuffers_);
  std::memset(playBuffers_, 0, sizeof playBuffers_);
}

// Stops the thread first, so that no wake runs PlayProc or RecordProc while the handles close.
// Each of the two stops returns 0 at once when its side was never initialised.
SndCardStream::~SndCardStream() {
  shutDown();
  stop_play();
  stop_recording();
}

// Only stores the ids; they take effect at the next initRecord or initPlayback. A negative id
// selects WAVE_MAPPER.
void SndCardStream::SetDevices(int inDevice, int outDevice) {
  inDevice_ = inDevice;
  outDevice_ = outDevice;
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------

int SndCardStream::initRecord() {
  // A second call does not reopen the device, so a new input device needs stop_recording before
  // initRecord.
  if (recordInit_) {
    T()->Print(kTraceInfo, "\tSound card recording already initialized", -1, -1);
    return 0;
  }
  TraceDeviceLine("\t in_device = %d WAVE_MAPPER = %d", inDevice_);
  const UINT id = inDevice_ < 0 ? WAVE_MAPPER : static_cast<UINT>(inDevice_);
  // The device sets the thread's event whenever a block is recorded: the thread sleeps until then.
  const DWORD_PTR notice = reinterpret_cast<DWORD_PTR>(&timerEvent_);
  MMRESULT r = waveInOpen(&waveIn_, id, &format_, notice, 0, CALLBACK_EVENT);
  if (r != MMSYSERR_NOERROR) {
    T()->Print(kTraceError, "\twaveInOpen() failed (error code %d)", static_cast<int>(r), -1);
    // Only an "already allocated" error gets a retry: reset, stop and close the handle, then open
    // once more. Errors from those three calls are traced but do not stop the retry.
    if (r != MMSYSERR_ALLOCATED) return -1;
    T()->Print(kTraceError, "\terror = MMSYSERR_ALLOCATED, trying to close", -1, -1);
    if (MMRESULT e = waveInReset(waveIn_)) T()->Print(kTraceError, "\twaveInReset() failed (error code %d)", static_cast<int>(e), -1);
    if (MMRESULT e = waveInStop(waveIn_)) T()->Print(kTraceError, "\twaveInStop() failed (error code %d)", static_cast<int>(e), -1);
    if (MMRESULT e = waveInClose(waveIn_)) T()->Print(kTraceError, "\twaveInClose() failed (error code %d)", static_cast<int>(e), -1);
    r = waveInOpen(&waveIn_, id, &format_, notice, 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
      T()->Print(kTraceError, "\tDid not help, error= %i", static_cast<int>(r), -1);
      // The handle is cleared after the second failure, so later calls do not reach a half-opened
      // device.
      waveIn_ = nullptr;
      recordInit_ = false;
      return -1;
    }
    T()->Print(kTraceInfo, "\tNow waveInOpen worked", -1, -1);
  }
  TraceDeviceLine("\twaveInOpen() performed (in_device=%d)", inDevice_);
  // The counters are cleared here; start_rec later sets them to the device's position.
  recIndex_ = 0;
  takenSamples_ = 0;
  recStartPosition_ = 0;
  lastRecorded_ = 0;
  handedBack_ = 0;
  shortBlocks_ = 0;
  recordInit_ = true;
  return 0;
}

// Returns -1 if not initialised or the position cannot be read, -2 if a buffer cannot be queued,
// and -3 if the start fails. The order is fixed: read the position, queue every buffer, then
// start.
int SndCardStream::start_rec() {
  if (!recordInit_) return -1;
  // RecordProc hands a header back to the device only after this many later blocks have been
  // taken; it may grow up to kMaxPutBackDelay.
  putBackDelay_ = 4;
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  if (MMRESULT r = waveInGetPosition(waveIn_, &t, sizeof t)) {
    T()->Print(kTraceError, "\twaveInGetPosition failed (result=%d)", static_cast<int>(r), -1);
    return -1;
  }
  // All three counters start at the current position, so RecordDelay reads 0 ms until samples
  // arrive.
  recStartPosition_ = t.u.sample;
  takenSamples_ = t.u.sample;
  lastRecorded_ = t.u.sample;
  recIndex_ = 0;
  handedBack_ = 0;
  // Every one of the kHeaders buffers is prepared and queued before waveInStart, so the device has
  // somewhere to record from its first sample.
  for (int i = 0; i < kHeaders; ++i) {
    WAVEHDR& h = recHeaders_[i];
    h.lpData = reinterpret_cast<char*>(recBuffers_[i]);
    h.dwBufferLength = kCardBlockBytes;
    h.dwBytesRecorded = 0;
    h.dwFlags = 0;
    h.dwLoops = 0;
    if (MMRESULT r = waveInPrepareHeader(waveIn_, &h, sizeof h)) {
      T()->Print(kTraceError, "\twaveInPrepareHeader[%d] failed (result=%d)", i, static_cast<int>(r));
      return -1;
    }
    if (MMRESULT r = waveInAddBuffer(waveIn_, &h, sizeof h)) {
      T()->Print(kTraceError, "\twaveInAddBuffer[%d] failed on start (result =%d)", i, static_cast<int>(r));
      return -2;
    }
  }
  T()->Print(kTraceInfo, "\twaveInStart performed", -1, -1);
  if (MMRESULT r = waveInStart(waveIn_)) {
    T()->Print(kTraceError, "\twaveInStart failed (result=%d)", static_cast<int>(r), -1);
    return -3;
  }
  captureStartMs_ = plat::NowMs();
  // The result is cached here; RecordProc reads it to decide whether gain control may touch the
  // microphone volume.
  micControl_ = plat::MicControl() != plat::MixerControl::None;
  // recordRestarted_ makes NextDue return at once and makes WakeAt restart its record timing. The
  // event set wakes a thread that is sleeping with nothing to do.
  recordRestarted_ = true;
  recording_ = true;
  timerEvent_.set();
  return 0;
}

// recording_ is cleared first, so the thread's next wake skips RecordProc while the device is
// being torn down.
int SndCardStream::stop_recording() {
  if (!recordInit_) return 0;
  recording_ = false;
  // Only a close that reports WAVERR_STILLPLAYING repeats the round of stop, reset, unprepare and
  // close, up to three rounds. Any other stop, reset or close error returns -1 at once, with
  // recordInit_ still true.
  for (int round = 0; round < 3; ++round) {
    T()->Print(kTraceInfo, "\tPerforming waveInStop()", -1, -1);
    if (MMRESULT r = waveInStop(waveIn_)) {
      if (r == MMSYSERR_INVALHANDLE) T()->Print(kTraceError, "\twaveInStop() (error code = MMSYSERR_INVALHANDLE)", -1, -1);
      else if (r == MMSYSERR_NODRIVER) T()->Print(kTraceError, "\twaveInStop() (error code = MMSYSERR_NODRIVER)", -1, -1);
      else if (r == MMSYSERR_NOMEM) T()->Print(kTraceError, "\twaveInStop() (MMSYSERR_NOMEM error)", -1, -1);
      else T()->Print(kTraceError, "\twaveInStop() error: (result=%i)", static_cast<int>(r), -1);
      return -1;
    }
    T()->Print(kTraceInfo, "\tPerforming waveReset()", -1, -1);
    if (MMRESULT r = waveInReset(waveIn_)) {
      if (r == MMSYSERR_INVALHANDLE) T()->Print(kTraceError, "\twaveInReset() (error code = MMSYSERR_INVALHANDLE)", -1, -1);
      else if (r == MMSYSERR_NODRIVER) T()->Print(kTraceError, "\twaveInReset() (error code = MMSYSERR_NODRIVER)", -1, -1);
      else T()->Print(kTraceError, "\twaveInReset() (unknown error: %i)", static_cast<int>(r), -1);
      return -1;
    }
    // Unprepare failures are only traced; the close that follows decides the result.
    for (int i = 0; i < kHeaders; ++i) {
      MMRESULT r = waveInUnprepareHeader(waveIn_, &recHeaders_[i], sizeof(WAVEHDR));
      if (r == WAVERR_STILLPLAYING)
        T()->Print(kTraceError, "   waveInUnprepareHeader() [%i] failed (error code = WAVERR_STILLPLAYING)", i, -1);
      else if (r != MMSYSERR_NOERROR)
        T()->Print(kTraceError, "   waveInUnprepareHeader() [%i] failed (error code = %i)", i, static_cast<int>(r));
    }
    T()->Print(kTraceInfo, "\tPerforming waveInClose()", -1, -1);
    MMRESULT r = waveInClose(waveIn_);
    if (r == MMSYSERR_NOERROR) {
      waveIn_ = nullptr;
      recordInit_ = false;
      return 0;
    }
    if (r == WAVERR_STILLPLAYING) {
      T()->Print(kTraceError, "\twaveInClose() (error code = WAVERR_STILLPLAYING)", -1, -1);
      continue;
    }
    if (r == MMSYSERR_INVALHANDLE) T()->Print(kTraceError, "\twaveInClose() (error code = MMSYSERR_INVALHANDLE)", -1, -1);
    else if (r == MMSYSERR_NODRIVER) T()->Print(kTraceError, "\twaveInClose() (error code = MMSYSERR_NODRIVER)", -1, -1);
    else T()->Print(kTraceError, "\twaveInClose() (unknown error: %i)", static_cast<int>(r), -1);
    return -1;
  }
  return -1;
}

// Returns the milliseconds recorded by the device but not yet taken by RecordProc, as (position −
// taken) / 48. It first corrects for a device counter that wraps below or at 32 bits. Out-of-range
// results resynchronise the counters and return 20.
int SndCardStream::RecordDelay() {
  if (!recordInit_) return 0;
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  if (MMRESULT r = waveInGetPosition(waveIn_, &t, sizeof t)) {
    T()->Print(kTraceError, "waveInGetPosition failed (mmr=%d)", static_cast<int>(r), -1);
    return 0;
  }
  int64_t recorded = t.u.sample;
  int64_t taken = takenSamples_;
  int wraps = 0;
  bool below32 = false;
  // Example: a card with a 16-bit counter reads 20 while 65500 samples were taken, and kWrapGap
  // lies between 57 and 65480. The gap of 65480 enters this branch. Widths 31 down to 17 give
  // pending values above 65480. At 16 bits, pending = 20 + 65536 − 65500 = 56, so the position
  // becomes 65556 and the delay is 56 / 48 = 1 ms.
  if (taken - recorded >= kWrapGap) {
    // The card counts in fewer than 32 bits: the power of two that explains the gap is added to
    // the position, and taken from the taken total once that total has passed it.
    T()->Print(kTraceInfo, "WRAP 1 (recDifference =%d)", static_cast<int>(taken - recorded), -1);
    for (int bits = 31; bits >= 15 && !below32; --bits) {
      const int64_t wrap = int64_t{1} << bits;
      const int64_t pending = recorded + wrap - taken;
      if (pending >= 0 && pending < kWrapGap) {
        below32 = true;
        ++wraps;
        // When the taken total has itself passed the wrap, the wrap is removed from that total and
        // stored, so the next call compares values of the same width.
        if (taken >= wrap) {
          taken -= wrap;
          takenSamples_ = static_cast<uint32_t>(taken);
        } else {
          recorded += wrap;
        }
      }
    }
  } else {
    T()->Print(kTraceStream, "AEC (rec_samples_old %d *recSamples %d)", static_cast<int>(lastRecorded_),
               static_cast<int>(recorded));
  }
  // This runs only when no narrower wrap was found. A position below the last reading, or a taken
  // total ahead of the position, is read as a 32-bit wrap of the position and corrected by adding
  // 2^32.
  if (!below32 && wraps <= kMaxRecordWraps) {
    // A 32-bit wrap of the position, or of the taken total before it.
    if (recorded < static_cast<int64_t>(lastRecorded_)) {
      T()->Print(kTraceInfo, "WRAP 2 (rec_samples_old %d *recSamples %d)", static_cast<int>(lastRecorded_),
                 static_cast<int>(recorded));
      recorded += int64_t{1} << 32;
      ++wraps;
    } else if (taken > recorded) {
      T()->Print(kTraceInfo, "WRAP 3 (*readSamples %d *recSamples %d)", static_cast<int>(taken),
                 static_cast<int>(recorded));
      recorded += int64_t{1} << 32;
      ++wraps;
    }
  }
  // The raw reading is stored, not the corrected one, so the next call compares device values
  // directly.
  lastRecorded_ = t.u.sample;
  // Dividing by 48 treats 48 samples as one millisecond.
  const int64_t delay = (recorded - taken) / 48;
  // Above 2000 ms, negative, or too many wraps: the counters restart from a fresh position (or
  // from the old reading if that read fails). Later delays then measure from here, and a fixed 20
  // ms is reported meanwhile.
  if (delay > 2000 || delay < 0 || wraps > kMaxRecordWraps) {
    T()->Print(kTraceError, "msec_read error (res %d wrapCounter %d)", static_cast<int>(delay), wraps);
    MMTIME again{};
    again.wType = TIME_SAMPLES;
    if (waveInGetPosition(waveIn_, &again, sizeof again) == MMSYSERR_NOERROR) t = again;
    takenSamples_ = t.u.sample;
    recStartPosition_ = t.u.sample;
    lastRecorded_ = t.u.sample;
    return 20;
  }
  return static_cast<int>(delay);
}

// Takes the next recorded block in ring order, passes it to tx_ with the echo delay and mic level,
// then requeues the header that lies putBackDelay_ behind. Returns the bytes taken, 0 when nothing
// is ready, or -1 when re-preparing fails.
int SndCardStream::RecordProc() {
  if (!recordInit_ || !recording_) return 0;
  if (recIndex_ >= kHeaders) recIndex_ = 0;
  WAVEHDR& h = recHeaders_[recIndex_];
  const DWORD bytes = h.dwBytesRecorded.load(std::memory_order_acquire);
  // A zero byte count means the device has not finished this block; the same index is tried at the
  // next step.
  if (bytes == 0) return 0;
  bool full = true;
  // A partial block is left alone for four steps in a row. On the fifth it is taken anyway: it is
  // counted as dropped, kept from recordMicrophone, and still requeued.
  if (bytes != kCardBlockBytes) {
    if (++shortBlocks_ < 5) return 0;
    T()->Print(kTraceWarning, "\t\tbytesRecorded=%d", static_cast<int>(bytes), -1);
    shortBlocks_ = 0;
    full = false;
    shortBlocksDropped_.fetch_add(1);
  } else {
    shortBlocks_ = 0;
  }
  int16_t block[kCardBlockSamples];
  // The count is capped at one block and turned into samples, 2 bytes each.
  const int samples = static_cast<int>((bytes > kCardBlockBytes ? kCardBlockBytes : bytes) / 2);
  std::memcpy(block, recBuffers_[recIndex_], sizeof(int16_t) * static_cast<size_t>(samples));
  // takenSamples_ grows only by the samples actually copied; RecordDelay measures the device
  // position against it.
  takenSamples_ += static_cast<uint32_t>(samples);

  if (tx_) {
    // The echo reaches this block through the playout queue, the capture buffers and the capture
    // device's own latency.
    const int delay = msecleft() + RecordDelay() + static_cast<int>(plat::CaptureLatencyMs());
    // Gain control works on the mixer's own volume values (0..65535) in both directions; without a
    // microphone control it sees 0 and moves nothing.
    const bool agc = tx_->AgcOn() && micControl_;
    const int level = agc ? static_cast<int>(plat::GetMicVolume()) : 0;
    // A short block gives level 0 here, so the microphone volume is left as it was.
    const int newLevel = full ? tx_->recordMicrophone(block, kCardBlockSamples, delay, level) : 0;
    if (agc && newLevel != 0) plat::SetMicVolume(static_cast<DWORD>(newLevel));
  }

  // Hand back the header that lies the put-back delay behind.
  if (handedBack_ >= putBackDelay_) {
    // Example: with recIndex_ 1 and a put-back delay of 4, the header handed back is kHeaders − 3,
    // the one taken four steps ago.
    const int back = (recIndex_ - putBackDelay_ + kHeaders) % kHeaders;
    WAVEHDR& b = recHeaders_[back];
    // The byte count is cleared before requeueing, so RecordProc and RecordReadyAt see the header
    // as empty until the device fills it again.
    b.dwBytesRecorded = 0;
    MMRESULT r = waveInUnprepareHeader(waveIn_, &b, sizeof b);
    if (r == WAVERR_STILLPLAYING)
      T()->Print(kTraceError, "   waveInUnprepareHeader() [%i] failed (error code = WAVERR_STILLPLAYING)", back, -1);
    else if (r != MMSYSERR_NOERROR)
      T()->Print(kTraceError, "   waveInUnprepareHeader() [%i] failed (error code = %i)", back, static_cast<int>(r));
    if (MMRESULT p = waveInPrepareHeader(waveIn_, &b, sizeof b)) {
      T()->Print(kTraceError, "\twaveInPrepareHeader [%d] failed (result=%d)", back, static_cast<int>(p));
      return -1;
    }
    if (MMRESULT a = waveInAddBuffer(waveIn_, &b, sizeof b)) {
      if (a == WAVERR_UNPREPARED) T()->Print(kTraceError, "\twaveInAddBuffer [%d] (error code = WAVERR_UNPREPARED)", back, -1);
      else if (a == MMSYSERR_INVALHANDLE) T()->Print(kTraceError, "\twaveInAddBuffer [%d] (error code = MMSYSERR_INVALHANDLE)", back, -1);
      else if (a == MMSYSERR_NODRIVER) T()->Print(kTraceError, "\twaveInAddBuffer [%d] (error code = MMSYSERR_NODRIVER)", back, -1);
      else if (a == MMSYSERR_NOMEM) T()->Print(kTraceError, "\twaveInAddBuffer [%d] (error code = MMSYSERR_NOMEM)", back, -1);
      else T()->Print(kTraceError, "\twaveInAddBuffer [%d] (unknown error: %i)", back, static_cast<int>(a));
      // Each failed requeue widens the put-back delay by one. At kMaxPutBackDelay the record error
      // flag is raised instead.
      if (putBackDelay_ < kMaxPutBackDelay) {
        ++putBackDelay_;
        T()->Print(kTraceWarning, "\twaveInAddBuffer failed (put-back-delay increased to %d)", putBackDelay_, -1);
      } else {
        RaiseRecordErrorFlag();
      }
    }
  }
  // handedBack_ counts up only until it passes the delay. The first putBackDelay_ blocks are
  // therefore taken without any requeue, and the counter cannot grow without bound.
  if (handedBack_ <= putBackDelay_) ++handedBack_;
  recIndex_ = (recIndex_ + 1) % kHeaders;
  blocksTaken_.fetch_add(1);
  return static_cast<int>(bytes);
}

// ---------------------------------------------------------------------------
// Playout
// ---------------------------------------------------------------------------

void SndCardStream::ResetPlayoutControl() {
  // Starting values for PlayProc: keep about 80 ms queued with a 25 ms floor. waitCounter_ starts
  // at 1700, so the >30 growth guards pass at once and the >2000 shrink begins after 301 steps.
  // playRate_ is the rate offered to the mixer.
  buffersize_ = 80;
  // The older NT family needed a larger floor; every system this runs on is of the newer kind.
  minBuffer_ = 25;
  waitCounter_ = 1700;
  underruns_ = 0;
  growingAllowed_ = true;
  playInterval_ = 10;
  playRate_ = 8000;
}

// initPlayback calls ResetPlayoutControl, so values set here before initPlayback are overwritten.
void SndCardStream::SetPlayoutControl(int buffersize, int minBuffer, int waitCounter) {
  buffersize_ = buffersize;
  minBuffer_ = minBuffer;
  waitCounter_ = waitCounter;
}

int SndCardStream::initPlayback() {
  TraceDeviceLine("\t out_device = %d WAVE_MAPPER = %d", outDevice_);
  const UINT id = outDevice_ < 0 ? WAVE_MAPPER : static_cast<UINT>(outDevice_);
  // Re-initialising closes the open output first.
  if (playbackInit_) stop_play();
  // CALLBACK_NULL: the device gives no notice of finished blocks; playout is driven by the thread
  // polling the position in msecleft.
  MMRESULT r = waveOutOpen(&waveOut_, id, &format_, 0, 0, CALLBACK_NULL);
  if (r != MMSYSERR_NOERROR) {
    T()->Print(kTraceError, "\twaveOutOpen() failed (result=%d)", static_cast<int>(r), -1);
    // As on the capture side, only an "already allocated" error gets one reset, close and reopen.
    if (r != MMSYSERR_ALLOCATED) return -1;
    if (MMRESULT e = waveOutReset(waveOut_)) T()->Print(kTraceError, "\twaveOutReset() failed (result=%d)", static_cast<int>(e), -1);
    if (MMRESULT e = waveOutClose(waveOut_)) T()->Print(kTraceError, "\twaveOutClose() failed (result=%d)", static_cast<int>(e), -1);
    r = waveOutOpen(&waveOut_, id, &format_, 0, 0, CALLBACK_NULL);
    if (r != MMSYSERR_NOERROR) {
      T()->Print(kTraceError, " Second Try waveOutOpen() failed (result=%d)", static_cast<int>(r), -1);
      waveOut_ = nullptr;
      return -1;
    }
    T()->Print(kTraceInfo, " Second Try waveOutOpen sucessful", -1, -1);
  } else {
    TraceDeviceLine("\twaveOutOpen() performed (out_device=%d)", outDevice_);
  }
  playoutOpenMs_ = plat::NowMs();
  for (int i = 0; i < kHeaders; ++i) {
    WAVEHDR& h = playHeaders_[i];
    h.lpData = reinterpret_cast<char*>(playBuffers_[i]);
    h.dwBufferLength = kCardBlockBytes;
    h.dwFlags = 0;
    h.dwLoops = 0;
    // A prepare failure closes the device and returns -2 with playbackInit_ still false.
    if (MMRESULT e = waveOutPrepareHeader(waveOut_, &h, sizeof h)) {
      T()->Print(kTraceError, "\twaveOutPrepareHeader() [%d] failed (mmr=%d)", i, static_cast<int>(e));
      waveOutClose(waveOut_);
      waveOut_ = nullptr;
      return -2;
    }
  }
  ResetPlayoutControl();
  T()->Print(kTraceInfo, "\tGetVersion() = %d", 0x0A000000, -1);
  T()->Print(kTraceInfo, "\tInitial playout status: buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
  // msecleft measures the device position against writtenSamples_, so both start from zero here.
  writeIndex_ = 0;
  writtenSamples_ = 0;
  lastPlayed_ = 0;
  playbackInit_ = true;
  return 0;
}

// Asks the sound-card thread to prime the output and waits for it. Returns -6 if playback is not
// initialised, or -7 if the thread is not running or does not answer within kPrimeWaitMs.
// StartThread must come first.
int SndCardStream::start_play() {
  if (!playbackInit_) return -6;
  writeIndex_ = 0;
  // primed_ is reset before the request, so an earlier signal cannot satisfy this wait.
  primed_.reset();
  primeRequest_ = true;
  timerEvent_.set();  // no need to wait for the next tick
  if (!ThreadRunning() || primed_.wait(kPrimeWaitMs) != WAIT_OBJECT_0) {
    // No sound-card thread to answer: fail instead of waiting for ever.
    primeRequest_ = false;
    T()->Print(kTraceCritical, "\tstart_play(): the sound-card thread did not answer", -1, -1);
    return -7;
  }
  return 0;
}

int SndCardStream::stop_play() {
  if (!playbackInit_) return 0;
  // Both flags are cleared before the device is reset, so the thread's next wake neither plays nor
  // reads the position.
  playing_ = false;
  playbackInit_ = false;
  if (MMRESULT r = waveOutReset(waveOut_)) T()->Print(kTraceError, "\twaveOutReset() failed (mmr=%d)", static_cast<int>(r), -1);
  for (int i = 0; i < kHeaders; ++i) {
    MMRESULT r = waveOutUnprepareHeader(waveOut_, &playHeaders_[i], sizeof(WAVEHDR));
    // A header still held by the device gets one more reset and a 30 ms pause before a second
    // unprepare; that result is only traced.
    if (r == WAVERR_STILLPLAYING) {
      T()->Print(kTraceError, "\twaveOutUnprepareHeader() failed (mmr=%d) (WaveHeader[%d]", static_cast<int>(r), i);
      T()->Print(kTraceError, "Try again waveOutUnprepareHeader()", -1, -1);
      waveOutReset(waveOut_);
      Sleep(30);
      if (MMRESULT s = waveOutUnprepareHeader(waveOut_, &playHeaders_[i], sizeof(WAVEHDR)))
        T()->Print(kTraceError, "\tSecond try waveOutUnprepareHeader() failed (mmr=%d)", static_cast<int>(s), -1);
    }
  }
  MMRESULT r = waveOutClose(waveOut_);
  // On a close failure, -1 is returned with waveOut_ still set and playbackInit_ already false.
  if (r != MMSYSERR_NOERROR) {
    T()->Print(kTraceError, "\twaveOutClose() failed (mmr=%d)", static_cast<int>(r), -1);
    return -1;
  }
  waveOut_ = nullptr;
  T()->Print(kTraceInfo, " waveOutClose() performed", -1, -1);
  return 0;
}

// Copies one block into the next ring slot and queues it. writeIndex_ advances even when the write
// fails, but writtenSamples_ counts only blocks the device accepted. Returns 0, or -1 to -6 by
// error kind.
int SndCardStream::WriteBlock(const int16_t* samples) {
  if (!playbackInit_) return 0;
  WAVEHDR& h = playHeaders_[writeIndex_];
  std::memcpy(playBuffers_[writeIndex_], samples, kCardBlockBytes);
  h.dwBufferLength = kCardBlockBytes;
  const MMRESULT r = waveOutWrite(waveOut_, &h, sizeof h);
  writeIndex_ = (writeIndex_ + 1) % kHeaders;
  if (r == MMSYSERR_NOERROR) {
    writtenSamples_ += kCardBlockSamples;
    return 0;
  }
  switch (r) {
    case MMSYSERR_INVALHANDLE: T()->Print(kTraceError, "\twaveOutWrite (error code = MMSYSERR_INVALHANDLE)", -1, -1); return -1;
    case MMSYSERR_NODRIVER: T()->Print(kTraceError, "\twaveOutWrite (error code = MMSYSERR_NODRIVER)", -1, -1); return -2;
    case MMSYSERR_NOMEM: T()->Print(kTraceError, "\twaveOutWrite (error code = MMSYSERR_NOMEM)", -1, -1); return -3;
    case WAVERR_UNPREPARED: T()->Print(kTraceError, "\twaveOutWrite (error code = WAVERR_UNPREPARED)", -1, -1); return -4;
    case WAVERR_STILLPLAYING: T()->Print(kTraceError, "\twaveOutWrite (error code = WAVERR_STILLPLAYING)", -1, -1); return -5;
    default: T()->Print(kTraceError, "\twaveOutWrite failed (unknown error: %i)", static_cast<int>(r), -1); return -6;
  }
}

// Returns the milliseconds written but not yet played. The subtraction is unsigned, so totals that
// have passed 2^32 still give the right difference.
int SndCardStream::msecleft() {
  if (!playing_ || !playbackInit_) return 0;
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  if (waveOutGetPosition(waveOut_, &t, sizeof t) != MMSYSERR_NOERROR) return 0;
  const uint32_t played = t.u.sample;
  uint32_t queued = writtenSamples_ - played;
  bool below32 = false;
  // Example: a card with a 16-bit counter reads 40 after 65600 samples were written, and kWrapGap
  // lies between 25 and 65560. Widths 31 to 17 are skipped because the written total is below
  // them. At 16, behind = 64, which lies 24 past the position, so the written total becomes 64 and
  // 24 samples (0 ms) are queued.
  if (queued >= kWrapGap) {
    // Far more written than played: the card counts in fewer than 32 bits. The power of two that
    // brings the written total just ahead of the position is the card's wrap.
    for (int bits = 31; bits >= 15 && !below32; --bits) {
      const uint32_t wrap = 1u << bits;
      if (writtenSamples_ < wrap) continue;
      const uint32_t behind = writtenSamples_ - wrap;
      if (behind >= played && behind - played < kWrapGap) {
        T()->Print(kTraceInfo, "\tmsecleft() (wrap around occured: %d bits used by sound card)", bits, -1);
        writtenSamples_ = behind;
        queued = behind - played;
        below32 = true;
      }
    }
  }
  if (!below32 && played < lastPlayed_) {
    // A 32-bit wrap: the totals are compared modulo 2^32, so only the trace is left to do.
    T()->Print(kTraceInfo,
               writtenSamples_ <= kWrapLimit ? "\tmsecleft() (wrap around occured after having used all 32 bits)"
                                             : "\tmsecleft() (wrap around occured: correction of output is done)",
               -1, -1);
  }
  lastPlayed_ = played;
  // A position ahead of what was written means nothing is queued.
  if (queued > 0x80000000u) return 0;
  return static_cast<int>(queued / 48u);
}

// One playout step. It measures the queue, adapts buffersize_ and minBuffer_, and writes one mixed
// block when the queue is below buffersize_ + 9 ms. Example with 80 and 25: 70 ms queued writes a
// block and keeps the interval at 5 ms; 75 ms writes and sets 10; 95 ms writes nothing and sets 2;
// exactly 89 changes neither.
int SndCardStream::PlayProc() {
  playSteps_.fetch_add(1);
  const int left = msecleft();
  ++waitCounter_;
  if (left < buffersize_ + 9) {
    playInterval_ = 5;
    if (left > 0 && left >= minBuffer_) {
      underruns_ = 0;
      if (left >= buffersize_ - 9) playInterval_ = 10;
    }
    // The queue is low but not empty after more than 30 steps: the target grows by 10. Once
    // shrinking has begun, the wait restarts, so each further growth needs 31 more steps.
    if (left > 0 && left < minBuffer_ && waitCounter_ > 30) {
      buffersize_ += 10;
      if (!growingAllowed_) waitCounter_ = 0;
      T()->Print(kTraceInfo, "\tPlayout status: er<minBuffer, buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
    }
    // An empty queue counts as an underrun. The first and second grow the target by 15 and the
    // floor by 10 and then 20, leaving waitCounter_ at 50, so the next underrun counts at once.
    // The third adds 30 and 25 and zeroes both counters.
    if (left == 0 && waitCounter_ > 30) {
      underrunsTotal_.fetch_add(1);
      ++underruns_;
      if (underruns_ == 2) {
        buffersize_ += 15;
        minBuffer_ += 20;
        waitCounter_ = 50;
      } else if (underruns_ == 3) {
        underruns_ = 0;
        buffersize_ += 30;
        minBuffer_ += 25;
        waitCounter_ = 0;
      } else {
        buffersize_ += 15;
        minBuffer_ += 10;
        waitCounter_ = 50;
      }
      T()->Print(kTraceInfo, "\tPlayout status: er=0, buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
    }
    int16_t block[kCardBlockSamples];
    int rate = playRate_;
    // Without a mixer, silence is written; the mixer may change the rate, which is kept for the
    // next step.
    const int n = mixer_ ? mixer_->Mix(block, &rate) : (std::memset(block, 0, sizeof block), kCardBlockSamples);
    if (n < 0) return -1;
    playRate_ = rate;
    const int w = WriteBlock(block);
    if (w != 0) {
      T()->Print(kTraceError, "\twaveOutWrite() failed", -1, -1);
      return w;
    }
  }
  if (left > buffersize_ + 9) {
    underruns_ = 0;
    playInterval_ = 2;
  }
  // Past 2000 steps the target shrinks by 1 ms. Taking 10 off the counter makes this repeat every
  // 10 steps while nothing resets it.
  if (waitCounter_ > 2000) {
    buffersize_ -= 1;
    growingAllowed_ = false;
    waitCounter_ -= 10;
    T()->Print(kTraceInfo, "\tPlayout status: waitCounter>2000, buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
  }
  // Caps: at most 150 ms target and 65 ms floor.
  if (buffersize_ > 150) {
    buffersize_ = 150;
    T()->Print(kTraceInfo, "\tPlayout status: buffersize>150, buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
  }
  if (minBuffer_ >= 66) {
    minBuffer_ = 65;
    T()->Print(kTraceInfo, "\tPlayout status: minBuffer>65, buffersize=%d, minBuffer=%d", buffersize_, minBuffer_);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Thread
// ---------------------------------------------------------------------------

void SndCardStream::Prepare() {
  // Only traces which speaker and microphone mixer controls exist; no member of this file is
  // changed.
  T()->Print(kTraceInfo, "\tInitialization of speaker control", -1, -1);
  const int mixers = static_cast<int>(plat::MixerCount());
  if (waveOutGetNumDevs() == 0)
    T()->Print(kTraceWarning, "\tinitiateSpeaker failed (waveOutGetNumDevs() = %d)", 0, -1);
  else
    T()->Print(kTraceInfo, "\t\t%d mixers will be controlled (total %d)",
               plat::SpeakerControl() == plat::MixerControl::None ? 0 : 1, mixers);
  T()->Print(kTraceInfo, "\tInitialization of mic control", -1, -1);
  if (mixers == 0) {
    T()->Print(kTraceWarning, "\tmixerGetNumDevs() (no mixers present)", -1, -1);
    return;
  }
  T()->Print(kTraceInfo, "\t\tdestination wavein", -1, -1);
  int index = 0, count = 0;
  if (plat::MicControlSource(&index, &count))
    T()->Print(kTraceInfo, "\t\tsource microphone/digital (connection %d/%d)", index, count);
  else
    T()->Print(kTraceWarning, "\tmic level control is disabled (device %d/%d)", 0, mixers);
}

bool SndCardStream::StartThread() {
  // Calling this while the thread runs changes nothing. A finished thread is joined before its
  // object is replaced.
  if (ThreadRunning()) return true;
  if (thread_.joinable()) thread_.join();
  thread_ = plat::Thread();
  stop_ = false;
  // Discards an earlier signal, so an idle new thread sleeps until a real request.
  timerEvent_.reset();
  if (!thread_.start("ve_soundcard", [this] { ThreadProc(); })) {
    T()->Print(kTraceCritical, "\tCreateThread() (error code = %d)", static_cast<int>(::GetLastError()), -1);
    return false;
  }
  return true;
}

// Sets stop_ and wakes the thread so it leaves its loop. A call made from the thread itself
// detaches instead, since joining its own thread could never return.
void SndCardStream::shutDown() {
  stop_ = true;
  timerEvent_.set();
  if (thread_.joinable()) {
    if (thread_.id() == GetCurrentThreadId())
      thread_.detach();
    else
      thread_.join();
  }
  thread_ = plat::Thread();
}

// Each flag raiser stores its flag, then signals the notice event if one is registered.
void SndCardStream::RaiseSlowFlag() {
  soundCardSlow_.store(true);
  if (plat::Event* e = notice_.load()) e->set();
}

void SndCardStream::RaiseRecordErrorFlag() {
  recordError_.store(true);
  if (plat::Event* e = notice_.load()) e->set();
}

// Queues three silent blocks as a playout cushion; write failures are only traced. primed_ is set
// last, so start_play returns only after playing_ is true.
void SndCardStream::Prime() {
  int16_t silence[kCardBlockSamples] = {};
  for (int i = 0; i < 3; ++i) {
    if (WriteBlock(silence) != 0) T()->Print(kTraceError, "\twaveOutWrite() failed", -1, -1);
  }
  primeRequest_ = false;
  // The time of the last playout step stays as it was: the priming wake itself runs the first steps
  // (two, the last step being long past), so playout starts with 50 ms queued.
  playing_ = true;
  primed_.set();
}

// Rounds t up to the grid of even offsets from gridBase_. With base 1000: 1004 stays 1004, 1005
// becomes 1006, and 1000 or earlier becomes 1002. The signed difference keeps this right across
// timeGetTime wrapping.
uint32_t SndCardStream::OnBeat(uint32_t t) const {
  const int32_t since = static_cast<int32_t>(t - gridBase_);
  const int32_t beats = since <= 0 ? 1 : (since + 1) / 2;
  return gridBase_ + 2u * static_cast<uint32_t>(beats);
}

// Estimates when the current record block will be ready. It returns now if the block is already
// filled, or false if the position cannot be read or the counters disagree.
bool SndCardStream::RecordReadyAt(uint32_t now, uint32_t* at) {
  const WAVEHDR& h = recHeaders_[recIndex_ >= kHeaders ? 0 : recIndex_];
  if (h.dwBytesRecorded.load(std::memory_order_acquire) != 0) {
    *at = now;
    return true;
  }
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  if (waveInGetPosition(waveIn_, &t, sizeof t) != MMSYSERR_NOERROR) return false;
  if (h.dwBytesRecorded.load(std::memory_order_acquire) != 0) {  // the reading brought it in
    *at = now;
    return true;
  }
  // The block fills as the position passes what was taken by one block's samples.
  const uint32_t filled = t.u.sample - takenSamples_;
  if (filled >= kCardBlockSamples) return false;  // the counters do not tell
  *at = now + (kCardBlockSamples - filled + 47u) / 48u;
  return true;
}

uint32_t SndCardStream::NextDue(uint32_t now) {
  // A prime request, a stop, or a fresh capture start is due at once; otherwise the thread sleeps
  // at most kIdleDueMs.
  if (primeRequest_ || stop_ || (recording_ && recordRestarted_)) return now;
  uint32_t due = now + kIdleDueMs;
  const auto earlier = [&](uint32_t t) {
    if (static_cast<int32_t>(t - due) < 0) due = t;
  };
  // A playout step falls on the first beat at least the play interval after the last one.
  if (playing_) earlier(OnBeat(lastPlay_ + static_cast<uint32_t>(playInterval_.load())));
  if (recording_) {
    // Record steps fall on the first beat more than 4 ms after the last, and each finds nothing until
    // a block is recorded: the step that takes it is the first of that chain at or after the block.
    uint32_t step = OnBeat(lastRecord_ + 5);
    uint32_t ready;
    // The same lock WakeAt holds around RecordProc, which moves recIndex_ and takenSamples_ that
    // RecordReadyAt reads.
    lock_.lock();
    const bool known = RecordReadyAt(now, &ready);
    lock_.unlock();
    if (known) {
      while (static_cast<int32_t>(step - ready) < 0) step = OnBeat(step + 5);
    }
    earlier(step);
  }
  // A due time already passed is returned as now.
  return static_cast<int32_t>(due - now) < 0 ? now : due;
}

void SndCardStream::BeginBeat() {
  // Clearing stop_ here lets a caller drive the steps through Wake when no thread exists.
  if (!ThreadRunning()) stop_ = false;  // a stream without its thread runs on its caller's wakes
  gridBase_ = timeGetTime();
  lastWake_ = gridBase_;
}

// Runs the step due on the beat right after the last wake.
void SndCardStream::Wake() { WakeAt(lastWake_ + 2); }

// One thread step: serve a prime request, track late wakes, then run the playout and record steps
// whose intervals have passed. due is the beat this wake was meant for.
void SndCardStream::WakeAt(uint32_t due) {
  if (primeRequest_) Prime();
  if (stop_) return;
  if (!recording_ && !playing_) {
    lastWake_ = timeGetTime();
    recordBytesStart_ = lastWake_;
    return;
  }
  const uint32_t now = timeGetTime();
  // Beats with nothing to do are slept through: the wake before this one is the last real wake or the
  // beat just before the due time, whichever is later.
  const uint32_t lastWake = lastWake_;
  uint32_t previous = lastWake;
  // Example: last wake 1000, due 1010. The expected previous wake is 1008, so waking at 1017 (9 ms
  // later) counts as late. With due 1002 the previous wake stays 1000.
  if (static_cast<int32_t>((due - 2) - lastWake) > 0) previous = due - 2;
  if (now - previous >= kLateWakeMs) {
    if (++lateWakes_ == 6) {
      T()->Print(kTraceTimer, "\tRestarting timerID", -1, -1);
      gridBase_ = now;  // the beat starts again from now
      // Starting the count at −10 means 16 more consecutive late wakes before the grid restarts
      // again.
      lateWakes_ = -10;
      timerRestarts_.fetch_add(1);
    }
  } else {
    lateWakes_ = 0;
  }
  lastWake_ = now;

  if (playing_) {
    const uint32_t elapsed = now - lastPlay_;
    // This runs when at least playInterval_ ms have passed. After 13 ms or more a second step runs
    // to catch up on the queue.
    if (static_cast<int>(elapsed) > playInterval_ - 1) {
      lock_.lock();
      if (PlayProc() != 0) T()->Print(kTraceError, "\tPlayProc() failed", -1, -1);
      if (playing_ && elapsed >= 13) {
        if (PlayProc() != 0) T()->Print(kTraceError, "\tPlayProc() failed", -1, -1);
      }
      lock_.unlock();
      lastPlay_ = now;
    }
  }
  if (recording_) {
    // exchange clears the flag in the same step, so only the first wake after start_rec restarts
    // the timing.
    if (recordRestarted_.exchange(false)) {
      // The start time follows the clock while nothing records (the idle thread did not run); the byte
      // total carries over.
      recordBytesStart_ = now;
      lastRecord_ = now - 5;
    } else if (static_cast<int32_t>(due - lastWake) > 2) {
      // The beats slept through ran their record steps, each finding nothing (a recorded block would
      // have made its step due).
      for (uint32_t step = OnBeat(lastRecord_ + 5); static_cast<int32_t>(step - due) < 0; step = OnBeat(step + 5))
        lastRecord_ = step;
    }
    // A record step needs more than 4 ms since the last one.
    if (now - lastRecord_ > 4) {
      lock_.lock();
      const int n = RecordProc();
      lock_.unlock();
      if (n < 0)
        T()->Print(kTraceError, "\tRecordProc() error", -1, -1);
      else
        recordBytes_ += static_cast<uint32_t>(n);
      lastRecord_ = now;
      // 480000 bytes are 240000 samples, or 5000 ms at the 48 samples per millisecond the delay
      // code assumes. Taking more than 5700 ms of wall time to record them raises the slow flag.
      if (recordBytes_ > 480000u) {
        if (now - recordBytesStart_ > 5700u) RaiseSlowFlag();
        recordBytes_ = 0;
        recordBytesStart_ = now;
      }
    }
  } else {
    // While not recording, the start time follows the clock, so the next measurement does not
    // count idle time.
    recordBytesStart_ = now;
  }
}

void SndCardStream::ThreadProc() {
  // The thread runs at time-critical priority so its beat wakes are not delayed.
  plat::SetCurrentThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);
  lastWake_ = timeGetTime();
  recordBytesStart_ = lastWake_;
  bool beating = false;
  for (;;) {
    // The steps keep the times of a 2-ms beat that runs while there is something to do, but the thread
    // sleeps through the beats on which no step would run: until the next playout step, the step that
    // takes the next recorded block, or a request. An idle engine sleeps until capture or playout
    // starts (both wake the thread).
    const bool active = recording_ || playing_ || primeRequest_;
    if (active && !beating) {
      beating = true;
      BeginBeat();
      plat::HoldClockPacing();  // the file devices move at this thread's wakes
    } else if (!active && beating) {
      beating = false;
      plat::ReleaseClockPacing();
    }
    if (!beating) {
      timerEvent_.wait(INFINITE);
    } else {
      const uint32_t due = NextDue(timeGetTime());
      const uint32_t now = timeGetTime();
      const int32_t wait = static_cast<int32_t>(due - now);
      // early is true when the event woke the thread before the due time.
      const bool early = wait > 0 && timerEvent_.wait(static_cast<DWORD>(wait)) == WAIT_OBJECT_0;
      plat::RunClockPaced();
      // A recorded block that wakes the thread only moves the next due time; requests are served at once
      // as the beat served them.
      if (early && !primeRequest_ && !stop_ && !(recording_ && recordRestarted_)) continue;
      if (primeRequest_) Prime();
      if (stop_) break;
      // An early wake that carries a request is served at its actual time instead of the planned
      // beat.
      WakeAt(early ? timeGetTime() : due);
      continue;
    }
    if (primeRequest_) Prime();
    if (stop_) break;
    Wake();
  }
  // Pacing held while beating is released on exit, matching the release on going idle.
  if (beating) plat::ReleaseClockPacing();
}

// ---------------------------------------------------------------------------
// Volumes
// ---------------------------------------------------------------------------

int SndCardStream::SetSpeakerVolume(int level) {
  // Levels 0 to 255 become 0 to 65535 (255 × 257). Without a speaker control this returns 0 and
  // changes nothing.
  if (level < 0 || level > 255) return -1;
  if (plat::SpeakerControl() == plat::MixerControl::None) return 0;  // no mixer to control
  if (const int r = plat::SetSpeakerVolume(static_cast<DWORD>(level * kSpeakerStep))) {
    T()->Print(kTraceError, "\tmixerSetControlDetails() failed (error code %d)", r, -1);
    return -1;
  }
  return 0;
}

int SndCardStream::GetSpeakerVolume() const {
  DWORD v = 0;
  if (const int r = plat::ReadSpeakerVolume(&v)) {
    T()->Print(kTraceError, "\tmixerGetControlDetails() failed (mmr=%d)", r, -1);
    return -1;
  }
  // Dividing by 257 inverts SetSpeakerVolume: 65535 reads back as 255.
  return static_cast<int>(v / kSpeakerStep);
}

int SndCardStream::setMicLevel(int level) {
  if (plat::MicControl() == plat::MixerControl::None) {
    T()->Print(kTraceError, "\tsetMicLevel() (sound card not found)", -1, -1);
    return -1;
  }
  // Out-of-range levels are clamped rather than rejected. Scaling by 256 maps 255 to 65280, and
  // getMicLevel reads that back as 255.
  if (level < 0) level = 0;
  if (level > 255) level = 255;
  if (const int r = plat::SetMicVolume(static_cast<DWORD>(level * 256))) {
    T()->Print(kTraceError, "\tmixerSetControlDetails() failed (error code %d)", r, -1);
    return -1;
  }
  return 0;
}

int SndCardStream::getMicLevel() const {
  DWORD v = 0;
  if (plat::MicControl() == plat::MixerControl::None) {
    T()->Print(kTraceError, "\tgetMicLevel() (sound card not found)", -1, -1);
    return -1;
  }
  if (const int r = plat::ReadMicVolume(&v)) {
    T()->Print(kTraceError, "\tmixerGetControlDetails() failed (mmr=%d)", r, -1);
    return -1;
  }
  return static_cast<int>(v / 256);
}
