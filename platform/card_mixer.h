// The sound card's own mixer controls (ALSA's simple mixer): speaker and microphone volumes, the speaker switch, the recording source.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace plat {

// The controls of one card's mixer. Volumes are on a 0..65535 scale spread over the control's own
// range; the calls answer 0 or the mixer's (negative) error.
class CardMixer {
 public:
  virtual ~CardMixer() = default;
  // Sound cards in the system.
  virtual int CardCount() = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;

  // Speaker: the playback switch (on = sounding) and the playback volume, each of the first of
  // "Master", "Speaker", "PCM" that has it.
  virtual bool HasSpeakerSwitch() = 0;
  virtual bool GetSpeakerSwitch(bool* on) = 0;
  virtual bool SetSpeakerSwitch(bool on) = 0;
  virtual bool HasSpeakerVolume() = 0;
  virtual int GetSpeakerVolume(DWORD* volume) = 0;
  virtual int SetSpeakerVolume(DWORD volume) = 0;

  // Microphone: the capture volume of the first capture source named as a microphone or a digital input
  // ("Mic", "Digital"), else of the recording line itself ("Capture"). *index and *count place it among
  // the elements that have a capture volume; false when there is none.
  virtual bool MicVolumeSource(int* index, int* count) = 0;
  virtual int GetMicVolume(DWORD* volume) = 0;
  virtual int SetMicVolume(DWORD volume) = 0;

  // The recording source: an enumerated capture source (*mux true: exactly one item) or else every
  // element with a capture switch; the names in order and their values (1 = recording).
  virtual bool GetSelector(bool* mux, std::vector<std::string>* names) = 0;
  virtual bool GetSelectorValues(std::vector<int>* values) = 0;
  virtual bool SetSelectorValues(const std::vector<int>& values) = 0;

  // A descriptor that becomes readable on a change (-1: none) and the call that takes the changes in.
  virtual int ChangeFd() { return -1; }
  virtual void TakeChanges() {}
};

// The card named by TESSALY_MIXER_CARD, else ALSA's "default", not yet opened; null when the program
// was built without ALSA.
std::unique_ptr<CardMixer> CreateCardMixer();
// Replaces what CreateCardMixer makes (tests); an empty function restores ALSA.
// Replaces what CreateCardMixer makes (tests); an empty function restores ALSA. The shared mixer is
// made anew at its next use.
void SetCardMixerFactory(std::function<std::unique_ptr<CardMixer>()> factory);
// The process's card mixer for the volumes, opened at its first use and kept; null when there is none.
// *lock holds it while the caller uses it.
CardMixer* SharedCardMixer(std::unique_lock<std::mutex>* lock);

}  // namespace plat
