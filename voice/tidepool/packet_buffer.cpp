// Tidepool packet buffer: 30 slots over a circular payload memory, with extraction by timestamp.
#include <cstring>

#include "voice/tidepool/tidepool_internal.h"

namespace tidepool {

namespace {

void FreeSlot(PacketBuffer* pb, int i) {
  if (pb->slots[i].length == 0) return;
  if (pb->slots[i].kind == kKindComfortNoise && pb->cnCount > 0) --pb->cnCount;
  pb->slots[i].length = 0;
  --pb->count;
}

// Older by 1 .. 4799 samples, in the timestamps' wrapping arithmetic.
bool RecentlyOlder(uint32_t ts, uint32_t reference) {
  // Unsigned subtraction wraps, so the test holds across the timestamp wrap: ts 0xFFFFFFF0 against
  // reference 0x10 gives d = 32 and counts as older. An equal timestamp (d = 0) or a newer one (d
  // near 2^32) does not.
  const uint32_t d = reference - ts;
  return d >= 1 && d <= 4799;
}

// The wrapping difference read as signed: a negative result means a comes before b, as long as the
// two are less than 2^31 apart.
int32_t SignedDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

// Frees every slot and rewinds the payload ring to offset 0. maxPackets is left alone, so a caller
// that needs another limit sets it itself, as ControlInit does.
void PacketBufferReset(PacketBuffer* pb) {
  for (auto& slot : pb->slots) slot = PacketSlot{0, 0, 0, 0};
  pb->count = 0;
  pb->cnCount = 0;
  pb->writePos = 0;
}

// Longer frames get fewer slots. For example, a frameSize of 160 fails the first two tests and
// allows 10 packets, while anything under 80 may use all 30 slots.
void PacketBufferSetMax(PacketBuffer* pb, int32_t frameSize) {
  if (frameSize < 80)
    pb->maxPackets = 30;
  else if (frameSize < 160)
    pb->maxPackets = 15;
  else if (frameSize < 240)
    pb->maxPackets = 10;
  else if (frameSize < 320)
    pb->maxPackets = 7;
  else if (frameSize < 400)
    pb->maxPackets = 5;
  else
    pb->maxPackets = 4;
}

int PacketBufferInsert(PacketBuffer* pb, const uint8_t* payload, int length, uint32_t timestamp,
                       uint16_t kind) {
  // A zero length would mark the slot free; such a frame cannot be stored.
  if (pb->count >= pb->maxPackets || length > kMaxFrameBytes || length <= 0) return -1;
  // Takes the lowest-indexed free slot.
  int slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (pb->slots[i].length == 0) {
      slot = i;
      break;
    }
  }
  // A first free slot past maxPackets clears the whole buffer, and the frame is refused.
  if (slot < 0 || slot > pb->maxPackets) {
    PacketBufferReset(pb);
    return -1;
  }
  // Space is rounded up to even (length 5 takes 6 bytes), so every offset in the ring stays even.
  const int space = (length + 1) & ~1;
  // A frame that would run past kPayloadLimit starts again at offset 0 rather than being split
  // across the end.
  if (pb->writePos + space > kPayloadLimit) pb->writePos = 0;
  const int begin = pb->writePos;
  const int end = begin + space;
  // Checks the half-open regions [begin, end) and [sBegin, sEnd), each rounded up to even, for any
  // overlap with a stored payload.
  for (const auto& s : pb->slots) {
    if (s.length == 0) continue;
    const int sBegin = s.offset;
    const int sEnd = s.offset + ((s.length + 1) & ~1);
    if (begin < sEnd && sBegin < end) {
      // The ring has caught up with a payload still waiting: start over rather than corrupt it.
      PacketBufferReset(pb);
      // After the reset every slot is free, so the new frame takes slot 0 and is the only one
      // kept; its begin offset is still the one chosen above.
      slot = 0;
      break;
    }
  }
  pb->writePos = end;
  memcpy(pb->memory + begin, payload, static_cast<size_t>(length));
  pb->slots[slot] = PacketSlot{begin, timestamp, static_cast<uint16_t>(length), kind};
  ++pb->count;
  if (kind == kKindComfortNoise) ++pb->cnCount;
  if (kind == kKindSpeech) {
    // Speech supersedes any comfort-noise description still waiting.
    for (int i = 0; i < kSlots; ++i)
      if (pb->slots[i].length != 0 && pb->slots[i].kind == kKindComfortNoise) FreeSlot(pb, i);
    // FreeSlot has already lowered the count for each freed slot; this also covers a count that
    // was out of step.
    pb->cnCount = 0;
  }
  return 0;
}

// Returns the speech frame whose timestamp equals the requested one, copied to out, with its
// length as the result, or 0. Until the match is found, it also frees slots of any kind that are 1
// to 4799 samples older than the request.
int PacketBufferExtractSpeech(PacketBuffer* pb, uint32_t timestamp, uint8_t* out, int capacity) {
  int found = -1;
  // The scan ends at the match: slots after it are kept, whatever their age.
  for (int i = 0; i < kSlots && found < 0; ++i) {
    const PacketSlot& s = pb->slots[i];
    if (s.length == 0) continue;
    if (s.kind == kKindSpeech && s.timestamp == timestamp)
      found = i;
    else if (RecentlyOlder(s.timestamp, timestamp))
      FreeSlot(pb, i);
  }
  if (found < 0) return 0;
  const int length = pb->slots[found].length;
  // A frame too big for out is dropped, not kept for another try.
  if (length > capacity) {
    FreeSlot(pb, found);
    return 0;
  }
  memcpy(out, pb->memory + pb->slots[found].offset, static_cast<size_t>(length));
  FreeSlot(pb, found);
  return length;
}

// Picks a slot of the given kind whatever its timestamp, and frees every speech slot 1 to 4799
// samples older than timestamp. It writes a 4-byte big-endian timestamp and then the payload, so
// timestamp 0x00012345 becomes 00 01 23 45. It returns length + 4, or 0.
int PacketBufferExtractKind(PacketBuffer* pb, uint32_t timestamp, uint16_t kind, uint8_t* out,
                            int capacity) {
  int found = -1;
  for (int i = 0; i < kSlots; ++i) {
    const PacketSlot& s = pb->slots[i];
    if (s.length == 0) continue;
    // Later matches overwrite earlier ones, so the highest-indexed slot of that kind wins, not the
    // oldest.
    if (s.kind == kind) found = i;
    else if (s.kind == kKindSpeech && RecentlyOlder(s.timestamp, timestamp)) FreeSlot(pb, i);
  }
  if (found < 0) return 0;
  const PacketSlot s = pb->slots[found];
  // The slot is freed even when it then fails the capacity test. Freeing only clears its length,
  // so the bytes copied below through s are still in memory.
  FreeSlot(pb, found);
  if (s.length + 4 > capacity) return 0;
  out[0] = static_cast<uint8_t>(s.timestamp >> 24);
  out[1] = static_cast<uint8_t>(s.timestamp >> 16);
  out[2] = static_cast<uint8_t>(s.timestamp >> 8);
  out[3] = static_cast<uint8_t>(s.timestamp);
  memcpy(out + 4, pb->memory + s.offset, s.length);
  return s.length + 4;
}

bool PacketBufferContains(const PacketBuffer* pb, uint32_t timestamp, uint16_t kind) {
  for (const auto& s : pb->slots)
    if (s.length != 0 && s.timestamp == timestamp && s.kind == kind) return true;
  return false;
}

// Compares timestamps with wraparound. An empty buffer also returns 0.
uint32_t PacketBufferOldest(const PacketBuffer* pb) {
  bool any = false;
  uint32_t oldest = 0;
  for (const auto& s : pb->slots) {
    if (s.length == 0) continue;
    if (!any || SignedDiff(s.timestamp, oldest) < 0) oldest = s.timestamp;
    any = true;
  }
  return oldest;
}

// *timestamp is written only when a slot of that kind exists, and the return value says whether
// one did.
bool PacketBufferOldestOfKind(const PacketBuffer* pb, uint16_t kind, uint32_t* timestamp) {
  bool any = false;
  for (const auto& s : pb->slots) {
    if (s.length == 0 || s.kind != kind) continue;
    if (!any || SignedDiff(s.timestamp, *timestamp) < 0) *timestamp = s.timestamp;
    any = true;
  }
  return any;
}

// Frees the oldest slots until at most keep remain; count 10 with keep 3 means seven frees. The
// first pass skips events, so an event goes only when nothing else is left.
void PacketBufferDiscardOldest(PacketBuffer* pb, int32_t keep) {
  if (keep < 0) keep = 0;
  // A telephone event carries its start as its timestamp, so it is always among the oldest; its
  // packets are few, and dropping them loses a whole digit where speech loses a moment.
  while (pb->count > keep) {
    int oldest = -1;
    for (int pass = 0; pass < 2 && oldest < 0; ++pass) {
      for (int i = 0; i < kSlots; ++i) {
        const PacketSlot& s = pb->slots[i];
        if (s.length == 0 || (pass == 0 && s.kind == kKindEvent)) continue;
        if (oldest < 0 || SignedDiff(s.timestamp, pb->slots[oldest].timestamp) < 0) oldest = i;
      }
    }
    if (oldest < 0) break;
    FreeSlot(pb, oldest);
  }
}

// Merges a repeated 4-byte event packet into the stored one with the same timestamp and the same
// first byte. A longer duration (big-endian bytes 2 and 3) replaces bytes 1 to 3, and bit 0x80 of
// byte 1 stays set once either packet had it. False tells the caller to insert the packet instead.
bool PacketBufferUpdateEvent(PacketBuffer* pb, const uint8_t* payload, int length, uint32_t timestamp) {
  if (length != 4) return false;
  for (auto& s : pb->slots) {
    if (s.length != 4 || s.kind != kKindEvent || s.timestamp != timestamp) continue;
    uint8_t* held = pb->memory + s.offset;
    if (held[0] != payload[0]) continue;
    const unsigned heldDuration = (static_cast<unsigned>(held[2]) << 8) | held[3];
    const unsigned duration = (static_cast<unsigned>(payload[2]) << 8) | payload[3];
    const uint8_t end = static_cast<uint8_t>((held[1] | payload[1]) & 0x80);
    if (duration > heldDuration) {
      held[1] = payload[1];
      held[2] = payload[2];
      held[3] = payload[3];
    }
    held[1] = static_cast<uint8_t>(held[1] | end);
    return true;
  }
  return false;
}

}  // namespace tidepool
