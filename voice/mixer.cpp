// Playout mixer: decoding through the jitter buffers, file play and recording, limiting, far-end feed and 48-kHz output.
#include "voice/mixer.h"

#include <cmath>
#include <cstring>

#include "platform/fs.h"
#include "voice/codec_set.h"
#include "voice/components.h"
#include "voice/file_stream.h"
#include "voice/send_path.h"
#include "voice/trace.h"

namespace {
TraceSink* T() { return EngineTrace(); }

// The limiter's curve x * cos(x / 90000) rises up to this input and falls beyond it.
constexpr int32_t kLimiterPeak = 77430;

// Stores the low byte first, the little-endian order the WAV header needs: 16 becomes 0x10, 0x00.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Stores four bytes low byte first: 36 becomes 0x24, 0, 0, 0.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

Mixer::Mixer() = default;

// Closes each recording still open, so its file gets its header and its ".tmp" file is removed.
Mixer::~Mixer() {
  for (int c = 0; c < kSonraMaxChannels; ++c)
    if (recordTemp_[c]) StopRecording(c);
}

// The cosine argument is x / 90000. A sum of 30000 comes out near 28350. A sum of 100000 is first
// held at 77430, which the curve maps to about 50500 before SonraSat16.
int16_t Mixer::Limit(int32_t sum) {
  // Held inside the rising part of the curve, then saturated: louder input never comes out
  // quieter, and nothing wraps.
  const int32_t x = sum > kLimiterPeak ? kLimiterPeak : (sum < -kLimiterPeak ? -kLimiterPeak : sum);
  const float y = static_cast<float>(x) * std::cos(static_cast<float>(x) * 1.1111111e-5f);
  return SonraSat16(static_cast<int32_t>(y));
}

// Starting a channel twice counts it once. The doubler and far-end halver are reset only on a real
// start, so filter history from an earlier session does not leak in. The count is returned even
// for a bad channel.
int Mixer::StartPlaying(int channel) {
  if (channel < 0 || channel >= kSonraMaxChannels) return playingCount_;
  if (!playing_[channel]) {
    playing_[channel] = true;
    ++playingCount_;
    doubler_[channel].Reset();
    farHalver_[channel].Reset();
  }
  return playingCount_;
}

// The file stream is detached even if the channel was not playing. It is not closed here.
int Mixer::StopPlaying(int channel) {
  if (channel < 0 || channel >= kSonraMaxChannels) return playingCount_;
  if (playing_[channel]) {
    playing_[channel] = false;
    --playingCount_;
  }
  StopPlayingFile(channel);
  return playingCount_;
}

// Clears only resampler state. Playing flags, attached files and recordings are left as they are.
void Mixer::Reset() {
  for (auto& d : doubler_) d.Reset();
  up48_.Reset();
  for (auto& h : farHalver_) h.Reset();
}

// The length is counted in 16-kHz samples, 16 per millisecond, so 100 ms gives 1600, which Mix
// spends kWbBlockSamples at a time. A zero or negative duration gives 0, and no tone is added.
void Mixer::StartDtmfTone(int digit, int durationMs) {
  toneDigit_ = digit;
  toneRemaining_ = durationMs > 0 ? durationMs * 16 : 0;
  tone_.Restart();
}

// With start set, this attaches the stream; it fails on a null stream or if one is already
// attached. Otherwise it reads 320 bytes of little-endian 16-bit samples. After a short read, say
// 100 bytes, bytes 100 to 319 are zeroed and the stream is detached, so the end of the file ends
// playback. It returns Read's own count.
int Mixer::playAudio(int channel, int16_t* buffer, bool start, InStream* stream) {
  if (channel < 0 || channel >= kSonraMaxChannels) return -1;
  if (start) {
    if (file_[channel] || !stream) {
      T()->Print(kTraceError, "Mixer::playAudio: Already playing another file", -1, -1);
      return -1;
    }
    file_[channel] = stream;
    return 0;
  }
  InStream* s = file_[channel];
  if (!s || !buffer) return -1;
  uint8_t bytes[320];
  const int got = s->Read(bytes, 320);
  const int kept = got > 0 ? got : 0;
  if (kept < 320) {
    std::memset(bytes + kept, 0, static_cast<size_t>(320 - kept));
    file_[channel] = nullptr;
  }
  for (int i = 0; i < kWbBlockSamples; ++i)
    buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
  return got;
}

// Hands the detached stream back, or null, so the caller decides what to do with it.
InStream* Mixer::StopPlayingFile(int channel) {
  if (channel < 0 || channel >= kSonraMaxChannels) return nullptr;
  InStream* s = file_[channel];
  file_[channel] = nullptr;
  return s;
}

// Samples go to name + ".tmp" while the final file is opened up front. This lets StopRecording
// write a header holding the total length before it copies the samples. If the final file will not
// open, the temp file is closed and removed.
int Mixer::StartRecording(int channel, const std::string& name) {
  if (channel < 0 || channel >= kSonraMaxChannels || recordTemp_[channel] || name.empty()) return -1;
  FILE* temp = plat::OpenRegularStream(name + ".tmp", "w+b");
  if (!temp) return -1;
  FILE* finalFile = plat::OpenRegularStream(name, "wb");
  if (!finalFile) {
    std::fclose(temp);
    plat::RemoveFile(name + ".tmp");
    return -1;
  }
  recordFinal_[channel] = finalFile;
  recordTemp_[channel] = temp;
  recordName_[channel] = name;
  recordSamples_[channel] = 0;
  return 0;
}

// The pointers are cleared first, so Mix, which also calls this after a failed write, stops
// writing. The header describes mono 16-bit PCM at 16 kHz. For 16000 samples, the data size is
// 32000 and the RIFF size is 32036.
int Mixer::StopRecording(int channel) {
  if (channel < 0 || channel >= kSonraMaxChannels || !recordTemp_[channel]) return -1;
  FILE* temp = recordTemp_[channel];
  FILE* out = recordFinal_[channel];
  recordTemp_[channel] = nullptr;
  recordFinal_[channel] = nullptr;
  const uint32_t samples = recordSamples_[channel];
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, samples * 2 + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, 1);
  Put32(h + 24, 16000);
  Put32(h + 28, 32000);
  Put16(h + 32, 2);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, samples * 2);
  // Copying stops at the first short write; the temp file is still closed and removed, and -1 is
  // returned.
  bool ok = std::fwrite(h, 1, sizeof h, out) == sizeof h;
  std::rewind(temp);
  uint8_t piece[160];
  size_t n;
  while (ok && (n = std::fread(piece, 1, sizeof piece, temp)) > 0) ok = std::fwrite(piece, 1, n, out) == n;
  ok = std::fclose(out) == 0 && ok;
  std::fclose(temp);
  plat::RemoveFile(recordName_[channel] + ".tmp");
  return ok ? 0 : -1;
}

// Each playing channel gives one 10-ms block from its jitter buffer. Narrowband blocks are doubled
// to 16 kHz. The blocks and any file playback are summed in 32-bit, so several channels can exceed
// 16 bits before limiting. The result feeds the echo canceller and the AGC, then leaves at 48 kHz.
int Mixer::Mix(int16_t* out, int* rate) {
  int32_t acc[kWbBlockSamples] = {};
  bool switchTo8000 = false;
  bool switchTo16000 = false;
  const bool echoOn = tx_ && tx_->EchoOn();
  int farChannel = -1;  // the channel whose far-end copy holds the whole sum
  for (int c = 0; c < kSonraMaxChannels; ++c) {
    if (!playing_[c] || !jitter_[c]) continue;
    int16_t got[kWbBlockSamples] = {};
    int16_t n = 0;
    if (jitter_[c]->TakeTenMs(got, &n) != 0) {
      // One failing stream must not silence the others: it plays what it gave (silence).
      T()->Print(kTraceError, "TIDEPOOL_SONRA_10MS16B_RecOut() error code = %d", jitter_[c]->JitterLastError(), -1);
    }
    int16_t block[kWbBlockSamples];
    // Any sample count other than the two block sizes plays as silence.
    if (n != kNbBlockSamples && n != kWbBlockSamples) {
      std::memset(block, 0, sizeof block);
    } else if (n == kNbBlockSamples) {
      // With several channels, rate ends up reporting the last one decoded.
      if (rate) *rate = 8000;
      if (echoOn && !cancellerAt8000_) {
        switchTo8000 = true;
        cancellerAt8000_ = true;
      }
      doubler_[c].Process(got, kNbBlockSamples, block);
    } else {
      if (rate) *rate = 16000;
      // Returning to 16 kHz needs a single channel, multi-rate mode and a canceller currently at 8
      // kHz.
      if (playingCount_ < 2 && multiRate_ && cancellerAt8000_ && echoOn) switchTo16000 = true;
      cancellerAt8000_ = false;
      std::memcpy(block, got, sizeof block);
    }
    if (hold_[c]) std::memset(block, 0, sizeof block);
    // Only samples actually written are counted toward the header. A short write ends the
    // recording.
    if (recordTemp_[c]) {
      const size_t w = std::fwrite(block, sizeof(int16_t), kWbBlockSamples, recordTemp_[c]);
      recordSamples_[c] += static_cast<uint32_t>(w);
      if (w != kWbBlockSamples) StopRecording(c);
      // A channel being recorded is silent on the loudspeaker.
      std::memset(block, 0, sizeof block);
    }
    for (int i = 0; i < kWbBlockSamples; ++i) acc[i] += block[i];
    if (file_[c]) {
      int16_t f[kWbBlockSamples];
      if (playAudio(c, f, false, nullptr) < 0) T()->Print(kTraceError, "mixer::playAudio failed", -1, -1);
      for (int i = 0; i < kWbBlockSamples; ++i) acc[i] += f[i];
    }
    int16_t limited[kWbBlockSamples];
    for (int i = 0; i < kWbBlockSamples; ++i) limited[i] = Limit(acc[i]);
    // The halved copy is taken from the running sum, so the last playing channel's copy covers
    // every channel.
    farHalver_[c].Process(limited, kWbBlockSamples, far8_[c]);
    farChannel = c;
  }

  int16_t mixed[kWbBlockSamples];
  // A single channel is only saturated; two or more pass through the limiter curve.
  if (playingCount_ < 2) {
    for (int i = 0; i < kWbBlockSamples; ++i) mixed[i] = SonraSat16(acc[i]);
  } else {
    for (int i = 0; i < kWbBlockSamples; ++i) mixed[i] = Limit(acc[i]);
  }

  // The echo canceller's far end.
  if (echoOn) {
    // The 8-kHz far end is used only when the canceller runs at 8 kHz in single-channel multi-rate
    // mode. If no channel played, far8 stays zero.
    const bool farAt8000 = playingCount_ < 2 && multiRate_ && cancellerAt8000_;
    int16_t far8[kNbBlockSamples] = {};
    if (farAt8000 && farChannel >= 0) std::memcpy(far8, far8_[farChannel], sizeof far8);
    if (tx_->EchoType() == 0 && aec_) {
      const int r = farAt8000 ? aec_->AddFarEnd(far8, kNbBlockSamples) : aec_->AddFarEnd(mixed, kWbBlockSamples);
      if (r != 0) T()->Print(kTraceError, "\tAEC SonraAEC_AddToFarEndBuffer error", -1, -1);
    } else if (tx_->EchoType() == 1 && aes_) {
      if (farAt8000)
        AesFix_AddFarEnd(aes_, far8, 0);
      else
        AesFix_AddFarEnd(aes_, mixed, 1);
    }
    // The new rate is applied after this block's far end is fed, so the canceller is reinitialised
    // for the next block.
    if (switchTo8000 || switchTo16000) {
      const int newRate = switchTo8000 ? 8000 : 16000;
      tx_->SetWorkingRate(newRate);
      if (aec_) aec_->Init(newRate, tx_->EchoOption());
      if (aes_) AesFix_Init(aes_, 50, 0, 0);
    }
  }

  // With nothing playing, the output is silent and the tone's remaining time does not run down.
  if (playingCount_ == 0) {
    std::memset(mixed, 0, sizeof mixed);
  } else {
    if (tx_ && tx_->AgcOn()) tx_->Agc().AddFarEnd(mixed, kWbBlockSamples, 16000);
    // The tone is added after the canceller and AGC are fed, so neither sees it; the meter does.
    if (toneRemaining_ > 0) {
      int16_t t[kWbBlockSamples];
      tone_.Tone(t, toneDigit_, 10, kWbBlockSamples, 16000);
      for (int i = 0; i < kWbBlockSamples; ++i) mixed[i] = SonraSat16(static_cast<int32_t>(mixed[i]) + t[i]);
      toneRemaining_ -= kWbBlockSamples;
      if (toneRemaining_ < 0) toneRemaining_ = 0;
    }
  }
  meter_.Process(mixed, kWbBlockSamples);
  // The 16-kHz mix is upsampled into out, and Mix reports kCardBlockSamples samples.
  up48_.Convert(mixed, out);
  return kCardBlockSamples;
}
