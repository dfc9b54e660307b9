// Quill codec interface: instance lifecycle, frame assembly and rate control, decode and arrival.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "voice/dsp/quill/quill_internal.h"

namespace {

// Instance flag bits: the decoder bit is set by Quill_DecoderInit and required by decodeBytes and
// arrivalBytes, and the encoder bit is set by Quill_EncoderInit and required by Quill_Encode. One
// instance can hold both.
constexpr int16_t kFlagDecoder = 1;
constexpr int16_t kFlagEncoder = 2;

int16_t fail(QuillInstance* inst, int code) {
  // Stores the magnitude of the code, so internal negative results and positive error constants
  // read the same through Quill_GetErrorCode; the caller always gets -1.
  inst->errorCode = static_cast<int16_t>(code < 0 ? -code : code);
  return -1;
}

void clearDecoder(QuillDecoderSide* dec) {
  // Zeroes the lattices, the synthesis bank and the post-filter, and resets the transform, so the
  // next packet decodes from rest; the stream is not touched here because decodeBytes resets it
  // for each packet.
  std::memset(dec->latticeLo, 0, sizeof(dec->latticeLo));
  std::memset(dec->latticeHi, 0, sizeof(dec->latticeHi));
  std::memset(&dec->bank, 0, sizeof(dec->bank));
  std::memset(&dec->postFilter, 0, sizeof(dec->postFilter));
  fft2_reset(&dec->fft);
}

// Filler bytes of a padded packet: the low 8 bits of the run-time library's generator.
uint8_t padByte() { return static_cast<uint8_t>(std::rand() & 0xFF); }

// The encoder's float stage values can never be inf or NaN for 16-bit input, but a decoder fed a
// hostile payload can drive its filters there: reset rather than carry it into later frames.
bool finite(const float* v, int n) {
  // Reports false at the first inf or NaN among the n values.
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// ---- Rate control ---------------------------------------------------------------------------

int Quill_FrameLengthChoice(int length, double rate) {
  // Picks the next frame's length from the estimated rate. Between 18000 and 27000 both 480 and
  // 960 stay as they are, so the length does not flip around one threshold: rate 20000 keeps
  // either one. 320 moves to 480 below 20000, and any other length is returned unchanged.
  switch (length) {
    case 320: return rate < 20000.0 ? 480 : 320;
    case 480: return rate < 18000.0 ? 960 : (rate > 1000000.0 ? 320 : 480);
    case 960: return rate >= 27000.0 ? 480 : 960;
    default: return length;
  }
}

double Quill_QuantOffset(int length, double rate) {
  switch (length) {
    // The offset is linear in the rate for each frame length: 960 samples at 32000 give 32000 *
    // 0.00053 - 23 = -6.04. An unknown length returns the rate itself.
    case 320: return rate * 0.0008 - 30.0;
    case 480: return rate * 0.00048 - 23.0;
    case 960: return rate * 0.00053 - 23.0;
    default: return rate;
  }
}

double Quill_TargetBits(const QuillRateState* rs, int length, double rate, double delay) {
  const double l = length;
  // While startFrames is 1 to 5, the target is a fixed 24 kbit/s over the frame: 1440 bits for 960
  // samples.
  if (rs->startFrames >= 1 && rs->startFrames <= 5) return l * 24000.0 / 16000.0;
  // When the buffered send time is below two thirds of the allowed delay, the rate is raised by a
  // factor that grows with the delay: delay 10, bufferMs 0 and 960 samples at 32000 give (160 /
  // 2880 + 1) * 32000 * 1.02 * 960 / 16000, about 2067 bits.
  if (delay * 2.0 / 3.0 > rs->bufferMs) return (delay * 16.0 / (3.0 * l) + 1.0) * rate * 1.02 * l / 16000.0;
  // Otherwise the raise shrinks as bufferMs nears the delay and becomes a cut past it, floored at
  // 0.8 times the rate; the 1.02 factor applies in both branches.
  double r = ((delay - rs->bufferMs) * 16.0 / l + 1.0) * rate;
  if (r < rate * 0.8) r = rate * 0.8;
  return r * 1.02 * l / 16000.0;
}

int Quill_PaddingMinimum(QuillRateState* rs, int length, double rate, double delay, int bytes) {
  const double l = length;
  double m = 0.0;
  // The start count goes down by one on every call; frames counted 5 or less ask for 24 kbit/s,
  // and earlier ones ask for no minimum.
  if (rs->startFrames > 0) {
    const int old = rs->startFrames--;
    m = old <= 5 ? 24000.0 : 0.0;
  } else if (rs->minRateFrames > 0) {
    if (delay * 2.0 / 3.0 > rs->bufferMs) {
      m = (delay * 16.0 / (3.0 * l) + 1.0) * rate;
    } else {
      m = ((delay - rs->bufferMs) * 16.0 / l + 1.0) * rate;
      if (m < rate * 1.04) m = rate * 1.04;
    }
    rs->minRateFrames--;
  }
  // m is in bits per second and l / 16000 is the frame's length in seconds, so l * m / 128000 is
  // bytes: 960 samples at 24000 give 180.
  int minimum = static_cast<int>(l * m / 128000.0);
  // The padding count is one byte, and the packet must fit the peer's 600-byte buffer.
  if (minimum > bytes + 255) minimum = bytes + 255;
  if (minimum > kQuillMaxPayloadBytes) minimum = kQuillMaxPayloadBytes;
  const int sentBytes = bytes > minimum ? bytes : minimum;
  // The rate actually sent, in bits per second: 180 bytes over 960 samples is 24000.
  const double sentRate = sentBytes * 128000.0 / l;
  const int frameMs = length * 1000 / 16000;
  // withinMs gains a frame's length at or under 1.01 times the rate, and also on the first frame
  // over it; each further frame over it in a row takes off 250 ms, floored at zero.
  if (rate * 1.01 >= sentRate) {
    rs->overFlag = 0;
    rs->withinMs += frameMs;
  } else if (rs->overFlag) {
    rs->withinMs -= 250;
    if (rs->withinMs < 0) rs->withinMs = 0;
  } else {
    rs->overFlag = 1;
    rs->withinMs += frameMs;
  }
  // Past 500 ms, and only when no floor is already running, the padding floor is armed for the
  // next two or three frames.
  if (rs->withinMs > 500 && rs->minRateFrames == 0) rs->minRateFrames = rs->overFlag ? 2 : 3;
  // Adds the time the packet takes to send at the rate and subtracts the frame's duration: 180
  // bytes at 32000 take 45 ms against 60 ms of audio, so the buffer drops by 15 ms, floored at
  // zero.
  rs->bufferMs += sentBytes * 8000.0 / rate - frameMs;
  if (rs->bufferMs < 0.0) rs->bufferMs = 0.0;
  return minimum;
}

// ---- One 30-ms half ---------------------------------------------------------------------------

int Quill_EncodeHalf(QuillInstance* inst, const float* samples, double budget) {
  QuillEncoderSide& enc = inst->enc;
  QuillStream* s = &enc.stream;
  float lo[kQuillBand], hi[kQuillBand];
  double aheadLo[kQuillBand], aheadHi[kQuillBand];
  Quill_AnalysisBank(&enc.bank, samples, lo, hi, aheadLo, aheadHi);

  double analysed[kQuillBand + kQuillDelay], lags[4], gains[4];
  Quill_PitchAnalysis(aheadLo, analysed, &enc.pitch, lags, gains);
  int16_t gq[4];
  // Pitch gains travel as Q12 integers (4096 stands for 1.0); the encoder continues with these
  // quantised values, the same gq / 4096 that the decoder rebuilds.
  for (int j = 0; j < 4; ++j) gq[j] = static_cast<int16_t>(gains[j] * 4096.0);
  Quill_EncodePitchGains(s, gq);
  Quill_EncodePitchLags(lags, gq, s);

  QuillLoRecords loRec;
  QuillHiRecords hiRec;
  Quill_LpcAnalysis(analysed, aheadHi, &enc.lpc, inst->quantOffset, gq, loRec, hiRec);
  int cls = 0;
  double modelBits = 0.0;
  Quill_EncodeLpcModel(loRec, hiRec, &cls, &modelBits, s);
  // The bit position at the stream's last checkpoint once the model is written; it stays fixed
  // across the passes below.
  const double shapeBits = s->bitCheckpoints[s->checkpointCount - 1];

  // The lattice and pre-filter state are saved so that each pass starts from the same filter
  // state; without the restore, a rejected pass would leave its state to the next one.
  float savedLo[kQuillOrderLo + 1], savedHi[kQuillOrderHi + 1];
  std::memcpy(savedLo, enc.latticeLo, sizeof(savedLo));
  std::memcpy(savedHi, enc.latticeHi, sizeof(savedHi));
  const QuillPitchFilterState savedPre = enc.preFilter;
  double gainLo[kQuillSubBlocks], gainHi[kQuillSubBlocks];
  for (int sb = 0; sb < kQuillSubBlocks; ++sb) {
    gainLo[sb] = loRec[sb][0];
    gainHi[sb] = hiRec[sb][0];
  }
  double pg[4];
  for (int j = 0; j < 4; ++j) pg[j] = gq[j] / 4096.0;
  // The mean of the four Q12 gains by shift; the decoder computes the same value to read the
  // spectrum.
  const int meanGain = (gq[0] + gq[1] + gq[2] + gq[3]) >> 2;

  int16_t p[kQuillBand], q[kQuillBand];
  // At most six passes. Each pass quantises fresh copies of the records with only the gains
  // replaced, filters and transforms the half, and estimates its bits; the loop ends under budget
  // or after pass 5 whatever the estimate.
  for (int pass = 0;; ++pass) {
    if (pass > 0) {
      std::memcpy(enc.latticeLo, savedLo, sizeof(savedLo));
      std::memcpy(enc.latticeHi, savedHi, sizeof(savedHi));
      enc.preFilter = savedPre;
    }
    QuillLoRecords lo2;
    QuillHiRecords hi2;
    std::memcpy(lo2, loRec, sizeof(lo2));
    std::memcpy(hi2, hiRec, sizeof(hi2));
    for (int sb = 0; sb < kQuillSubBlocks; ++sb) {
      lo2[sb][0] = gainLo[sb];
      hi2[sb][0] = gainHi[sb];
    }
    const double gainBits = Quill_QuantiseLpcGains(lo2, hi2, cls);
    double resLo[kQuillBand], resHi[kQuillBand], pre[kQuillBand];
    Quill_AnalysisLattice(&lo2[0][0], kQuillOrderLo, enc.latticeLo, lo, resLo);
    Quill_AnalysisLattice(&hi2[0][0], kQuillOrderHi, enc.latticeHi, hi, resHi);
    Quill_PitchFilter(&enc.preFilter, resLo, pre, lags, pg, false);
    Quill_ForwardTransform(&enc.fft, pre, resHi, p, q);
    const double estimate = shapeBits + 0.25 * Quill_SpectrumBitEstimate(p, q, s, meanGain) + gainBits;
    if (estimate < budget || pass == 5) break;
    // The gains shrink more the further the estimate is over budget: an excess of 1440 bits gives
    // 0.97 * 0.5 = 0.485, and an excess near zero gives 0.97.
    const double factor = 0.97 * std::pow(0.25, (estimate - budget) / 2880.0);
    for (int sb = 0; sb < kQuillSubBlocks; ++sb) {
      gainLo[sb] *= factor;
      gainHi[sb] *= factor;
    }
  }
  // The final gains go back into the records, which are then written in full next to the last
  // pass's spectrum p and q.
  for (int sb = 0; sb < kQuillSubBlocks; ++sb) {
    loRec[sb][0] = gainLo[sb];
    hiRec[sb][0] = gainHi[sb];
  }
  Quill_EncodeLpcGains(loRec, hiRec, cls, s);
  Quill_EncodeSpectrum(s, p, q, meanGain);
  // An overflowing stream is reported as a negative error; callers hand it to fail, which stores
  // its magnitude.
  return s->overflow ? -QUILL_ERR_SPECTRUM_FIELD : 0;
}

int Quill_DecodeHalf(QuillDecoderSide* dec, float* out) {
  QuillStream* s = &dec->stream;
  int16_t gq[4];
  // Each step returns a negative code on failure and the half stops there; the last step's
  // non-negative r is what the caller gets.
  int r = Quill_DecodePitchGains(s, gq);
  if (r < 0) return r;
  double lags[4];
  r = Quill_DecodePitchLags(s, gq, lags);
  if (r < 0) return r;
  QuillLoRecords loRec;
  QuillHiRecords hiRec;
  r = Quill_DecodeLpc(s, loRec, hiRec);
  if (r < 0) return r;
  // The same shifted mean as the encoder uses, so the spectrum is read the way it was written.
  const int meanGain = (gq[0] + gq[1] + gq[2] + gq[3]) >> 2;
  double x[kQuillBand], y[kQuillBand];
  r = Quill_DecodeSpectrum(s, meanGain, x, y);
  if (r < 0) return r;

  double lo[kQuillBand], hi[kQuillBand], post[kQuillBand];
  Quill_InverseTransform(&dec->fft, x, y, lo, hi);
  double pg[4];
  for (int j = 0; j < 4; ++j) pg[j] = gq[j] / 4096.0;
  Quill_PitchFilter(&dec->postFilter, lo, post, lags, pg, true);
  // The output is turned down in proportion to the mean pitch gain: four gains of 2048 (0.5) give
  // 1 - 0.45 * 0.5 = 0.775.
  const double scale = 1.0 - 0.45 * ((gq[0] + gq[1] + gq[2] + gq[3]) / 4.0 / 4096.0);
  for (double& v : post) v *= scale;
  float loOut[kQuillBand], hiOut[kQuillBand];
  Quill_SynthesisLattice(&loRec[0][0], kQuillOrderLo, dec->latticeLo, post, loOut);
  Quill_SynthesisLattice(&hiRec[0][0], kQuillOrderHi, dec->latticeHi, hi, hiOut);
  Quill_SynthesisBank(&dec->bank, loOut, hiOut, out);
  // Non-finite output or lattice state resets the whole decoder and silences this half.
  if (!finite(out, kQuillHalf) || !finite(dec->latticeLo, kQuillOrderLo + 1) ||
      !finite(dec->latticeHi, kQuillOrderHi + 1)) {
    clearDecoder(dec);
    std::memset(out, 0, kQuillHalf * sizeof(float));
  }
  // Saturates to the 16-bit range before the caller rounds to integers.
  for (int i = 0; i < kQuillHalf; ++i) {
    if (out[i] >= 32767.0f) out[i] = 32767.0f;
    if (out[i] < -32768.0f) out[i] = -32768.0f;
  }
  return r;
}

// ---- Entry points ---------------------------------------------------------------------------

int16_t Quill_Create(QuillInstance** inst) {
  // Returns -1 without an error code, as there is no instance to hold one; *inst is written even
  // when allocation fails, and then holds null.
  if (inst == nullptr) return -1;
  QuillInstance* q = new (std::nothrow) QuillInstance();
  *inst = q;
  if (q == nullptr) return -1;
  q->errorCode = 0;
  q->flags = 0;
  // The arrival routine may run before any encoder init: start the estimator now.
  Quill_RateEstInit(&q->rateEstimator);
  return 0;
}

int16_t Quill_Free(QuillInstance* inst) {
  // Deleting a null pointer does nothing, so freeing null also returns 0.
  delete inst;
  return 0;
}

int16_t Quill_EncoderInit(QuillInstance* inst, int16_t mode) {
  if (inst == nullptr) return -1;
  // The encoder flag and the full state reset also happen for a bad mode; Quill_Encode's mode
  // check is what refuses it afterwards.
  inst->flags |= kFlagEncoder;
  int16_t result = 0;
  // Mode 0 starts with 960-sample frames and adapts length, rate, delay and padding from the
  // estimator. In mode 1 the length stays at 480, the rate at its start value, and no padding is
  // added.
  if (mode == 0) {
    inst->nextFrameLength = 960;
  } else if (mode == 1) {
    inst->nextFrameLength = 480;
  } else {
    inst->errorCode = QUILL_ERR_BAD_MODE;
    result = -1;
  }
  inst->mode = mode;
  QuillEncoderSide& enc = inst->enc;
  Quill_StreamReset(&enc.stream);
  Quill_LpcStateInit(&enc.lpc);
  std::memset(enc.latticeLo, 0, sizeof(enc.latticeLo));
  std::memset(enc.latticeHi, 0, sizeof(enc.latticeHi));
  std::memset(&enc.bank, 0, sizeof(enc.bank));
  std::memset(&enc.preFilter, 0, sizeof(enc.preFilter));
  Quill_PitchStateInit(&enc.pitch);
  fft_reset(&enc.fft);
  Quill_RateEstInit(&inst->rateEstimator);
  inst->rateState = QuillRateState{0, 0, 0, 15, 1.0};
  inst->samplesInFrame = 0;
  inst->secondHalf = 0;
  inst->quantOffset = 0.0;
  inst->targetBits = 0.0;
  inst->frameLength = 0;
  // The starting rate and delay, used as they are in mode 1 and replaced from the estimator at
  // each frame start in mode 0.
  inst->rate = 32000.0;
  inst->maxDelay = 10.0;
  return result;
}

int16_t Quill_Encode(QuillInstance* inst, const int16_t* speech, uint16_t* packet) {
  if (inst == nullptr) return -1;
  if (!(inst->flags & kFlagEncoder)) return fail(inst, QUILL_ERR_ENCODER_NOT_INIT);
  // An encoder whose last init named an unknown mode stays refused until a good init.
  if (inst->mode != 0 && inst->mode != 1) return fail(inst, QUILL_ERR_BAD_MODE);
  // The length is taken only at the start of a frame, so a change chosen mid-frame applies from
  // the next frame.
  if (inst->samplesInFrame == 0) inst->frameLength = inst->nextFrameLength;
  // 0 for 480-sample frames and 1 for 960-sample ones, which are coded as two halves into one
  // packet.
  const int halves = inst->frameLength / 960;

  float* dst = inst->frame + inst->samplesInFrame;
  // Blocks of kQuillBlockSamples are gathered in inst->frame; nothing is coded until a half is
  // full, and until then the call returns 0.
  for (int i = 0; i < kQuillBlockSamples; ++i) dst[i] = speech[i];
  dst[0] += 0.0012345533f;
  dst[1] += -0.0020432423f;
  dst[2] += 0.0019085496f;
  dst[9] += 0.0018485488f;
  inst->samplesInFrame += kQuillBlockSamples;
  if (inst->samplesInFrame < kQuillHalf) return 0;
  inst->samplesInFrame = 0;

  QuillStream* s = &inst->enc.stream;
  // The header and rate decisions are made once per packet: for every 480-sample frame and for the
  // first half of a 960-sample one, whose second half writes on into the same stream.
  if (halves == 0 || inst->secondHalf == 0) {
    Quill_StreamReset(s);
    if (inst->mode == 0) {
      inst->rate = Quill_RateEstOutRate(&inst->rateEstimator);
      inst->maxDelay = Quill_RateEstOutDelay(&inst->rateEstimator);
      // A 480-sample frame picks the next length here; a 960-sample frame picks it after its
      // second half below.
      if (halves == 0) inst->nextFrameLength = static_cast<int16_t>(Quill_FrameLengthChoice(inst->frameLength, inst->rate));
    }
    inst->quantOffset = Quill_QuantOffset(inst->frameLength, inst->rate);
    const int r = Quill_EncodeFrameLength(s, inst->frameLength);
    if (r < 0) return fail(inst, r);
    Quill_EncodeBandwidth(s, Quill_RateEstReportIndex(&inst->rateEstimator));
    inst->targetBits = Quill_TargetBits(&inst->rateState, inst->frameLength, inst->rate, inst->maxDelay);
  }
  // The first of two halves gets 55% of the frame's target; the second half shares the stream and
  // is checked against the whole target.
  const double budget = (halves == 1 && inst->secondHalf == 0) ? inst->targetBits * 0.55 : inst->targetBits;
  const int r = Quill_EncodeHalf(inst, inst->frame, budget);
  // A failed half also drops a first half that was already coded, so the next full half starts a
  // new frame.
  if (r < 0) {
    inst->secondHalf = 0;
    return fail(inst, r);
  }
  if (halves == 1) {
    if (inst->secondHalf == 0) {
      inst->secondHalf = 1;
      return 0;
    }
    inst->secondHalf = 0;
    if (inst->mode == 0)
      inst->nextFrameLength = static_cast<int16_t>(Quill_FrameLengthChoice(inst->frameLength, inst->rate));
  }
  int bytes = Quill_EncodeTerminate(s);
  if (s->overflow || bytes > kQuillMaxPayloadBytes) return fail(inst, QUILL_ERR_SPECTRUM_FIELD);
  if (inst->mode == 0) {
    const int minimum =
        Quill_PaddingMinimum(&inst->rateState, inst->frameLength, inst->rate, inst->maxDelay, bytes);
    // Padding: the byte at index bytes holds the number of added bytes, 1 to 255, and the bytes
    // after it are filler. decodeBytes accepts a packet whose length is the coded length plus that
    // count.
    if (bytes < minimum) {
      for (int i = bytes; i < minimum; ++i) s->buffer[i] = padByte();
      s->buffer[bytes] = static_cast<uint8_t>(minimum - bytes);
      bytes = minimum;
    }
  } else {
    // Mode 1 has no start period and no padding, but it still tracks the buffered send time.
    inst->rateState.startFrames = 0;
    inst->rateState.bufferMs += bytes * 8000.0 / inst->rate - inst->frameLength * 1000 / 16000;
    if (inst->rateState.bufferMs < 0.0) inst->rateState.bufferMs = 0.0;
  }
  // Bytes are packed two to a word, low byte first; an odd count leaves the last word's high byte
  // at zero, so 5 bytes fill 3 words.
  for (int i = 0; i < (bytes + 1) / 2; ++i) {
    const uint16_t lo = s->buffer[2 * i];
    const uint16_t hi = 2 * i + 1 < bytes ? s->buffer[2 * i + 1] : 0;
    packet[i] = static_cast<uint16_t>(lo | (hi << 8));
  }
  return static_cast<int16_t>(bytes);
}

int16_t Quill_DecoderInit(QuillInstance* inst) {
  if (inst == nullptr) return -1;
  // Only the decoder side is cleared; the encoder side and the rate estimator keep their state.
  inst->flags |= kFlagDecoder;
  clearDecoder(&inst->dec);
  return 0;
}

namespace {

int16_t decodeBytes(QuillInstance* inst, const uint8_t* payload, int length, int16_t* out, int16_t* speechType) {
  if (!(inst->flags & kFlagDecoder)) return fail(inst, QUILL_ERR_DECODER_NOT_INIT);
  if (length <= 0) return fail(inst, QUILL_ERR_EMPTY_PAYLOAD);
  // Longer than the stream buffer: refused before anything is copied.
  if (length > kQuillMaxPayloadBytes) return fail(inst, QUILL_ERR_PAYLOAD_LENGTH);
  QuillDecoderSide& dec = inst->dec;
  QuillStream* s = &dec.stream;
  // The rest of the buffer is zeroed, so reads past the payload find zeros and not a previous
  // packet's bytes.
  std::memcpy(s->buffer, payload, static_cast<size_t>(length));
  std::memset(s->buffer + length, 0, sizeof(s->buffer) - static_cast<size_t>(length));
  // Set to 1 on every call that gets this far; only QuillOps_Decode sets 0, for calls without a
  // packet.
  if (speechType != nullptr) *speechType = 1;
  Quill_StreamReset(s);

  int frameLength = 0;
  int r = Quill_DecodeFrameLength(s, &frameLength);
  if (r < 0) return fail(inst, r);
  // 320-sample frames are never produced by this encoder and cannot be built from 30-ms halves.
  if (frameLength == 320) return fail(inst, QUILL_ERR_FRAME_LENGTH_SYMBOL);
  int bw = 0;
  r = Quill_DecodeBandwidth(s, &bw);
  float samples[kQuillMaxFrameSamples];
  // 480 samples give one half and 960 give two.
  const int halves = frameLength / kQuillHalf;
  if (r >= 0) {
    for (int h = 0; h < halves && r >= 0; ++h) r = Quill_DecodeHalf(&dec, samples + h * kQuillHalf);
  }
  // After a failed step the caller still receives frameLength samples of zeros.
  if (r < 0) {
    std::memset(out, 0, static_cast<size_t>(frameLength) * sizeof(int16_t));
    return fail(inst, r);
  }
  // The last half's r is taken as the number of bytes the stream used. The packet is accepted when
  // it is exactly that long, or when the byte after the coded part is a nonzero count and the
  // length equals the coded bytes plus that count, as Quill_Encode pads.
  const bool exact = length == r;
  const bool padded = r < kQuillMaxPayloadBytes && s->buffer[r] != 0 && length == r + s->buffer[r];
  if (!exact && !padded) {
    std::memset(out, 0, static_cast<size_t>(frameLength) * sizeof(int16_t));
    return fail(inst, QUILL_ERR_PAYLOAD_LENGTH);
  }
  for (int i = 0; i < frameLength; ++i) {
    const float v = samples[i];
    // Rounds in the current rounding mode; the values were already saturated by Quill_DecodeHalf.
    out[i] = static_cast<int16_t>(std::isfinite(v) ? std::lrint(v) : 0);
  }
  return static_cast<int16_t>(frameLength);
}

int16_t arrivalBytes(QuillInstance* inst, const uint8_t* payload, int length, uint16_t sequence,
                     uint32_t arrival) {
  if (!(inst->flags & kFlagDecoder)) return fail(inst, QUILL_ERR_DECODER_NOT_INIT);
  if (length <= 0) return fail(inst, QUILL_ERR_EMPTY_PAYLOAD);
  QuillStream head;
  std::memset(head.buffer, 0, sizeof(head.buffer));
  // Only the first ten bytes reach the estimator, zero-padded, while the full length is passed
  // alongside.
  std::memcpy(head.buffer, payload, static_cast<size_t>(length < 10 ? length : 10));
  Quill_StreamReset(&head);
  const int r = Quill_RateEstArrival(&inst->rateEstimator, &head, length, sequence, arrival);
  if (r < 0) return fail(inst, r);
  return 0;
}

// Byte k of a payload held as words: the low 8 bits of word k / 2 for even k, the high for odd.
void unpackWords(const uint16_t* words, int bytes, uint8_t* out) {
  // For example, the words {0x2211, 0x0033} with 3 bytes give 0x11, 0x22 and 0x33.
  for (int k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>((k & 1) ? (words[k / 2] >> 8) : (words[k / 2] & 0xFF));
}

}  // namespace

int16_t Quill_PacketArrived(QuillInstance* inst, const uint16_t* payload, int32_t lengthBytes, uint16_t sequence,
                            uint32_t arrivalTime) {
  if (inst == nullptr) return -1;
  uint8_t head[10] = {};
  // At most ten bytes are unpacked; head stays zero past the payload's end, or entirely when there
  // is none.
  if (lengthBytes > 0 && payload != nullptr) unpackWords(payload, lengthBytes < 10 ? lengthBytes : 10, head);
  return arrivalBytes(inst, head, lengthBytes, sequence, arrivalTime);
}

int16_t Quill_Decode(QuillInstance* inst, const uint16_t* payload, int16_t lengthBytes, int16_t* out,
                     int16_t* speechType) {
  if (inst == nullptr) return -1;
  uint8_t bytes[kQuillMaxPayloadBytes];
  // Lengths outside 1 to kQuillMaxPayloadBytes are not unpacked; decodeBytes refuses them before
  // it copies anything.
  if (lengthBytes > 0 && lengthBytes <= kQuillMaxPayloadBytes && payload != nullptr)
    unpackWords(payload, lengthBytes, bytes);
  return decodeBytes(inst, bytes, lengthBytes, out, speechType);
}

int16_t Quill_DecodedSamples(QuillInstance* inst, int16_t* out, int16_t frames) {
  (void)inst;
  (void)out;
  // Always 480 samples per frame, whatever the instance, and out is not written.
  return static_cast<int16_t>(480 * frames);
}

int16_t Quill_Version(char* text) {
  // Copies six bytes including the terminating zero, so text must hold at least six.
  std::memcpy(text, "2.2.0", 6);
  return 0;
}

// A null instance reads as no error.
int16_t Quill_GetErrorCode(const QuillInstance* inst) { return inst == nullptr ? 0 : inst->errorCode; }

int QuillOps_Decode(void* decoder, const uint8_t* payload, int length, int16_t* out, int capacity,
                    int16_t* speechType) {
  auto* inst = static_cast<QuillInstance*>(decoder);
  if (inst == nullptr) return -1;
  // Asked for audio without a packet (comfort-noise periods): Quill has nothing held back.
  if (length == 0) {
    // A call without a packet returns no samples and speech type 0.
    if (speechType) *speechType = 0;
    return 0;
  }
  if (length > kQuillMaxPayloadBytes) return fail(inst, QUILL_ERR_PAYLOAD_LENGTH);
  int16_t samples[kQuillMaxFrameSamples];
  const int n = decodeBytes(inst, payload, length, samples, speechType);
  if (n < 0) {
    // The zeroed frame is still the frame's length of silence.
    return -1;
  }
  // A frame larger than capacity is decoded but not copied, and the call returns -1 without
  // storing an error code.
  if (n > capacity) return -1;
  std::memcpy(out, samples, static_cast<size_t>(n) * sizeof(int16_t));
  return n;
}

int QuillOps_Conceal(void* decoder, int16_t* out, int capacity) {
  // One frame of silence when it fits: the caller is never told of samples its buffer cannot hold.
  const int n = Quill_DecodedSamples(static_cast<QuillInstance*>(decoder), out, 1);
  if (decoder == nullptr || out == nullptr || n > capacity) return -1;
  std::memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
  return n;
}

int QuillOps_Init(void* decoder) { return Quill_DecoderInit(static_cast<QuillInstance*>(decoder)); }

int QuillOps_Arrival(void* decoder, const uint8_t* payload, int length, uint16_t sequence, uint32_t arrival) {
  auto* inst = static_cast<QuillInstance*>(decoder);
  if (inst == nullptr) return -1;
  // A null payload with zero or negative length goes on to arrivalBytes, which refuses it with an
  // empty-payload error.
  if (length > 0 && payload == nullptr) return -1;
  return arrivalBytes(inst, payload, length, sequence, arrival);
}
