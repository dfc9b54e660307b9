// Tidepool receive side: instance lifecycle, RTP parsing, frame splitting and insertion, statistics.
#include <cstdlib>
#include <cstring>
#include <new>

#include "voice/tidepool/codec_table.h"
#include "voice/tidepool/tidepool_internal.h"

namespace tidepool {

namespace {

// Records the code as both the control's error and the instance's last error. It always returns
// -1, so callers can return it directly.
int16_t Fail(TidepoolInst* inst, int16_t code) {
  inst->control.error = code;
  inst->lastError = code;
  return -1;
}

int32_t SignedDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

uint32_t Read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Codec table entry of a payload type: a registered type first, then the static ones.
int EntryOfPayloadType(const TidepoolControl& c, int pt) {
  // A registered payload type wins over a static type with the same number.
  for (int e = 0; e < kTidepoolCodecCount; ++e)
    if (c.codecs[e].payloadType == pt) return e;
  for (int e = 0; e < kTidepoolCodecCount; ++e) {
    const CodecRow* row = RowOfCodec(e);
    if (row && row->staticPayloadType == pt) return e;
  }
  return -1;
}

// Side types are events, comfort noise and type 13, which FrameInsert also stores as comfort
// noise; they never switch the decoder.
bool IsSideType(const TidepoolControl& c, int pt) {
  return pt == c.eventPayloadType || pt == c.cnPayloadType || pt == 13;
}

// Installs the decoder record of a new payload type; returns 0 or an error code.
int16_t SwitchDecoder(TidepoolControl& c, int pt, uint32_t timestamp) {
  DecoderRecord rec = NullRecord();
  const CodecRow* row = nullptr;
  // PCMU and PCMA are recognised by static types 0 and 8 or by a configured type. They use
  // built-in operations at 8000 Hz and need no registered instance.
  if (pt == 0 || pt == c.pcmuPayloadType) {
    rec = DecoderRecord{&kPcmuOps, false, false, nullptr, kTidepoolKindG711, 8000};
    row = RowOfKind(kRowPcmu);
  } else if (pt == 8 || pt == c.pcmaPayloadType) {
    rec = DecoderRecord{&kPcmaOps, false, false, nullptr, kTidepoolKindG711, 8000};
    row = RowOfKind(kRowPcma);
  } else {
    const int e = EntryOfPayloadType(c, pt);
    if (e < 0) return kTidepoolErrUnknownPayload;
    // The type maps to a table entry, but no decoder instance or operations are registered for it.
    if (!c.codecs[e].instance || !c.codecs[e].ops) return kTidepoolErrNoDecoder;
    row = RowOfCodec(e);
    const TidepoolDecoderOps* ops = c.codecs[e].ops;
    int16_t kind = ops->kind;
    if (kind == kTidepoolKindNone)
      kind = (e == kTidepoolOstrel711A || e == kTidepoolOstrel711U || e == kTidepoolOstrelWb)
                 ? kTidepoolKindOstrel
                 : kTidepoolKindOther;
    rec = DecoderRecord{ops, false, false, c.codecs[e].instance, kind, row->rate};
  }
  // All framing values now come from the new row, and the buffer is emptied, so every insertion
  // after this uses the new codec's rules.
  c.decoder = rec;
  c.wideband = rec.rate == 16000 ? 1 : 0;
  c.lastTimestamp = timestamp;
  c.bytesPerFrame = row->bytesPerFrame;
  c.samplesPerFrame = row->samplesPerFrame;
  c.frameRule = row->frameRule;
  // With this flag set, RecIn doubles the timestamps of packets of the current type.
  c.g722Doubling = row->kindOfRow == kRowCodec && row->entry == kTidepoolG722;
  c.codecChanged = 1;
  // Buffered frames belong to the old codec and cannot be decoded by the new one.
  PacketBufferReset(c.buffer);
  c.currentPayloadType = static_cast<uint16_t>(pt);
  return 0;
}

// The sequence step is a signed 16-bit difference. After 65535, seq 2 gives an advance of 3, and
// since 2 < 65535 the cycle count rises. A negative advance (reordered or repeated) is still
// counted as received but moves nothing.
void UpdateStatistics(TidepoolControl& c, uint16_t seq, uint32_t ts, uint32_t arrival) {
  if (!c.statsStarted) {
    c.lastInOrderTimestamp = ts;
    c.highestSeq = seq;
    c.baseSeq = seq;
  }
  ++c.received;
  c.statsStarted = 1;
  const int16_t advance = static_cast<int16_t>(static_cast<uint16_t>(seq - c.highestSeq));
  if (advance >= 0) {
    if (seq < c.highestSeq) ++c.cycles;
    c.highestSeq = seq;
    const int64_t tsAdvance = SignedDiff(ts, c.lastInOrderTimestamp);
    // A timestamp step larger than the previous packet's samples times the sequence step marks a
    // gap: 160 samples and an advance of 1, with ts up by 320, sets it.
    if (tsAdvance > static_cast<int64_t>(c.lastPacketSamples) * advance) c.timestampGap = 1;
    c.lastInOrderTimestamp = ts;
  }

  // Interarrival jitter in sixteenths of a sample; the transit difference is taken as 16 bits.
  const uint32_t transit = ts - arrival;
  if (c.received > 1) {
    int32_t d = static_cast<int16_t>(static_cast<uint16_t>(c.lastTransit - transit));
    if (d < 0) d = -d;
    const int64_t j = c.jitter;
    const int64_t diff = 16 * int64_t{d} - j;
    // j holds sixteen times the jitter and moves a sixteenth of the way toward 16·|d|, with
    // rounding. From j = 0 and d = 32: diff = 512, next = (512 + 8) >> 4 = 32, which is 2 samples.
    // From j = 32 and d = 0: next = 32 − (40 >> 4) = 30.
    int64_t next = diff >= 0 ? j + ((diff + 8) >> 4) : j - ((8 - diff) >> 4);
    if (next < 0) next = 0;
    c.jitter = static_cast<uint32_t>(next);
  }
  c.lastTransit = transit;
}

// The number of frames kept after an overflow flush; shorter frames keep more. Narrowband 160
// keeps 5, and wideband 160 is within 80 << 1 and keeps 7.
int KeepAfterOverflow(int32_t frame, int32_t wideband) {
  if (frame <= (40 << wideband)) return 12;
  if (frame <= (80 << wideband)) return 7;
  if (frame <= (160 << wideband)) return 5;
  if (frame <= (240 << wideband)) return 3;
  if (frame <= (320 << wideband)) return 2;
  return 1;
}

}  // namespace

// Stores one frame. A repeated event is merged, a full buffer is flushed first, and speech that is
// late or repeated is dropped quietly with 0 returned. Only a failed insertion returns -1.
int FrameInsert(TidepoolControl* c, const uint8_t* payload, int length, uint32_t timestamp,
                uint16_t payloadType) {
  PacketBuffer* pb = c->buffer;
  const int32_t frame = c->playoutFrameSize;
  // Every packet of one event carries the event's start: however many come, and however late, they
  // are one tone and take one place.
  const bool event = payloadType == c->eventPayloadType && c->dtmfHandling && payloadType != c->cnPayloadType &&
                     payloadType != 13;
  // The packet was merged into its event's stored packet, so it takes no new slot.
  if (event && PacketBufferUpdateEvent(pb, payload, length, timestamp)) return 0;
  // The samples dropped (frames freed × playoutFrameSize) are left for RecIn to add to the playout
  // discard total.
  if (pb->count >= pb->maxPackets) {
    const int32_t before = pb->count;
    PacketBufferDiscardOldest(pb, KeepAfterOverflow(frame, c->wideband));
    c->overflowDiscarded = (before - pb->count) * frame;
    // The flush drops the oldest frames on purpose: playout joins the oldest one kept rather than
    // concealing the whole hole it left.
    if (before != pb->count) c->flushed = 1;
  }
  uint16_t kind;
  if (payloadType == c->cnPayloadType || payloadType == 13) {
    kind = kKindComfortNoise;
  } else if (payloadType == c->eventPayloadType && c->dtmfHandling) {
    kind = kKindEvent;
  } else {
    // Speech from 1 up to 20 frames behind the playout timestamp is dropped, except exactly one
    // frame behind. With a frame of 480, −480 is kept, −481 is dropped, and −9601 is kept.
    const int32_t late = SignedDiff(timestamp, c->playoutTimestamp);
    if (late >= -20 * frame && late < 0 && late != -frame) return 0;  // too late to be played
    if (length == 0 || PacketBufferContains(pb, timestamp, kKindSpeech)) return 0;  // duplicate
    kind = kKindSpeech;
  }
  // A refused insertion sets the control's error so RecIn can report it.
  if (PacketBufferInsert(pb, payload, length, timestamp, kind) != 0) {
    c->error = kTidepoolErrBufferInsert;
    return -1;
  }
  return 0;
}

namespace {

// Splits a payload into codec frames and inserts each; returns 0, or -1 with the error set.
int SplitAndInsert(TidepoolControl& c, const uint8_t* payload, int length, uint32_t ts, uint16_t pt) {
  if (length <= 0) return 0;  // nothing to store (a header-only packet still counts in the statistics)
  // Side types and whole-packet codecs are stored as one frame, and lastPacketSamples takes the
  // playout frame size.
  if (IsSideType(c, pt) || c.frameRule == kFrameRuleWhole) {
    c.lastPacketSamples = c.playoutFrameSize;
    return FrameInsert(&c, payload, length, ts, pt);
  }
  int result = 0;
  switch (c.frameRule) {
    // The chunk halves until it is under (160 << shift) << wideband bytes, and each chunk is
    // stored while two remain; the last frame takes the rest. For G.711 narrowband with length
    // 480: chunk 240, giving frames at ts and ts + 240, and lastPacketSamples 480.
    case kFrameRuleSamples: {
      const int shift = c.samplesPerFrame;  // 1 for G.711, 0 for G.722
      int chunk = length;
      while (chunk >= ((160 << shift) << c.wideband)) chunk >>= 1;
      if (chunk > 1) chunk &= ~1;
      int pos = 0;
      int i = 0;
      while (length - pos >= 2 * chunk) {
        result = FrameInsert(&c, payload + pos, chunk, ts + static_cast<uint32_t>((2 * i * chunk) >> shift), pt);
        if (result != 0) return -1;
        pos += chunk;
        ++i;
      }
      result = FrameInsert(&c, payload + pos, length - pos, ts + static_cast<uint32_t>((2 * i * chunk) >> shift), pt);
      c.lastPacketSamples = length << (1 - shift);
      return result;
    }
    // The low two bits of each frame's first byte choose a frame of 24, 20 or 4 bytes; the value 3
    // is refused. Each frame lies 240 samples after the previous one.
    case kFrameRuleTyped: {
      int pos = 0;
      int i = 0;
      while (pos < length) {
        static const int kTypedBytes[4] = {24, 20, 4, 0};
        const int bytes = kTypedBytes[payload[pos] & 3];
        if (bytes == 0 || pos + bytes > length) {
          c.error = kTidepoolErrPacket;
          return -1;
        }
        result = FrameInsert(&c, payload + pos, bytes, ts + static_cast<uint32_t>(240 * i), pt);
        if (result != 0) return -1;
        pos += bytes;
        ++i;
      }
      c.lastPacketSamples = 240 * i;
      return 0;
    }
    // The packet length chooses the frame: 2 to 4 frames of 38 bytes with 160 samples, or 50-byte
    // frames with 240 samples. A length of 76 gives frames at ts and ts + 160. The chosen sizes
    // stay in the control for later packets.
    case kFrameRuleIlbc: {
      int bytes;
      int samples;
      if (length == 38 || length == 76 || length == 114 || length == 152) {
        bytes = 38;
        samples = 160;
        c.decoder.useAlt = true;
      } else if (length == 50 || length == 100 || length == 150) {
        bytes = 50;
        samples = 240;
        c.decoder.useAlt = false;
      } else {
        c.error = kTidepoolErrPacket;
        return -1;
      }
      c.bytesPerFrame = static_cast<uint16_t>(bytes);
      c.samplesPerFrame = static_cast<uint16_t>(samples);
      const int frames = length / bytes;
      for (int i = 0; i < frames; ++i) {
        result = FrameInsert(&c, payload + i * bytes, bytes, ts + static_cast<uint32_t>(samples * i), pt);
        if (result != 0) return -1;
      }
      c.lastPacketSamples = samples * frames;
      return 0;
    }
    // Whole frames come first, then any remainder as one short frame. With 33 bytes and 160
    // samples, length 70 gives ts, ts + 160 and a 4-byte frame at ts + 320. lastPacketSamples
    // counts only whole frames.
    case kFrameRuleFixed:
    default: {
      const int bytes = c.bytesPerFrame;
      const int samples = c.samplesPerFrame;
      if (bytes <= 0) {
        c.error = kTidepoolErrPacket;
        return -1;
      }
      const int whole = length / bytes;
      int i = 0;
      for (; i < whole; ++i) {
        result = FrameInsert(&c, payload + i * bytes, bytes, ts + static_cast<uint32_t>(samples * i), pt);
        if (result != 0) return -1;
      }
      if (length > whole * bytes)
        result = FrameInsert(&c, payload + whole * bytes, length - whole * bytes,
                             ts + static_cast<uint32_t>(samples * i), pt);
      c.lastPacketSamples = samples * whole;
      return result;
    }
  }
}

}  // namespace

// Sets no payload types, a 960-sample playout frame, whole-packet framing and an empty codec
// table. It empties the buffer and limits it to 4 packets. firstPacket makes the next RecIn fix
// the playout timestamp.
void ControlInit(TidepoolControl* c, TidepoolInst* owner, PacketBuffer* pb) {
  *c = TidepoolControl{};
  c->decoder = NullRecord();
  c->firstPacket = 1;
  c->currentPayloadType = kNoPayloadType;
  c->playoutFrameSize = 960;
  c->eventPayloadType = kNoPayloadType;
  c->cnPayloadType = kNoPayloadType;
  c->pcmuPayloadType = kNoPayloadType;
  c->pcmaPayloadType = kNoPayloadType;
  c->buffer = pb;
  c->owner = owner;
  c->lastPacketSamples = 960;
  c->frameRule = kFrameRuleWhole;
  for (auto& e : c->codecs) e = CodecEntry{nullptr, nullptr, -1};
  PacketBufferReset(pb);
  pb->maxPackets = 4;
}

}  // namespace tidepool

using namespace tidepool;

// Allocation uses nothrow new. On either failure *inst stays null and the instance is deleted, and
// the buffer's limit of 10 holds only until Init calls ControlInit.
int16_t TIDEPOOL_SONRA_10MS16B_create(TidepoolInst** inst) {
  if (!inst) return -1;
  *inst = nullptr;
  auto* created = new (std::nothrow) TidepoolInst();
  if (!created) return -1;
  auto* pb = new (std::nothrow) PacketBuffer();
  if (!pb) {
    delete created;
    return -1;
  }
  pb->maxPackets = 10;
  created->buffer = pb;
  created->control.buffer = pb;
  created->control.owner = created;
  created->control.decoder = NullRecord();
  created->playout.decoder = NullRecord();
  *inst = created;
  return 0;
}

// Deletes the buffer before the instance that points to it.
int16_t TIDEPOOL_SONRA_10MS16B_free(TidepoolInst* inst) {
  if (!inst) return -1;
  delete inst->buffer;
  delete inst;
  return 0;
}

// Only 8000 and 16000 Hz are accepted. The wideband flag doubles the frame thresholds in
// KeepAfterOverflow and SplitAndInsert.
int16_t TIDEPOOL_SONRA_10MS16B_Init(TidepoolInst* inst, int32_t rate) {
  if (!inst) return -1;
  if (rate != 8000 && rate != 16000) return Fail(inst, kTidepoolErrRate);
  ControlInit(&inst->control, inst, inst->buffer);
  inst->control.wideband = rate == 16000 ? 1 : 0;
  PlayoutInit(inst, rate);
  inst->lastError = 0;
  return 0;
}

int16_t TIDEPOOL_SONRA_10MS16B_RecIn(TidepoolInst* inst, const uint8_t* packet, int32_t length,
                                     uint32_t arrival) {
  if (!inst) return -1;
  TidepoolControl& c = inst->control;
  c.error = 0;
  // Every length is checked before the bytes it covers are read.
  if (!packet || length < 12) return Fail(inst, kTidepoolErrPacket);
  // These read the RTP fixed header. The marker bit is masked off the payload type, and the
  // sequence number, timestamp and SSRC are big-endian.
  const int csrcCount = packet[0] & 0x0f;
  const bool extension = (packet[0] & 0x10) != 0;
  const bool padding = (packet[0] & 0x20) != 0;
  const uint16_t pt = packet[1] & 0x7f;
  const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  uint32_t ts = Read32(packet + 4);
  const uint32_t ssrc = Read32(packet + 8);

  // Two CSRCs give a 20-byte header.
  int32_t header = 12 + 4 * csrcCount;
  if (header > length) return Fail(inst, kTidepoolErrPacket);
  bool testSignal = false;
  if (extension) {
    // The extension header follows the CSRC list.
    if (header + 4 > length) return Fail(inst, kTidepoolErrPacket);
    // The extension length in 32-bit words, read from bytes 2 and 3 of its header.
    const int32_t words = (packet[header + 2] << 8) | packet[header + 3];
    const int32_t extEnd = header + 4 + 4 * words;
    if (extEnd > length) return Fail(inst, kTidepoolErrPacket);
    testSignal = words == 1 && memcmp(packet + header + 4, "tavk", 4) == 0;
    header = extEnd;
  }
  // The last byte gives the padding count; a result below zero is refused.
  const int32_t pad = padding ? packet[length - 1] : 0;
  const int32_t payloadLength = length - header - pad;
  if (payloadLength < 0 || payloadLength > kPayloadLimit) return Fail(inst, kTidepoolErrPacket);
  const uint8_t* payload = packet + header;

  if (testSignal) c.decoder.testSignal = true;
  // A new SSRC forgets the current type, so its next audio packet switches the decoder and sets
  // the playout timestamp again.
  if (ssrc != c.ssrc) {
    c.ssrc = ssrc;
    c.currentPayloadType = kNoPayloadType;
    c.newSource = 1;
  }

  // A codec that watches arrivals (bandwidth estimation) sees the payload once it is known valid.
  const int watched = EntryOfPayloadType(c, pt);
  if (!IsSideType(c, pt) && watched >= 0 && c.codecs[watched].ops && c.codecs[watched].ops->arrival &&
      c.codecs[watched].instance) {
    c.codecs[watched].ops->arrival(c.codecs[watched].instance, payload, payloadLength, seq, arrival);
  }

  // The switch also empties the buffer of the previous codec's frames.
  if (pt != c.currentPayloadType && !IsSideType(c, pt)) {
    const int16_t err = SwitchDecoder(c, pt, ts);
    if (err) return Fail(inst, err);
  }

  if (c.g722Doubling && pt == c.currentPayloadType) ts *= 2u;
  // A new source brings its own timeline; measured against the old one its packets would look
  // late and be dropped.
  if (c.firstPacket || (c.newSource && !IsSideType(c, pt))) {
    c.playoutTimestamp = ts;
    c.firstPacket = 0;
    c.newSource = 0;
  }
  // Runs before splitting, so a packet with no payload still counts as received.
  UpdateStatistics(c, seq, ts, arrival);

  const int result = SplitAndInsert(c, payload, payloadLength, ts, pt);
  if (c.buffer->count > c.peakPackets) c.peakPackets = c.buffer->count;
  // Moves the samples dropped by an overflow flush into the playout total and clears them for the
  // next packet.
  if (c.overflowDiscarded) {
    inst->playout.discardedTotal += static_cast<uint32_t>(c.overflowDiscarded);
    c.overflowDiscarded = 0;
  }
  // Uses the specific error recorded during splitting when there is one.
  if (result != 0) return Fail(inst, c.error ? c.error : static_cast<int16_t>(kTidepoolErrBufferInsert));
  inst->lastError = 0;
  return 0;
}

// With a zero flag, FrameInsert stores event-type packets as speech instead of merging them as
// events.
int16_t TIDEPOOL_SONRA_10MS16B_SetDTMFHandling(TidepoolInst* inst, int32_t flag) {
  if (!inst) return -1;
  inst->control.dtmfHandling = flag;
  inst->lastError = 0;
  return 0;
}

namespace {

int16_t ReceiveStats(TidepoolInst* inst, uint32_t* expectedPrior, uint32_t* receivedPrior, uint16_t* fractionLost,
                     uint32_t* cumulativeLost, uint32_t* extendedHighest, uint32_t* jitter) {
  if (!inst || !fractionLost || !cumulativeLost || !extendedHighest || !jitter) return -1;
  TidepoolControl& c = inst->control;
  inst->lastError = 0;
  if (!c.statsStarted) {
    // Nothing received yet: nothing expected, nothing lost.
    *fractionLost = 0;
    *cumulativeLost = 0;
    *extendedHighest = 0;
    *jitter = 0;
    *expectedPrior = 0;
    *receivedPrior = 0;
    return 0;
  }
  // A reader whose interval began before the buffer was initialised again starts from zero.
  if (*receivedPrior > c.received) {
    *expectedPrior = 0;
    *receivedPrior = 0;
  }
  // The extended highest sequence is cycles · 65536 + highestSeq. With base 100, one cycle and
  // highest 50, extended is 65586 and expected is 65487.
  const uint32_t extended = (static_cast<uint32_t>(c.cycles) << 16) + c.highestSeq;
  const uint32_t expected = extended - c.baseSeq + 1u;
  const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(c.received);
  *cumulativeLost = lost > 0 ? static_cast<uint32_t>(lost > 0xffffff ? 0xffffff : lost) : 0;
  const uint32_t expectedInterval = expected - *expectedPrior;
  const uint32_t receivedInterval = c.received - *receivedPrior;
  *expectedPrior = expected;
  *receivedPrior = c.received;
  uint32_t fraction = 0;
  if (expectedInterval >= receivedInterval) {
    // The loss in the interval is taken modulo 2^16; receiving more than expected gives a fraction
    // of 0.
    const uint32_t lostInterval = static_cast<uint16_t>(expectedInterval - receivedInterval);
    if (expectedInterval != 0 && lostInterval != 0) {
      // The fraction is lost · 256 / expected, so 5 lost of 100 gives 12, capped at 255. The
      // jitter reported below is shifted back from sixteenths to samples.
      fraction = static_cast<uint32_t>((static_cast<uint64_t>(lostInterval) << 8) / expectedInterval);
      if (fraction > 255) fraction = 255;
    }
  }
  *fractionLost = static_cast<uint16_t>(fraction);
  *extendedHighest = extended;
  *jitter = c.jitter >> 4;
  return 0;
}

}  // namespace

// Keeps its interval in the control, so each call reports the loss since the previous call.
int16_t TIDEPOOL_SONRA_10MS16B_GetRTCPStats(TidepoolInst* inst, uint16_t* fractionLost,
                                            uint32_t* cumulativeLost, uint32_t* extendedHighest,
                                            uint32_t* jitter) {
  if (!inst) return -1;
  return ReceiveStats(inst, &inst->control.expectedPrior, &inst->control.receivedPrior, fractionLost,
                      cumulativeLost, extendedHighest, jitter);
}

// The caller holds its own interval, so several readers can measure separately without disturbing
// the instance's own interval.
int16_t Tidepool_ReceiveStats(TidepoolInst* inst, TidepoolStatsInterval* interval, uint16_t* fractionLost,
                              uint32_t* cumulativeLost, uint32_t* extendedHighest, uint32_t* jitter) {
  if (!interval) return -1;
  return ReceiveStats(inst, &interval->expectedPrior, &interval->receivedPrior, fractionLost, cumulativeLost,
                      extendedHighest, jitter);
}

int32_t Tidepool_PeakPackets(const TidepoolInst* inst) { return inst ? inst->control.peakPackets : 0; }

int16_t TIDEPOOL_SONRA_10MS16B_GetLastError(TidepoolInst* inst) { return inst ? inst->lastError : -1; }

// Copies the version together with its terminating NUL, so size must be at least sizeof kVersion.
int16_t TIDEPOOL_SONRA_10MS16B_Version(char* text, int size) {
  static const char kVersion[] = "2.2.5";
  if (!text || size < static_cast<int>(sizeof kVersion)) return -1;
  memcpy(text, kVersion, sizeof kVersion);
  return 0;
}
