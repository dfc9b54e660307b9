// The voice engine's API object: codec table and lists, start and stop, settings, files, and the notification thread.
#include "voice/engine.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <strings.h>

#include "platform/net.h"
#include "platform/random.h"
#include "voice/codec_set.h"
#include "voice/trace.h"

namespace {

// Shorthand for the engine's trace sink; every Print call in this file goes through it.
TraceSink* T() { return EngineTrace(); }

// Observer installed at construction that ignores every notice; SetObserver refuses null, so after
// construction observer_ holds either this object or a caller's observer.
class DefaultObserver : public SonraVE_Observer {
 public:
  void error_handler(int) override {}
};

// One row of kCodecRows; BuildCodecTable copies it into a Codecinst and the per-codec packet-size
// tables when the codec is present.
struct CodecRowDef {
  // Codec kind, used as the index into kindIndex_ and matched against the kinds in kPreference.
  int kind;
  const char* name;
  // Payload type copied into the table's pltype and into every channel's receive payload type.
  int pltype;
  // Sample rate; SonraVE_SetSendCodec requires the caller's plfreq to equal it.
  int freq;
  int pacsize;
  // Rate copied into the table; SonraVE_SetSendCodec always takes the rate from here and ignores
  // the caller's.
  int rate;
  // Packet sizes that SonraVE_SetSendCodec accepts; only the first sizeCount entries are read.
  int sizes[kSonraMaxPacketSizes];
  // Number of entries in sizes that are used; with 0 the packet-size list check is skipped and
  // only pacsize >= 1 applies.
  int sizeCount;
};

// The full codec table in table order; a codec joins the engine's table once it is present.
const CodecRowDef kCodecRows[] = {
    {kCodecPcmu, "PCMU", 0, 8000, 160, 64000, {80, 160, 240, 320, 400, 480}, 6},
    {kCodecPcma, "PCMA", 8, 8000, 160, 64000, {80, 160, 240, 320, 400, 480}, 6},
    {kCodecOstrelWb, "OSTRELWB", 97, 16000, 320, 80000, {160, 320, 480, 640}, 4},
    {kCodecIlbc, "iLBC", 102, 8000, 240, 13300, {160, 240, 320, 480}, 4},
    {kCodecOstrel711U, "OSTREL711U", 100, 8000, 160, 64000, {80, 160, 240, 320}, 4},
    {kCodecOstrel711A, "OSTREL711A", 101, 8000, 160, 64000, {80, 160, 240, 320}, 4},
    {kCodecQuill, "QUILL", 103, 16000, 480, 20000, {480}, 1},
    {kCodecTelephoneEvent, "telephone-event", 106, 8000, 1600, 0, {1600}, 1},
    {kCodecCn, "CN", 107, 8000, 1, 0, {160}, 1},
};

// Preference lists by network status, by codec kind.
const int kPreference[kSonraNetworkStatusCount][9] = {
    {kCodecOstrelWb, kCodecQuill, kCodecOstrel711U, kCodecOstrel711A, kCodecPcmu, kCodecPcma, kCodecIlbc,
     kCodecTelephoneEvent, kCodecCn},
    {kCodecOstrelWb, kCodecQuill, kCodecOstrel711U, kCodecOstrel711A, kCodecPcmu, kCodecPcma, kCodecIlbc,
     kCodecTelephoneEvent, kCodecCn},
    {kCodecQuill, kCodecOstrelWb, kCodecOstrel711U, kCodecOstrel711A, kCodecPcmu, kCodecPcma, kCodecIlbc,
     kCodecTelephoneEvent, kCodecCn},
    {kCodecQuill, kCodecIlbc, kCodecTelephoneEvent, kCodecCn, -1, -1, -1, -1, -1},
};

}  // namespace

// Hands every caller the same engine object.
SonraVE* GetVEobj() {
  // Built on first use and destroyed at exit (its destructor stops the engine first).
  static SonraVE VEobj;
  return &VEobj;
}

SonraVE::SonraVE() : defaultObserver_(new DefaultObserver), observer_(defaultObserver_) {
  // Components are registered before the table is built because BuildCodecTable keeps only codecs
  // that Sonra_CodecPresent reports.
  Sonra_RegisterBuiltInComponents();
  BuildCodecTable();
  for (int c = 0; c < kSonraMaxChannels; ++c) {
    // Each channel starts with a PCMU send codec; the lowercase name still matches, since codec
    // names are compared case-insensitively.
    sendCodec_[c] = Codecinst{0, "pcmu", 8000, 160, 1, 64000};
    recPort_[c] = sendPort_[c] = srcPort_[c] = 0;
    qosType_[c] = -1;
    // The DTMF payload type and the transmitter's CN payload type start from the receive payload
    // types that BuildCodecTable just filled in, so they must be set after it.
    dtmfPt_[c] = recPt_[KindIndex(kCodecTelephoneEvent)][c];
    tx_.Transmitter(c).setCNPayloadType(recPt_[KindIndex(kCodecCn)][c]);
  }
  // Tracing starts off; SonraVE_SetTrace(2) switches it to file mode, which ApiLine needs before
  // it prints anything.
  EngineTraceManager().SetMode(kTraceModeNone);
  EngineTraceManager().SetScramble(1);
  EngineTraceManager().SetLevelMask(kTraceDefaultMask);
  // Wiring: the sound card feeds tx_ and mixer_ and signals notificationWake_ for the notification
  // thread, and the mixer and the transmitter share one echo canceller.
  snd_.SetTX(&tx_);
  snd_.SetMixer(&mixer_);
  snd_.SetNoticeEvent(&notificationWake_);
  mixer_.SetTX(&tx_);
  mixer_.SetAecPc(&aec_);
  tx_.SetAecPc(&aec_);
  tx_.SetEchoStatus(0);
}

SonraVE::~SonraVE() {
  // Terminate returns at once when the engine is not initialised, so the notification thread is
  // stopped separately here whatever state the engine is in.
  SonraVE_Terminate();
  StopNotificationThread();
  snd_.shutDown();
  // The wake event is detached before this object's members are destroyed, so the sound layer is
  // no longer pointing at it.
  snd_.SetNoticeEvent(nullptr);
  // The AES instance is created at most once across Init calls and freed only here.
  if (aes_) AesFix_Free(aes_);
  aes_ = nullptr;
  delete defaultObserver_;
}

// Rebuilds the codec table and the preference lists from scratch, so a second call gives the same
// result as the first.
void SonraVE::BuildCodecTable() {
  for (int& k : kindIndex_) k = -1;
  codecCount_ = 0;
  for (const CodecRowDef& row : kCodecRows) {
    // Absent codecs take no slot, so table indices stay dense. For example, with iLBC absent,
    // QUILL takes index 5 instead of 6, and iLBC's kindIndex_ stays -1.
    if (!Sonra_CodecPresent(row.kind) || codecCount_ >= kSonraMaxCodecs) continue;
    Codecinst& c = codecs_[codecCount_];
    // Zeroes the entry first, so fields not taken from the row hold no value left over from an
    // earlier build.
    c = Codecinst{};
    c.pltype = row.pltype;
    // snprintf truncates the name to plname's size and always terminates it.
    std::snprintf(c.plname, sizeof c.plname, "%s", row.name);
    c.plfreq = row.freq;
    c.pacsize = row.pacsize;
    c.channels = 1;
    c.rate = row.rate;
    packetSizeCount_[codecCount_] = row.sizeCount;
    for (int i = 0; i < row.sizeCount; ++i) packetSizes_[codecCount_][i] = row.sizes[i];
    for (int ch = 0; ch < kSonraMaxChannels; ++ch) recPt_[codecCount_][ch] = static_cast<int16_t>(row.pltype);
    kindIndex_[row.kind] = codecCount_;
    ++codecCount_;
  }
  // Each list holds table indices in preference order. For example, status 3 with iLBC absent
  // gives QUILL, telephone-event, CN and a count of 3.
  for (int s = 0; s < kSonraNetworkStatusCount; ++s) {
    listCount_[s] = 0;
    for (int& v : lists_[s]) v = -1;
    for (int kind : kPreference[s]) {
      // Skips both the -1 padding in short preference rows and kinds whose codec is not present.
      if (kind < 0 || kindIndex_[kind] < 0) continue;
      lists_[s][listCount_[s]++] = kindIndex_[kind];
    }
  }
}

// ---------------------------------------------------------------------------
// Trace and errors
// ---------------------------------------------------------------------------

void SonraVE::ApiLine(const char* name, const char* args, int a, int b, const char* infoArgs) {
  // Without file tracing nothing is built, so untraced calls pay only for this one comparison.
  if (EngineTraceManager().GetMode() != kTraceModeFile) return;
  // The args text carries the printf-style format for a and b. For example,
  // ("SonraVE_SetNetworkStatus", "%d", 2) prints VEobj.SonraVE_SetNetworkStatus(%d); with a = 2.
  const std::string call = std::string("VEobj.") + name + "(" + args + ");";
  T()->Print(kTraceApiCall, call.c_str(), a, b);
  // infoArgs lets a caller put more detail in the info line, such as a codec name, while the call
  // line keeps its "?" placeholder.
  const std::string info = std::string(name) + "(" + (infoArgs ? infoArgs : args) + ")";
  T()->Print(kTraceInfo, info.c_str(), a, b);
}

// Formats all three values into the text itself, because ApiLine hands Print only two numbers.
void SonraVE::ApiLine3(const char* name, int a, int b, int c) {
  if (EngineTraceManager().GetMode() != kTraceModeFile) return;
  // 48 bytes hold the worst case: three 11-character values such as -2147483648, two ", "
  // separators and the terminator make 38.
  char args[48];
  std::snprintf(args, sizeof args, "%d, %d, %d", a, b, c);
  ApiLine(name, args);
}

// Clears a file recording that tx_ has already ended on its own by closing and dropping the file,
// so a stale flag does not block a new recording.
void SonraVE::SettleFileRecording() {
  if (!fileRecording_ || tx_.RecordingMic()) return;
  if (recordFile_) recordFile_->Close();
  recordFile_.reset();
  fileRecording_ = false;
}

// Records the code for SonraVE_GetLastError and returns -1. lastError_ is never cleared on
// success, so it keeps the most recent failure or warning.
int SonraVE::Fail(int code) {
  lastError_ = code;
  return -1;
}

// Records the code like Fail but returns 0, so SonraVE_Init can report a missing device and still
// go on.
int SonraVE::Warn(int code) {
  lastError_ = code;
  return 0;
}

// The range check always runs; the created check runs only when mustBeCreated is true. Both
// failures record VE_CHANNEL_NOT_VALID and return false.
bool SonraVE::CheckChannel(int channel, bool mustBeCreated) {
  if (channel < 0 || channel >= kSonraMaxChannels) {
    T()->Print(kTraceError, "Channel not valid (channel = %d)", channel, -1);
    lastError_ = VE_CHANNEL_NOT_VALID;
    return false;
  }
  if (mustBeCreated && !created_[channel]) {
    T()->Print(kTraceError, "Channel not created (channel = %d)", channel, -1);
    lastError_ = VE_CHANNEL_NOT_VALID;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_Init() {
  ApiLine("SonraVE_Init", "");
  // Mixing the process id, shifted into the high half, with the millisecond clock gives two
  // processes that start in the same millisecond different seeds.
  plat::srand15(static_cast<uint32_t>(plat::NowMs()) ^ (static_cast<uint32_t>(getpid()) << 16));
  std::unique_lock<plat::RecursiveMutex> api(apiLock_);
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    // The echo canceller always starts at 8000 Hz; SonraVE_SetSendCodec initialises it again at
    // the working rate once a channel sends.
    if (aec_.Init(8000, tx_.EchoOption()) != 0) {
      T()->Print(kTraceWarning, "\tInitialization of AEC failed (warning code = %d)", VE_AEC_INIT, -1);
      Warn(VE_AEC_INIT);
    }
    // A failed create leaves aes_ null, and that null pointer is what tx_ and mixer_ receive.
    if (!aes_ && AesFix_Create(&aes_) != 0) aes_ = nullptr;
    tx_.SetAesFix(aes_);
    mixer_.SetAesFix(aes_);
    // Short-circuit: AesFix_Init is never called with a null instance.
    if (!aes_ || AesFix_Init(aes_, 100, 0, 0) == -1) {
      T()->Print(kTraceWarning, "\tInitialization of AES failed (warning code = %d)", VE_AES_INIT, -1);
      Warn(VE_AES_INIT);
    }
    playingCount_ = 0;
    // The devices are checked here and released again: the engine holds them only while a
    // channel sends or plays, so call control's record-device check finds the microphone free.
    bool captureOpen = snd_.RecordInitialised();
    if (!captureOpen) {
      if (snd_.initRecord() != 0) {
        T()->Print(kTraceWarning, "\tCannot access microphone (warning code = %d)", VE_MIC_OPEN, -1);
        Warn(VE_MIC_OPEN);
      } else {
        snd_.stop_recording();
      }
    }
    // A start from the stopped state prepares the mixer controls; a second start does not.
    if (!initialised_) snd_.Prepare();
    if (!snd_.PlaybackInitialised()) {
      if (snd_.initPlayback() != 0) {
        T()->Print(kTraceWarning, "\tCannot access speaker (warning code = %d)", VE_SPEAKER_OPEN, -1);
        Warn(VE_SPEAKER_OPEN);
      } else {
        snd_.stop_play();
      }
    }
    // Every Init turns AGC on, overriding any earlier SonraVE_SetAGCStatus.
    tx_.SetAgcStatus(1);
    // The network stack is started only on the first start, paired with WSACleanup in Terminate.
    // On failure the devices are stopped, initialised_ stays false and no thread is started.
    if (!initialised_ && plat::WSAStartup(0x0202, nullptr) != 0) {
      snd_.stop_play();
      snd_.stop_recording();
      return Fail(VE_WINSOCK);
    }
    // Dynamic payload types are handed out from 120 again after each initialisation.
    nextDynamicPt_ = 120;
    mixer_.Reset();
    tx_.Reset();
    for (int& t : tos_) t = 0;
    initialised_ = true;
  }
  // The sound-card thread is started on every initialisation, so playout never waits for a
  // thread that does not exist.
  snd_.StartThread();
  // Initialised again while running: the running notification thread gives way to a new one.
  std::vector<plat::Thread> old = TakeNotificationThreads();
  // Empties notification_ after its thread was taken, so the new thread is started in a fresh
  // object.
  notification_ = plat::Thread();
  // The new generation, not the stop flag, is what makes an old thread leave: the flag is cleared
  // again just below, and an old thread still sees a generation that differs from its own.
  const unsigned generation = ++notificationGeneration_;
  stopNotification_ = false;
  // Clears the wake that TakeNotificationThreads raised; JoinNotificationThreads raises it again
  // for any old thread still waiting.
  notificationWake_.reset();
  if (!notification_.start("ve_notify", [this, generation] {
        plat::SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
        NotificationThread(generation);
      })) {
    // A thread that fails to start is only traced: Init still returns 0, and no notices are
    // reported until the next Init.
    T()->Print(kTraceCritical, "\tCreateThread() (error code = %d)", static_cast<int>(::GetLastError()), -1);
  }
  // The old thread may be inside a notice that waits for this lock: it is waited for only after.
  api.unlock();
  JoinNotificationThreads(old);
  return 0;
}

int SonraVE::SonraVE_Terminate() {
  ApiLine("SonraVE_Terminate", "");
  std::unique_lock<plat::RecursiveMutex> api(apiLock_);
  // Nothing is done when not initialised, so repeated Terminate calls are harmless.
  if (!initialised_) return 0;
  playoutRunning_ = false;
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    // Playback is stopped on every channel before the devices are closed and the channels are
    // deleted.
    for (int c = 0; c < kSonraMaxChannels; ++c) mixer_.StopPlaying(c);
    snd_.stop_play();
    snd_.stop_recording();
  }
  // apiLock_ is still held here; it is recursive, so a nested call that takes it again from this
  // thread does not block.
  for (int c = 0; c < kSonraMaxChannels; ++c)
    if (created_[c]) SonraVE_DeleteChannel(c);
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    // Pairs with the WSAStartup done by the first Init.
    plat::WSACleanup();
    initialised_ = false;
    playingCount_ = 0;
  }
  // Both engine threads are stopped and waited for, so a following Init starts them afresh. The
  // notification thread may be inside a notice that waits for this lock: it is waited for only after.
  std::vector<plat::Thread> old = TakeNotificationThreads();
  snd_.shutDown();
  api.unlock();
  JoinNotificationThreads(old);
  return 0;
}

std::vector<plat::Thread> SonraVE::TakeNotificationThreads() {
  // Raises the stop flag, bumps the generation and wakes the event, so every running notification
  // thread leaves its waits and returns.
  stopNotification_ = true;
  ++notificationGeneration_;
  notificationWake_.set();
  std::vector<plat::Thread> taken;
  // Threads are compared by id to learn whether the caller is itself a notification thread.
  const DWORD self = ::GetCurrentThreadId();
  // An observer may terminate or initialise the engine from its notice: the notification thread
  // cannot wait for itself, so it is left to end once the notice returns.
  if (retiredNotification_.joinable() && retiredNotification_.id() != self)
    taken.push_back(std::move(retiredNotification_));
  if (notification_.joinable()) {
    if (notification_.id() == self) {
      // A thread retired earlier cannot be the caller here, because the caller is notification_,
      // so it is handed over to be joined.
      if (retiredNotification_.joinable()) taken.push_back(std::move(retiredNotification_));
      // The calling thread is kept in retiredNotification_ and joined by the next call to this
      // method that comes from another thread.
      retiredNotification_ = std::move(notification_);
    } else {
      taken.push_back(std::move(notification_));
    }
  }
  return taken;
}

void SonraVE::JoinNotificationThreads(std::vector<plat::Thread>& threads) {
  // Each thread is woken every 1 ms until it finishes and only then joined; the vector is emptied
  // afterwards.
  for (plat::Thread& t : threads) {
    // A newer thread shares the wake event and may take the wake: it is given again until this one ends.
    while (!t.finished()) {
      notificationWake_.set();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
  }
  threads.clear();
}

void SonraVE::StopNotificationThread() {
  // Used by the destructor, where no lock has to be released between taking the threads and
  // joining them.
  std::vector<plat::Thread> taken = TakeNotificationThreads();
  JoinNotificationThreads(taken);
}

void SonraVE::NotificationThread(unsigned generation) {
  // The flags are looked at 500 ms after the previous look, as by a loop that sleeps 500 ms between
  // looks; while no flag is up there is nothing to look at, so the thread sleeps until one is raised.
  constexpr uint64_t kBeatMs = 500;
  uint64_t lastLook = plat::NowMs();
  // Stopped, or replaced by a newer thread (an Init from this thread's own notice).
  auto stopped = [&] { return stopNotification_ || notificationGeneration_ != generation; };
  for (;;) {
    while (!stopped() && !snd_.FlagRaised()) notificationWake_.wait(INFINITE);
    uint64_t now = plat::NowMs();
    if (now < lastLook) lastLook = now;  // another clock took over (tests)
    // Puts the next look on the 500 ms grid counted from the last look. For example, lastLook 1000
    // and a flag raised at 1730 give 1000 + (730 / 500 + 1) * 500 = 2000; raised at 1200, the look
    // is due at 1500.
    const uint64_t due = lastLook + ((now - lastLook) / kBeatMs + 1) * kBeatMs;
    while (!stopped() && (now = plat::NowMs()) < due) notificationWake_.wait(static_cast<DWORD>(due - now));
    // A stop during either wait returns without reporting flags that are still up.
    if (stopped()) return;
    // Each flag is taken just before its own report, so a flag raised while an earlier report of
    // this look runs is still reported in this look; one raised during its own report, in the next.
    lastLook = plat::NowMs();
    if (snd_.TakeSlowFlag()) {
      // The observer is read fresh for each notice, so one swapped in by SetObserver takes effect
      // at the next report. No engine lock is held here, which lets the notice call back into the
      // engine.
      if (SonraVE_Observer* o = observer_.load()) o->error_handler(VE_SLOW_SOUND_CARD);
    }
    if (snd_.TakeRecordErrorFlag()) {
      if (SonraVE_Observer* o = observer_.load()) o->error_handler(VE_RECORD_ERROR);
    }
  }
}

// A retired thread, kept only so it can be joined later, does not count as running.
bool SonraVE::NotificationThreadRunning() const { return notification_.joinable() && !notification_.finished(); }

int SonraVE::SetObserver(SonraVE_Observer* observer) {
  if (EngineTraceManager().GetMode() == kTraceModeFile) {
    // This call line has always closed with "];", and trace readers match it so.
    T()->Print(kTraceApiCall, "VEobj.SetObserver(?];", -1, -1);
    T()->Print(kTraceInfo, "SetObserver(?)", -1, -1);
  }
  // A null observer is refused without recording an error and keeps the previous observer; the
  // engine never deletes a caller's observer.
  if (!observer) return -1;
  observer_ = observer;
  return 0;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_SetNetworkStatus(int status) {
  ApiLine("SonraVE_SetNetworkStatus", "%d", status);
  // Accepts 0 to kSonraNetworkStatusCount - 1. The status picks which preference list
  // GetNofCodecs, GetCodec and SetSendCodec use; send codecs that are already set are left as they
  // are.
  if (status < 0 || status >= kSonraNetworkStatusCount) return Fail(VE_INVALID_VALUE);
  networkStatus_ = status;
  return 0;
}

int SonraVE::SonraVE_GetNetworkStatus() {
  ApiLine("SonraVE_GetNetworkStatus", "");
  return networkStatus_;
}

int SonraVE::SonraVE_SetVADStatus(int mode) {
  ApiLine("SonraVE_SetVADStatus", "%d", mode);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  vadStatus_ = static_cast<int16_t>(mode);
  // Applies to every channel slot, created or not; any non-zero mode turns VAD on.
  for (int c = 0; c < kSonraMaxChannels; ++c) tx_.Transmitter(c).setVAD(mode != 0);
  return 0;
}

int SonraVE::SonraVE_GetVADStatus() {
  ApiLine("SonraVE_GetVADStatus", "");
  return vadStatus_;
}

int SonraVE::SonraVE_SetECStatus(int mode) {
  ApiLine("SonraVE_SetECStatus", "%d", mode);
  // Only modes 0 to 2 are accepted.
  if (mode < 0 || mode > 2) return Fail(VE_INVALID_VALUE);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  tx_.SetEchoStatus(mode);
  return 0;
}

int SonraVE::SonraVE_GetECStatus() {
  ApiLine("SonraVE_GetECStatus", "");
  // Reports 2 whenever the echo option is on, whatever status was set.
  return tx_.EchoOption() ? 2 : tx_.EchoStatus();
}

int SonraVE::SonraVE_GetECActivity() {
  ApiLine("SonraVE_GetECActivity", "");
  return tx_.EchoActivity();
}

int SonraVE::SonraVE_SetECType(int type) {
  ApiLine("SonraVE_SetECType", "%d", type);
  if (type != 0 && type != 1) return Fail(VE_INVALID_VALUE);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  tx_.SetEchoType(type);
  return 0;
}

int SonraVE::SonraVE_GetECType() {
  ApiLine("SonraVE_GetECType", "");
  return tx_.EchoType();
}

int SonraVE::SonraVE_SetAGCStatus(int mode) {
  ApiLine("SonraVE_SetAGCStatus", "%d", mode);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  tx_.SetAgcStatus(mode);
  return 0;
}

int SonraVE::SonraVE_GetAGCStatus() {
  ApiLine("SonraVE_GetAGCStatus", "");
  return tx_.AgcStatus();
}

int SonraVE::SonraVE_SetDTMFFeedbackStatus(int mode) {
  ApiLine("SonraVE_SetDTMFFeedbackStatus", "%d", mode);
  if (mode != 0 && mode != 1) return Fail(VE_INVALID_VALUE);
  dtmfFeedback_ = static_cast<int16_t>(mode);
  return 0;
}

int SonraVE::SonraVE_GetDTMFFeedbackStatus() {
  ApiLine("SonraVE_GetDTMFFeedbackStatus", "");
  return dtmfFeedback_;
}

int SonraVE::SonraVE_GetNoOfChannels() {
  ApiLine("SonraVE_GetNoOfChannels", "");
  // Returns the channel capacity, not the number of channels created.
  return kSonraMaxChannels;
}

int SonraVE::SonraVE_GetInputLevel() {
  ApiLine("SonraVE_GetInputLevel", "");
  return tx_.InputLevel();
}

int SonraVE::SonraVE_GetOutputLevel() {
  ApiLine("SonraVE_GetOutputLevel", "");
  return mixer_.OutputLevel();
}

int SonraVE::SonraVE_GetLastError() {
  ApiLine("SonraVE_GetLastError", "");
  return lastError_;
}

int SonraVE::SonraVE_SetTrace(int mode) {
  ApiLine("SonraVE_SetTrace", "%d", mode);
  if (mode == 0) {
    // Printed while file tracing is still on, so the switch-off itself is written; for mode 2 the
    // line is printed after file tracing is switched on.
    T()->Print(kTraceInfo, "SonraVE_SetTrace() (mode = %d)", mode, -1);
    EngineTraceManager().SetMode(kTraceModeNone);
    return 0;
  }
  if (mode == 2) {
    EngineTraceManager().SetMode(kTraceModeFile);
    T()->Print(kTraceInfo, "SonraVE_SetTrace() (mode = %d)", mode, -1);
    return 0;
  }
  return Fail(VE_INVALID_VALUE);
}

int SonraVE::SonraVE_GetVersion(char* version, int length) {
  ApiLine("SonraVE_GetVersion", "?, buflen");
  char list[2048];
  char aec[64] = {};
  const int n = Sonra_ComponentVersionList(list, sizeof list);
  // A null buffer, a failed component list or a failed echo-canceller version all record
  // VE_VERSION_BUFFER.
  if (!version || n < 0 || aec_.Version(aec, sizeof aec) != 0) return Fail(VE_VERSION_BUFFER);
  // The jitter buffer's line, the echo canceller's, then the other components.
  const std::string all(list, static_cast<size_t>(n));
  // Splits after the first line, which the text is built around as the jitter buffer's. With no
  // newline, npos + 1 wraps to 0 and the echo canceller's line comes first.
  const size_t jitterLine = all.find('\n') + 1;
  const std::string text =
      "Tonebox\t1.1.8\n" + all.substr(0, jitterLine) + aec + "\n" + all.substr(jitterLine);
  // The buffer must hold the text and its terminator: a 300-character text needs a length of at
  // least 301, otherwise nothing is written.
  if (static_cast<int>(text.size()) + 1 > length) return Fail(VE_VERSION_BUFFER);
  std::memcpy(version, text.c_str(), text.size() + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_GetNofCodecs() {
  ApiLine("SonraVE_GetNofCodecs", "");
  return listCount_[networkStatus_];
}

int SonraVE::SonraVE_GetCodec(short listNumber, Codecinst& codec) {
  ApiLine("SonraVE_GetCodec", "%d, ?", listNumber);
  const int s = networkStatus_;
  // listNumber is a position in the current status's list, not a table index.
  if (listNumber < 0 || listNumber >= listCount_[s]) return Fail(VE_NO_CODEC);
  codec = codecs_[lists_[s][listNumber]];
  return 0;
}

// Returns the table index, not the list position, or -1 when the codec is missing from the current
// list even though it is in the table. Under status 3, for example, PCMU cannot be found.
int SonraVE::FindInCurrentList(const char* name) const {
  const int s = networkStatus_;
  for (int i = 0; i < listCount_[s]; ++i)
    if (strcasecmp(codecs_[lists_[s][i]].plname, name) == 0) return lists_[s][i];
  return -1;
}

int SonraVE::SonraVE_SetSendCodec(int channel, const Codecinst& codec) {
  ApiLine("SonraVE_SetSendCodec", "%d, ?", channel, -1,
          ("%d, codec = " + TraceLiteral(codec.plname, sizeof codec.plname)).c_str());
  if (!CheckChannel(channel)) return -1;
  // Only mono codecs are accepted.
  if (codec.channels != 1) return Fail(VE_CODEC_CHANNELS);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  char name[32];
  // Reads at most 31 characters of plname and always terminates the copy, so every comparison
  // below works on a bounded string.
  std::snprintf(name, sizeof name, "%.*s", 31, codec.plname);
  // Comfort noise and DTMF events are carried alongside a voice codec and cannot be chosen as the
  // send codec.
  if (strcasecmp(name, "cn") == 0 || strcasecmp(name, "telephone-event") == 0) return Fail(VE_CODEC_NAME);
  const int index = FindInCurrentList(name);
  if (index < 0) return Fail(VE_CODEC_NAME);
  const Codecinst& known = codecs_[index];
  if (codec.plfreq != known.plfreq) return Fail(VE_CODEC_FREQUENCY);
  if (packetSizeCount_[index] > 0) {
    bool allowed = false;
    for (int i = 0; i < packetSizeCount_[index]; ++i) allowed = allowed || packetSizes_[index][i] == codec.pacsize;
    if (!allowed) return Fail(VE_PACKET_SIZE);
  }
  if (codec.pacsize < 1) return Fail(VE_PACKET_SIZE);
  // The table's payload type or any dynamic one from 96 to 127 is accepted. For example, iLBC
  // accepts 102 or 110 but not 50.
  if (codec.pltype != known.pltype && (codec.pltype < 96 || codec.pltype > 127)) return Fail(VE_PAYLOAD_TYPE);

  Codecinst& current = sendCodec_[channel];
  // The old name is compared before the stored codec is overwritten; newCodec also becomes true
  // when only the packet size changes.
  const bool newName = strcasecmp(current.plname, name) != 0;
  const bool newCodec = newName || current.pacsize != codec.pacsize;
  current.pacsize = codec.pacsize;
  current.plfreq = codec.plfreq;
  std::snprintf(current.plname, sizeof current.plname, "%s", name);
  current.pltype = codec.pltype;
  current.rate = known.rate;
  current.channels = 1;
  // A channel that is not sending only gets its stored codec changed here.
  if (sending_[channel]) {
    const bool narrow = codec.plfreq == 8000;
    mixer_.SetNarrowband(narrow);
    // 8000 Hz is used only for a narrowband codec with multi-rate mixing and fewer than two
    // playing channels. For example, PCMU with one playing channel gives 8000; with two, or with
    // any 16000 Hz codec, 16000.
    const int rate = (narrow && mixer_.MultiRate() && mixer_.PlayingCount() < 2) ? 8000 : 16000;
    tx_.SetWorkingRate(rate);
    // The echo canceller and AES are initialised again at the new working rate before the coder is
    // switched.
    aec_.Init(rate, tx_.EchoOption());
    if (aes_) AesFix_Init(aes_, 100, 0, 0);
    tx_.Transmitter(channel).setCoder(current.plname, current.pltype, current.plfreq, current.pacsize, newCodec);
  }
  return 0;
}

int SonraVE::SonraVE_GetCurrentSendCodec(int channel, Codecinst& codec) {
  ApiLine("SonraVE_GetCurrentSendCodec", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Returns the stored codec even when it has not been applied because the channel is not sending.
  codec = sendCodec_[channel];
  return 0;
}

// ---------------------------------------------------------------------------
// Volumes and devices
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_SetSpeakerVolume(int level) {
  ApiLine("SonraVE_SetSpeakerVolume", "%d", level);
  if (snd_.SetSpeakerVolume(level) != 0) return Fail(VE_SPEAKER_VOLUME);
  return 0;
}

int SonraVE::SonraVE_GetSpeakerVolume() {
  ApiLine("SonraVE_GetSpeakerVolume", "");
  const int v = snd_.GetSpeakerVolume();
  // A negative level from the sound layer means the read failed.
  if (v < 0) return Fail(VE_SPEAKER_VOLUME_READ);
  return v;
}

int SonraVE::SonraVE_SetMicVolume(int level) {
  ApiLine("SonraVE_SetMicVolume", "%d", level);
  if (snd_.setMicLevel(level) != 0) return Fail(VE_MIC_VOLUME);
  return 0;
}

int SonraVE::SonraVE_GetMicVolume() {
  ApiLine("SonraVE_GetMicVolume", "");
  // The sound layer's value is returned as it is, with no error mapping.
  return snd_.getMicLevel();
}

int SonraVE::SonraVE_SetSoundDevices(int waveInDevice, int waveOutDevice) {
  ApiLine("SonraVE_SetSoundDevices", "%d, %d", waveInDevice, waveOutDevice);
  // Devices cannot be changed while playout runs or capture records.
  if (playoutRunning_) return Fail(VE_PLAYOUT_RUNNING);
  if (snd_.Recording()) return Fail(VE_SENDING);
  snd_.SetDevices(waveInDevice, waveOutDevice);
  return 0;
}

int SonraVE::SonraVE_CheckIfAudioIsAvailable(int checkPlayout, int checkCapture) {
  ApiLine("SonraVE_CheckIfAudioIsAvailable", "%d, %d", checkPlayout, checkCapture);
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  if (checkPlayout) {
    // Playout that is already running or open is reported as VE_PLAYOUT_RUNNING rather than tested
    // again.
    if (playoutRunning_ || snd_.PlaybackInitialised()) return Fail(VE_PLAYOUT_RUNNING);
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    const int r = snd_.initPlayback();
    // The sound layer's codes -1 and -2 and any other failure map to three separate errors; on
    // success the device is closed again.
    if (r == -1) return Fail(VE_PLAYOUT_OPEN);
    if (r == -2) return Fail(VE_PLAYOUT_TEST_2);
    if (r != 0) return Fail(VE_PLAYOUT_TEST);
    snd_.stop_play();
  }
  // A capture device that is already open counts as available and is not opened again.
  if (checkCapture && !snd_.RecordInitialised()) {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    if (snd_.initRecord() != 0) return Fail(VE_CAPTURE_OPEN);
    snd_.stop_recording();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Encryption hook
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_InitEncryption(SonraVE_Encryption* encryption) {
  ApiLine("SonraVE_InitEncryption", "?");
  // Stores the hook even when it is null; SonraVE_EnableEncryption then fails until a non-null one
  // is given.
  encryptionPrepared_ = true;
  encryption_ = encryption;
  return 0;
}

int SonraVE::SonraVE_EnableEncryption(int channel) {
  ApiLine("SonraVE_EnableEncryption", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  if (!encryptionPrepared_ || !encryption_) return Fail(VE_ENCRYPTION);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Sending and receiving on the channel get the same hook, both switched on together.
  senders_[channel].setEncryptionHook(encryption_, true);
  rtpRecv_[channel].SetDecryptionHook(encryption_, true);
  return 0;
}

int SonraVE::SonraVE_DisableEncryption(int channel) {
  ApiLine("SonraVE_DisableEncryption", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  if (!encryptionPrepared_) return Fail(VE_ENCRYPTION);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Disabling needs only a prior InitEncryption, not a non-null hook.
  senders_[channel].setEncryptionHook(encryption_, false);
  rtpRecv_[channel].SetDecryptionHook(encryption_, false);
  return 0;
}

// ---------------------------------------------------------------------------
// Operations that are not supported and the spare ones
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_StartPTTPlayout(int channel) {
  ApiLine("SonraVE_StartPTTPlayout", "%d", channel);
  EngineTraceManager().SetMode(kTraceModeNone);
  EngineTraceManager().SetScramble(0);
  return Fail(VE_NOT_SUPPORTED);
}

// The push-to-talk calls always fail with VE_NOT_SUPPORTED.
int SonraVE::SonraVE_GetPTTActivity(int channel) {
  ApiLine("SonraVE_GetPTTActivity", "%d", channel);
  return Fail(VE_NOT_SUPPORTED);
}

int SonraVE::SonraVE_GetPTTSession(int channel, void*) {
  ApiLine("SonraVE_GetPTTSession", "%d, ?", channel);
  return Fail(VE_NOT_SUPPORTED);
}

int SonraVE::SonraVE_SetSendTransport(int channel, void*) {
  ApiLine("SonraVE_SetSendTransport", "%d, ?", channel);
  // Only the range is checked, so a channel that was never created still gets VE_TRANSPORT.
  if (!CheckChannel(channel, false)) return -1;
  T()->Print(kTraceError, "SonraVE_SetSendTransport() not supported (error code = %d)", VE_TRANSPORT, -1);
  return Fail(VE_TRANSPORT);
}

int SonraVE::SonraVE_ReceivedRTPPacket(int channel, const void*, int length) {
  // No channel check is done: every call fails with VE_TRANSPORT.
  ApiLine("SonraVE_ReceivedRTPPacket", "%d, ?, %d", channel, length);
  T()->Print(kTraceError, "SonraVE_ReceivedRTPPacket() not supported (error code = %d)", VE_TRANSPORT, -1);
  return Fail(VE_TRANSPORT);
}

// The spare calls write no trace line and always fail with VE_NOT_SUPPORTED.
int SonraVE::SonraVE_Spare1() { return Fail(VE_NOT_SUPPORTED); }
int SonraVE::SonraVE_Spare2(int) { return Fail(VE_NOT_SUPPORTED); }
int SonraVE::SonraVE_Spare3(int, int) { return Fail(VE_NOT_SUPPORTED); }
int SonraVE::SonraVE_Spare4(int, int, int) { return Fail(VE_NOT_SUPPORTED); }
int SonraVE::SonraVE_Spare5(int, int, int, int) { return Fail(VE_NOT_SUPPORTED); }
int SonraVE::SonraVE_Spare6() { return Fail(VE_NOT_SUPPORTED); }

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_PlayPCM(int channel, const char* fileName, int loop) {
  ApiLine("SonraVE_PlayPCM", "%d, file", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // A file can be played only on a channel whose playout has already started.
  if (!mixer_.Playing(channel)) {
    T()->Print(kTraceError, "SonraVE_PlayFile can only be used while SonraVE_StartPlayout is active", -1, -1);
    return Fail(VE_FILE);
  }
  auto stream = std::make_unique<InStream>();
  if (!fileName || stream->Open(fileName, loop != 0) != 0) return Fail(VE_FILE);
  // The sound lock is taken only after the file is opened, so opening it does not hold up the
  // audio path.
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  if (mixer_.playAudio(channel, nullptr, true, stream.get()) != 0) return Fail(VE_FILE);
  // The engine takes ownership only after the mixer accepts the stream; a refused stream is
  // destroyed on return, and the previous one stays owned until it is replaced here.
  playFile_[channel] = std::move(stream);
  return 0;
}

int SonraVE::SonraVE_PlayPCM(int channel, InStream* stream) {
  ApiLine("SonraVE_PlayPCM", "%d, stream", channel);
  if (!CheckChannel(channel)) return -1;
  if (!mixer_.Playing(channel)) {
    T()->Print(kTraceError, "SonraVE_PlayFile can only be used while SonraVE_StartPlayout is active", -1, -1);
    return Fail(VE_FILE);
  }
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // The caller's stream stays owned by the caller; the engine keeps no pointer of its own to it.
  if (mixer_.playAudio(channel, nullptr, true, stream) != 0) return Fail(VE_FILE);
  return 0;
}

int SonraVE::SonraVE_PlayPCMAsMicrophone(int channel, const char* fileName, int loop, int mixWithMic) {
  ApiLine("SonraVE_PlayPCMAsMicrophone", "%d, file", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  auto stream = std::make_unique<InStream>();
  // Unlike SonraVE_PlayPCM, playout need not be running; the stream is mixed with the microphone
  // only when mixWithMic is non-zero.
  if (!fileName || stream->Open(fileName, loop != 0) != 0) return Fail(VE_FILE);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  if (tx_.playAudioAsMic(channel, nullptr, true, mixWithMic != 0, stream.get()) != 0) return Fail(VE_FILE);
  // Kept in micFile_ only after the transmitter accepts it, in the same order as playFile_ above.
  micFile_[channel] = std::move(stream);
  return 0;
}

int SonraVE::SonraVE_PlayPCMAsMicrophone(int channel, InStream* stream, int mixWithMic) {
  ApiLine("SonraVE_PlayPCMAsMicrophone", "%d, stream", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  if (tx_.playAudioAsMic(channel, nullptr, true, mixWithMic != 0, stream) != 0) return Fail(VE_FILE);
  return 0;
}

int SonraVE::SonraVE_IsPlayingFile(int channel) {
  ApiLine("SonraVE_IsPlayingFile", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  // Returns 1 or 0, or -1 for a channel that is invalid or not created.
  return mixer_.IsPlayingFile(channel) ? 1 : 0;
}

// The stream forms stand among the untraced operations: no call line.
int SonraVE::SonraVE_IsPlayingFile(int channel, InStream*) {
  if (!CheckChannel(channel)) return -1;
  return mixer_.IsPlayingFile(channel) ? 1 : 0;
}

int SonraVE::SonraVE_IsPlayingFileAsMicrophone(int channel) {
  ApiLine("SonraVE_IsPlayingFileAsMicrophone", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  return tx_.IsPlayingFileAsMic(channel) ? 1 : 0;
}

int SonraVE::SonraVE_IsPlayingFileAsMicrophone(int channel, InStream*) {
  if (!CheckChannel(channel)) return -1;
  return tx_.IsPlayingFileAsMic(channel) ? 1 : 0;
}

// Untraced; the file is attached to the mixer once, without looping, and playout is started
// afterwards under the same recursive apiLock_.
int SonraVE::SonraVE_StartPlayingFileOnChannel(int channel, const char* fileName) {
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  auto stream = std::make_unique<InStream>();
  if (!fileName || stream->Open(fileName, false) != 0) return Fail(VE_FILE);
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    if (mixer_.playAudio(channel, nullptr, true, stream.get()) != 0) return Fail(VE_FILE);
    playFile_[channel] = std::move(stream);
  }
  return SonraVE_StartPlayout(channel);
}

int SonraVE::SonraVE_StopPlayingFileOnChannel(int channel) {
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    // The file is stopped and released before playout stops, both under the sound lock.
    mixer_.StopPlayingFile(channel);
    playFile_[channel].reset();
  }
  return SonraVE_StopPlayout(channel);
}

int SonraVE::StartCaptureForStream(int* mapped) {
  *mapped = 0;
  // Capture that is already running is left as it is.
  if (snd_.Recording()) return 0;
  if (snd_.initRecord() != 0) {
    *mapped = VE_CAPTURE_OPEN;
    return -1;
  }
  const int r = snd_.start_rec();
  if (r == 0) return 0;
  *mapped = r == -1 ? VE_CAPTURE_START_1 : r == -2 ? VE_CAPTURE_START_2 : r == -3 ? VE_CAPTURE_START_3 : VE_PLAYOUT_START_OTHER;
  T()->Print(kTraceCritical, "SonraVE_StartSend() (error code = %d)", *mapped, -1);
  return -1;
}

int SonraVE::SonraVE_StartSend(OutStream* stream) {
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Clears a recording that has already ended, so the check against tx_ starts from the current
  // state.
  SettleFileRecording();
  if (!stream || tx_.StartRecordingMic(stream) != 0) return Fail(VE_FILE);
  // Set before capture starts, so a capture failure leaves the recording marked;
  // SonraVE_StartRecordingToFile then keeps its file.
  fileRecording_ = true;
  int mapped = 0;
  if (StartCaptureForStream(&mapped) != 0) return Fail(mapped);
  return 0;
}

int SonraVE::SonraVE_StartRecordingToFile(const char* fileName) {
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    SettleFileRecording();
    // A recording that is still active is refused, including one started with a caller's stream.
    if (fileRecording_) return Fail(VE_FILE);
  }
  auto stream = std::make_unique<OutStream>();
  if (!fileName || stream->Open(fileName) != 0) return Fail(VE_FILE);
  recordFile_ = std::move(stream);
  const int r = SonraVE_StartSend(recordFile_.get());
  // The file is dropped only when the transmitter refused it, that is, when no recording was
  // marked.
  if (r != 0 && !fileRecording_) recordFile_.reset();
  return r;
}

int SonraVE::SonraVE_StopRecordingToFile() {
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  tx_.StopRecordingMic();
  if (recordFile_) recordFile_->Close();
  recordFile_.reset();
  fileRecording_ = false;
  // Capture is closed only when no channel is sending, so a sending channel keeps the microphone.
  if (tx_.SendingCount() == 0 && snd_.stop_recording() != 0) return Fail(VE_CAPTURE_CLOSE);
  return 0;
}

int SonraVE::SonraVE_ConvertWavToPCM(InStream* in, OutStream* out) {
  ApiLine("SonraVE_ConvertWavToPCM", "InStream, OutStream");
  // The traced two-argument forms run the quiet forms, which always use the standard conversion.
  return SonraVE_ConvertWavToPCMQuiet(in, out);
}

int SonraVE::SonraVE_ConvertWavToPCM(const char* inFile, const char* outFile) {
  ApiLine("SonraVE_ConvertWavToPCM", "InFile, OutFile");
  return SonraVE_ConvertWavToPCMQuiet(inFile, outFile);
}

int SonraVE::SonraVE_ConvertWavToPCM(InStream* in, OutStream* out, int format) {
  ApiLine("SonraVE_ConvertWavToPCM", "InStream, OutStream, %d", format);
  if (!in || !out) return Fail(VE_FILE);
  FILEConvert convert;
  // Format 1 selects the iLBC conversion; any other value selects the standard one.
  const int r = format == 1 ? convert.ConvertIlbcFile(*in, *out) : convert.ConvertFile(*in, *out);
  return r == 0 ? 0 : Fail(VE_FILE);
}

int SonraVE::SonraVE_ConvertWavToPCM(const char* inFile, const char* outFile, int format) {
  ApiLine("SonraVE_ConvertWavToPCM", "InFile, OutFile, %d", format);
  InStream in;
  OutStream out;
  if (!inFile || !outFile || in.Open(inFile) != 0 || out.Open(outFile) != 0) return Fail(VE_FILE);
  FILEConvert convert;
  const int r = format == 1 ? convert.ConvertIlbcFile(in, out) : convert.ConvertFile(in, out);
  // Close is always called, even after a failed conversion, and a failed close fails the call as
  // well.
  if (!out.Close() || r != 0) return Fail(VE_FILE);
  return 0;
}

// Untraced standard conversion; both streams stay owned by the caller.
int SonraVE::SonraVE_ConvertWavToPCMQuiet(InStream* in, OutStream* out) {
  if (!in || !out) return Fail(VE_FILE);
  FILEConvert convert;
  return convert.ConvertFile(*in, *out) == 0 ? 0 : Fail(VE_FILE);
}

int SonraVE::SonraVE_ConvertWavToPCMQuiet(const char* inFile, const char* outFile) {
  InStream in;
  OutStream out;
  // A null name or a file that cannot be opened fails before any conversion is tried.
  if (!inFile || !outFile || in.Open(inFile) != 0 || out.Open(outFile) != 0) return Fail(VE_FILE);
  FILEConvert convert;
  const int r = convert.ConvertFile(in, out);
  if (!out.Close() || r != 0) return Fail(VE_FILE);
  return 0;
}
