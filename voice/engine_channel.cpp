// Voice channels of the engine: creation, receive side, listening, playout and sending, and the receive entries.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/utsname.h>

#include "platform/net.h"
#include "platform/wave.h"
#include "voice/codec_set.h"
#include "voice/engine.h"
#include "voice/trace.h"

namespace {
TraceSink* T() { return EngineTrace(); }

// Reads four bytes in network order as one unsigned 32-bit value; for example, 12 34 56 78 (hex)
// gives 0x12345678. Each byte is widened to uint32_t before the shift, so a first byte of 0x80 or
// more never shifts into the sign bit of an int.
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
}  // namespace

// ---------------------------------------------------------------------------
// Create and delete
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_CreateChannel() {
  // The call line is written before any check, so failed calls are traced too.
  ApiLine("SonraVE_CreateChannel", "");
  // The API lock is taken before the engine (sound-card) lock, here and in every function below
  // that takes both; keeping this order avoids a lock-order inversion between two callers.
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  if (!initialised_) {
    T()->Print(kTraceError, "Voice Engine has not been initialized yet", -1, -1);
    return Fail(VE_NOT_INITIALIZED);
  }
  // Picks the lowest free slot. For example, with channels 0 and 2 created, the new channel is 1.
  int channel = -1;
  for (int c = 0; c < kSonraMaxChannels && channel < 0; ++c)
    if (!created_[c]) channel = c;
  // All kSonraMaxChannels slots are in use.
  if (channel < 0) {
    T()->Print(kTraceError, "error code = %d", VE_CHANNEL_NOT_VALID, -1);
    return Fail(VE_CHANNEL_NOT_VALID);
  }
  // Both jitter sets are allocated before the engine lock is taken; the lock covers only
  // publishing them to the mixer and the send path.
  auto a = std::make_unique<ChannelCodecSet>(channel);
  auto b = std::make_unique<ChannelCodecSet>(channel);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  setA_[channel] = std::move(a);
  setB_[channel] = std::move(b);
  // Marked created before initRecSide, which refuses a channel that is not created.
  created_[channel] = true;
  // Restarts the statistics query's own loss interval, so RTCPStat on a reused slot does not count
  // the previous call.
  statsInterval_[channel] = TidepoolStatsInterval{};
  // The result is not checked: a codec registration that fails does not fail channel creation.
  initRecSide(channel);
  // The playout mixer reads set A and the send path reads set B; both are the same channel's sets.
  mixer_.SetJitter(channel, setA_[channel].get());
  tx_.SetJitterB(channel, setB_[channel].get());
  // A new channel starts unmuted, off hold and out of conference, whatever an earlier channel in
  // this slot had set.
  tx_.Transmitter(channel).setMute(false);
  mixer_.SetHold(channel, false);
  tx_.SetHold(channel, false);
  tx_.SetConference(channel, false);
  // The channel number, 0 to kSonraMaxChannels-1, is the success value.
  return channel;
}

int SonraVE::SonraVE_DeleteChannel(int channel) {
  ApiLine("SonraVE_DeleteChannel", "%d", channel);
  // The range is checked here, with its own trace line, before CheckChannel looks up the slot.
  if (channel < 0 || channel >= kSonraMaxChannels) {
    T()->Print(kTraceError, "error code = %d", VE_CHANNEL_NOT_VALID, -1);
    return Fail(VE_CHANNEL_NOT_VALID);
  }
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // Each activity is stopped whether or not it is running, and the results are ignored. StopSend
  // comes first so the final report goes out while the sockets still exist.
  SonraVE_StopSend(channel);
  SonraVE_StopListen(channel);
  SonraVE_StopPlayout(channel);
  return DeleteChannelLocked(channel);
}

int SonraVE::DeleteChannelLocked(int channel) {
  // The receive threads hold the jitter buffers: they are stopped and waited for before the
  // buffers go (outside the engine lock, which their entry takes).
  CloseReceivers(channel);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Cleared before AnyChannelCreated below, so the channel being deleted does not count as a
  // remaining call.
  created_[channel] = false;
  if (!AnyChannelCreated()) plat::SetWaveOutContinues(false);  // no call left: the next sound is a new one
  // The mixer and the send path drop their pointers under the engine lock before the sets are
  // reset below, so no audio pass can reach a freed set.
  mixer_.SetJitter(channel, nullptr);
  mixer_.StopPlayingFile(channel);
  tx_.SetJitterB(channel, nullptr);
  tx_.SetConference(channel, false);
  tx_.StopPlayingFileAsMic(channel);
  setA_[channel].reset();
  setB_[channel].reset();
  playFile_[channel].reset();
  micFile_[channel].reset();
  // Returns the slot's settings to their defaults, so the next CreateChannel that picks this slot
  // starts clean.
  ResetChannelSettings(channel);
  // Success returns the deleted channel's number, not 0.
  return channel;
}

bool SonraVE::AnyChannelCreated() const {
  for (const auto& c : created_)
    if (c) return true;
  return false;
}

// Puts a slot back to its defaults: no sender or sockets, no ports or address, and the pcmu send
// codec.
void SonraVE::ResetChannelSettings(int channel) {
  senders_[channel].close();
  rtpSocket_[channel].reset();
  rtcpSocket_[channel].reset();
  recPort_[channel] = 0;
  sendPort_[channel] = 0;
  srcPort_[channel] = 0;
  sendIP_[channel][0] = '\0';
  sendCodec_[channel] = Codecinst{0, "pcmu", 8000, 160, 1, 64000};
  // The receive payload types go back to the codec table's own types, which undoes any
  // SetRecPayloadType.
  for (int k = 0; k < codecCount_; ++k) recPt_[k][channel] = static_cast<int16_t>(codecs_[k].pltype);
  // The DTMF send type and the comfort-noise send type follow the defaults of the telephone-event
  // and CN codecs.
  dtmfPt_[channel] = recPt_[KindIndex(kCodecTelephoneEvent)][channel];
  tx_.Transmitter(channel).setCNPayloadType(recPt_[KindIndex(kCodecCn)][channel]);
  tos_[channel] = 0;
  // A value of -1 means no QoS service; EnsureSockets creates sockets without QoS while the value
  // is below 0.
  qosType_[channel] = -1;
  // 8000 Hz is the arrival clock until the first voice packet sets another rate.
  streamRate_[channel] = 8000;
  rtcp_[channel].Disable();
}

// Closes all three receivers of the channel, including the extra one that this file never
// initialises.
void SonraVE::CloseReceivers(int channel) {
  rtpRecv_[channel].Close();
  rtcpRecv_[channel].Close();
  extraRecv_[channel].Close();
}

int SonraVE::initRecSide(int channel) {
  // Only a created channel has jitter sets to set up.
  if (channel < 0 || channel >= kSonraMaxChannels || !created_[channel]) return Fail(VE_CHANNEL_NOT_VALID);
  streamRate_[channel] = 8000;
  // Collects every step's result, and each missing set adds -1. SetRecPayloadType treats a
  // negative total as failure; the other callers ignore it.
  int sum = 0;
  for (ChannelCodecSet* set : {setA_[channel].get(), setB_[channel].get()}) {
    if (!set) {
      sum -= 1;
      continue;
    }
    // Each set's jitter buffer is initialised at 8000 Hz before any codec is registered on it.
    sum += set->InitJitterBuffer(8000);
    struct Reg {
      int kind;
      int frame;
    };
    // The codecs are registered in this order, each with the frame figure listed beside it.
    static const Reg kOrder[] = {{kCodecOstrel711U, 160}, {kCodecOstrel711A, 160}, {kCodecOstrelWb, 320},
                                 {kCodecIlbc, 240},       {kCodecQuill, 480}};
    for (const Reg& r : kOrder) {
      // An absent codec is not registered at all: its packets are refused by the jitter buffer.
      if (KindIndex(r.kind) < 0 || !set->Has(r.kind)) continue;
      // Registered under the channel's current receive type, so a type changed by
      // SetRecPayloadType takes effect here.
      sum += set->RegisterCodec(r.kind, true, r.frame, recPt_[KindIndex(r.kind)][channel]);
    }
    // Comfort noise and telephone events are registered on every set without the Has check that
    // the voice codecs get.
    sum += set->RegisterCn(true, recPt_[KindIndex(kCodecCn)][channel]);
    sum += set->RegisterTelephoneEvents(recPt_[KindIndex(kCodecTelephoneEvent)][channel]);
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Receive side
// ---------------------------------------------------------------------------

bool SonraVE::EnsureSockets(int channel, int bindPort) {
  // A socket already bound to another port is replaced, unless the channel sends from it.
  for (UdpSocketRef* ref : {&rtpSocket_[channel], &rtcpSocket_[channel]}) {
    // The RTP socket wants bindPort and the RTCP socket bindPort+1; for example, 5004 gives 5004
    // and 5005. StartSend passes 0, which means any port and skips the rebind check.
    const int want = ref == &rtpSocket_[channel] ? bindPort : (bindPort ? bindPort + 1 : 0);
    if (*ref && want != 0 && !sending_[channel]) {
      uint32_t ip = 0;
      uint16_t port = 0;
      // A socket is dropped only when it is bound to a different port. An unbound socket (local
      // port 0) is kept and bound later by the receiver's Init.
      if (plat::LocalEndpoint((*ref)->fd(), &ip, &port) && port != 0 && port != want) ref->reset();
    }
    // A missing socket is created with QoS exactly when the channel's service type is 0 or more.
    if (!*ref) *ref = UdpRecvSocket::CreateSocket(qosType_[channel] >= 0, qosType_[channel]);
    // When the second socket cannot be created, the first one, if made, stays in place.
    if (!*ref) return false;
  }
  return true;
}

int SonraVE::SonraVE_SetRecPort(int channel, int port, const char* multicastAddress) {
  ApiLine("SonraVE_SetRecPort", "%d, %d", channel, port);
  if (!CheckChannel(channel)) return -1;
  // Only ports 1024 to 65535 are accepted for RTP; RTCP listens on port+1.
  if (port < 1024 || port > 65535) return Fail(VE_PORT_RANGE);
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // The port cannot change while the receive threads run; call StopListen first.
  if (listening_[channel]) return Fail(VE_LISTENING);
  if (!EnsureSockets(channel, port)) {
    T()->Print(kTraceError, "error code = %d", VE_RECEIVE_SOCKET, -1);
    return Fail(VE_RECEIVE_SOCKET);
  }
  // Both receivers share the channel's sockets. The RTP receiver is given both jitter sets, the
  // engine lock's owner and RecProc; the RTCP receiver is given the channel's RtcpSession and
  // RTCPRecProc. These pointers come back as the entry's arguments for each packet.
  if (rtpRecv_[channel].Init(this, rtpSocket_[channel], static_cast<uint16_t>(port), setA_[channel].get(),
                             setB_[channel].get(), &snd_, &SonraVE::RecProc, channel, multicastAddress) != 0 ||
      rtcpRecv_[channel].Init(this, rtcpSocket_[channel], static_cast<uint16_t>(port + 1), &rtcp_[channel], nullptr,
                              nullptr, &SonraVE::RTCPRecProc, channel) != 0) {
    T()->Print(kTraceError, "error code = %d", VE_RECEIVE_SOCKET, -1);
    return Fail(VE_RECEIVE_SOCKET);
  }
  // Recorded only after both receivers are ready, so StartListen still finds 0 after a first
  // attempt that failed.
  recPort_[channel] = port;
  return 0;
}

int SonraVE::SonraVE_GetRecPort(int channel) {
  ApiLine("SonraVE_GetRecPort", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  // Stays 0 until SetRecPort succeeds.
  return recPort_[channel];
}

int SonraVE::SonraVE_StartListen(int channel) {
  ApiLine("SonraVE_StartListen", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // SetRecPort must have succeeded first.
  if (recPort_[channel] == 0) return Fail(VE_PORT_NOT_SET);
  if (recPort_[channel] < 0 || recPort_[channel] > 65535) return Fail(VE_PORT_RANGE);
  // Although it is traced as a warning, it is returned as a failure (-1).
  if (listening_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_StartListen() (warning code = %d)", VE_LISTENING, -1);
    return Fail(VE_LISTENING);
  }
  if (rtpRecv_[channel].StartThread(true) != 0) {
    T()->Print(kTraceError, "error code = %d", VE_RTP_RECEIVE_THREAD, -1);
    return Fail(VE_RTP_RECEIVE_THREAD);
  }
  if (rtcpRecv_[channel].StartThread(false) != 0) {
    T()->Print(kTraceError, "error code = %d", VE_RTCP_SOCKET, -1);
    return Fail(VE_RTCP_SOCKET);
  }
  // Set only once both the RTP and the RTCP threads are running.
  listening_[channel] = true;
  return 0;
}

int SonraVE::SonraVE_StopListen(int channel) {
  ApiLine("SonraVE_StopListen", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  if (listening_[channel]) {
    listening_[channel] = false;
    rtpRecv_[channel].Close();
    rtcpRecv_[channel].Close();
    // The sockets are shared with the sender: they close here only when it no longer uses them.
    if (!sending_[channel]) {
      rtpSocket_[channel].reset();
      rtcpSocket_[channel].reset();
    }
  }
  // Runs even when the channel was not listening: the receive payload types return to their
  // defaults and the jitter sets are set up again, so every StopListen undoes SetRecPayloadType.
  // The result is always 0.
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  for (int k = 0; k < codecCount_; ++k) recPt_[k][channel] = static_cast<int16_t>(codecs_[k].pltype);
  initRecSide(channel);
  return 0;
}

int SonraVE::SonraVE_SetRecPayloadType(short channel, const Codecinst& codec) {
  ApiLine("SonraVE_SetRecPayloadType", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // Because StopListen resets the types, set them after StopListen and before StartListen.
  if (listening_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_SetRecPayloadType() (warning code = %d)", VE_LISTENING, -1);
    return Fail(VE_LISTENING);
  }
  // Only the dynamic range, 96 to 127, is accepted.
  if (codec.pltype < 96 || codec.pltype > 127) {
    T()->Print(kTraceWarning, "\tPayload Type < 96 (warning code = %d)", VE_PAYLOAD_TYPE, -1);
    return Fail(VE_PAYLOAD_TYPE);
  }
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  int target = -1;
  // Matched by name in any case; if names repeat, the last match wins.
  for (int k = 0; k < codecCount_; ++k)
    if (strcasecmp(codecs_[k].plname, codec.plname) == 0) target = k;
  if (target < 0) {
    T()->Print(kTraceWarning, "\tCodec info is not correct (warning code = %d)", VE_CODEC_NAME, -1);
    return Fail(VE_CODEC_NAME);
  }
  // Every other codec of this channel that already holds the requested type is moved off it.
  for (int k = 0; k < codecCount_; ++k) {
    if (k == target || recPt_[k][channel] != codec.pltype) continue;
    // The codec in the way moves to the next dynamic type, counting down from 120; a type another
    // codec of this channel holds is passed over, and below 96 the count starts again at 127.
    int free = -1;
    int pt = nextDynamicPt_;
    // Thirty-two tries cover every type from 96 to 127. For example, with nextDynamicPt_ at 120
    // and 120 requested: 120 is skipped as the requested type, and if 119 is unused the codec in
    // the way gets 119 and the counter moves to 118.
    for (int tries = 0; tries < 32 && free < 0; ++tries, pt = pt <= 96 ? 127 : pt - 1) {
      if (pt < 96 || pt > 127 || pt == codec.pltype) continue;
      bool used = false;
      for (int o = 0; o < codecCount_; ++o) used = used || (o != k && recPt_[o][channel] == pt);
      if (!used) free = pt;
    }
    if (free < 0) return Fail(VE_RECEIVE_SIDE);
    recPt_[k][channel] = static_cast<int16_t>(free);
    // The counter belongs to the whole engine, so channels draw from one shared sequence; a free
    // type of 96 sets it back to 127.
    nextDynamicPt_ = free <= 96 ? 127 : free - 1;
  }
  recPt_[target][channel] = static_cast<int16_t>(codec.pltype);
  // Registers the new types on the jitter sets.
  if (initRecSide(channel) < 0) {
    T()->Print(kTraceWarning, "\tinitRecSide failed (warning code = %d)", VE_RECEIVE_SIDE, -1);
    return Fail(VE_RECEIVE_SIDE);
  }
  return 0;
}

int SonraVE::ReceivePayloadTypeOf(int channel, const char* name) const {
  // Unlike the API calls, this does not require a created channel; a deleted slot answers with the
  // default types.
  if (channel < 0 || channel >= kSonraMaxChannels || !name) return -1;
  for (int k = 0; k < codecCount_; ++k)
    if (strcasecmp(codecs_[k].plname, name) == 0) return recPt_[k][channel];
  return -1;
}

int SonraVE::SonraVE_GetFromPort(int channel) {
  ApiLine("SonraVE_GetFromPort", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  return rtpRecv_[channel].GetFromPort();
}

// No call line and no lock; the value is handed straight to the RTP receiver.
int SonraVE::SonraVE_SetExpectedFromPort(int channel, unsigned short port) {
  if (!CheckChannel(channel)) return -1;
  rtpRecv_[channel].SetExpectedFromPort(port);
  return 0;
}

int SonraVE::SonraVE_GetExpectedFromPort(int channel) {
  // An invalid channel gives 0xFFFF (65535), not -1.
  if (!CheckChannel(channel)) return 0xFFFF;
  return rtpRecv_[channel].GetExpectedFromPort();
}

int SonraVE::ReceiveRate(int channel, const uint8_t* packet, int length) {
  // Arrival times count in the clock of the stream's voice codec. Comfort noise and telephone events
  // keep the rate of the voice they interrupt: one packet counted at another rate would move the
  // arrival clock by seconds and ruin the interarrival jitter for good.
  int& rate = streamRate_[channel];
  // 0 only before any reset has run; it falls back to 8000 Hz.
  if (rate == 0) rate = 8000;
  // A packet shorter than two bytes carries no payload type.
  if (length < 2) return rate;
  // The payload type is the low 7 bits of the second byte, with the marker bit masked off; for
  // example, 0x80 gives 0.
  const int pt = packet[1] & 0x7F;
  // 13 is the static RTP comfort-noise type, so it never changes the clock.
  if (pt == 13) return rate;
  for (int k = 0; k < codecCount_; ++k) {
    if (recPt_[k][channel] != pt) continue;
    // Only a voice codec moves the clock. For example, after a 16000 Hz voice packet, a following
    // telephone-event packet is still counted at 16000.
    if (k != KindIndex(kCodecCn) && k != KindIndex(kCodecTelephoneEvent)) rate = codecs_[k].plfreq;
    return rate;
  }
  // An unknown payload type keeps the last rate.
  return rate;
}

void SonraVE::RecProc(void* engine, void* jitterA, void* jitterB, void* soundCard, UdpRecvSocket*,
                      const uint8_t* data, int length, int channel) {
  auto* ve = static_cast<SonraVE*>(engine);
  T()->Print(kTraceApiCall, "VEobj.RecProc(?,?,?,%i);", length, -1);
  // Only whole RTP version-2 headers reach the jitter buffers.
  if (!ve || !data || length < 12 || (data[0] & 0xC0) != 0x80 || channel < 0 || channel >= kSonraMaxChannels) return;
  // Bytes 8 to 11 carry the sender's SSRC, which the channel's RTCP session records before the
  // engine lock is taken.
  ve->rtcp_[channel].SetPeerSsrc(Be32(data + 8));
  auto* snd = static_cast<SndCardStream*>(soundCard);
  // The engine lock keeps ReceiveRate and both PutPacket calls from running at the same time as
  // API calls that change the sets or the payload types.
  std::lock_guard<plat::RecursiveMutex> lock(snd->Lock());
  const int rate = ve->ReceiveRate(channel, data, length);
  T()->Print(kTraceStream, "Put %i bytes packet into Tidepool (sampling rate: %i)", length, rate);
  auto* a = static_cast<ChannelCodecSet*>(jitterA);
  auto* b = static_cast<ChannelCodecSet*>(jitterB);
  // The same packet goes into both sets at one rate. A failure is only traced; the other set still
  // gets the packet.
  if (a && a->PutPacket(data, length, rate) == -1)
    T()->Print(kTraceError, "TIDEPOOL_SONRA_10MS16B_RecIn() error code = %d", a->JitterLastError(), -1);
  if (b && b->PutPacket(data, length, rate) == -1)
    T()->Print(kTraceError, "TIDEPOOL_SONRA_10MS16B_RecIn() error code = %d", b->JitterLastError(), -1);
}

// Only the RtcpSession pointer is used: there is no engine lock and no channel check.
void SonraVE::RTCPRecProc(void*, void* rtcp, void*, void*, UdpRecvSocket*, const uint8_t* data, int length, int) {
  T()->Print(kTraceApiCall, "VEobj.RTCPRecProc(?,?,?,%i);", length, -1);
  T()->Print(kTraceStream, "Received RTCP packet", -1, -1);
  if (rtcp && data && length > 0) static_cast<RtcpSession*>(rtcp)->Parse(data, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// Send side settings
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_SetSendPort(int channel, int port) {
  ApiLine("SonraVE_SetSendPort", "%d, %d", channel, port);
  if (!CheckChannel(channel)) return -1;
  if (port < 1024 || port > 65535) return Fail(VE_PORT_RANGE);
  // The port is read when sending starts, so it cannot change while the channel sends.
  if (sending_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_SetSendPort() (warning code = %d)", VE_SENDING, -1);
    return Fail(VE_SENDING);
  }
  sendPort_[channel] = port;
  return 0;
}

// Used only by StartSend, and only when the channel has no receive port, whose sockets are already
// bound.
int SonraVE::SonraVE_SetSrcPort(int channel, int port) {
  ApiLine("SonraVE_SetSrcPort", "%d, %d", channel, port);
  if (!CheckChannel(channel)) return -1;
  if (port < 1024 || port > 65535) return Fail(VE_PORT_RANGE);
  if (sending_[channel]) return Fail(VE_SENDING);
  srcPort_[channel] = port;
  return 0;
}

// 0 until SetSendPort succeeds.
int SonraVE::SonraVE_GetSendPort(int channel) {
  ApiLine("SonraVE_GetSendPort", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  return sendPort_[channel];
}

int SonraVE::SonraVE_SetSendIP(int channel, const char* address) {
  ApiLine("SonraVE_SetSendIP", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  if (sending_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_SetSendIP() (warning code = %d)", VE_SENDING, -1);
    return Fail(VE_SENDING);
  }
  uint32_t ip = 0;
  // Dotted IPv4 only; 15 characters is the longest such address, as in 255.255.255.255.
  if (!address || std::strlen(address) > 15 || !plat::ParseIPv4(address, &ip)) return Fail(VE_SEND_ADDRESS);
  std::snprintf(sendIP_[channel], sizeof sendIP_[channel], "%s", address);
  return 0;
}

int SonraVE::SonraVE_GetSendIP(int channel, char* address, const char* text) {
  // The third argument is only shown in the call line.
  ApiLine("SonraVE_GetSendIP", ("%d, ?, " + TraceLiteral(text, 64)).c_str(), channel, -1, "%d, ?");
  if (!CheckChannel(channel)) return -1;
  // The whole 64-byte buffer is copied, so the caller's address buffer must hold at least 64
  // bytes.
  if (address) std::memcpy(address, sendIP_[channel], sizeof sendIP_[channel]);
  return 0;
}

int SonraVE::SonraVE_SetSendTOS(int channel, int value) {
  ApiLine("SonraVE_SetSendTOS", "%d, %d", channel, value);
  if (!CheckChannel(channel)) return -1;
  if (sending_[channel]) return Fail(VE_SENDING);
  // Passed to the sender's init when sending starts.
  tos_[channel] = value;
  return 0;
}

int SonraVE::SonraVE_GetSendTOS(int channel) {
  ApiLine("SonraVE_GetSendTOS", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  return tos_[channel];
}

int SonraVE::SonraVE_SetSendGQOS(int channel, int enable, int serviceType) {
  ApiLine3("SonraVE_SetSendGQOS", channel, enable, serviceType);
  if (!CheckChannel(channel)) return -1;
  if (sending_[channel]) return Fail(VE_SENDING);
  // Disabling stores -1, which GetSendGQOS then returns just as it returns a failure. The type
  // applies only to sockets that EnsureSockets creates afterwards; a socket that already exists
  // keeps its setting.
  qosType_[channel] = enable ? serviceType : -1;
  return 0;
}

int SonraVE::SonraVE_GetSendGQOS(int channel) {
  ApiLine("SonraVE_GetSendGQOS", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  return qosType_[channel];
}

int SonraVE::SonraVE_SetSendCNPayloadType(int channel, int payloadType) {
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Applied straight to the transmitter, with no range check and no call line; deleting the
  // channel restores the CN codec's default.
  tx_.Transmitter(channel).setCNPayloadType(payloadType);
  return 0;
}

int SonraVE::SonraVE_SetDTMFPayloadType(int channel, int payloadType) {
  ApiLine("SonraVE_SetDTMFPayloadType", "%d, %d", channel, payloadType);
  if (!CheckChannel(channel)) return -1;
  // Only the dynamic range, 96 to 127, is accepted.
  if (payloadType < 96 || payloadType > 127) return Fail(VE_PAYLOAD_TYPE);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Kept with the channel, so it survives the sender's preparation when sending starts.
  dtmfPt_[channel] = payloadType;
  // Also applied to the sender at once, for a channel that is already sending.
  senders_[channel].setEventPayloadType(payloadType);
  return 0;
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_StartSend(int channel) {
  ApiLine("SonraVE_StartSend", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before enter critical section", -1, -1);
  // A unique_lock, so that the engine lock can be released explicitly before returning.
  std::unique_lock<plat::RecursiveMutex> lock(snd_.Lock());
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after enter critical section", -1, -1);
  if (sending_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_StartSend() (warning code = %d)", VE_SENDING, -1);
    return Fail(VE_SENDING);
  }
  // SetSendIP and SetSendPort must both have succeeded first.
  if (sendIP_[channel][0] == '\0') return Fail(VE_SEND_ADDRESS);
  if (sendPort_[channel] == 0) return Fail(VE_PORT_NOT_SET);
  if (sendPort_[channel] > 65535) return Fail(VE_PORT_RANGE);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before TX.sendChannel section", -1, -1);
  tx_.StartSending(channel);
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after TX.sendChannel section", -1, -1);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before soundCards.initRecord section", -1, -1);
  bool anySending = false;
  for (int c = 0; c < kSonraMaxChannels; ++c) anySending = anySending || sending_[c];
  // Capture is initialised only for the first sending channel, and only when no file recording
  // already uses it; for example, with channel 0 already sending, a second channel skips this
  // step.
  if (!anySending && !fileRecording_ && snd_.initRecord() != 0) {
    T()->Print(kTraceError, "error code = %d", VE_CAPTURE_OPEN, -1);
    return Fail(VE_CAPTURE_OPEN);
  }
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after soundCards.initRecord section", -1, -1);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before sendsock[channel].init section", -1, -1);
  // Reuses the listening sockets when they exist; otherwise it creates unbound ones.
  if (!EnsureSockets(channel, 0)) return Fail(VE_SEND_SOCKET);
  // A source port is bound only when no receive port has been set, because SetRecPort's sockets
  // are already bound to that port.
  if (srcPort_[channel] != 0 && recPort_[channel] == 0) {
    uint32_t ip = 0;
    uint16_t port = 0;
    // Only a socket that is still unbound (local port 0) is bound: RTP to srcPort and RTCP to
    // srcPort+1. A failed bind is recorded as a warning and sending goes on.
    if (!(plat::LocalEndpoint(rtpSocket_[channel]->fd(), &ip, &port) && port != 0)) {
      if (!plat::Bind(rtpSocket_[channel]->fd(), 0, static_cast<uint16_t>(srcPort_[channel]))) {
        T()->Print(kTraceWarning, "SonraVE_StartSend() - Cannot Intialize Socket - (error code = %d)", VE_SEND_SOCKET_BIND, -1);
        Warn(VE_SEND_SOCKET_BIND);
      } else if (!plat::Bind(rtcpSocket_[channel]->fd(), 0, static_cast<uint16_t>(srcPort_[channel] + 1))) {
        T()->Print(kTraceWarning, "SonraVE_StartSend() - Cannot Intialize Extra Socket - (error code = %d)",
                   VE_SEND_SOCKET_BIND, -1);
        Warn(VE_SEND_SOCKET_BIND);
      }
    }
  }
  // The sender is given the shared sockets, the destination, the send codec's type, the TOS value,
  // jitter set A and the channel's RTCP session.
  const int init = senders_[channel].init(rtpSocket_[channel], rtcpSocket_[channel], sendIP_[channel],
                                          sendPort_[channel], sendCodec_[channel].pltype, false, tos_[channel],
                                          channel, setA_[channel].get(), &rtcp_[channel]);
  // -2 is only a warning; any other non-zero result ends the start.
  if (init == -2) {
    T()->Print(kTraceWarning, "SonraVE_StartSend() - Cannot Intialize Socket - (error code = %d)", VE_SEND_SOCKET_BIND, -1);
    Warn(VE_SEND_SOCKET_BIND);
  } else if (init != 0) {
    // Also a failed multicast set-up: the sender's sockets are gone then, nothing could be sent.
    T()->Print(kTraceError, "SonraVE_StartSend() - Cannot Intialize Socket - (error code = %d)", VE_SEND_SOCKET, -1);
    return Fail(VE_SEND_SOCKET);
  }
  senders_[channel].setEventPayloadType(dtmfPt_[channel]);
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after sendsock[channel].init section", -1, -1);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before TX.trans[channel].init section", -1, -1);
  RTPtransmitter& t = tx_.Transmitter(channel);
  // The transmitter is bound to this channel's sender, and the engine-wide VAD setting is applied.
  t.initialise(&senders_[channel], setA_[channel].get());
  t.setVAD(vadStatus_ != 0);
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after TX.trans[channel].init section", -1, -1);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before TX.trans[channel].setCoder section", -1, -1);
  t.setCoder(sendCodec_[channel].plname, sendCodec_[channel].pltype, sendCodec_[channel].plfreq,
             sendCodec_[channel].pacsize, true);
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after TX.trans[channel].setCoder section", -1, -1);

  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before soundCards.start_rec() section", -1, -1);
  if (!snd_.Recording()) {
    const int r = snd_.start_rec();
    if (r != 0) {
      // The capture start's results map to error codes: -1 gives VE_CAPTURE_START_1, -2 gives
      // VE_CAPTURE_START_2, and any other failure gives VE_CAPTURE_START_3.
      const int code = r == -1 ? VE_CAPTURE_START_1 : r == -2 ? VE_CAPTURE_START_2 : VE_CAPTURE_START_3;
      T()->Print(kTraceError, "SonraVE_StartSend() (error code = %d)", code, -1);
      return Fail(code);
    }
  }
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after soundCards.start_rec() section", -1, -1);
  // Set last, so the anySending scan in other calls counts only channels that are fully started.
  sending_[channel] = true;
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() before LEAVE_DSP_MUTEX", -1, -1);
  lock.unlock();
  T()->Print(kTraceStream, "\t\tSonraVE_StartSend() after LEAVE_DSP_MUTEX", -1, -1);
  return 0;
}

int SonraVE::SonraVE_StopSend(int channel) {
  ApiLine("SonraVE_StopSend", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // The send path stops the channel even when it was not marked as sending.
  tx_.StopSending(channel);
  if (sending_[channel]) {
    // The final report is sent before close() takes the sender down.
    senders_[channel].sendFinalReport();
    sending_[channel] = false;
    senders_[channel].close();
  }
  // Settled first, so a recording that a failed write ended does not keep capture open through the
  // check below.
  SettleFileRecording();
  bool anySending = false;
  for (int c = 0; c < kSonraMaxChannels; ++c) anySending = anySending || sending_[c];
  // Capture stops only when no channel sends and no recording needs it.
  if (!anySending && !fileRecording_ && snd_.RecordInitialised() && snd_.stop_recording() != 0)
    return Fail(VE_CAPTURE_CLOSE);
  return 0;
}

int SonraVE::SonraVE_SendDTMF(int channel, int event, int mode) {
  ApiLine3("SonraVE_SendDTMF", channel, event, mode);
  if (!CheckChannel(channel)) return -1;
  // Events 0 to 15 cover the telephone-event codes for the digits, *, #, and A to D.
  if (event < 0 || event > 15) return Fail(VE_DTMF_EVENT);
  if (!sending_[channel]) {
    T()->Print(kTraceWarning, "SonraVE_SendDTMF() (warning code = %d)", VE_DTMF_NOT_SENDING, -1);
    return Fail(VE_DTMF_NOT_SENDING);
  }
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // A non-zero mode sends the event out of band through the sender's queue, with duration 200; a
  // result of -2 means the queue is full.
  if (mode != 0) {
    const int queued = senders_[channel].queueDtmf(event, 200);
    if (queued == -2) return Fail(VE_DTMF_QUEUE_FULL);
    if (queued != 0) return Fail(VE_DTMF_EVENT);
    // With DTMF feedback on, the mixer also plays the tone locally.
    if (dtmfFeedback_) mixer_.StartDtmfTone(event, 200);
  } else {
    // Mode 0 puts the tone into the transmitted audio itself, with no local feedback.
    tx_.Transmitter(channel).inbandDtmf(event, 200);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Playout
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_StartPlayout(int channel) {
  ApiLine("SonraVE_StartPlayout", "%d", channel);
  // The check lets an uncreated slot through so that the failure below reports
  // VE_PLAYOUT_NOT_CREATED.
  if (!CheckChannel(channel, false)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  // The playout lock is taken after the API lock, as in StopPlayout.
  std::lock_guard<plat::RecursiveMutex> playout(playoutLock_);
  if (mixer_.Playing(channel)) return Fail(VE_PLAYOUT_RUNNING);
  // kSonraMaxPlaying caps how many channels play at once.
  if (mixer_.PlayingCount() >= kSonraMaxPlaying) return Fail(VE_PLAYOUT_LIMIT);
  if (!created_[channel]) return Fail(VE_PLAYOUT_NOT_CREATED);
  // Only the first playing channel opens and starts the playback device.
  if (!playoutRunning_) {
    {
      std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
      if (snd_.initPlayback() != 0) {
        T()->Print(kTraceError, "\terror code = %d", VE_PLAYOUT_OPEN, -1);
        return Fail(VE_PLAYOUT_OPEN);
      }
      // StartPlaying returns the number of channels now playing.
      playingCount_ = mixer_.StartPlaying(channel);
      int major = 0, minor = 0;
      struct utsname system {};
      // The kernel release is parsed for the trace line only; for example, 5.15.0 gives major 5
      // and minor 15.
      if (uname(&system) == 0) std::sscanf(system.release, "%d.%d", &major, &minor);
      T()->Print(kTraceInfo, " Operating system MajorVersion %d MinorVersion %d", major, minor);
      mixer_.Reset();
    }
    // The priming hand-shake runs on the sound-card thread, which needs the engine lock free.
    const int r = snd_.start_play();
    if (r != 0) {
      std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
      // Rolls back: the channel leaves the mixer and the device is stopped.
      playingCount_ = mixer_.StopPlaying(channel);
      snd_.stop_play();
      // Results -1 to -5 map to VE_PLAYOUT_START_1 plus 0 to 4; for example, -3 gives
      // VE_PLAYOUT_START_1 + 2. Any other result gives VE_PLAYOUT_START_OTHER.
      const int code = (r <= -1 && r >= -5) ? VE_PLAYOUT_START_1 + (-r - 1) : VE_PLAYOUT_START_OTHER;
      T()->Print(kTraceError, "\terror code = %d", code, -1);
      return Fail(code);
    }
    // Set only after the device has started.
    playoutRunning_ = true;
  } else {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    // The device is already running, so the channel only joins the mixer.
    playingCount_ = mixer_.StartPlaying(channel);
  }
  playing_[channel] = true;
  return 0;
}

int SonraVE::SonraVE_StopPlayout(int channel) {
  ApiLine("SonraVE_StopPlayout", "%d", channel);
  // Unlike StartPlayout, this requires a created channel.
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> api(apiLock_);
  std::lock_guard<plat::RecursiveMutex> playout(playoutLock_);
  if (playoutRunning_) {
    std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
    playingCount_ = mixer_.StopPlaying(channel);
    // The last channel to stop playing also stops the device.
    if (playingCount_ == 0) {
      playoutRunning_ = false;
      snd_.stop_play();
      // A call that outlives its sound (held) keeps its playout file going when the sound comes back.
      plat::SetWaveOutContinues(AnyChannelCreated());
    }
  }
  // Cleared even when no playout was running.
  playing_[channel] = false;
  return 0;
}

int SonraVE::SonraVE_GetPlayoutDelay(int channel) {
  ApiLine("SonraVE_GetPlayoutDelay", "%d", channel);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Less the mixer's count of the channel's recorded samples, which no engine operation starts: 0.
  ChannelCodecSet* a = setA_[channel].get();
  // The sound buffered in set A, in milliseconds; a channel without a set gives 0.
  return a ? a->BufferedMs() : 0;
}

// ---------------------------------------------------------------------------
// Channel modes
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_MuteMic(int channel, int on) {
  ApiLine("SonraVE_MuteMic", "%d, %d", channel, on);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Changed under the engine lock, so the capture pass never sees a half-made change.
  tx_.Transmitter(channel).setMute(on != 0);
  return 0;
}

int SonraVE::SonraVE_PutOnHold(int channel, int on) {
  ApiLine("SonraVE_PutOnHold", "%d, %d", channel, on);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Hold stops both directions: the mixer's playout and the send path.
  mixer_.SetHold(channel, on != 0);
  tx_.SetHold(channel, on != 0);
  return 0;
}

int SonraVE::SonraVE_AddToConference(int channel, int on) {
  ApiLine("SonraVE_AddToConference", "%d, %d", channel, on);
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  tx_.SetConference(channel, on != 0);
  return 0;
}

// ---------------------------------------------------------------------------
// RTCP and SRTP
// ---------------------------------------------------------------------------

int SonraVE::SonraVE_SetRTCPStatus(int channel, int on) {
  ApiLine("SonraVE_SetRTCPStatus", "%d, %d", channel, on);
  if (!CheckChannel(channel)) return -1;
  // No lock is taken; the session is switched directly.
  if (on)
    rtcp_[channel].Enable();
  else
    rtcp_[channel].Disable();
  return 0;
}

int SonraVE::SonraVE_GetRTCPStatus(int channel, int& on) {
  ApiLine("SonraVE_GetRTCPStatus", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  on = rtcp_[channel].IsEnabled() ? 1 : 0;
  return 0;
}

int SonraVE::SonraVE_GetRemoteRTCPName(int channel, char* name, int size) {
  ApiLine("SonraVE_GetRemoteRTCPName", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  // size is the whole buffer, including room for the terminator; the header's default is kMaxCname
  // + 1.
  if (!name || size < 1) return Fail(VE_INVALID_VALUE);
  rtcp_[channel].GetPeerCname(name, static_cast<size_t>(size));
  return 0;
}

int SonraVE::SonraVE_RTCPStat(int channel, unsigned short* fractionLost, unsigned int* cumulativeLost,
                              unsigned int* extendedMax, unsigned int* jitter, int* peakPackets) {
  ApiLine("SonraVE_RTCPStat", "%d, ?", channel);
  if (!CheckChannel(channel)) return -1;
  // Read from what the channel receives, whether or not reports are sent; the receive entry
  // changes these figures under the engine lock.
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  uint16_t fraction = 0;
  uint32_t lost = 0, highest = 0, jit = 0;
  int peak = 0;
  // The figures come from set A with the query's own interval. A channel without a set reports
  // zeros.
  if (ChannelCodecSet* a = setA_[channel].get()) {
    a->RtcpStats(&statsInterval_[channel], &fraction, &lost, &highest, &jit);
    peak = a->PeakPackets();
  }
  // Each null out-pointer is skipped, so callers can ask for only some of the figures.
  if (fractionLost) *fractionLost = fraction;
  if (cumulativeLost) *cumulativeLost = lost;
  if (extendedMax) *extendedMax = highest;
  if (jitter) *jitter = jit;
  if (peakPackets) *peakPackets = peak;
  return 0;
}

namespace {
SrtpPolicy MakePolicy(int cipherType, int cipherKeyLength, int authType, int authKeyLength, int authTagLength,
                      int securityServices, const unsigned char* key, int direction) {
  SrtpPolicy p;
  p.cipherType = cipherType;
  p.cipherKeyLength = cipherKeyLength;
  p.authType = authType;
  p.authKeyLength = authKeyLength;
  p.authTagLength = authTagLength;
  p.securityServices = securityServices;
  // The policy holds the caller's key pointer, not the key bytes.
  p.key = key;
  p.direction = direction;
  return p;
}
}  // namespace

int SonraVE::SonraVE_EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
                                    int authTagLength, int securityServices, const unsigned char* key) {
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  // Applied to the channel's sender for outbound traffic, under the engine lock.
  if (senders_[channel].enableSRTP(MakePolicy(cipherType, cipherKeyLength, authType, authKeyLength, authTagLength,
                                              securityServices, key, kSrtpAnyOutbound)) != 0)
    return Fail(VE_ENCRYPTION);
  return 0;
}

int SonraVE::SonraVE_DisableSRTPSend(int channel) {
  if (!CheckChannel(channel)) return -1;
  std::lock_guard<plat::RecursiveMutex> lock(snd_.Lock());
  senders_[channel].disableSRTP();
  return 0;
}

int SonraVE::SonraVE_EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType,
                                       int authKeyLength, int authTagLength, int securityServices,
                                       const unsigned char* key) {
  if (!CheckChannel(channel)) return -1;
  // Applied to the RTP receiver only, without the engine lock.
  if (rtpRecv_[channel].EnableSRTP(MakePolicy(cipherType, cipherKeyLength, authType, authKeyLength, authTagLength,
                                               securityServices, key, kSrtpAnyInbound)) != 0)
    return Fail(VE_ENCRYPTION);
  return 0;
}

int SonraVE::SonraVE_DisableSRTPReceive(int channel) {
  if (!CheckChannel(channel)) return -1;
  rtpRecv_[channel].DisableSRTP();
  return 0;
}
