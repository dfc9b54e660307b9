// Send path: microphone conversion, filtering, echo cancelling, gain control, and the per-channel send mix.
#include "voice/send_path.h"

#include <cstring>

#include "platform/wave.h"
#include "voice/codec_set.h"
#include "voice/components.h"
#include "voice/file_stream.h"
#include "voice/trace.h"

namespace {
TraceSink* T() { return EngineTrace(); }

// Adds b into a with saturation.
void AddSaturated(int16_t* a, const int16_t* b, int n) {
  for (int i = 0; i < n; ++i) a[i] = SonraSat16(static_cast<int32_t>(a[i]) + b[i]);
}
}  // namespace

TX::TX() { agc_.Create(Sonra_AgcCore()); }

TX::~TX() = default;

int TX::SendingCount() const {
  int n = 0;
  for (bool s : sending_) n += s ? 1 : 0;
  return n;
}

// Status 2 is stored as status 1 with echoOption_ set; SendFrames passes their sum, so status 2
// still reaches the transmitter as 2. Turning echo on re-initialises whichever cancellers exist,
// at the working rate.
int TX::SetEchoStatus(int status) {
  if (status < 0 || status > 2) return -1;
  echoStatus_ = status == 2 ? 1 : status;
  echoOption_ = status == 2 ? 1 : 0;
  if (EchoOn()) {
    if (aec_) aec_->Init(workingRate_, echoOption_);
    if (aes_) AesFix_Init(aes_, 100, 0, 0);
  }
  return 0;
}

int TX::SetEchoType(int type) {
  // An unknown type would leave the microphone with no canceller at all.
  if (type != 0 && type != 1) return -1;
  // Only the chosen canceller is re-initialised, with the current working rate and option.
  if (type == 0) {
    if (aec_) aec_->Init(workingRate_, echoOption_);
  } else if (type == 1) {
    if (aes_) AesFix_Init(aes_, 100, 0, 0);
  }
  echoType_ = type;
  return 0;
}

int TX::EchoActivity() { return aec_ ? aec_->Activity() : 0; }

void TX::SetAgcStatus(int status) {
  agcStatus_ = status;
  // Enabling gain control initialises it with the mixer's volume range; a status of 0 or less
  // leaves its state as it was.
  if (status > 0 && agc_.HasCore())
    agc_.Init(static_cast<int32_t>(plat::kMixerVolumeMin), static_cast<int32_t>(plat::kMixerVolumeMax));
}

// Clears the conference snapshots and every resampler and filter state; streams, flags and
// cancellers stay as they are.
void TX::Reset() {
  std::memset(conf16_, 0, sizeof conf16_);
  std::memset(conf8_, 0, sizeof conf8_);
  for (int c = 0; c < kSonraMaxChannels; ++c) {
    confDoubler_[c].Reset();
    confHalver_[c].Reset();
    fileHalver_[c].Reset();
  }
  highPass_.Reset();
  down48_.Reset();
  halver_.Reset();
  doubler_.Reset();
}

// With start set, it only registers stream for the channel, refusing a second stream or a null
// one, and resets the channel's halver. Otherwise it reads one block of 320 bytes as little-endian
// 16-bit samples; a short read is padded with zeros and ends the play after this block. The return
// value is the byte count read, so 100 means bytes 100 to 319 were silence.
int TX::playAudioAsMic(int channel, int16_t* buffer, bool start, bool mixWithMic, InStream* stream) {
  if (channel < 0 || channel >= kSonraMaxChannels) return -1;
  if (start) {
    if (fileAsMic_[channel] || !stream) {
      T()->Print(kTraceError, "Mixer::playAudio: Already playing another file", -1, -1);
      return -1;
    }
    fileAsMic_[channel] = stream;
    mixWithMic_[channel] = mixWithMic;
    fileHalver_[channel].Reset();
    return 0;
  }
  InStream* s = fileAsMic_[channel];
  if (!s || !buffer) return -1;
  uint8_t bytes[320];
  const int got = s->Read(bytes, 320);
  if (got < 320) {
    std::memset(bytes + (got > 0 ? got : 0), 0, static_cast<size_t>(320 - (got > 0 ? got : 0)));
    StopPlayingFileAsMic(channel);
  }
  for (int i = 0; i < kWbBlockSamples; ++i)
    buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
  return got;
}

void TX::StopPlayingFileAsMic(int channel) {
  if (channel < 0 || channel >= kSonraMaxChannels) return;
  // The stream belongs to whoever started the play; the engine releases the ones it opened.
  fileAsMic_[channel] = nullptr;
}

// Only one recording at a time; a null stream is refused the same way.
int TX::StartRecordingMic(OutStream* stream) {
  if (recordStream_ || !stream) {
    T()->Print(kTraceError, "Mixer::playAudio: Already recording another file", -1, -1);
    return -1;
  }
  recordStream_ = stream;
  return 0;
}

void TX::StopRecordingMic() { recordStream_ = nullptr; }

// A signal of exactly kWbBlockSamples goes as one frame; any other length is cut into
// kNbBlockSamples frames, and a partial last frame is not sent.
void TX::SendFrames(int channel, const int16_t* signal, int length, int delayMs) {
  RTPtransmitter& t = trans_[channel];
  const int frame = length == kWbBlockSamples ? kWbBlockSamples : kNbBlockSamples;
  for (int at = 0; at + frame <= length; at += frame)
    t.send(channel, signal + at, frame, delayMs, workingRate_, echoStatus_ + echoOption_);
}

// Handles only whole kCardBlockSamples blocks and ignores the rest. level carries the gain
// control's microphone level from block to block; the function returns it when it ends up
// different from micLevel, and 0 otherwise.
int TX::recordMicrophone(const int16_t* samples, int count, int delayMs, int micLevel) {
  int level = micLevel;
  for (int block = 0; block + kCardBlockSamples <= count; block += kCardBlockSamples) {
    // 1. Conference snapshot from each conference channel's second jitter buffer.
    for (int c = 0; c < kSonraMaxChannels; ++c) {
      // Each conference channel's snapshot is kept in both narrow and wide form, so senders at
      // either codec rate can mix it; hold or an unexpected length gives silence.
      if (!conference_[c] || !jitterB_[c]) continue;
      int16_t got[kWbBlockSamples];
      int16_t n = 0;
      jitterB_[c]->TakeTenMs(got, &n);
      if (hold_[c] || (n != kNbBlockSamples && n != kWbBlockSamples)) {
        std::memset(conf8_[c], 0, sizeof conf8_[c]);
        std::memset(conf16_[c], 0, sizeof conf16_[c]);
      } else if (n == kNbBlockSamples) {
        std::memcpy(conf8_[c], got, sizeof conf8_[c]);
        confDoubler_[c].Process(got, kNbBlockSamples, conf16_[c]);
      } else {
        std::memcpy(conf16_[c], got, sizeof conf16_[c]);
        confHalver_[c].Process(got, kWbBlockSamples, conf8_[c]);
      }
    }

    // 2-3. 48000 -> 16000 Hz and the high-pass filter.
    int16_t wide[kWbBlockSamples];
    down48_.Convert(samples + block, kCardBlockSamples, wide);
    // 65535 is the filter's rejection value.
    if (highPass_.Filter(wide, kWbBlockSamples, 16000) > 65534)
      T()->Print(kTraceError, "\tHP-filter error (nrOfSamples = %d)", kWbBlockSamples, -1);
    // At a working rate of 8000 the wideband senders get this copy, which has gone through neither
    // echo cancelling nor gain control.
    int16_t wideClean[kWbBlockSamples];
    std::memcpy(wideClean, wide, sizeof wide);

    const bool agcOn = AgcOn();
    const bool echoOn = EchoOn();
    // The analysis may amplify the block (virtual volume): it runs once per block.
    bool agcFed = false;
    int16_t narrow[kNbBlockSamples];
    bool haveNarrow = false;
    if (workingRate_ == 16000) {
      // 4. Echo cancelling at 16000 Hz.
      if (echoOn) {
        // At 16000 the gain control sees the block before echo cancelling changes it.
        if (agcOn) {
          agc_.AddNearEnd(wide, kWbBlockSamples, 16000);
          agcFed = true;
        }
        if (echoType_ == 0 && aec_) {
          const int r = aec_->ProcessNearEnd(wide, wide, kWbBlockSamples, delayMs);
          if (r != 0)
            T()->Print(kTraceError, "\tAEC error (returnVal = %d msecInSndCardOutBuf = %d)", r, delayMs);
        } else if (echoType_ == 1 && aes_) {
          AesFix_Process(aes_, wide, wide, 1, delayMs);
        }
      }
    } else {
      // 5. Working rate 8000: halve, then cancel in 80-sample frames.
      halver_.Process(wide, kWbBlockSamples, narrow);
      haveNarrow = true;
      if (agcOn) {
        agc_.AddNearEnd(narrow, kNbBlockSamples, 8000);
        agcFed = true;
      }
      if (echoOn) {
        if (echoType_ == 0 && aec_) {
          const int r = aec_->ProcessNearEnd(narrow, narrow, kNbBlockSamples, delayMs);
          if (r != 0)
            T()->Print(kTraceError, "\tAEC error (returnVal = %d msecInSndCardOutBuf = %d)", r, delayMs);
        } else if (echoType_ == 1 && aes_) {
          AesFix_Process(aes_, narrow, narrow, 0, delayMs);
        }
      }
    }

    // 6. Gain control.
    int16_t* work = workingRate_ == 16000 ? wide : narrow;
    const int workLength = workingRate_ == 16000 ? kWbBlockSamples : kNbBlockSamples;
    if (agcOn) {
      // agcFed keeps the block from being added twice when an earlier step already fed it.
      if (!agcFed) agc_.AddNearEnd(work, workLength, workingRate_);
      int32_t out = level;
      // level takes the new value only when the gain control returns 0.
      if (agc_.Process(work, workLength, work, level, &out, workingRate_) == 0) level = out;
    }

    // 7. Input level.
    meter_.Process(work, workLength);

    // 8. Microphone recording (16000 Hz).
    if (recordStream_) {
      // Recording is always at 16000: at a working rate of 8000, the processed narrow block is
      // doubled back up.
      int16_t rec[kWbBlockSamples];
      if (workingRate_ == 16000)
        std::memcpy(rec, wide, sizeof rec);
      else
        doubler_.Process(narrow, kNbBlockSamples, rec);
      if (!recordStream_->Write(rec, sizeof rec)) {
        T()->Print(kTraceError, "TX::recordMicrophone failed", -1, -1);
        // A failed write ends the recording.
        recordStream_ = nullptr;
      }
    }

    // 9. Each sending channel not on hold.
    for (int c = 0; c < kSonraMaxChannels; ++c) {
      if (!sending_[c] || hold_[c]) continue;
      RTPtransmitter& t = trans_[c];
      const bool nb = t.codecRate() == 8000;
      // A file played as the microphone replaces the microphone signal, which is added back only
      // with mixWithMic; muting silences the file too. File blocks are wideband, so a narrowband
      // codec gets them halved by the channel's own halver.
      if (fileAsMic_[c]) {
        int16_t sig[kWbBlockSamples];
        if (playAudioAsMic(c, sig, false, false, nullptr) < 0) T()->Print(kTraceError, "TX::playAudioAsMic failed", -1, -1);
        if (mixWithMic_[c]) AddSaturated(sig, workingRate_ == 16000 ? wide : wideClean, kWbBlockSamples);
        if (t.muted()) std::memset(sig, 0, sizeof sig);
        if (nb) {
          int16_t half[kNbBlockSamples];
          fileHalver_[c].Process(sig, kWbBlockSamples, half);
          SendFrames(c, half, kNbBlockSamples, delayMs);
        } else {
          SendFrames(c, sig, kWbBlockSamples, delayMs);
        }
        continue;
      }
      if (nb) {
        // At a working rate of 16000, the narrow block is made only when the first narrowband
        // sender needs it, and at most once per block.
        if (!haveNarrow) {
          halver_.Process(wide, kWbBlockSamples, narrow);
          haveNarrow = true;
        }
        int16_t sig[kNbBlockSamples];
        if (t.muted())
          std::memset(sig, 0, sizeof sig);
        else
          std::memcpy(sig, narrow, sizeof sig);
        // Each conference member gets the other members' snapshots, never its own.
        if (conference_[c]) {
          for (int o = 0; o < kSonraMaxChannels; ++o)
            if (o != c && conference_[o] && jitterB_[o]) AddSaturated(sig, conf8_[o], kNbBlockSamples);
        }
        SendFrames(c, sig, kNbBlockSamples, delayMs);
      } else {
        int16_t sig[kWbBlockSamples];
        if (t.muted())
          std::memset(sig, 0, sizeof sig);
        else
          std::memcpy(sig, workingRate_ == 16000 ? wide : wideClean, sizeof sig);
        if (conference_[c]) {
          for (int o = 0; o < kSonraMaxChannels; ++o)
            if (o != c && conference_[o] && jitterB_[o]) AddSaturated(sig, conf16_[o], kWbBlockSamples);
        }
        SendFrames(c, sig, kWbBlockSamples, delayMs);
      }
    }
  }
  return level != micLevel ? level : 0;
}
