// The sound card's mixer controls through ALSA's simple mixer.
#include "platform/card_mixer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef TESSALY_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <poll.h>
#endif

namespace plat {
namespace {

// Guards the function that Factory returns; CreateCardMixer and SetCardMixerFactory take it only
// for as long as they read or replace that function.
std::mutex g_factoryMu;
std::function<std::unique_ptr<CardMixer>()>& Factory() {
  // Allocated once and never freed, so the function is still reachable while other statics are
  // being destroyed.
  static auto* f = new std::function<std::unique_ptr<CardMixer>()>;
  return *f;
}

#ifdef TESSALY_HAVE_ALSA

// Top of the common volume scale that ToScale and FromScale map onto each control's own range.
constexpr DWORD kScaleMax = 65535;

// Open caches raw element pointers taken from mixer_, and Close clears every one of them. Each
// accessor checks its pointer first, so a call made before Open, or after a failed Open, reports a
// missing control rather than touching ALSA.
class AlsaMixer : public CardMixer {
 public:
  ~AlsaMixer() override { Close(); }
  // Walks the ALSA card indices from -1 until snd_card_next fails or gives a negative index; it
  // does not use mixer_, so it works without Open.
  int CardCount() override {
    int card = -1, n = 0;
    while (snd_card_next(&card) == 0 && card >= 0) ++n;
    return n;
  }
  bool Open() override {
    // Dropping any earlier handle first means a repeated Open never keeps stale element pointers.
    Close();
    const char* name = std::getenv("TESSALY_MIXER_CARD");
    if (!name || !*name) name = "default";
    if (snd_mixer_open(&mixer_, 0) < 0) {
      mixer_ = nullptr;
      return false;
    }
    if (snd_mixer_attach(mixer_, name) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer_) < 0) {
      std::fprintf(stderr, "mixer: the mixer of %s cannot be opened\n", name);
      // Close releases the half-built handle, so a failed Open leaves the object as if it had
      // never been opened.
      Close();
      return false;
    }
    // The switch and the volume are chosen independently: if "Master" has only a volume and
    // "Speaker" has a switch, the switch comes from Speaker and the volume from Master.
    for (const char* n : {"Master", "Speaker", "PCM"}) {
      snd_mixer_elem_t* e = Find(n);
      if (!e) continue;
      if (!speakerSwitch_ && snd_mixer_selem_has_playback_switch(e)) speakerSwitch_ = e;
      if (!speakerVolume_ && snd_mixer_selem_has_playback_volume(e)) speakerVolume_ = e;
    }
    snd_mixer_elem_t* line = nullptr;
    // One pass over the active elements, in mixer order. The first enumerated capture element
    // becomes mux_, and every other element with a capture switch, except "Capture" itself, joins
    // switches_.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      const std::string name = snd_mixer_selem_get_name(e);
      if (snd_mixer_selem_is_enum_capture(e) && !mux_) mux_ = e;
      else if (snd_mixer_selem_has_capture_switch(e) && name != "Capture") switches_.push_back(e);
      // The index counts only elements with a capture volume. With "Capture" then "Mic" in that
      // order, lineIndex_ is 0, micIndex_ is 1 and captureVolumes_ ends at 2.
      if (snd_mixer_selem_has_capture_volume(e)) {
        if (!mic_ && (IsMic(name.c_str()) || name.find("Digital") != std::string::npos)) {
          mic_ = e;
          micIndex_ = captureVolumes_;
        }
        if (!line && name == "Capture") {
          line = e;
          lineIndex_ = captureVolumes_;
        }
        ++captureVolumes_;
      }
    }
    // With no microphone or digital input found, the "Capture" line stands in as the microphone,
    // at its own index.
    if (!mic_ && line) {
      mic_ = line;
      micIndex_ = lineIndex_;
    }
    return true;
  }
  void Close() override {
    if (mixer_) snd_mixer_close(mixer_);
    mixer_ = nullptr;
    speakerSwitch_ = speakerVolume_ = mux_ = mic_ = nullptr;
    switches_.clear();
    captureVolumes_ = micIndex_ = lineIndex_ = 0;
  }

  bool HasSpeakerSwitch() override { return speakerSwitch_ != nullptr; }
  bool GetSpeakerSwitch(bool* on) override {
    int v = 0;
    // The front-left channel is read as the value of the whole control, while the setter writes
    // every channel.
    if (!speakerSwitch_ || snd_mixer_selem_get_playback_switch(speakerSwitch_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0)
      return false;
    *on = v != 0;
    return true;
  }
  bool SetSpeakerSwitch(bool on) override {
    return speakerSwitch_ && snd_mixer_selem_set_playback_switch_all(speakerSwitch_, on ? 1 : 0) >= 0;
  }
  bool HasSpeakerVolume() override { return speakerVolume_ != nullptr; }
  int GetSpeakerVolume(DWORD* volume) override {
    if (!speakerVolume_) return -ENODEV;
    snd_mixer_handle_events(mixer_);  // a change made elsewhere counts
    long lo = 0, hi = 0, v = 0;
    // The range is read again on each call rather than cached from Open.
    int r = snd_mixer_selem_get_playback_volume_range(speakerVolume_, &lo, &hi);
    if (r >= 0) r = snd_mixer_selem_get_playback_volume(speakerVolume_, SND_MIXER_SCHN_FRONT_LEFT, &v);
    if (r < 0) return r;
    *volume = ToScale(v, lo, hi);
    return 0;
  }
  int SetSpeakerVolume(DWORD volume) override {
    if (!speakerVolume_) return -ENODEV;
    long lo = 0, hi = 0;
    int r = snd_mixer_selem_get_playback_volume_range(speakerVolume_, &lo, &hi);
    if (r >= 0) r = snd_mixer_selem_set_playback_volume_all(speakerVolume_, FromScale(volume, lo, hi));
    return r < 0 ? r : 0;
  }

  // The count includes the microphone element itself, so *index is always below *count.
  bool MicVolumeSource(int* index, int* count) override {
    if (!mic_) return false;
    *index = micIndex_;
    *count = captureVolumes_;
    return true;
  }
  int GetMicVolume(DWORD* volume) override {
    if (!mic_) return -ENODEV;
    snd_mixer_handle_events(mixer_);
    long lo = 0, hi = 0, v = 0;
    int r = snd_mixer_selem_get_capture_volume_range(mic_, &lo, &hi);
    if (r >= 0) r = snd_mixer_selem_get_capture_volume(mic_, SND_MIXER_SCHN_FRONT_LEFT, &v);
    if (r < 0) return r;
    *volume = ToScale(v, lo, hi);
    return 0;
  }
  int SetMicVolume(DWORD volume) override {
    if (!mic_) return -ENODEV;
    long lo = 0, hi = 0;
    int r = snd_mixer_selem_get_capture_volume_range(mic_, &lo, &hi);
    if (r >= 0) r = snd_mixer_selem_set_capture_volume_all(mic_, FromScale(volume, lo, hi));
    return r < 0 ? r : 0;
  }

  bool GetSelector(bool* mux, std::vector<std::string>* names) override {
    names->clear();
    if (mux_) {
      *mux = true;
      const int n = snd_mixer_selem_get_enum_items(mux_);
      for (int i = 0; i < n; ++i) {
        // The zeroed buffer and the length passed as one less than its size keep the name
        // terminated; longer names are cut to 63 characters.
        char name[64] = {};
        snd_mixer_selem_get_enum_item_name(mux_, i, sizeof name - 1, name);
        names->push_back(name);
      }
      return true;
    }
    if (switches_.empty()) return false;
    *mux = false;
    for (snd_mixer_elem_t* e : switches_) names->push_back(snd_mixer_selem_get_name(e));
    return true;
  }
  bool GetSelectorValues(std::vector<int>* values) override {
    values->clear();
    if (mux_) {
      unsigned int item = 0;
      if (snd_mixer_selem_get_enum_item(mux_, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0) return false;
      const int n = snd_mixer_selem_get_enum_items(mux_);
      // This builds a one-hot vector: item 2 of 4 gives {0, 0, 1, 0}.
      for (int i = 0; i < n; ++i) values->push_back(static_cast<int>(item) == i ? 1 : 0);
      return true;
    }
    for (snd_mixer_elem_t* e : switches_) {
      int on = 0;
      if (snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0) return false;
      values->push_back(on ? 1 : 0);
    }
    // Without a multiplexer and with no capture switches, this answers false.
    return !values->empty();
  }
  bool SetSelectorValues(const std::vector<int>& values) override {
    if (mux_) {
      // Only the first nonzero entry counts. It is written to every capture channel the element
      // has, and the result of each write is not checked.
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i]) {
          for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
            if (snd_mixer_selem_has_capture_channel(mux_, static_cast<snd_mixer_selem_channel_id_t>(ch)))
              snd_mixer_selem_set_enum_item(mux_, static_cast<snd_mixer_selem_channel_id_t>(ch),
                                            static_cast<unsigned>(i));
          return true;
        }
      return true;  // a multiplexer always has one source: nothing selected leaves it
    }
    // A vector of the wrong length is refused before any switch is touched.
    if (values.size() != switches_.size()) return false;
    bool ok = true;
    for (size_t i = 0; i < values.size(); ++i)
      ok = snd_mixer_selem_set_capture_switch_all(switches_[i], values[i] ? 1 : 0) >= 0 && ok;
    return ok;
  }
  int ChangeFd() override {
    // Only the first poll descriptor is handed out; callers wait on it and then call TakeChanges.
    if (!mixer_ || snd_mixer_poll_descriptors_count(mixer_) < 1) return -1;
    struct pollfd p {};
    if (snd_mixer_poll_descriptors(mixer_, &p, 1) < 1) return -1;
    return p.fd;
  }
  void TakeChanges() override {
    if (mixer_) snd_mixer_handle_events(mixer_);
  }

 private:
  static bool IsMic(const char* name) { return std::string(name).find("Mic") != std::string::npos; }
  // Rounds to the nearest step, using 64-bit arithmetic. With lo 0, hi 100 and v 50: (50*65535 +
  // 50) / 100 = 32768. An empty or inverted range gives 0.
  static DWORD ToScale(long v, long lo, long hi) {
    if (hi <= lo) return 0;
    if (v <= lo) return 0;
    if (v >= hi) return kScaleMax;
    return static_cast<DWORD>(((v - lo) * static_cast<long long>(kScaleMax) + (hi - lo) / 2) / (hi - lo));
  }
  // Inverse of ToScale, clamped to the scale. With lo 0, hi 100 and v 32768: (100*32768 + 32767) /
  // 65535 = 50, so a round trip returns the raw value.
  static long FromScale(DWORD v, long lo, long hi) {
    if (v > kScaleMax) v = kScaleMax;
    return lo + static_cast<long>((static_cast<long long>(hi - lo) * v + kScaleMax / 2) / kScaleMax);
  }
  // Looks up only index 0 of the name. The id comes from alloca and is gone once the function
  // returns.
  snd_mixer_elem_t* Find(const char* name) {
    snd_mixer_selem_id_t* sid;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, name);
    return snd_mixer_find_selem(mixer_, sid);
  }
  snd_mixer_t* mixer_ = nullptr;
  snd_mixer_elem_t* speakerSwitch_ = nullptr;
  snd_mixer_elem_t* speakerVolume_ = nullptr;
  snd_mixer_elem_t* mux_ = nullptr;
  snd_mixer_elem_t* mic_ = nullptr;
  std::vector<snd_mixer_elem_t*> switches_;
  int captureVolumes_ = 0;
  int micIndex_ = 0;
  int lineIndex_ = 0;
};

#endif

}  // namespace

// An installed factory takes over completely, and its result is returned even when it is null.
// g_factoryMu is held while the factory runs.
std::unique_ptr<CardMixer> CreateCardMixer() {
  {
    std::lock_guard<std::mutex> lk(g_factoryMu);
    if (Factory()) return Factory()();
  }
#ifdef TESSALY_HAVE_ALSA
  return std::make_unique<AlsaMixer>();
#else
  return nullptr;
#endif
}

namespace {
// Guards g_shared and g_sharedTried. SharedCardMixer hands this lock to its caller.
std::mutex g_sharedMu;
std::unique_ptr<CardMixer> g_shared;
// Set after the first creation attempt, so a failed Open is not retried until SetCardMixerFactory
// clears it.
bool g_sharedTried = false;
}  // namespace

// The two locks are taken one after the other, never nested. The shared mixer is dropped, so its
// next use builds one from the new factory.
void SetCardMixerFactory(std::function<std::unique_ptr<CardMixer>()> factory) {
  {
    std::lock_guard<std::mutex> lk(g_factoryMu);
    Factory() = std::move(factory);
  }
  std::lock_guard<std::mutex> lk(g_sharedMu);
  g_shared.reset();
  g_sharedTried = false;
}

CardMixer* SharedCardMixer(std::unique_lock<std::mutex>* lock) {
  *lock = std::unique_lock<std::mutex>(g_sharedMu);
  if (!g_sharedTried) {
    g_sharedTried = true;
    g_shared = CreateCardMixer();
    if (g_shared && !g_shared->Open()) g_shared.reset();
  }
  return g_shared.get();
}

}  // namespace plat
