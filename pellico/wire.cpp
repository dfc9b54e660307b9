// Datagram format of the messaging protocol: encoders of client requests and checked decoders of server datagrams.
#include "pellico/wire.h"

namespace pellico {

// Maps a wire type byte to its constant's name. Any value not listed, including ones that fit in a
// byte but have no constant, gives "UNKNOWN". Every result is a string literal, so the pointer
// stays valid.
const char* TypeName(int type) {
  switch (type) {
    case CONNECT_REQUEST: return "CONNECT_REQUEST";
    case CONNECT_RESPONSE: return "CONNECT_RESPONSE";
    case SERVER_ERROR: return "SERVER_ERROR";
    case KEEP_ALIVE: return "KEEP_ALIVE";
    case RECEIVED_TEXT: return "RECEIVED_TEXT";
    case KX_ACK: return "KX_ACK";
    case DISCONNECT: return "DISCONNECT";
    case CLIENT_START_AUDIO: return "CLIENT_START_AUDIO";
    case SERVER_START_AUDIO: return "SERVER_START_AUDIO";
    case END_AUDIO: return "END_AUDIO";
    case AUDIO: return "AUDIO";
    case PRESENCE_STATUS: return "PRESENCE_STATUS";
    case ALL_BUDDY_LIST_REQ: return "ALL_BUDDY_LIST_REQ";
    case ALL_BUDDY_LIST_RESP: return "ALL_BUDDY_LIST_RESP";
    case ADD_BUDDY_REQ: return "ADD_BUDDY_REQ";
    case ADD_GROUP_REQ: return "ADD_GROUP_REQ";
    case DELETE_BUDDIES_REQ: return "DELETE_BUDDIES_REQ";
    case DELETE_GROUP_REQ: return "DELETE_GROUP_REQ";
    case MOVE_TO_GROUP_REQ: return "MOVE_TO_GROUP_REQ";
    case RENAME_BUDDIES_REQ: return "RENAME_BUDDIES_REQ";
    case SEND_TEXT_2: return "SEND_TEXT_2";
    case SAF_REQ: return "SAF_REQ";
    case ALL_BUDDY_PRESENCE: return "ALL_BUDDY_PRESENCE";
    case NO_ACK_KEEP_ALIVE: return "NO_ACK_KEEP_ALIVE";
    case RENAME_GROUP_REQ: return "RENAME_GROUP_REQ";
    case AUDIO_DONE: return "AUDIO_DONE";
    case AUDIO_TERMINATE: return "AUDIO_TERMINATE";
    case AUDIO_NACK: return "AUDIO_NACK";
    case BLOCK_USER_REQUEST: return "BLOCK_USER_REQUEST";
    case CHANGE_VISIBILITY: return "CHANGE_VISIBILITY";
    default: return "UNKNOWN";
  }
}

// Reads the 9-byte header: a big-endian sequence number, then the session, then the type byte.
// Returns false when n is below 9. The Reader then yields zeros for the fields it could not read,
// so *h is still written.
bool ReadHeader(const uint8_t* p, size_t n, Header* h) {
  Reader r(p, n);
  h->seq = r.u32();
  h->session = r.u32();
  h->type = static_cast<uint8_t>(r.u8());
  return r.ok();
}

// Fills the sequence number and session big-endian into bytes 0 to 7. A buffer shorter than the
// header is first grown with zeros. Byte 8, which holds the type, is never touched, so a Writer's
// type survives. Any payload after the header is kept.
void WriteHeader(std::vector<uint8_t>& d, uint32_t seq, uint32_t session) {
  if (d.size() < kHeaderSize) d.resize(kHeaderSize, 0);
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    d[4 + i] = static_cast<uint8_t>(session >> (24 - 8 * i));
  }
}

// Masks each byte by XOR with the key's bytes, taken most significant first and cycling. It then
// appends k[3] % 5 bytes of the key. Each byte at or above 0x80 is spread over two bytes, so the
// result has no byte of the form 10xxxxxx without a lead byte before it.
bool MaskCredential(const std::string& text, uint32_t key, std::string* out) {
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  std::string x;
  x.reserve(text.size() + 4);
  for (size_t i = 0; i < text.size(); ++i) x.push_back(static_cast<char>(static_cast<uint8_t>(text[i]) ^ k[i % 4]));
  // The number of trailing key bytes is 0 to 4. Example: key 0x01020307 gives k[3] = 7, so n = 2,
  // and 0x01 then 0x02 are appended.
  unsigned n = k[3] % 5u;
  for (unsigned i = 0; i < n; ++i) x.push_back(static_cast<char>(k[i]));
  std::string r;
  r.reserve(x.size() * 2);
  for (char c : x) {
    uint8_t b = static_cast<uint8_t>(c);
    // The high two bits go into a lead byte and the low six into a continuation byte. Example:
    // 0xE9 becomes 0xC3 then 0xA9.
    if (b >= 0x80) {
      r.push_back(static_cast<char>(0xC0 | (b >> 6)));
      r.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    } else {
      r.push_back(static_cast<char>(b));
    }
    // The check runs after each input byte. A result over 1024 bytes returns false and leaves *out
    // unchanged.
    if (r.size() > 1024) return false;
  }
  *out = std::move(r);
  return true;
}

// Reverses MaskCredential with the same key. It first undoes the two-byte spreading, then drops
// the k[3] % 5 trailing bytes, then undoes the XOR. It fails on a stray continuation byte, a lead
// byte above 0xC3, or a text shorter than the trailing count.
bool UnmaskCredential(const std::string& masked, uint32_t key, std::string* out) {
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  std::string x;
  for (size_t i = 0; i < masked.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(masked[i]);
    if (b < 0x80) {
      x.push_back(static_cast<char>(b));
    } else if ((b & 0xFC) == 0xC0) {
      if (i + 1 >= masked.size()) return false;
      uint8_t c = static_cast<uint8_t>(masked[++i]);
      if ((c & 0xC0) != 0x80) return false;
      x.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
    } else {
      return false;
    }
  }
  unsigned n = k[3] % 5u;
  if (x.size() < n) return false;
  x.resize(x.size() - n);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(static_cast<uint8_t>(x[i]) ^ k[i % 4]);
  *out = std::move(x);
  return true;
}

// The payload is a fixed byte 4, then the language, then the three texts each with a 16-bit
// length, then the visibility byte. The caller passes user and password already masked.
std::vector<uint8_t> BuildConnectRequest(uint8_t language, const std::string& maskedUser, const std::string& maskedPass,
                                         const std::string& clientText, uint8_t visibility) {
  Writer w(CONNECT_REQUEST);
  w.u8(4).u8(language).str16(maskedUser).str16(maskedPass).str16(clientText).u8(visibility);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildKeepAlive() {
  Writer w(KEEP_ALIVE);
  // The payload is eight zero bytes, so the whole datagram is 17 bytes.
  w.u32(0).u32(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildDisconnect() {
  Writer w(DISCONNECT);
  w.u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildChangeVisibility(uint8_t visibility) {
  Writer w(CHANGE_VISIBILITY);
  w.u8(visibility);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAllBuddyListReq(uint8_t mode, uint8_t list) {
  Writer w(ALL_BUDDY_LIST_REQ);
  w.u8(mode).u32(0).u8(list);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAddBuddy(uint8_t mode, const std::vector<AddBuddyEntry>& entries) {
  // An empty vector, with not even a header, signals a count that does not fit in the one-byte
  // count field. Callers can test empty() before sending.
  if (entries.size() > kMaxCount8) return {};
  Writer w(ADD_BUDDY_REQ);
  w.u8(mode).u8(static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    w.u32(entries[i].id).str16(entries[i].nameOrAddress).str16(entries[i].group).str16("").u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildUnblock(uint8_t mode, const std::vector<uint32_t>& ids) {
  if (ids.size() > kMaxCount8) return {};
  // This shares the ADD_BUDDY_REQ type but has its own layout. All ids come first, followed by a
  // single set of three empty strings and a zero byte, rather than one set per entry.
  Writer w(ADD_BUDDY_REQ);
  size_t n = ids.size();
  w.u8(mode).u8(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.u32(ids[i]);
  w.str16("").str16("").str16("").u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAddGroup(uint8_t mode, const std::string& group) {
  Writer w(ADD_GROUP_REQ);
  w.u8(mode).str16(group).u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildDeleteGroup(uint8_t mode, const std::string& group) {
  Writer w(DELETE_GROUP_REQ);
  // The count byte is fixed at 1, since exactly one group name follows.
  w.u8(mode).u8(1).str16(group).u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildRenameGroup(uint8_t mode, const std::string& oldName, const std::string& newName) {
  Writer w(RENAME_GROUP_REQ);
  w.u8(mode).str16(oldName).str16(newName).u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildDeleteBuddy(uint8_t mode, uint32_t id) {
  Writer w(DELETE_BUDDIES_REQ);
  w.u8(mode).u8(1).u32(id);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildRenameBuddy(uint8_t mode, uint32_t id, const std::string& name) {
  Writer w(RENAME_BUDDIES_REQ);
  w.u8(mode).u32(id).str16(name);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildMoveToGroup(uint8_t mode, const std::string& target,
                                      const std::vector<std::pair<uint32_t, std::string>>& members) {
  if (members.size() > kMaxCount8) return {};
  Writer w(MOVE_TO_GROUP_REQ);
  size_t n = members.size();
  // The layout is the target group, a zero byte, the member count, and then for each member its
  // id, name and a zero byte.
  w.u8(mode).str16(target).u8(0).u8(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.u32(members[i].first).str16(members[i].second).u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildBlockUsers(const std::vector<uint32_t>& ids) {
  if (ids.size() > kMaxCount8) return {};
  Writer w(BLOCK_USER_REQUEST);
  size_t n = ids.size();
  w.u8(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.u32(ids[i]);
  w.u8(0);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildSafReq(uint32_t author, const std::string& item) {
  Writer w(SAF_REQ);
  w.u32(author).str16(item);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildMessage(uint8_t type, uint16_t msgNumber, const std::string& tag,
                                  const std::vector<OutRecipient>& recipients, const std::string& subject,
                                  const std::string& text, const OutAttachment& attachment) {
  // Only SEND_TEXT_2 puts a kind byte before each recipient; any other type omits it.
  const bool kinds = type == SEND_TEXT_2;
  Writer w(type);
  w.u16(msgNumber).str16(tag);
  std::vector<const OutRecipient*> subs, addrs;
  // Recipients are split into id recipients and address recipients. Each list keeps its input
  // order, and all id recipients go on the wire before any address recipient.
  for (const auto& r : recipients) (r.addressOnly ? addrs : subs).push_back(&r);
  if (subs.size() > kMaxCount8 || addrs.size() > kMaxCount8) return {};
  // The MIME type's one-byte length applies only to kind 0, because only kind 0 writes a MIME
  // type.
  if (attachment.present && attachment.kind == 0 && attachment.mime.size() > kMaxCount8) return {};
  w.u8(static_cast<uint32_t>(subs.size()));
  for (const auto* r : subs) {
    if (kinds) w.u8(r->kind);
    w.u32(r->id);
  }
  w.u8(static_cast<uint32_t>(addrs.size()));
  for (const auto* r : addrs) {
    if (kinds) w.u8(r->kind);
    // The count covers itself, the "eml:" prefix and the address.
    std::string a = r->address.compare(0, 4, "eml:") == 0 ? r->address.substr(4) : r->address;
    // The text is capped so that the 16-bit count, which is the address length plus 6, cannot
    // wrap. Example: "eml:a@b" becomes "a@b", so the count is 9, followed by "eml:" and "a@b".
    if (a.size() > 0xFFFF - 6) a.resize(0xFFFF - 6);
    w.u16(static_cast<uint32_t>(a.size() + 6)).bytes("eml:", 4).bytes(a);
  }
  w.str16(subject).str16(text);
  // Only kinds 0 and 2 are written. Kind 0 carries a MIME type and kind 2 does not. Any other
  // kind, or no attachment, is written as the single byte 0.
  if (attachment.present && (attachment.kind == 0 || attachment.kind == 2)) {
    w.u8(1).u8(attachment.kind);
    if (attachment.kind == 0) w.str8(attachment.mime);
    w.str16(attachment.urlOrItem);
  } else {
    w.u8(0);
  }
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAudio(uint16_t msg, uint32_t author, const uint8_t* frames, size_t len, uint8_t codec) {
  Writer w(AUDIO);
  // The 16-bit length counts the codec byte plus the frames, so it is len + 1. DecodeAudio
  // subtracts that 1 back.
  w.u16(msg).u32(author).u16(static_cast<uint32_t>(len + 1)).u8(codec).bytes(frames, len);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildEndAudio(uint16_t msg, uint32_t author, uint16_t lastSeq) {
  Writer w(END_AUDIO);
  w.u16(msg).u32(author).u16(lastSeq);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAudioDone(uint16_t msg, uint32_t author) {
  Writer w(AUDIO_DONE);
  w.u16(msg).u32(author);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAudioNack(uint16_t msg, uint32_t author, const std::vector<uint32_t>& seqs) {
  Writer w(AUDIO_NACK);
  w.u16(msg).u32(author).u16(static_cast<uint32_t>(seqs.size()));
  for (uint32_t s : seqs) w.u32(s);
  return std::move(w.buf());
}

std::vector<uint8_t> BuildAck(uint32_t seq, uint32_t session) {
  Writer w(KX_ACK);
  // Writer already put the type in byte 8. WriteHeader fills bytes 0 to 7, so the acknowledgement
  // is a header with no payload.
  WriteHeader(w.buf(), seq, session);
  return std::move(w.buf());
}

bool DecodeConnectResponse(const uint8_t* p, size_t n, ConnectResponse* out) {
  Reader r(p, n, kHeaderSize);
  out->result = static_cast<uint8_t>(r.u8());
  // The byte between the result and the keep-alive value is skipped unread.
  r.skip(1);
  out->keepAlive = static_cast<uint8_t>(r.u8());
  out->text = r.str16();
  if (!r.ok()) return false;
  // The address fields are reset here, so a refusal that ends early never leaves values from an
  // earlier call. A result of 0 with nothing after the text still fails in the reads below.
  out->address.clear();
  out->port = 0;
  // Refusals may end after the text; an accepted response carries the address and port.
  if (r.left() == 0 && out->result != 0) return true;
  out->address = r.str16();
  out->port = static_cast<uint16_t>(r.u16());
  return r.ok();
}

bool DecodeServerError(const uint8_t* p, size_t n, ServerError* out) {
  Reader r(p, n, kHeaderSize);
  out->flag = static_cast<uint8_t>(r.u8());
  out->text = r.str16();
  return r.ok();
}

// Reads the attachment flag byte; any value other than 1 means there is no attachment. When
// kindTwoIsItem is set and the kind is 2, only the item text follows. Every other kind reads a
// MIME type with a one-byte length and then a URL or item. This matches what BuildMessage writes.
static bool ReadAttachment(Reader& r, InMessage* out, bool kindTwoIsItem) {
  out->hasAttachment = r.u8() == 1;
  if (!out->hasAttachment) return r.ok();
  out->attachKind = static_cast<uint8_t>(r.u8());
  if (kindTwoIsItem && out->attachKind == 2) {
    out->urlOrItem = r.str16();
  } else {
    out->mime = r.str8();
    out->urlOrItem = r.str16();
  }
  return r.ok();
}

// The part RECEIVED_TEXT and SERVER_START_AUDIO share: number, tag, author, recipients (with their
// kinds only in a received text), subject, text and time.
static void ReadMessageHead(Reader& r, InMessage* out, bool recipientKinds) {
  out->msg = static_cast<uint16_t>(r.u16());
  out->tag = r.str16();
  out->author = r.u32();
  out->authorName = r.str16();
  // The recipient count is one byte. The loop stops at the first failed read, and a recipient read
  // only in part is not kept. Recipients are appended to out->recipients, which is not cleared
  // here.
  uint32_t count = r.u8();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    InRecipient ir;
    ir.kind = recipientKinds ? static_cast<uint8_t>(r.u8()) : 0;
    ir.id = r.u32();
    ir.address = r.str16();
    if (r.ok()) out->recipients.push_back(std::move(ir));
  }
  out->subject = r.str16();
  out->text = r.str16();
  // The time is 7 raw bytes. When fewer remain, out->time keeps its previous contents and the
  // reader is marked failed, which the caller detects through r.ok().
  const uint8_t* t = r.raw(7);
  if (t) std::copy(t, t + 7, out->time);
}

// A received text is the shared head, then a one-byte count of address recipients (each a kind
// byte and an address), then the attachment. Failure anywhere returns false, though fields already
// read stay in *out.
bool DecodeReceivedText(const uint8_t* p, size_t n, InMessage* out) {
  Reader r(p, n, kHeaderSize);
  ReadMessageHead(r, out, true);
  uint32_t m = r.u8();
  for (uint32_t i = 0; i < m && r.ok(); ++i) {
    InRecipient ir;
    ir.kind = static_cast<uint8_t>(r.u8());
    // The wire carries no id for address recipients, so each one gets this fixed value.
    ir.id = 0x7FFFFFFF;
    ir.address = r.str16();
    if (r.ok()) out->addressRecipients.push_back(std::move(ir));
  }
  if (!r.ok()) return false;
  return ReadAttachment(r, out, true);
}

bool DecodeServerStartAudio(const uint8_t* p, size_t n, InMessage* out) {
  Reader r(p, n, kHeaderSize);
  ReadMessageHead(r, out, false);
  // Only the attachment flag is read; no kind, MIME type or URL follows in this decoder.
  out->hasAttachment = r.u8() == 1;
  return r.ok();
}

bool DecodeAudio(const uint8_t* p, size_t n, AudioPacket* out) {
  Reader r(p, n, kHeaderSize);
  out->msg = static_cast<uint16_t>(r.u16());
  out->author = r.u32();
  uint32_t field = r.u16();
  out->codec = static_cast<uint8_t>(r.u8());
  if (!r.ok() || field == 0) return false;
  // The frames start at byte 18: the 9-byte header, then the message number (2), author (4),
  // length (2) and codec (1). r.ok() above guarantees n is at least 18. Frames point into p
  // without a copy, so they are valid only while p is. Bytes past the stated length are ignored.
  size_t avail = n - kAudioFramesOffset;
  if (field - 1 > avail) return false;
  out->frames = p + kAudioFramesOffset;
  out->frameLen = field - 1;
  return true;
}

bool DecodeEndAudio(const uint8_t* p, size_t n, AudioControl* out) {
  Reader r(p, n, kHeaderSize);
  out->msg = static_cast<uint16_t>(r.u16());
  out->author = r.u32();
  out->lastSeq = static_cast<uint16_t>(r.u16());
  return r.ok();
}

bool DecodeAudioDoneOrTerminate(const uint8_t* p, size_t n, AudioControl* out) {
  Reader r(p, n, kHeaderSize);
  out->msg = static_cast<uint16_t>(r.u16());
  out->author = r.u32();
  out->lastSeq = 0;
  return r.ok();
}

bool DecodeAudioNack(const uint8_t* p, size_t n, AudioControl* out) {
  Reader r(p, n, kHeaderSize);
  out->msg = static_cast<uint16_t>(r.u16());
  out->author = r.u32();
  uint32_t count = r.u16();
  // The count is checked against the remaining bytes before the loop, so a forged count cannot
  // drive 65535 failed reads. The count is at most 65535, so count * 4 cannot overflow. On this
  // failure, seqs keeps its old contents.
  if (!r.ok() || count * 4u > r.left()) return false;
  out->seqs.clear();
  for (uint32_t i = 0; i < count; ++i) out->seqs.push_back(r.u32());
  return r.ok();
}

bool DecodePresenceStatus(const uint8_t* p, size_t n, PresenceEntry* out) {
  Reader r(p, n, kHeaderSize);
  out->presence = static_cast<uint8_t>(r.u8());
  out->id = r.u32();
  return r.ok();
}

bool DecodeFragment(const uint8_t* p, size_t n, Fragment* out) {
  Reader r(p, n, kHeaderSize);
  out->batch = static_cast<uint16_t>(r.u16());
  out->index = static_cast<uint8_t>(r.u8());
  out->count = static_cast<uint8_t>(r.u8());
  // Fragments are numbered from 1 to count. A count of 0, an index of 0, or an index past the
  // count is rejected. The fragment bytes are everything after the 13-byte prefix and point into
  // p.
  if (!r.ok() || out->count == 0 || out->index == 0 || out->index > out->count) return false;
  out->bytes = p + r.pos();
  out->len = r.left();
  return true;
}

// Takes a body with no header, since the Reader starts at 0. Four leading bytes are skipped, then
// the list byte and a 16-bit group count follow. Each group is a name, one skipped byte and a
// 16-bit member count. A group is kept only if all of it was read.
bool DecodeBuddyListBody(const uint8_t* p, size_t n, BuddyList* out) {
  Reader r(p, n);
  r.skip(4);
  out->list = static_cast<uint8_t>(r.u8());
  uint32_t groups = r.u16();
  out->groups.clear();
  for (uint32_t g = 0; g < groups && r.ok(); ++g) {
    BuddyGroup bg;
    bg.name = r.str16();
    r.skip(1);
    uint32_t members = r.u16();
    // Each member needs at least 9 bytes; a count beyond that cannot be real.
    if (!r.ok() || members * 9u > r.left()) return false;
    for (uint32_t m = 0; m < members && r.ok(); ++m) {
      BuddyMember bm;
      bm.presence = static_cast<uint8_t>(r.u8());
      bm.id = r.u32();
      bm.name = r.str16();
      bm.address = r.str16();
      if (r.ok()) bg.members.push_back(std::move(bm));
    }
    if (r.ok()) out->groups.push_back(std::move(bg));
  }
  return r.ok();
}

bool DecodePresenceListBody(const uint8_t* p, size_t n, PresenceList* out) {
  Reader r(p, n);
  out->list = static_cast<uint8_t>(r.u8());
  uint32_t count = r.u16();
  // Each entry is exactly 5 bytes, a presence byte and an id. Checking the count first also bounds
  // the loop, which therefore needs no ok() test.
  if (!r.ok() || count * 5u > r.left()) return false;
  out->entries.clear();
  for (uint32_t i = 0; i < count; ++i) {
    PresenceEntry e;
    e.presence = static_cast<uint8_t>(r.u8());
    e.id = r.u32();
    out->entries.push_back(e);
  }
  return r.ok();
}

namespace {
// Whether the datagram decodes as the record its type announces (the record itself is dropped).
template <typename T>
bool Decodes(bool (*decode)(const uint8_t*, size_t, T*), const uint8_t* p, size_t n) {
  // T is deduced from the decoder's pointer. The record exists only to receive the decoder's
  // output and is discarded.
  T record;
  return decode(p, n, &record);
}
}  // namespace

bool ValidateServerDatagram(const uint8_t* p, size_t n) {
  Header h;
  // The header is checked first, so anything under 9 bytes fails. The two list types are checked
  // only for their fragment framing, not their body. Types with no decoder here, including unknown
  // ones, pass.
  if (!ReadHeader(p, n, &h)) return false;
  switch (h.type) {
    case CONNECT_RESPONSE: return Decodes(DecodeConnectResponse, p, n);
    case SERVER_ERROR: return Decodes(DecodeServerError, p, n);
    case RECEIVED_TEXT: return Decodes(DecodeReceivedText, p, n);
    case SERVER_START_AUDIO: return Decodes(DecodeServerStartAudio, p, n);
    case AUDIO: return Decodes(DecodeAudio, p, n);
    case END_AUDIO: return Decodes(DecodeEndAudio, p, n);
    case AUDIO_DONE:
    case AUDIO_TERMINATE: return Decodes(DecodeAudioDoneOrTerminate, p, n);
    case AUDIO_NACK: return Decodes(DecodeAudioNack, p, n);
    case PRESENCE_STATUS: return Decodes(DecodePresenceStatus, p, n);
    case ALL_BUDDY_LIST_RESP:
    case ALL_BUDDY_PRESENCE: return Decodes(DecodeFragment, p, n);
    default: return true;
  }
}

}  // namespace pellico
