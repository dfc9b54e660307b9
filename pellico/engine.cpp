// Session engine of the messaging library: packet queues, retransmission, in-order delivery and voice streaming.
#include "pellico/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pellico/transfer.h"
#include "platform/fs.h"

using namespace pellico;

namespace {
// Wait after a send before an unacknowledged packet is queued again; Retransmit compares it with
// the packet's send stamp.
constexpr uint32_t kRetransmitMs = 5000;
// A DISCONNECT waits less than other packets before it is resent, so a sign-out ends sooner when
// its acknowledgement is lost.
constexpr uint32_t kDisconnectRetransmitMs = 3000;
// Retransmit resets the session once sendCount × kRetransmitMs exceeds this. With 18000 that
// happens when a packet sent 4 times (4 × 5000 = 20000) falls due again; at 3 sends (15000) it is
// still resent.
constexpr uint32_t kAbandonMs = 18000;
// How long the front packet of m_inOrder may wait behind a missing sequence number before Deliver
// skips the gap.
constexpr uint32_t kGapAbandonMs = 30000;
// Packets held behind a missing one (of the stream, or of an incoming clip): beyond this many, later ones are
// dropped and come again (the stream's unacknowledged, a clip's when its NACKs ask), so a burst or a flood cannot
// fill memory and then be delivered all in one tick.
constexpr size_t kMaxBehindGap = 4096;
// Gap between two NACK rounds in CheckNacks, and how far back the first round of a held END_AUDIO
// is stamped so it goes out at once.
constexpr uint32_t kNackIntervalMs = 3000;
// At most this many missing audio sequence numbers are named in one AUDIO_NACK.
constexpr size_t kMaxNack = 25;
// Buddy or presence fragments older than this are dropped at the next fragment of their kind.
constexpr uint32_t kFragmentMaxAgeMs = 300000;
// A batch names at most 255 fragments (its count is a byte), so it never needs more; a list holds at most four
// such batches (about 1.5 MB), so a batch that never completes cannot fill memory or slow every later fragment.
constexpr size_t kMaxFragmentsPerBatch = 255;
// Four batches of kMaxFragmentsPerBatch (4 × 255). When the list is full, OnFragment drops its
// front, the lowest sequence, before inserting.
constexpr size_t kMaxFragmentsHeld = 1020;
// Outgoing recording stops once recordedMs passes this. Each encoded block adds 200 ms, so the
// 450th block (90000 ms) stops it.
constexpr uint32_t kMaxRecordMs = 89999;

// The bytes of a block's frames that still fit a clip of at most the recorder's longest (a short last frame counts
// as one); *used counts the clip's frames so far.
size_t FramesThatFit(int* used, const uint8_t* frames, size_t len) {
  // pos walks frame by frame. Each step advances by the frame size read from its first byte,
  // capped at the bytes left, so a truncated last frame ends the walk exactly at len.
  size_t pos = 0;
  // The shared counter stops the walk at the limit even in the middle of a block. The bytes
  // returned are then fewer than len, which the callers take as a cut clip.
  while (pos < len && *used < CAudioManager::kMaxPlayFrames) {
    pos += std::min(AmrFrameSize(frames[pos]), len - pos);
    ++*used;
  }
  return pos;
}

// UTF-16 text of a record (to the first zero) as UTF-8.
std::string WText(const WStr_t* w) {
  // A null record or a record without data yields an empty string rather than a read through a
  // null pointer.
  if (!w || !w->data) return {};
  size_t units = 0;
  while (units < w->len / 2u && w->data[units]) ++units;
  return Utf16ToUtf8(w->data, units);
}

// Number, tag, author and subscriber recipients of a received message, and its recipient id list
// (the author's id and the recipients', one entry more than the recipients).
void FillReceived(Message_t* m, const InMessage& im) {
  // Copies the decoded header fields into the message. Only subscriber recipients are added here;
  // address-only ones are added by the caller.
  m->msgNumber = im.msg;
  m->tag = MakeUtf8(im.tag);
  m->authorId = im.author;
  m->authorName = MakeUtf8(im.authorName);
  for (auto& r : im.recipients) {
    kx_recipient* kr = CKxCore::RecipientNewM();
    // If an allocation fails, the remaining recipients are skipped, but the id list below is still
    // built from those already added.
    if (!kr) break;
    kr->kind = r.kind;
    kr->id = static_cast<int32_t>(r.id);
    kr->address = MakeUtf8(r.address);
    CKxCore::MessageAddRecipient(m, kr);
  }
  // author is a temporary node on the stack placed in front of the message's recipient chain.
  // CreateRecipientIdM walks recipientCount + 1 nodes from it, so the author's id comes first. The
  // node is not kept after this call.
  kx_recipient author{};
  author.id = static_cast<int32_t>(im.author);
  author.next = m->recipients;
  m->recipientIds = CKxCore::CreateRecipientIdM(&author, m->recipientCount + 1);
}

// A received text as a UTF-16 record (an empty record for an empty text).
WStr_t* WFromText(const std::string& text) {
  // MakeUtf8 may return null. In that case a zeroed Utf8_t is converted instead, so the message
  // always gets a record.
  Utf8_t* u = MakeUtf8(text);
  Utf8_t empty{};
  WStr_t* w = CKxCore::NewWStrFromUtf8(u ? u : &empty);
  // The UTF-8 copy is only needed for the conversion and is freed here; the returned UTF-16 record
  // is owned by the caller.
  CKxCore::Utf8Free(u);
  return w;
}

// A received wire time as the message time: local seconds (0 for a date mktime rejects) plus the clock offset.
int32_t ReceivedTime(const uint8_t* wire, int64_t clockOffset) {
  // A negative result, a date that could not be converted, becomes 0 before the offset is added.
  // So such a message shows the offset alone as its time.
  int64_t t = KxPlatform::WireTimeToSeconds(wire);
  return static_cast<int32_t>((t < 0 ? 0 : t) + clockOffset);
}

// Wrap-aware comparison: the difference is read as signed, so a = 0xFFFFFFFF counts as before b =
// 0 (difference -1). Sequence numbers therefore keep ordering across the 32-bit wrap.
bool SeqAtOrBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

// Names for log lines only. Any value outside 0..6 prints as UNKNOWN instead of indexing past the
// table.
const char* StateName(int s) {
  // The index of each name is the numeric value of the connection state it logs.
  static const char* names[] = {"OFFLINE", "PENDING", "CONNECTING", "LOGGING_IN", "ONLINE", "BAD_CONN", "OFFLINE_IDLE"};
  return s >= 0 && s <= 6 ? names[s] : "UNKNOWN";
}
}  // namespace

// Builds the platform layer, which sends its own log lines through Log, then a notifier owned by
// the engine until SetNotifier replaces it, and the audio manager.
CKxEngine::CKxEngine(CMervane* context, CKxCore* core, bool useFiles, const std::string& baseDir)
    : m_context(context), m_core(core), m_base(baseDir) {
  m_platform = std::make_unique<KxPlatform>([this](const char* s) { Log("%s", s); }, useFiles);
  m_notifier = new CKxCoreNotifier(context);
  m_ownNotifier = true;
  m_audio = std::make_unique<CAudioManager>(this);
  // The socket is opened here and again in SignIn. Then the base directory and its five
  // subdirectories are created; the methods below use them for clips, options, stored messages and
  // temporary files.
  m_platform->OpenSocket();
  m_platform->MakeDirectory(m_base);
  for (const char* d : {"audio", "config", "messages", "download", "tmp"}) m_platform->MakeDirectory(m_base + "/" + d);
  // tmp holds only partial clips of a session: outgoing ones by message number, incoming ones with
  // ".r". They are worthless after a restart, so they are cleared at start.
  m_platform->EmptyDirectory(m_base + "/tmp");
  // The idle timeout in Tick counts from here until a sign-in succeeds.
  m_lastActivity = m_platform->Now();
}

// Order matters: the workers are stopped and joined and their completions run first. ResetSession
// then finishes any incoming clip, and only after that are contacts and messages written and
// freed.
CKxEngine::~CKxEngine() {
  // Workers first, and their completions (a stopped transfer reports its failure) before anything is torn down.
  if (m_download) m_download->StopAndJoin();
  // StopAndJoin waits for the worker thread, so no completion can be posted after RunCompletions
  // below has drained the list.
  if (m_upload) m_upload->StopAndJoin();
  m_download.reset();
  m_upload.reset();
  // Completions may touch messages or files, so they must run before FreeMessages releases the
  // list.
  RunCompletions();
  ResetSession();
  WriteContacts();
  WriteMessages();
  if (m_audio) m_audio->ReleasePlayer();
  m_audio.reset();
  FreeContacts();
  FreeMessages();
  // A notifier handed in through SetNotifier belongs to the caller and is left alone.
  if (m_ownNotifier) delete m_notifier;
  // Under the log lock, m_logClosed makes any AppendLog still racing from another thread return
  // false instead of writing to a closed stream.
  std::lock_guard<std::mutex> lock(m_logMutex);
  m_logClosed = true;
  if (m_logFile) fclose(m_logFile);
  m_logFile = nullptr;
}

// Appends one line to the log at path, keeping the stream open between calls. A different path
// closes the old stream. A file over 49999 bytes is renamed to mervane2.log in the same directory
// and a new one is started.
bool CKxEngine::AppendLog(const std::string& path, const std::string& line) {
  std::lock_guard<std::mutex> lock(m_logMutex);
  if (m_logClosed) return false;
  // Logging to another path reopens: the held stream and its size belong to m_logPath only.
  if (m_logFile && path != m_logPath) {
    fclose(m_logFile);
    m_logFile = nullptr;
  }
  // Rotation of the open stream is based on the byte count kept in m_logSize, not on a new stat.
  if (m_logFile && m_logSize > 49999) {
    fclose(m_logFile);
    m_logFile = nullptr;
    // The rotated name is formed by cutting the length of "mervane.log" from the end of path. For
    // "/x/mervane.log" this gives "/x/mervane2.log".
    std::string old = path.substr(0, path.size() - strlen("mervane.log")) + "mervane2.log";
    std::rename(path.c_str(), old.c_str());
  }
  if (!m_logFile) {
    struct stat st {};
    // A file left over 49999 bytes from an earlier run is rotated before it is reopened.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 49999) {
      std::string old = path.substr(0, path.size() - strlen("mervane.log")) + "mervane2.log";
      std::rename(path.c_str(), old.c_str());
    }
    m_logFile = plat::OpenRegularStream(path, "ab");
    if (!m_logFile) return true;  // as before: a log that cannot be opened takes nothing
    m_logPath = path;
    // In append mode the position before the first write is not guaranteed to be the end. Seeking
    // there makes ftell give the current size for the rotation test.
    fseek(m_logFile, 0, SEEK_END);
    m_logSize = ftell(m_logFile);
  }
  fputs(line.c_str(), m_logFile);
  fflush(m_logFile);
  // The size is counted here rather than asked of the file again on each write.
  m_logSize += static_cast<long>(line.size());
  return true;
}

// Writes each held option file on its own, so each failure is logged with its own path. It always
// clears the hold flag, even when nothing was held.
void CKxEngine::WriteHeldOptions() {
  m_holdOptionWrites = false;
  if (m_heldOptionWrites.empty()) return;
  std::vector<KxPlatform::FileWrite> files;
  // The bytes are moved out of the held map before it is cleared, so the map can be refilled while
  // the files are written.
  for (auto& w : m_heldOptionWrites) {
    KxPlatform::FileWrite f;
    f.path = w.first;
    f.bytes = std::move(w.second);
    files.push_back(std::move(f));
  }
  m_heldOptionWrites.clear();
  for (auto& f : files) {
    std::vector<KxPlatform::FileWrite> one(1);
    one[0] = std::move(f);
    m_platform->WriteFiles(one, false);
    if (!one[0].ok) Log("ERROR writing file %s %d", one[0].path.c_str(), one[0].error);
  }
}

// Writes what is held now but restores the hold flag afterwards, so the rest of the tick keeps
// holding option writes.
void CKxEngine::FlushHeldOptions() {
  const bool hold = m_holdOptionWrites;
  WriteHeldOptions();
  m_holdOptionWrites = hold;
}

void CKxEngine::Log(const char* format, ...) {
  // vsnprintf truncates anything longer than the buffer instead of overflowing it.
  char buf[8196];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (m_context) {
    m_context->Printf("%s", buf);
  } else {
    CMervane fallback;
    fallback.m_core = m_core;
    fallback.Printf("%s", buf);
  }
}

std::string CKxEngine::PathIn(const char* dir, const std::string& name) const {
  // For example, dir "audio" and name "1a" give m_base + "/audio/1a".
  return m_base + "/" + dir + "/" + name;
}

void CKxEngine::AttachSettings(CKxCoreSettings* settings) { m_settings = settings; }

// Frees the notifier only if the engine created it. After this the caller owns the notifier and
// must keep it alive while the engine uses it.
void CKxEngine::SetNotifier(CKxCoreNotifier* n) {
  if (m_ownNotifier) delete m_notifier;
  m_ownNotifier = false;
  m_notifier = n;
}

// Without settings, group mode counts as on (1). ApplyBuddyList then adds group heading entries.
uint8_t CKxEngine::GroupModeByte() { return m_settings ? m_settings->GetSettingsBoolean(KX_OPT_GROUP_MODE) : 1; }

void CKxEngine::SetState(EConnectionState_t s) {
  // Repeated states are neither logged nor notified, so callers may set the same state freely.
  if (s == m_state) return;
  Log("MV: Connection state change: %s to %s", StateName(m_state), StateName(s));
  m_state = s;
  if (m_notifier) m_notifier->ConnectionStateNotify(s);
}

// ---------------------------------------------------------------------------------------------------------------
// Sign-in and session.

EKxErrorCode_t CKxEngine::SignIn(uint8_t visibility) {
  // All four options are read before anything changes, so a missing user or password returns
  // KX_NO_PROFILE with the session untouched.
  std::string user = Str(m_settings->GetSettingsString(KX_OPT_USERNAME));
  std::string pass = Str(m_settings->GetSettingsString(KX_OPT_PASSWORD));
  std::string server = Str(m_settings->GetSettingsString(KX_OPT_SERVER_IP));
  std::string options = Str(m_settings->GetSettingsString(KX_OPT_CONNECT_OPTIONS));
  if (user.empty() || pass.empty()) return KX_NO_PROFILE;
  // An existing session is torn down first, so its queues and sequence counter do not mix with the
  // new sign-in.
  if (m_state != KX_OFFLINE) ResetSession();
  m_visibility = visibility;
  std::string client = std::string("PC/Win32") + ";ver=" + "1.0.15" + ";auth=v4;" + options;
  // m_key masks the credentials below and becomes the session field of the CONNECT_REQUEST header
  // in SendPump.
  m_key = static_cast<uint32_t>(m_platform->Rand());
  std::string mu, mp;
  if (!MaskCredential(user, m_key, &mu) || !MaskCredential(pass, m_key, &mp)) {
    Log("MERVANE: user name or password too long to sign in");
    return KX_INVALID_FORMAT;
  }
  m_platform->OpenSocket();
  // A port that does not fit 16 bits is passed on as 0 rather than truncated.
  int port = m_settings->GetSettingsInt(KX_OPT_PORT);
  if (port < 0 || port > 65535) {
    // Cut to 16 bits it would name another port of the server (70000 is 4464).
    Log("MERVANE: Port %d is out of range; the old port stays", port);
    port = 0;
  }
  m_platform->SetDestination(server, static_cast<uint16_t>(port));
  uint8_t language = static_cast<uint8_t>(m_settings->GetSettingsInt(KX_OPT_LANGUAGE));
  // The request goes through the normal queue: it gets its random sequence number and sets
  // m_connectPending in SendPump, which HandleDatagram requires before it accepts a session.
  QueuePacket(MakePacket(BuildConnectRequest(language, mu, mp, client, visibility)));
  SetState(KX_LOGGING_IN);
  return KX_OK;
}

void CKxEngine::SignOut() {
  // While connected, sign-out only queues a DISCONNECT. The session is reset when its ACK arrives
  // in HandleDatagram, or by Retransmit after repeated sends.
  if (m_state != KX_OFFLINE) QueueDisconnect();
  else ResetSession();
}

void CKxEngine::QueueDisconnect() { QueuePacket(MakePacket(BuildDisconnect())); }

void CKxEngine::ChangeVisibility(uint8_t visibility) {
  Log("Change Visibility: from:%d to:%d", m_visibility, visibility);
  m_visibility = visibility;
  QueuePacket(MakePacket(BuildChangeVisibility(visibility)));
}

void CKxEngine::ResetSession() {
  // Packets dropped from the queue may still be held elsewhere, such as m_sentAudio or a clip.
  // Clearing the flag lets QueuePacket take them again later.
  for (auto& p : m_sendQ) p->onSendQueue = false;
  m_sendQ.clear();
  m_inOrder.clear();
  m_awaiting.clear();
  m_fragBuddy.clear();
  m_fragPresence.clear();
  m_sentAudio.clear();
  m_hasLastFinished = false;
  // FinishIncomingClip runs before the session fields are cleared, so a clip that is open keeps
  // its message link while its file is moved or removed.
  FinishIncomingClip();
  m_sessionId = 0;
  m_connectPending = false;
  m_nextSeq = 0;
  // A zero keep-alive interval disables keep-alives in Tick and NextTickDelay until the next
  // accepted CONNECT_RESPONSE sets it.
  m_keepAliveMs = 0;
  SetState(KX_OFFLINE);
}

// Shorthand for callers outside this file that have built a complete datagram.
void CKxEngine::QueueRequest(std::vector<uint8_t> datagram) { QueuePacket(MakePacket(std::move(datagram))); }

PacketPtr CKxEngine::MakePacket(std::vector<uint8_t> datagram) {
  auto p = std::make_shared<Packet>();
  // The packet type is byte 8 of the datagram; a datagram of 8 bytes or fewer gets type 0.
  p->type = datagram.size() > 8 ? datagram[8] : 0;
  p->data = std::move(datagram);
  return p;
}

// ---------------------------------------------------------------------------------------------------------------
// Sending.

void CKxEngine::QueuePacket(const PacketPtr& p) {
  // A keep-alive only proves the link is alive. Any other queued packet does the same, so a
  // keep-alive that would wait behind it is dropped.
  if (p->type == KEEP_ALIVE && !m_sendQ.empty()) {
    Log("KA Skipped...");
    return;
  }
  // Guards against double entries, for example an audio packet named by a NACK while it is still
  // queued.
  if (p->onSendQueue) {
    Log("MERVANE PANIC: NODE IS ALREADY ON A QUEUE.");
    return;
  }
  m_sendQ.push_back(p);
  p->onSendQueue = true;
  // The effects on files and on m_sentAudio happen only on the first queueing, so retransmits and
  // NACK resends do not append a clip's frames twice.
  if (!p->queuedBefore) {
    p->queuedBefore = true;
    if (p->type == CLIENT_START_AUDIO) {
      // The outgoing clip's temporary file is named by its message number in hex and starts empty;
      // AUDIO packets append to it.
      m_platform->CreateEmpty(PathIn("tmp", Hex(p->msgNum)));
    } else if (p->type == AUDIO) {
      // Sent audio is kept here, not on m_awaiting, so AUDIO_NACK can resend it by sequence number
      // until AUDIO_DONE clears the list.
      m_sentAudio.push_back(p);
      if (p->data.size() > kAudioFramesOffset)
        m_platform->AppendFile(PathIn("tmp", Hex(p->msgNum)), p->data.data() + kAudioFramesOffset,
                               p->data.size() - kAudioFramesOffset);
    } else if (p->type == END_AUDIO && p->msgNum == m_out.msg && m_out.echoKnown) {
      Message_t* m = FindMessage(m_out.echoEntry);
      if (m && m_platform->Move(PathIn("tmp", Hex(m_out.msg)), PathIn("audio", Hex(m->entryId)))) {
        m->state = KX_MSG_VOICE_STORED;
        MarkDirty(m);
        if (m_notifier) m_notifier->MessageUpdateNotify(m, 0);
      }
      m_out.echoKnown = false;
    }
  }
  // Acknowledgements do not count as traffic for the keep-alive timer, so a session that only
  // acknowledges still sends keep-alives.
  if (p->type != KX_ACK) m_lastSend = m_platform->Now();
  SendPump();
}

std::string CKxEngine::Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

// Sends from the front of m_sendQ until the queue is empty or the socket refuses. A packet that is
// not sent stays at the front for the next pump.
void CKxEngine::SendPump() {
  while (!m_sendQ.empty()) {
    PacketPtr p = m_sendQ.front();
    // The header is written only once, so a retransmitted packet keeps its sequence number and the
    // server can detect it as a duplicate.
    if (!p->hasSeq) {
      if (p->type == CONNECT_REQUEST) {
        // The sign-in uses a random sequence and m_key as its session field, because no session id
        // exists yet. The server's CONNECT_RESPONSE then starts the stream.
        p->seq = static_cast<uint32_t>(m_platform->Rand());
        WriteHeader(p->data, p->seq, m_key);
        m_connectPending = true;
      } else {
        // Every other packet takes the next stream number. ACKs and audio arrive with hasSeq
        // already set and keep their own.
        p->seq = m_nextSeq++;
        WriteHeader(p->data, p->seq, m_sessionId);
      }
      p->hasSeq = true;
    }
    // The type byte is rewritten from p->type on each send.
    if (p->data.size() > 8) p->data[8] = p->type;
    // A message number on the wire must already be in its file: a kill before the tick's end would
    // otherwise hand it out again at the next start.
    if (p->msgNum != 0 && !m_heldOptionWrites.empty()) FlushHeldOptions();
    int r = m_platform->Send(p->data.data(), p->data.size());
    // EAGAIN leaves the packet queued. It goes out on a later pump, for example the next Tick.
    if (r == -EAGAIN) break;
    if (r < 0) {
      Log("Socket error %d on send", -r);
      break;
    }
    // The session field is read back from bytes 4–7, big-endian, only for the log line.
    uint32_t sess = (uint32_t(p->data[4]) << 24) | (uint32_t(p->data[5]) << 16) | (uint32_t(p->data[6]) << 8) | p->data[7];
    Log("S(%d) %s seq:%d try:%d sess:%d", p->type, TypeName(p->type), static_cast<int>(p->seq), p->sendCount,
        static_cast<int>(sess));
    m_sendQ.pop_front();
    p->onSendQueue = false;
    // ACKs, NACKs and audio packets never enter m_awaiting, so Retransmit never resends them.
    if (p->type == KX_ACK || p->type == AUDIO_NACK || p->type == AUDIO) {
      // Acknowledgements and NACKs are never retransmitted; audio stays only on the sent-audio list.
    } else {
      // sendCount and stamp feed Retransmit: the stamp schedules the next resend, and the count
      // decides when the session is abandoned.
      ++p->sendCount;
      p->stamp = m_platform->Now();
      m_lastSend = p->stamp;
      m_awaiting.push_back(p);
    }
    // Each keep-alive sent while a clip arrives, with no NACK round under way, also asks for the
    // next audio packet after the last one delivered. This prompts a resend if the clip's tail was
    // lost.
    if (p->type == KEEP_ALIVE && m_in.active && !m_in.nackRunning) {
      Log("KX: Send CheckNAK for %d, msgId:%d, author:%d", static_cast<int>(m_in.delivered + 1), m_in.msg,
          static_cast<int>(m_in.author));
      // Queueing from inside the loop appends to m_sendQ, so this NACK is sent in the same pump.
      QueuePacket(MakePacket(BuildAudioNack(m_in.msg, m_in.author, {m_in.delivered + 1})));
    }
  }
}

// m_awaiting is in send order, so the walk stops at the first packet not yet due.
void CKxEngine::Retransmit() {
  uint32_t now = m_platform->Now();
  std::vector<PacketPtr> due;
  for (auto it = m_awaiting.begin(); it != m_awaiting.end();) {
    PacketPtr p = *it;
    uint32_t wait = p->type == DISCONNECT ? kDisconnectRetransmitMs : kRetransmitMs;
    // The comparison uses the packet's own wait: kDisconnectRetransmitMs for DISCONNECT,
    // kRetransmitMs otherwise.
    if (!TickAtOrAfter(now, p->stamp + wait)) break;
    if (static_cast<uint32_t>(p->sendCount) * kRetransmitMs > kAbandonMs) {
      // Abandoning resets everything, including m_awaiting, so the method returns without touching
      // the iterator again.
      ResetSession();
      return;
    }
    // Due packets are taken off first and queued after the walk. QueuePacket sends at once and
    // pushes them back onto m_awaiting, which would disturb an iteration still in progress.
    it = m_awaiting.erase(it);
    // A resent keep-alive counts as a send, so Tick does not queue a fresh keep-alive beside it.
    if (p->type == KEEP_ALIVE) m_lastSend = now;
    due.push_back(p);
  }
  for (auto& p : due) QueuePacket(p);
}

// Acknowledges the received seq. Setting hasSeq stops SendPump from overwriting the header that
// BuildAck wrote with the next stream number.
void CKxEngine::SendAck(uint32_t seq, uint32_t session) {
  auto p = MakePacket(BuildAck(seq, session));
  p->seq = seq;
  p->hasSeq = true;
  QueuePacket(p);
}

// ---------------------------------------------------------------------------------------------------------------
// Receiving.

void CKxEngine::ReceivePump() {
  // Reads datagrams until the socket has none. The guard caps one pump at 10000 reads, so a flood
  // cannot keep a tick from reaching its other steps.
  if (!m_platform->ReceiveEnabled()) return;
  for (int guard = 0; guard < 10000; ++guard) {
    bool fromServer = false;
    int n = m_platform->Receive(m_rx, sizeof m_rx, &fromServer);
    // EAGAIN is the normal end of a pump. Other errors are logged and the rest of the tick goes
    // on.
    if (n == -EAGAIN) break;
    if (n < 0) {
      Log("Socket error %d on receive", -n);
      break;
    }
    // Only its head was read: a cut fragment has no length of its own to show it and would be joined short.
    if (static_cast<size_t>(n) > sizeof m_rx) {
      Log("MERVANE: datagram of %d bytes (over %zu) dropped", n, sizeof m_rx);
      continue;
    }
    // Each datagram is handled from m_rx before the next read overwrites it. HandleDatagram copies
    // what it keeps into a new packet.
    HandleDatagram(m_rx, static_cast<size_t>(n), fromServer);
  }
}

void CKxEngine::HandleDatagram(const uint8_t* d, size_t n, bool fromServer) {
  Header h;
  // Anything too short for a header is dropped before any field is trusted.
  if (!ReadHeader(d, n, &h)) {
    Log("MERVANE: short datagram (%zu bytes) dropped", n);
    return;
  }
  Log("R(%d) %s seq:%d sess:%d", h.type, TypeName(h.type), static_cast<int>(h.seq), static_cast<int>(h.session));
  // Only datagrams from the server's address are accepted. OnConnectResponse adds the previous
  // address when the destination moves.
  if (!fromServer) {
    Log("MERVANE: datagram type %d from an unknown source dropped", h.type);
    return;
  }
  // Packets of the live session revive it; with no session held, or once signed out for idleness
  // (the server still acknowledges the DISCONNECT), nothing brings the state back online.
  if (m_sessionId != 0 && h.session == m_sessionId && h.type != CONNECT_RESPONSE && h.type != SERVER_ERROR &&
      m_state != KX_ONLINE && m_state != KX_LOGGING_IN && m_state != KX_OFFLINE_IDLE)
    SetState(KX_ONLINE);

  // ACKs are matched before validation and session checks. One ACK removes only the first awaiting
  // packet with that sequence number.
  if (h.type == KX_ACK) {
    // Servers may acknowledge with any session field (some send 0): the sequence number alone matches.
    for (auto it = m_awaiting.begin(); it != m_awaiting.end(); ++it) {
      if ((*it)->seq == h.seq) {
        uint8_t type = (*it)->type;
        m_awaiting.erase(it);
        // The acknowledged sign-out is the point where the session really ends.
        if (type == DISCONNECT) ResetSession();
        return;
      }
    }
    Log("Unhandled ACK: seq:%d", static_cast<int>(h.seq));
    return;
  }

  // Past this point only complete, well-formed server datagrams are looked at.
  if (!ValidateServerDatagram(d, n)) {
    Log("MERVANE: malformed %s (%zu bytes) dropped", TypeName(h.type), n);
    return;
  }

  // A resent response of the session already taken (its acknowledgement was lost) goes through the
  // duplicate test below and is acknowledged again; taking it anew would replay the stream after it.
  bool resentResponse = h.type == CONNECT_RESPONSE && m_sessionId != 0 && h.session == m_sessionId &&
                        SeqAtOrBefore(h.seq, m_highest);
  // A new CONNECT_RESPONSE sets up the session and then continues below, so it is acknowledged and
  // delivered in order like any other packet.
  if (h.type == CONNECT_RESPONSE && !resentResponse) {
    if (h.session == 0) {
      // A refusal makes no session, so it may come with none: it still answers the sign-in under way and is
      // handled at once (there is no stream to order it in). An acceptance without a session is unusable.
      ConnectResponse c;
      // A refusal answering our own sign-in is acknowledged and passed to OnConnectResponse at
      // once, which resets the session.
      if (m_connectPending && DecodeConnectResponse(d, n, &c) && c.result != 0) {
        auto p = MakePacket(std::vector<uint8_t>(d, d + n));
        p->seq = h.seq;
        p->hasSeq = true;
        SendAck(h.seq, h.session);
        DeliverPacket(p);
        return;
      }
      Log("MERVANE: CONNECT_RESPONSE without a session dropped");
      return;
    }
    // Only the answer to our own sign-in makes a session (and may move the destination): a replayed or
    // forged response would throw out the live session's stream or send everything that follows elsewhere.
    if (!m_connectPending) {
      Log("MERVANE: CONNECT_RESPONSE (session %u, seq %u) answers no sign-in; ignored", h.session, h.seq);
      return;
    }
    // The flag is cleared so a second response, such as a replay, cannot set up another session.
    m_connectPending = false;
    m_sessionId = h.session;
    // m_highest is the last stream number delivered in order. Setting it one below the response's
    // seq makes the response the next packet expected.
    m_highest = h.seq - 1u;
    // Packets of any earlier session still waiting for order are thrown out with it.
    m_inOrder.clear();
    // The response proves the request arrived.
    m_awaiting.remove_if([](const PacketPtr& p) { return p->type == CONNECT_REQUEST; });
    Log("MERVANE SESSION %d", static_cast<int>(m_sessionId));
  } else if (h.session != m_sessionId || (m_sessionId == 0 && h.type != SERVER_ERROR)) {
    // Without a session only an error (the refusal of a sign-in) can come: nothing else has a stream.
    Log("MERVANE BAD SESSION(%d). Throwing out type %d.", static_cast<int>(h.session), h.type);
    return;
  }

  // The kept copy owns its bytes, because m_rx is reused on the next read.
  auto p = MakePacket(std::vector<uint8_t>(d, d + n));
  p->seq = h.seq;
  p->hasSeq = true;
  // Audio has its own sequence numbers, one series per clip. It bypasses the stream order and its
  // acknowledgement here; IncomingAudio orders it by m_in.delivered.
  if (h.type == AUDIO) {
    IncomingAudio(p);
    return;
  }
  if (h.type == SERVER_ERROR && m_sessionId == 0) {
    // Without a session there is no stream to order it in (a refused sign-in): handled at once.
    SendAck(h.seq, h.session);
    DeliverPacket(p);
    return;
  }
  // A packet at or before m_highest has already been delivered. It is only acknowledged again,
  // since the sender evidently missed the first ACK.
  if (h.type != SERVER_ERROR && SeqAtOrBefore(h.seq, m_highest)) {
    Log("Duplicate packet(type %d, seq%d)", h.type, static_cast<int>(h.seq));
    SendAck(h.seq, h.session);
    return;
  }
  // A packet that fills the gap itself, or one already held, is never dropped. Others are refused
  // without an ACK, so the server resends them once the gap is filled.
  if (h.seq != m_highest + 1u && WaitingBehindGap() >= kMaxBehindGap && !InOrderHolds(h.seq)) {
    Log("MERVANE: %zu packets wait behind seq %u; type %d seq %u dropped", kMaxBehindGap, m_highest + 1u, h.type, h.seq);
    return;
  }
  p->stamp = m_platform->Now();
  // In-order arrival advances m_highest and then runs along the sorted m_inOrder. With m_highest
  // 10 and 12, 13 held, arriving 11 moves it to 11, 12, then 13.
  if (h.seq == m_highest + 1u) {
    ++m_highest;
    for (auto& q : m_inOrder)
      if (q->seq == m_highest + 1u) ++m_highest;
  }
  // A clip is opened when its announcement arrives, not when it is delivered. Audio often
  // overtakes the stream order, and IncomingAudio accepts it only for the open clip.
  if (h.type == SERVER_START_AUDIO) {
    InMessage im;
    DecodeServerStartAudio(d, n, &im);
    if (m_in.active) {
      Log("New start audio. Implicitly terminating");
      // An unfinished clip is closed before the new one replaces it. Its partial file is kept or
      // removed by FinishIncomingClip.
      FinishIncomingClip();
    }
    TakeClip(im.msg, im.author);
  }
  auto it = m_inOrder.begin();
  while (it != m_inOrder.end() && static_cast<int32_t>((*it)->seq - h.seq) < 0) ++it;
  if (it != m_inOrder.end() && (*it)->seq == h.seq) {
    Log("DUPLICATE PACKET type(%d) seq(%d)", h.type, static_cast<int>(h.seq));
  } else {
    m_inOrder.insert(it, p);
  }
  // NACKs from the server are not acknowledged, matching the rule that they are never
  // retransmitted.
  if (h.type != AUDIO_NACK) SendAck(h.seq, h.session);
}

// Tells whether this exact sequence number is already held, so a repeat of it is not dropped by
// the gap limit in HandleDatagram.
bool CKxEngine::InOrderHolds(uint32_t seq) const {
  for (const auto& q : m_inOrder)
    if (q->seq == seq) return true;
  return false;
}

// Counts packets from the back of the sorted list until one at or before m_highest. These are the
// packets held behind the missing number.
size_t CKxEngine::WaitingBehindGap() const {
  size_t n = 0;
  for (auto it = m_inOrder.rbegin(); it != m_inOrder.rend() && !SeqAtOrBefore((*it)->seq, m_highest); ++it) ++n;
  return n;
}

// Delivers every held packet up to m_highest in sequence order. First, if the front has waited
// longer than kGapAbandonMs, the missing numbers before it are given up.
void CKxEngine::Deliver() {
  uint32_t now = m_platform->Now();
  if (!m_inOrder.empty()) {
    PacketPtr f = m_inOrder.front();
    // Only a front packet still beyond m_highest counts. A packet already in order is delivered
    // below anyway.
    if (!SeqAtOrBefore(f->seq, m_highest) && TickAtOrAfter(now, f->stamp + kGapAbandonMs + 1)) {
      m_highest = f->seq;
      // What waits right behind it is in order now too, as when a missing packet arrives.
      for (auto& q : m_inOrder)
        if (q->seq == m_highest + 1u) ++m_highest;
    }
  }
  while (!m_inOrder.empty() && SeqAtOrBefore(m_inOrder.front()->seq, m_highest)) {
    PacketPtr p = m_inOrder.front();
    m_inOrder.pop_front();
    DeliverPacket(p);
    // A delivered packet such as a refusal or server error can reset the session. The rest of the
    // list is then stale.
    if (m_sessionId == 0) break;  // the packet ended the session
  }
}

// Audio control packets change the clip state here, before or instead of Dispatch. All other types
// go to Dispatch.
void CKxEngine::DeliverPacket(const PacketPtr& p) {
  const uint8_t* d = p->data.data();
  size_t n = p->data.size();
  switch (p->type) {
    case AUDIO_DONE: {
      AudioControl c;
      DecodeAudioDoneOrTerminate(d, n, &c);
      // AUDIO_DONE confirms our outgoing clip. It frees the kept audio only when it names the clip
      // at the front of m_sentAudio, after which NACKs can no longer resend it.
      if (!m_sentAudio.empty() && m_sentAudio.front()->msgNum == c.msg) {
        m_sentAudio.clear();
      } else {
        Log("Bad audio done(%d-%d)", c.msg, m_sentAudio.empty() ? -1 : m_sentAudio.front()->msgNum);
      }
      Dispatch(p);
      return;
    }
    case AUDIO_TERMINATE: {
      AudioControl c;
      DecodeAudioDoneOrTerminate(d, n, &c);
      // A termination of the open clip keeps the packets received out of order, in sequence order,
      // and closes the clip without sending AUDIO_DONE.
      if (m_in.active && c.msg == m_in.msg && c.author == m_in.author) {
        WriteOutOfOrderAudio();
        FinishIncomingClip();
      } else {
        Log("Bad message(%d-%d) or authorID(%d-%d) in Audio Termainate", c.msg, m_in.msg, static_cast<int>(c.author),
            static_cast<int>(m_in.author));
      }
      return;
    }
    case END_AUDIO: {
      AudioControl c;
      DecodeEndAudio(d, n, &c);
      // Only one END_AUDIO is held at a time. A second one while the first waits for missing audio
      // is ignored.
      if (m_in.heldEnd) {
        Log("Unexpected end audio seq%d id%d; has seq%d id%d", static_cast<int>(p->seq), c.msg,
            static_cast<int>(m_in.heldEnd->seq), m_in.msg);
        return;
      }
      // END_AUDIO may arrive before any of the clip's audio, and then it opens the clip. An
      // END_AUDIO for the clip just finished does not reopen it.
      if (!m_in.active && !(m_hasLastFinished && c.msg == m_lastFinished)) {
        Log("SETTING AS ON END AUDIO");
        TakeClip(c.msg, c.author);
      }
      if (!m_in.active || c.msg != m_in.msg || c.author != m_in.author) {
        Log("bad message(%d-%d) or author ID(%d-%d) in End Audio", c.msg, m_in.msg, static_cast<int>(c.author),
            static_cast<int>(m_in.author));
        return;
      }
      // A last sequence of 0 gives no count to wait for. What is held out of order is stored and
      // the clip ends at once.
      if (c.lastSeq == 0) {
        WriteOutOfOrderAudio();
        HandleEndAudio(c.msg, c.author);
      } else if (c.lastSeq == m_in.delivered) {
        HandleEndAudio(c.msg, c.author);
      } else {
        // Otherwise the END_AUDIO is held until the missing packets come. IncomingAudio completes
        // it once MissingAudio is empty.
        m_in.heldEnd = p;
        m_in.announcedLast = c.lastSeq;
        if (!m_in.nackRunning) {
          m_in.nackRunning = true;
          // The stamp is set one interval back, so the next CheckNacks sends the first NACK at
          // once.
          m_in.nackStamp = m_platform->Now() - kNackIntervalMs;
        }
      }
      return;
    }
    case AUDIO_NACK: {
      AudioControl c;
      DecodeAudioNack(d, n, &c);
      // Each requested number is looked up in m_sentAudio and the same packet is queued again,
      // with its original header. A number no longer kept, or one already queued, is only logged.
      for (uint32_t s : c.seqs) {
        PacketPtr found;
        for (auto& a : m_sentAudio)
          if (a->seq == s) found = a;
        if (!found) {
          Log("WARNING: Could not nack msgid %d, seq %d", c.msg, static_cast<int>(s));
        } else if (found->onSendQueue) {
          Log("Skip Nack for %d. Already Queued", static_cast<int>(s));
        } else {
          QueuePacket(found);
        }
      }
      return;
    }
    default:
      Dispatch(p);
  }
}

// Routes delivered server packets by type. Both list types share OnFragment, which reassembles
// them.
void CKxEngine::Dispatch(const PacketPtr& p) {
  switch (p->type) {
    case CONNECT_RESPONSE: OnConnectResponse(p); break;
    case SERVER_ERROR: OnServerError(p); break;
    case RECEIVED_TEXT: OnReceivedText(p); break;
    case SERVER_START_AUDIO: OnServerStartAudio(p); break;
    case PRESENCE_STATUS: OnPresenceStatus(p); break;
    case ALL_BUDDY_LIST_RESP:
    case ALL_BUDDY_PRESENCE: OnFragment(p); break;
    default: Log("MERVANE DON'T KNOW HOW TO DISPATCH MESSAGE TYPE %d", p->type);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Incoming voice.

void CKxEngine::TakeClip(uint16_t msg, uint32_t author) {
  // Every field of the previous clip is reset, including delivered, the out-of-order counters, the
  // held END_AUDIO and the NACK round.
  m_in = Incoming();
  m_in.active = true;
  m_in.msg = msg;
  m_in.author = author;
}

// Audio is acknowledged by no ACK. Missing packets are asked for through AUDIO_NACK, and the last
// one through the keep-alive probe in SendPump.
void CKxEngine::IncomingAudio(const PacketPtr& p) {
  AudioPacket a;
  DecodeAudio(p->data.data(), p->data.size(), &a);
  Log("KX: Audio: seq: %d, msgId:%d, codec:%d, frame len:%d", static_cast<int>(p->seq), a.msg, a.codec,
      static_cast<int>(a.frameLen));
  p->msgNum = a.msg;
  // Packets of the clip just finished, arriving late, do not reopen it. Those of any other clip
  // open it when none is open.
  if (!m_in.active && !(m_hasLastFinished && a.msg == m_lastFinished)) {
    Log("SETTING AS ON AUDIO PACKET %d", static_cast<int>(p->seq));
    TakeClip(a.msg, a.author);
  }
  if (!m_in.active || a.msg != m_in.msg || a.author != m_in.author) {
    Log("KX: Bad Audio seq:%d, Msg/Auth:%d/%d, Need:%d/%d", static_cast<int>(p->seq), a.msg, static_cast<int>(a.author),
        m_in.msg, static_cast<int>(m_in.author));
    return;
  }
  bool delivery = m_settings->GetSettingsBoolean(KX_OPT_AUDIO_DELIVERY);
  uint32_t expected = m_in.delivered + 1;
  // The expected packet is delivered, followed by any held packets that now continue the run. With
  // delivered 4 and 6, 7 held, packet 5 delivers 5, 6 and 7.
  if (p->seq == expected) {
    ++m_in.packets;
    ++m_core->m_receivedPackets;
    DeliverAudio(p);
    while (!m_ooo.empty() && m_ooo.front()->seq == m_in.delivered + 1) {
      PacketPtr q = m_ooo.front();
      m_ooo.pop_front();
      DeliverAudio(q);
    }
    // With the gap closed, an END_AUDIO held for it is processed now. It sends AUDIO_DONE and
    // finishes the clip.
    if (m_in.heldEnd && MissingAudio(1).empty()) {
      PacketPtr held = m_in.heldEnd;
      m_in.heldEnd.reset();
      AudioControl c;
      DecodeEndAudio(held->data.data(), held->data.size(), &c);
      HandleEndAudio(c.msg, c.author);
    }
  } else if (static_cast<int32_t>(p->seq - expected) > 0) {
    auto it = m_ooo.begin();
    while (it != m_ooo.end() && static_cast<int32_t>((*it)->seq - p->seq) < 0) ++it;
    if (it != m_ooo.end() && (*it)->seq == p->seq) {
      Log("KX: Duplicate Audio: seq: %d, msgId:%d", static_cast<int>(p->seq), a.msg);
    } else if (m_ooo.size() >= kMaxBehindGap) {
      // Bounded like the stream's wait behind a gap: the packet is dropped and counts as missing like one lost.
      Log("MERVANE: %zu audio packets wait behind seq %u; audio seq %u dropped", m_ooo.size(), expected, p->seq);
    } else {
      m_ooo.insert(it, p);
      ++m_in.packets;
      ++m_core->m_receivedPackets;
      // With the audio-delivery option and autoplay on, packets are played as they come even ahead
      // of a gap. highestPlayed keeps later in-order delivery from playing them a second time.
      if (delivery && m_settings->GetSettingsBoolean(KX_OPT_AUTOPLAY) && p->seq > m_in.highestPlayed) {
        QueueForPlay(p);
        m_in.highestPlayed = p->seq;
      }
      // NACK rounds start only when the audio-delivery option is off and the codec byte's top bit
      // is clear.
      if (!m_in.nackRunning && !delivery && !(a.codec & 0x80)) {
        m_in.nackRunning = true;
        m_in.nackStamp = m_platform->Now();
      }
    }
  } else {
    Log("KX: Duplicate Audio: seq: %d, msgId:%d", static_cast<int>(p->seq), a.msg);
  }
  // Called after every audio packet, including rejected and duplicate ones.
  m_audio->AutoPlay();
}

// Plays the packet unless it was played already, appends its frames to the clip's ".r" file within
// the length limit, and records it as the last delivered.
void CKxEngine::DeliverAudio(const PacketPtr& p) {
  if (m_settings->GetSettingsBoolean(KX_OPT_AUTOPLAY) && p->seq > m_in.highestPlayed) {
    QueueForPlay(p);
    m_in.highestPlayed = p->seq;
  }
  if (p->data.size() > kAudioFramesOffset) {
    AudioPacket a;
    if (DecodeAudio(p->data.data(), p->data.size(), &a)) StoreClipFrames(a);
  }
  m_in.delivered = p->seq;
}

// Stores the held packets in their sorted order, leaving gaps where packets are missing, and
// empties the list.
void CKxEngine::WriteOutOfOrderAudio() {
  for (auto& q : m_ooo) {
    AudioPacket a;
    if (DecodeAudio(q->data.data(), q->data.size(), &a)) StoreClipFrames(a);
  }
  m_ooo.clear();
}

// A clip comes from another user: it is kept and played no longer than the recorder's longest, so a flood of
// frames neither fills the disk and the playback memory nor makes a message of hours.
void CKxEngine::StoreClipFrames(const AudioPacket& a) {
  // storedFrames carries the count over from block to block, so the cut falls at the same frame in
  // every later block.
  size_t keep = FramesThatFit(&m_in.storedFrames, a.frames, a.frameLen);
  if (keep < a.frameLen) NoteClipCut();
  if (keep) m_platform->AppendFile(PathIn("tmp", Hex(m_in.msg) + ".r"), a.frames, keep);
}

// Adds a packet to the playback queue, limited by playedFrames the same way storage is limited by
// storedFrames.
void CKxEngine::QueueForPlay(const PacketPtr& p) {
  AudioPacket a;
  if (!DecodeAudio(p->data.data(), p->data.size(), &a)) {
    m_playback.push_back(p);  // the player skips it as it is
    return;
  }
  size_t keep = FramesThatFit(&m_in.playedFrames, a.frames, a.frameLen);
  if (keep == a.frameLen) {
    m_playback.push_back(p);
    return;
  }
  NoteClipCut();
  // Once the limit is reached nothing more is queued for play.
  if (keep == 0) return;
  // The cut goes on a copy, so the received packet keeps its full frames for storage.
  auto cut = std::make_shared<Packet>(*p);
  cut->data.resize(kAudioFramesOffset + keep);
  // Bytes 15–16 take keep + 1, big-endian. For 300 kept bytes this is 301, so 0x01 then 0x2D.
  cut->data[15] = static_cast<uint8_t>((keep + 1) >> 8);
  cut->data[16] = static_cast<uint8_t>(keep + 1);
  m_playback.push_back(cut);
}

void CKxEngine::NoteClipCut() {
  // Logged once per clip, since m_in is reset for each new clip.
  if (m_in.cut) return;
  m_in.cut = true;
  Log("MERVANE: clip %d of author %d reached %d frames; the rest is dropped", m_in.msg, static_cast<int>(m_in.author),
      CAudioManager::kMaxPlayFrames);
}

// Lists the numbers not yet received from delivered + 1 up to the larger of announcedLast and the
// highest held, at most limit of them. With delivered 4, held 6 and 8, and announced 9, the result
// is 5, 7, 9.
std::vector<uint32_t> CKxEngine::MissingAudio(size_t limit) const {
  std::vector<uint32_t> out;
  uint32_t next = m_in.delivered + 1;
  uint32_t last = m_in.announcedLast;
  if (!m_ooo.empty() && m_ooo.back()->seq > last) last = m_ooo.back()->seq;
  auto it = m_ooo.begin();
  // The held list is walked alongside s, so each number is checked against it in one pass.
  for (uint32_t s = next; s <= last && out.size() < limit; ++s) {
    while (it != m_ooo.end() && (*it)->seq < s) ++it;
    if (it != m_ooo.end() && (*it)->seq == s) continue;
    out.push_back(s);
  }
  return out;
}

void CKxEngine::CheckNacks() {
  if (!m_in.nackRunning) return;
  uint32_t now = m_platform->Now();
  // At most one NACK round per kNackIntervalMs.
  if (!TickAtOrAfter(now, m_in.nackStamp + kNackIntervalMs)) return;
  std::vector<uint32_t> missing = m_in.active ? MissingAudio(kMaxNack) : std::vector<uint32_t>();
  // The round ends when nothing is missing or no clip is open. A later out-of-order packet or held
  // END_AUDIO starts it again.
  if (missing.empty()) {
    m_in.nackRunning = false;
    return;
  }
  bool waiting = false;
  // A NACK still waiting to be sent is not doubled; the stamp still moves on, so the next try is
  // one interval later.
  for (auto& q : m_sendQ)
    if (q->type == AUDIO_NACK) waiting = true;
  if (!waiting) {
    Log("KX: CheckNacks: count:%d", static_cast<int>(missing.size()));
    QueuePacket(MakePacket(BuildAudioNack(m_in.msg, m_in.author, missing)));
  }
  m_in.nackStamp = now;
}

void CKxEngine::HandleEndAudio(uint16_t msg, uint32_t author) {
  Log("KX: EndAudio: msgId:%d, author:%d", msg, static_cast<int>(author));
  // The same clip test as the callers', so a stray call cannot close another clip.
  if (!m_in.active || msg != m_in.msg || author != m_in.author) return;
  QueuePacket(MakePacket(BuildAudioDone(msg, author)));
  FinishIncomingClip();
}

// Closes the incoming clip: its ".r" file becomes the audio of its message if one is linked,
// otherwise the file is deleted.
void CKxEngine::FinishIncomingClip() {
  if (!m_in.active) return;
  // The state is copied and reset first, so anything the notifier does sees no open clip.
  Incoming clip = m_in;
  m_in = Incoming();
  m_ooo.clear();
  // Remembered so late audio or END_AUDIO of this clip does not open it again.
  m_hasLastFinished = true;
  m_lastFinished = clip.msg;
  std::string rfile = PathIn("tmp", Hex(clip.msg) + ".r");
  Message_t* m = clip.hasMessage ? FindMessage(clip.entryId) : nullptr;
  if (m) {
    if (m_platform->Move(rfile, PathIn("audio", Hex(m->entryId)))) {
      m->state = KX_MSG_VOICE_STORED;
      // The caption's seconds come from walking the stored file, and the message text gets "
      // [12.50 seconds]" for 12.5 seconds. Languages 2, 3 and 6 get their own suffix.
      float secs = AudioDuration(static_cast<int>(m->entryId));
      // Written with a point whatever locale the host program runs in.
      char num[32] = " [";
      // A number that does not fit leaves only " [" before the suffix.
      auto res = std::to_chars(num + 2, num + sizeof num, secs, std::chars_format::fixed, 2);
      std::u16string caption(num, res.ec == std::errc() ? res.ptr : num + 2);
      int lang = m_settings->GetSettingsInt(KX_OPT_LANGUAGE);
      if (lang == 2) caption += u"\uCD08]";
      else if (lang == 3 || lang == 6) caption += u"\u79D2]";
      else caption += u" seconds]";
      std::u16string text;
      if (m->text && m->text->data)
        for (size_t i = 0; i < m->text->len / 2u && m->text->data[i]; ++i) text.push_back(m->text->data[i]);
      text += caption;
      // The text is capped at 8095 UTF-16 units. The record's length is in bytes with a
      // terminator: 2 × (8095 + 1) = 16192 fits its 16-bit field.
      if (text.size() > 8095) text.resize(8095);
      WStr_t* w = CKxCore::WStrNewM();
      if (w) {
        w->len = static_cast<uint16_t>(2 * (text.size() + 1));
        CKxCore::WStrAllocDataM(w);
        if (w->data) {
          // Only the text units are copied; the terminator unit is not set here.
          memcpy(w->data, text.data(), 2 * text.size());
          CKxCore::WStrFree(m->text);
          m->text = w;
        } else {
          // If the data allocation fails, the old text is kept and only the empty record is freed.
          free(w);
        }
      }
      Log("MV Message Update on %d %d", static_cast<int>(m->entryId), m->msgNumber);
      MarkDirty(m);
      if (m_notifier) m_notifier->MessageUpdateNotify(m, 0);
    }
    if (m_core->m_receiverTest && m_notifier)
      m_notifier->AudioTestReceived(m, static_cast<int>(clip.packets), static_cast<int>(clip.packets * 200));
  } else {
    Log("KX CORE: Deleting received audio");
    m_platform->Remove(rfile);
  }
  // Reset once per clip, whether or not it was kept.
  m_core->m_receivedPackets = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Server packets.

void CKxEngine::OnConnectResponse(const PacketPtr& p) {
  ConnectResponse c;
  DecodeConnectResponse(p->data.data(), p->data.size(), &c);
  if (c.result == 0) {
    // The server gives the keep-alive in units of 10 seconds; 3 becomes 30000 ms.
    m_keepAliveMs = uint32_t(c.keepAlive) * 10000u;
    // The server may move the session to another address or port. The old one stays an accepted
    // source, so its packets still in flight are not dropped as unknown.
    if (!c.address.empty() || c.port != 0) {
      uint32_t oldAddr = m_platform->DestAddr();
      uint16_t oldPort = m_platform->DestPort();
      m_platform->SetDestination(c.address, c.port);
      if (oldAddr != m_platform->DestAddr() || oldPort != m_platform->DestPort())
        m_platform->AcceptSource(oldAddr, oldPort);
    }
    int64_t server;
    // The offset is local time minus server time. ReceivedTime adds it to each received time, so
    // times follow the local clock.
    if (KxPlatform::ParseServerTime(c.text, &server)) m_clockOffset = static_cast<int64_t>(time(nullptr)) - server;
    m_lastActivity = m_platform->Now();
    SetState(KX_ONLINE);
  } else if (c.result == 1 || c.result == 2) {
    Log("%s", c.text.c_str());
    ResetSession();
    Utf8_t* t = MakeUtf8(c.text);
    if (m_notifier) m_notifier->ServiceUpdateNotify(t);
    CKxCore::Utf8Free(t);
  } else {
    Log("Unkown connection response.");
    ResetSession();
  }
}

void CKxEngine::PassOnServerText(const std::string& text) {
  Log("KX: ServerError: %s", text.c_str());
  Utf8_t* t = MakeUtf8(text);
  if (m_notifier) m_notifier->ServiceUpdateNotify(t);
  CKxCore::Utf8Free(t);
}

void CKxEngine::OnServerError(const PacketPtr& p) {
  ServerError e;
  DecodeServerError(p->data.data(), p->data.size(), &e);
  // Flag 0 ends the session. Its text reaches the user only when it starts with "1:"; with any
  // other flag the text is passed on and the session stays.
  if (e.flag == 0) {
    ResetSession();
    if (e.text.compare(0, 2, "1:") == 0) PassOnServerText(e.text);
  } else {
    PassOnServerText(e.text);
  }
}

// Appends to the singly linked list kept with head, tail and count. MessageAt, FindMessage and
// DeleteMessage rely on these three staying in step.
void CKxEngine::AppendMessage(Message_t* m) {
  m->next = nullptr;
  if (m_tail) m_tail->next = m;
  else m_head = m;
  m_tail = m;
  ++m_count;
}

void CKxEngine::OnReceivedText(const PacketPtr& p) {
  InMessage im;
  // A datagram that does not decode is dropped. It was already acknowledged when it entered the
  // stream.
  if (!DecodeReceivedText(p->data.data(), p->data.size(), &im)) return;
  Message_t* m = CKxCore::MessageNewM();
  if (!m) return;
  FillReceived(m, im);
  m->subject = WFromText(im.subject);
  m->text = WFromText(im.text);
  m->time = ReceivedTime(im.time, m_clockOffset);
  for (auto& r : im.addressRecipients) {
    kx_recipient* kr = CKxCore::RecipientNewM();
    if (!kr) break;
    kr->kind = r.kind;
    // Address-only recipients all get KX_ADDRESS_ONLY_ID; OutRecipients treats that id as
    // address-only when the message is sent on.
    kr->id = KX_ADDRESS_ONLY_ID;
    kr->address = MakeUtf8(r.address);
    Log("non-sub recipient %d", r.kind);
    CKxCore::MessageAddRecipient(m, kr);
  }
  m->state = KX_MSG_TEXT;
  if (im.hasAttachment) {
    if (im.attachKind == KX_ATTACH_SAF) {
      Log("Received SAF %s", im.urlOrItem.c_str());
      m->attachment = CKxCore::AttachmentSAFNewM(MakeUtf8(im.urlOrItem));
      m->state = KX_MSG_VOICE;
    } else {
      Log("MIME Type (%d) %s", im.attachKind, im.mime.c_str());
      m->attachment = CKxCore::AttachmentURLNewM(MakeUtf8(im.urlOrItem), nullptr, MakeUtf8(im.mime));
      if (m->attachment && m->attachment->fileName)
        Log("Received attach: name:%s, URL:%s", m->attachment->fileName->data, im.urlOrItem.c_str());
      else
        Log("Received attach: URL:%s", im.urlOrItem.c_str());
      m->state = KX_MSG_URL;
    }
  }
  // A typing indicator is reported and discarded before it takes an entry id, so it uses no number
  // and no file.
  if (im.text == ":" && im.subject == "$typing") {
    if (im.author != 0 && m_notifier) m_notifier->OnTypingNotify(m);
    CKxCore::MessageFree(m);
    return;
  }
  m->entryId = NextEntryId();
  // Author 0 marks the server's echo of a message we sent, and the echo may link our clip to this
  // entry.
  if (im.author == 0) {
    // If the clip is still being sent, the entry is remembered. QueuePacket moves the file when
    // END_AUDIO is queued.
    if (m_out.active && im.msg == m_out.msg) {
      m_out.echoKnown = true;
      m_out.echoEntry = m->entryId;
      m->state = KX_MSG_VOICE;
    } else if (m_platform->Exists(PathIn("tmp", Hex(im.msg))) &&
               m_platform->Move(PathIn("tmp", Hex(im.msg)), PathIn("audio", Hex(m->entryId)))) {
      m->state = KX_MSG_VOICE_STORED;
    }
  }
  Log("New Message: type:%d, filename:%x.dat", m->state, m->entryId);
  AppendMessage(m);
  MarkDirty(m);
  if (m_notifier) m_notifier->MessageUpdateNotify(m, 1);
}

void CKxEngine::OnServerStartAudio(const PacketPtr& p) {
  InMessage im;
  if (!DecodeServerStartAudio(p->data.data(), p->data.size(), &im)) return;
  if (im.hasAttachment) Log("Received attachment in start audio");
  // Voice messages get ")))" in front of their text, or that alone when there is none.
  std::string text = im.text.empty() ? std::string(")))") : ")))" + std::string(" ") + im.text;
  Utf8_t* t8 = MakeUtf8(text);
  WStr_t* wtext = CKxCore::NewWStrFromUtf8(t8);
  CKxCore::Utf8Free(t8);
  // A message waiting for its clip (a stored item being replayed) takes it; one with a stored clip never does.
  for (Message_t* m = m_head; m; m = m->next) {
    if (m->authorId == im.author && m->msgNumber == im.msg && m->state != KX_MSG_VOICE_STORED) {
      Log("QueueFindMessage: FOUND! auth:%d, msg:%d", static_cast<int>(im.author), im.msg);
      CKxCore::WStrFree(m->text);
      m->text = wtext;
      m->state = KX_MSG_VOICE;
      // Linking the open clip to the message lets FinishIncomingClip move the file to it. If no
      // clip is open, the clip's file is deleted when it ends.
      if (m_in.active && m_in.msg == im.msg && m_in.author == im.author) {
        m_in.hasMessage = true;
        m_in.entryId = m->entryId;
      }
      Log("KX: StartAudio: msgId:%d, Using Existing entryId:%d", im.msg, static_cast<int>(m->entryId));
      if (m_notifier) m_notifier->MessageUpdateNotify(m, 0);
      return;
    }
  }
  Message_t* m = CKxCore::MessageNewM();
  if (!m) {
    CKxCore::WStrFree(wtext);
    return;
  }
  FillReceived(m, im);  // start-audio recipients carry no kind: it stays 0
  m->subject = WFromText(im.subject);
  m->text = wtext;
  m->time = ReceivedTime(im.time, m_clockOffset);
  m->state = KX_MSG_VOICE;
  m->entryId = NextEntryId();
  // The clip was opened when its announcement arrived (HandleDatagram), so it is usually open here
  // to be linked.
  if (m_in.active && m_in.msg == im.msg && m_in.author == im.author) {
    m_in.hasMessage = true;
    m_in.entryId = m->entryId;
  }
  Log("KX: StartAudio: msgId:%d, entryId: %d", im.msg, static_cast<int>(m->entryId));
  AppendMessage(m);
  MarkDirty(m);
  if (m_notifier) m_notifier->MessageUpdateNotify(m, 1);
}

void CKxEngine::SetPresence(kx_contact* c, uint8_t wire, bool markAddressContact) {
  // The wire byte packs presence in bits 0–3, visibility in bits 4–6 and blocked in bit 7: 0xA2
  // gives presence 2, visibility 2 and blocked 1.
  c->presence = wire & 0x0F;
  c->visibility = (wire >> 4) & 0x07;
  c->blocked = (wire >> 7) & 1;
  // Only the full list updates pass markAddressContact. With it, a presence of 2 for a contact
  // whose address begins "eml:" becomes 258.
  if (markAddressContact && c->presence == 2 && c->address && c->address->data && c->address->len >= 4 &&
      memcmp(c->address->data, "eml:", 4) == 0)
    c->presence = 258;
}

void CKxEngine::OnPresenceStatus(const PacketPtr& p) {
  PresenceEntry e;
  DecodePresenceStatus(p->data.data(), p->data.size(), &e);
  // A contact listed under two groups has an entry in each: all of them change.
  bool found = false;
  // Every matching entry changes, not just the first; group headings are skipped.
  for (kx_contact* c : m_contacts) {
    if (!c->isGroup && c->id == e.id) {
      SetPresence(c, e.presence, false);
      Log("Presence Update: ID:%d, pres:%d, vis:%d, blk:%d", static_cast<int>(c->id), c->presence, c->visibility,
          c->blocked);
      if (m_notifier) m_notifier->ContactUpdateNotify(0, c);
      found = true;
    }
  }
  if (!found) Log("Presence Update: Contact not found: %d", static_cast<int>(e.id));
}

// Assembles a buddy list or presence list that may arrive in numbered fragments and applies it
// once whole. Each kind has its own list, sorted by stream sequence.
void CKxEngine::OnFragment(const PacketPtr& p) {
  Fragment f;
  DecodeFragment(p->data.data(), p->data.size(), &f);
  const bool buddy = p->type == ALL_BUDDY_LIST_RESP;
  auto& list = buddy ? m_fragBuddy : m_fragPresence;
  uint32_t now = m_platform->Now();
  // Fragments older than kFragmentMaxAgeMs are dropped before the new one is considered.
  list.remove_if([&](const PacketPtr& q) { return TickAtOrAfter(now, q->stamp + kFragmentMaxAgeMs + 1); });
  std::vector<uint8_t> body;
  // A single-fragment list is applied at once, without being held.
  if (f.count == 1) {
    body.assign(f.bytes, f.bytes + f.len);
  } else {
    // Room for the new fragment: the oldest (lowest sequence) of its batch, or of the list, makes way.
    auto oldestOfBatch = list.end();
    size_t ofBatch = 0;
    for (auto q = list.begin(); q != list.end(); ++q) {
      Fragment g;
      DecodeFragment((*q)->data.data(), (*q)->data.size(), &g);
      if (g.batch != f.batch) continue;
      if (ofBatch++ == 0) oldestOfBatch = q;
    }
    // A batch already at its limit loses its lowest-sequence fragment. Otherwise a full list loses
    // its front fragment, whichever batch it belongs to.
    if (ofBatch >= kMaxFragmentsPerBatch) {
      Log("MERVANE: %s batch %u holds %zu fragments; seq %u dropped", TypeName(p->type),
          static_cast<unsigned>(f.batch), ofBatch, static_cast<unsigned>((*oldestOfBatch)->seq));
      list.erase(oldestOfBatch);
    } else if (list.size() >= kMaxFragmentsHeld) {
      Fragment g;
      DecodeFragment(list.front()->data.data(), list.front()->data.size(), &g);
      Log("MERVANE: %zu %s fragments held; seq %u of batch %u dropped", list.size(), TypeName(p->type),
          static_cast<unsigned>(list.front()->seq), static_cast<unsigned>(g.batch));
      list.pop_front();
    }
    // The new fragment is inserted by wrap-aware sequence, so joining below follows the order they
    // came.
    auto it = list.begin();
    while (it != list.end() && static_cast<int32_t>((*it)->seq - p->seq) < 0) ++it;
    list.insert(it, p);
    // The batch starts at its first fragment in sequence order; the count of fragments from there on says
    // whether it is whole, and they are joined in the order they came.
    std::vector<PacketPtr> parts;
    for (auto& q : list) {
      Fragment g;
      DecodeFragment(q->data.data(), q->data.size(), &g);
      // Collection starts only at a fragment of this batch with index 1 and then takes the next
      // count fragments of the batch. For count 3 with held indexes 2, 1, 2, 3, the first 2 is
      // skipped and 1, 2, 3 are joined.
      if (g.batch != f.batch || (parts.empty() && g.index != 1)) continue;
      parts.push_back(q);
      if (parts.size() == f.count) break;
    }
    // Not whole yet: the fragment stays held until the rest arrive or it ages out.
    if (parts.size() < f.count) return;
    for (auto& q : parts) {
      Fragment g;
      DecodeFragment(q->data.data(), q->data.size(), &g);
      body.insert(body.end(), g.bytes, g.bytes + g.len);
    }
    // Only the fragments used are removed; others of the same batch stay.
    list.remove_if([&](const PacketPtr& q) { return std::find(parts.begin(), parts.end(), q) != parts.end(); });
  }
  if (buddy) ApplyBuddyList(body);
  else ApplyPresenceList(body);
}

void CKxEngine::FreeContacts() {
  for (kx_contact* c : m_contacts) CKxCore::ContactFree(c);
  m_contacts.clear();
}

void CKxEngine::FreeMessages() {
  while (m_head) {
    Message_t* n = m_head->next;
    CKxCore::MessageFree(m_head);
    m_head = n;
  }
  m_tail = nullptr;
  m_count = 0;
}

// A malformed list leaves the current contacts untouched. A good one replaces all of them.
void CKxEngine::ApplyBuddyList(const std::vector<uint8_t>& body) {
  BuddyList bl;
  if (!DecodeBuddyListBody(body.data(), body.size(), &bl)) {
    Log("MERVANE: malformed buddy list (%zu bytes) dropped", body.size());
    return;
  }
  // Contact pointers given to the notifier earlier are freed here.
  FreeContacts();
  bool groups = GroupModeByte() != 0;
  for (auto& g : bl.groups) {
    kx_contact* heading = nullptr;
    if (groups) {
      heading = CKxCore::ContactNewM();
      // A failed allocation stops the rebuild; the contacts made so far stay.
      if (!heading) break;
      heading->isGroup = 1;
      heading->name = MakeUtf8(g.name);
      m_contacts.push_back(heading);
    }
    for (auto& mb : g.members) {
      kx_contact* c = CKxCore::ContactNewM();
      if (!c) break;
      c->id = mb.id;
      c->name = MakeUtf8(mb.name);
      c->address = MakeUtf8(mb.address);
      // Members point to their group's heading, or to null when group mode is off.
      c->group = heading;
      SetPresence(c, mb.presence, true);
      Log("  Name:%s(%d), pres:%d, vis:%d, blk:%d", mb.name.c_str(), static_cast<int>(c->id), c->presence,
          c->visibility, c->blocked);
      m_contacts.push_back(c);
    }
  }
  Log("Contact update on ALL contacts.");
  if (m_notifier) m_notifier->ContactUpdateNotify(bl.list, nullptr);
}

// Updates the presence of known contacts only; unknown ids are logged, never added.
void CKxEngine::ApplyPresenceList(const std::vector<uint8_t>& body) {
  PresenceList pl;
  if (!DecodePresenceListBody(body.data(), body.size(), &pl)) {
    Log("MERVANE: malformed presence list (%zu bytes) dropped", body.size());
    return;
  }
  for (auto& e : pl.entries) {
    bool found = false;
    for (kx_contact* c : m_contacts) {
      if (!c->isGroup && c->id == e.id) {
        SetPresence(c, e.presence, true);
        found = true;
      }
    }
    if (!found) Log("GOT PRESENCE FOR UNKNOWN BUDDY");
  }
  Log("Contact update on ALL contacts");
  if (m_notifier) m_notifier->ContactUpdateNotify(pl.list, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Tick.

void CKxEngine::Tick() {
  // The tick holds option writes until WriteHeldOptions below, except where SendPump flushes them
  // early for a packet carrying a message number.
  m_holdOptionWrites = true;
  // Completions from the workers run first, so what they queue goes out in this tick's SendPump.
  RunCompletions();
  SendPump();
  Retransmit();
  ReceivePump();
  // Delivery follows receiving, so packets read in this tick reach their handlers in the same
  // tick.
  Deliver();
  uint32_t now = m_platform->Now();
  // A keep-alive goes when nothing but ACKs has been sent for longer than the server's interval.
  if (m_sessionId != 0 && m_keepAliveMs != 0 && TickAtOrAfter(now, m_lastSend + m_keepAliveMs + 1)) {
    QueuePacket(MakePacket(BuildKeepAlive()));
    m_lastSend = now;
  }
  CheckNacks();
  bool dirty = false;
  for (Message_t* m = m_head; m; m = m->next)
    if (m->dirty) dirty = true;
  // The counters reach their files before the messages that carry their numbers, so that a kill between
  // the two never leaves a stored number that the next start would hand out again.
  WriteHeldOptions();
  // Messages are written only when one is marked dirty. WriteMessages itself is not shown.
  if (dirty) WriteMessages();
  int idle = m_settings->GetSettingsInt(KX_OPT_IDLE_TIMEOUT);
  // Idle time is given in minutes and counted from the last sign-in. At its end, sign-out sets
  // OFFLINE_IDLE, which HandleDatagram will not turn back into ONLINE.
  if (m_state == KX_ONLINE && idle > 0 && TickAtOrAfter(now, m_lastActivity + uint32_t(idle) * 60000u)) {
    SetState(KX_OFFLINE_IDLE);
    SignOut();
  }
}

// Returns 0 when the next tick has work now, milliseconds until the earliest timed step otherwise,
// or -1 when nothing is scheduled.
int CKxEngine::NextTickDelay() {
  // Work that a tick does at every pass while it lasts.
  if (!m_sendQ.empty() || PendingCompletions() != 0 || m_audio->State() != CAudioManager::IDLE || !m_playback.empty())
    return 0;
  // A dirty message is written by the next tick, so it must come at once.
  for (Message_t* m = m_head; m; m = m->next)
    if (m->dirty) return 0;
  // Packets already in order wait only for Deliver.
  if (!m_inOrder.empty() && SeqAtOrBefore(m_inOrder.front()->seq, m_highest)) return 0;
  // Otherwise the earliest time a step of the tick falls due, by the same tests as the tick's.
  const uint32_t now = m_platform->Now();
  int64_t best = -1;
  auto due = [&](uint32_t at) {
    // Differences are read as signed 32-bit, so a time already passed gives 0 instead of a huge
    // wait.
    int64_t left = static_cast<int32_t>(at - now);
    if (left < 0) left = 0;
    if (best < 0 || left < best) best = left;
  };
  if (!m_awaiting.empty()) {
    const PacketPtr& p = m_awaiting.front();  // the walk stops at the first one not due
    // Only the front packet is checked, since Retransmit stops there too.
    due(p->stamp + (p->type == DISCONNECT ? kDisconnectRetransmitMs : kRetransmitMs));
  }
  if (!m_inOrder.empty()) due(m_inOrder.front()->stamp + kGapAbandonMs + 1);
  if (m_sessionId != 0 && m_keepAliveMs != 0) due(m_lastSend + m_keepAliveMs + 1);
  if (m_in.nackRunning) due(m_in.nackStamp + kNackIntervalMs);
  int idle = m_settings ? m_settings->GetSettingsInt(KX_OPT_IDLE_TIMEOUT) : 0;
  if (m_state == KX_ONLINE && idle > 0) due(m_lastActivity + uint32_t(idle) * 60000u);
  return static_cast<int>(best);
}

// May be called from worker threads. The function is kept under the mutex and the platform signal
// wakes the engine's wait.
void CKxEngine::PostCompletion(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(m_completionMutex);
    m_completions.push_back(std::move(fn));
  }
  m_platform->Signal();
}

size_t CKxEngine::PendingCompletions() {
  std::lock_guard<std::mutex> lock(m_completionMutex);
  return m_completions.size();
}

void CKxEngine::RunCompletions() {
  // The signal is taken before the list is swapped out, so a completion posted after the swap
  // signals again and is not missed.
  m_platform->TakeSignal();
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(m_completionMutex);
    run.swap(m_completions);
  }
  // Completions run outside the lock, so one of them may post another without deadlock; that one
  // runs on the next pass.
  for (auto& f : run) f();
}

void CKxEngine::SetDownloadWorker(std::unique_ptr<TransferWorker> w) {
  // The old worker is stopped and joined before it is replaced, so two workers of one kind never
  // run at once.
  if (m_download) m_download->StopAndJoin();
  m_download = std::move(w);
}

void CKxEngine::SetUploadWorker(std::unique_ptr<TransferWorker> w) {
  if (m_upload) m_upload->StopAndJoin();
  m_upload = std::move(w);
}

// ---------------------------------------------------------------------------------------------------------------
// Messages.

Message_t* CKxEngine::MessageAt(int index) {
  // An index outside 0..count−1 gives null. Otherwise the list is walked from the head.
  if (index < 0 || index >= m_count) return nullptr;
  Message_t* m = m_head;
  for (int i = 0; i < index && m; ++i) m = m->next;
  return m;
}

Message_t* CKxEngine::FindMessage(uint32_t entryId) {
  for (Message_t* m = m_head; m; m = m->next)
    if (m->entryId == entryId) return m;
  return nullptr;
}

void CKxEngine::MarkDirty(Message_t* m) { m->dirty = 1; }

// Message numbers run 1..32766. The stored counter holds the next one, and a counter past that
// range, or 0 replaced by a random value out of range, restarts at 1.
uint16_t CKxEngine::NextMessageNumber() {
  int n = m_settings->GetSettingsInt(KX_OPT_MESSAGE_ID);
  if (n == 0) n = m_platform->Rand();
  // A random 40000 becomes 1 and stores 2. A counter at 32766 returns 32766 and stores 32767, and
  // the next call gives 1.
  if (n > 32766 || n <= 0) n = 1;
  m_settings->SetSettingsInt(KX_OPT_MESSAGE_ID, n + 1);
  return static_cast<uint16_t>(n);
}

uint32_t CKxEngine::NextEntryId() {
  // Entry ids name files: never reuse one that a listed message holds.
  for (int tries = 0; tries < 32768; ++tries) {
    uint32_t id = NextMessageNumber();
    if (!FindMessage(id)) return id;
  }
  // With every number from 1 to 32766 taken, ids continue upward from 32768 to the first free one.
  uint32_t id = 32768;
  while (FindMessage(id)) ++id;
  return id;
}

Utf8_t* CKxEngine::NextTag() {
  int n = m_settings->GetSettingsInt(KX_OPT_THREAD_COUNTER);
  // Thread counters outside 0..32766 restart at 1; the tag joins the session id and counter, for
  // example "5_12".
  if (n < 0 || n > 32766) n = 1;
  m_settings->SetSettingsInt(KX_OPT_THREAD_COUNTER, n + 1);
  char buf[32];
  snprintf(buf, sizeof buf, "%d_%d", static_cast<int32_t>(m_sessionId), n);
  return MakeUtf8(buf);
}

EKxErrorCode_t CKxEngine::DeleteMessage(int entryId) {
  // -1 deletes every message and empties both the messages and audio directories.
  if (entryId == -1) {
    FreeMessages();
    m_platform->EmptyDirectory(m_base + "/messages");
    m_platform->EmptyDirectory(m_base + "/audio");
    return KX_OK;
  }
  Message_t* prev = nullptr;
  for (Message_t* m = m_head; m; prev = m, m = m->next) {
    if (m->entryId != static_cast<uint32_t>(entryId)) continue;
    if (prev) prev->next = m->next;
    else m_head = m->next;
    // Deleting the tail moves it back to the previous node, or to null when the list becomes
    // empty.
    if (m_tail == m) m_tail = prev;
    --m_count;
    m_platform->Remove(PathIn("messages", Hex(m->entryId) + ".dat"));
    m_platform->Remove(PathIn("audio", Hex(m->entryId)));
    CKxCore::MessageFree(m);
    return KX_OK;
  }
  return KX_UNKNOWN_ENTRY;
}

namespace {
// Turns a message's recipients into wire form. A recipient counts as address-only by its id or by
// its kind.
std::vector<OutRecipient> OutRecipients(Message_t* m) {
  std::vector<OutRecipient> out;
  for (kx_recipient* r = m->recipients; r; r = r->next) {
    OutRecipient o;
    o.kind = static_cast<uint8_t>(r->kind);
    o.id = static_cast<uint32_t>(r->id);
    o.addressOnly = r->id == KX_ADDRESS_ONLY_ID || r->kind == KX_RECIPIENT_ADDRESS_KIND;
    o.address = Str(r->address);
    out.push_back(o);
  }
  return out;
}

// A URL or store-and-forward attachment travels with a text or a clip's announcement; others do not.
OutAttachment AttachmentOf(Message_t* m) {
  OutAttachment a;
  if (m->attachment && (m->attachment->kind == KX_ATTACH_URL || m->attachment->kind == KX_ATTACH_SAF)) {
    a.present = true;
    a.kind = m->attachment->kind;
    a.mime = Str(m->attachment->mimeType);
    a.urlOrItem = Str(m->attachment->url);
  }
  return a;
}
}  // namespace

// Logs the count that does not fit one byte and returns the format error to pass on.
EKxErrorCode_t CKxEngine::RefuseCount(uint8_t type, size_t count, const char* what) {
  Log("MERVANE: %s refused: %zu %s where a count byte holds %zu", TypeName(type), count, what, kMaxCount8);
  return KX_INVALID_FORMAT;
}

// Checks that recipient counts and the MIME type length each fit their count byte, logging the
// first one that does not.
bool CKxEngine::FitsCountBytes(Message_t* m, uint8_t type) {
  size_t subs = 0, addrs = 0;
  for (const auto& r : OutRecipients(m)) ++(r.addressOnly ? addrs : subs);
  OutAttachment a = AttachmentOf(m);
  // Only a URL attachment sends a MIME type, so a store-and-forward attachment counts 0.
  size_t mime = a.present && a.kind == KX_ATTACH_URL ? a.mime.size() : 0;
  if (subs > kMaxCount8) RefuseCount(type, subs, "subscriber recipients");
  else if (addrs > kMaxCount8) RefuseCount(type, addrs, "address recipients");
  else if (mime > kMaxCount8) RefuseCount(type, mime, "bytes of MIME type");
  else return true;
  return false;
}

EKxErrorCode_t CKxEngine::SendText(Message_t* m) {
  auto d = BuildMessage(SEND_TEXT_2, m->msgNumber, Str(m->tag), OutRecipients(m), WText(m->subject), WText(m->text),
                        AttachmentOf(m));
  auto p = MakePacket(std::move(d));
  // msgNum makes SendPump flush held option writes before the packet is sent.
  p->msgNum = m->msgNumber;
  QueuePacket(p);
  return KX_OK;
}

// Announces the message's clip and makes it the outgoing one.
void CKxEngine::StartOutgoingClip(Message_t* m) {
  auto p = MakePacket(BuildMessage(CLIENT_START_AUDIO, m->msgNumber, Str(m->tag), OutRecipients(m), WText(m->subject),
                                   WText(m->text), AttachmentOf(m)));
  p->msgNum = m->msgNumber;
  // Any earlier outgoing clip state is replaced, including an echo link not yet used.
  m_out = Outgoing();
  m_out.active = true;
  m_out.msg = m->msgNumber;
  QueuePacket(p);
}

EKxErrorCode_t CKxEngine::SendVoice(Message_t* m) {
  StartOutgoingClip(m);
  m_audio->StartRecording();
  return KX_OK;
}

// Sends a test clip of packets blocks of 130 zero bytes without recording: ten 13-byte frames,
// each led by 0x04. It then ends the clip as a finished recording would.
EKxErrorCode_t CKxEngine::SendLoad(Message_t* m, int packets) {
  StartOutgoingClip(m);
  std::vector<uint8_t> filler(130, 0);
  for (int i = 0; i < packets; ++i) {
    filler[0] = 0x04;  // mode 0 header byte keeps each frame walkable
    for (int f = 0; f < 10; ++f) filler[f * 13] = 0x04;
    OnEncodedAudio(filler.data(), filler.size());
  }
  OnRecordingStopped();
  return KX_OK;
}

EKxErrorCode_t CKxEngine::SendSaf(Message_t* m) {
  QueuePacket(MakePacket(BuildSafReq(m->authorId, Str(m->attachment->url))));
  return KX_OK;
}

void CKxEngine::OnEncodedAudio(const uint8_t* frames, size_t len) {
  // Blocks that come after recording stopped, or without a clip started, are dropped.
  if (!m_out.active) return;
  auto p = MakePacket(BuildAudio(m_out.msg, 0, frames, len, 0));
  // Audio takes the clip's own sequence, and the header is written now; hasSeq keeps SendPump from
  // giving it a stream number.
  p->seq = m_out.nextSeq++;
  p->hasSeq = true;
  p->msgNum = m_out.msg;
  WriteHeader(p->data, p->seq, m_sessionId);
  // Each block counts as 200 ms of recording.
  m_out.recordedMs += 200;
  QueuePacket(p);
  if (m_out.recordedMs > kMaxRecordMs && m_audio->IsRecording()) m_audio->StopRecording();
}

void CKxEngine::OnRecordingStopped() {
  if (!m_out.active) return;
  m_out.active = false;
  // END_AUDIO names the last audio sequence number sent, so the receiver can tell when it has them
  // all.
  auto p = MakePacket(BuildEndAudio(m_out.msg, 0, static_cast<uint16_t>(m_out.nextSeq - 1)));
  p->msgNum = m_out.msg;
  QueuePacket(p);
}

EKxErrorCode_t CKxEngine::PlayMessage(int entryId) {
  Log("KX: PlayMessage() entryId:%x", entryId);
  // Playback is refused while recording.
  if (m_audio->IsRecording()) return KX_BUSY;
  std::vector<uint8_t> clip;
  // The stored file is named by the entry id in hex; a message without one gives KX_UNKNOWN_ENTRY.
  if (!m_platform->ReadFile(PathIn("audio", Hex(static_cast<uint32_t>(entryId))), clip)) return KX_UNKNOWN_ENTRY;
  Log("PlayMessage: size:%d", static_cast<int>(clip.size()));
  m_audio->PlayBlock(clip.data(), clip.size());
  return KX_OK;
}

float CKxEngine::AudioDuration(int entryId) {
  std::vector<uint8_t> clip;
  std::string path = PathIn("audio", Hex(static_cast<uint32_t>(entryId)));
  if (!m_platform->ReadFile(path, clip)) return 0.0f;
  int frames = AmrWalkFrames(clip.data(), clip.size());
  Log("MERVANE: GetAudioDuration: %d, frames:%d, %s", frames * 2, frames, path.c_str());
  // Each frame counts as 20 ms: 625 frames are 12.5 seconds.
  return static_cast<float>(frames) * 0.02f;
}
