// SIP user agent core: start and stop, the "sipua" event thread and re-registration tick, the
// handlers of call-control events, and the callbacks that report back to call control.
#include "sip/osipua/osipua.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/net.h"
#include "platform/random.h"
#include "platform/sync.h"
#include "sip/osipua/osip_alloc.h"
#include "sip/osipua/payloadtype.h"
#include "sip/osipua/sdphandler.h"
#include "sip/osipua/uatrace.h"
#include "sip/osipua/uatransaction.h"
#include "sip/osipua/utils.h"
#include "voip/CC_Main.h"
#include "voip/CM_Main.h"
#include "voip/Sonra_Bridge.h"
#include "voip/VoipUaQueue.h"

namespace {

constexpr const char* kFile = "sip/osipua/osipua";

struct UaControl {
    // Set by OSIP_Start and cleared by CM_Destroy; UaThreadMain loops only while it is non-zero,
    // and every public entry point checks started first.
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> third{0};
    // Set by SendRegister before each REGISTER goes out. Cleared only when a 200 answers an
    // unregistration (see OSIP_OnRegisterOk), which is what CM_Destroy waits for.
    std::atomic<int> registered{0};
    OsipUa* ua = nullptr;
    OsipManager* manager = nullptr;
};
UaControl g_ctl;
// First port OSIP_Start tries; later attempts are offsets from it. OSIP_SetBasePort changes it.
int g_basePort = 5060;

// An information body waiting for the dialog's INVITE transaction to end.
struct Deferred {
    OSIP_UA_MSG* msg;
};
// Each entry owns its OSIP_UA_MSG and the malloc'd body in pValue. Both are freed by RetryDeferred
// once sent or dropped, or by DropDeferred.
std::vector<Deferred> g_deferred;  // touched under the stack mutex only

// Releases the value an event carries. Register events carry a CM_REG_INFO, which needs
// CM_RegInfoFree; every other value is a plain malloc block. A null value is ignored.
void FreeUaValue(int event, void* value) {
    if (value == nullptr) return;
    if (event == OSIP_UA_EVT_REGISTER) {
        CM_RegInfoFree(static_cast<CM_REG_INFO*>(value));
    } else {
        free(value);
    }
}

// Copies into a malloc block so consumers can release it with free(), as FreeUaValue and
// DropDeferred do. Null gives null, and so does a failed allocation.
char* MallocCopy(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    auto* copy = static_cast<char*>(malloc(n + 1));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

// Snapshot of the dialog's remote media in a malloc block, handed to call control with an event.
// Returns null if the allocation fails.
CC_REMOTE_MEDIA* MediaCopy(const OsipDialog* d) {
    auto* m = static_cast<CC_REMOTE_MEDIA*>(malloc(sizeof(CC_REMOTE_MEDIA)));
    if (m != nullptr) *m = d->remote_media;
    return m;
}

// Display names go between quotes: quotes, backslashes and line breaks would end them early.
std::string CleanDisplay(const char* text) {
    // Example: a name typed as Al"ice\n comes out as Alice. Null gives an empty string.
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '"' && *p != '\\' && *p != '\r' && *p != '\n') out += *p;
    }
    return out;
}

// Falls back to b when a is null or empty. Example: Or("", "x") is "x".
const char* Or(const char* a, const char* b) { return (a != nullptr && a[0] != '\0') ? a : b; }

// Returns an owned URI, or null when init or parse fails. The partly built URI is freed on a parse
// failure.
osip_uri_t* ParseUri(const std::string& text) {
    osip_uri_t* uri = nullptr;
    if (osip_uri_init(&uri) != 0) return nullptr;
    if (osip_uri_parse(uri, text.c_str()) != 0) {
        osip_uri_free(uri);
        return nullptr;
    }
    return uri;
}

// Like ParseUri but for From-style "name"<uri> text. Null text gives null without allocating.
osip_from_t* ParseFrom(const char* text) {
    osip_from_t* f = nullptr;
    if (text == nullptr || osip_from_init(&f) != 0) return nullptr;
    if (osip_from_parse(f, text) != 0) {
        osip_from_free(f);
        return nullptr;
    }
    return f;
}

// Compares user part exactly and host without case. Ports, parameters and display names are
// ignored, so "sip:bob@Host" and "sip:bob@host:5070" match. A missing user or host counts as "",
// and a missing URL never matches.
bool SameIdentity(const osip_from_t* a, const osip_from_t* b) {
    if (a == nullptr || b == nullptr || a->url == nullptr || b->url == nullptr) return false;
    const char* ua = a->url->username != nullptr ? a->url->username : "";
    const char* ub = b->url->username != nullptr ? b->url->username : "";
    const char* ha = a->url->host != nullptr ? a->url->host : "";
    const char* hb = b->url->host != nullptr ? b->url->host : "";
    return strcmp(ua, ub) == 0 && osip_strcasecmp(ha, hb) == 0;
}

// Frees the URI if present and always leaves the pointer null, so it can be reassigned at once.
void FreeUri(osip_uri_t** uri) {
    if (*uri != nullptr) osip_uri_free(*uri);
    *uri = nullptr;
}

// Scans from the back of the list, so when two dialogs share a connection id the later-listed one
// wins. A negative id never matches.
OsipDialog* FindByCnx(OsipUa* ua, int cnx) {
    if (ua == nullptr || cnx < 0) return nullptr;
    for (auto it = ua->dialogs.rbegin(); it != ua->dialogs.rend(); ++it) {
        if ((*it)->cnx_id == cnx) return *it;
    }
    return nullptr;
}

// Dialogs detached here carry -1, which FindByCnx rejects. Later call-control events for the old
// connection then find no dialog and fail the UA_CHECK.
void Detach(OsipDialog* d) {
    d->cnx_id = -1;
    d->call_id = -1;
}

// ---------------------------------------------------------------------------------------------
// SDP negotiation callbacks

bool InLocalList(int pt) {
    // Linear search of the fixed default payload list by number.
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) {
        if (Sonra_GetDefaultPayload(i) == pt) return true;
    }
    return false;
}

// Keypad digits travel as telephone events, offered under this number.
constexpr int kEventPayload = 106;
// The event rtpmap string is also what IsTelephoneEvent matches a peer's payload against, through
// the profile entry of kEventPayload.
constexpr char kEventRtpmap[] = "telephone-event/8000";
constexpr char kEventFmtp[] = "0-15";

void WriteOfferAudio(SdpHandler* h, SdpContext* ctx) {
    OsipDialog* d = ctx->dialog;
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) {
        int pt = Sonra_GetDefaultPayload(i);
        // The first entry outside 0..126 ends the list, so later entries are never offered.
        if (pt < 0 || pt > 126) break;
        SdpPayload p;
        memset(&p, 0, sizeof p);
        char rtpmap[64];
        p.line = 0;
        p.pt = pt;
        p.localport = d->media_port;
        if (payload_type_get_rtpmap(pt, rtpmap, sizeof rtpmap)) p.a_rtpmap = rtpmap;
        sdp_handler_add_audio_payload(h, ctx, &p);
    }
    // After the codecs: a peer that does not know the events skips them.
    SdpPayload p;
    memset(&p, 0, sizeof p);
    p.pt = kEventPayload;
    p.localport = d->media_port;
    p.a_rtpmap = kEventRtpmap;
    p.a_fmtp = kEventFmtp;
    sdp_handler_add_audio_payload(h, ctx, &p);
}

// Whether an rtpmap value ("name/rate[/channels]") names the profile entry: same encoding name
// (case aside) and clock rate.
bool RtpmapNames(const char* rtpmap, const PayloadType* known) {
    // Example with a profile entry of mime "PCMU" and rate 8000: "pcmu/8000" and "PCMU" match.
    // "PCMUX/8000" fails at the character after the name, and "PCMU/16000" fails on the rate.
    if (rtpmap == nullptr || known == nullptr) return false;
    size_t n = strlen(known->mime_type);
    if (osip_strncasecmp(rtpmap, known->mime_type, n) != 0) return false;
    if (rtpmap[n] == '\0') return true;
    if (rtpmap[n] != '/') return false;
    return atoi(rtpmap + n + 1) == known->clock_rate;
}

// The local payload type an offered one means: a static number as it stands; a dynamic one
// (96 and up) by its rtpmap's encoding name and clock rate; -1 when none of ours.
int LocalPayloadFor(const SdpPayload* p) {
    // Static numbers, and dynamic ones sent without an rtpmap, are judged by number alone against
    // our list.
    if (p->pt < 96 || p->a_rtpmap == nullptr) return InLocalList(p->pt) ? p->pt : -1;
    // Only our own dynamic entries (96..126) are compared. The peer's dynamic number returns the
    // one of ours whose profile name and rate its rtpmap carries.
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) {
        int pt = Sonra_GetDefaultPayload(i);
        if (pt >= 96 && pt <= 126 && RtpmapNames(p->a_rtpmap, rtp_profile_get_payload(pt))) return pt;
    }
    return -1;
}

// The peer may pick any dynamic number for events. Only the rtpmap name and rate decide, compared
// with our event profile entry.
bool IsTelephoneEvent(const SdpPayload* p) {
    return p->pt >= 96 && p->pt <= 127 && RtpmapNames(p->a_rtpmap, rtp_profile_get_payload(kEventPayload));
}

// The ptime in milliseconds must be absent (0) or 10..30. Example: 20 passes, 40 refuses the
// payload.
bool PtimeTaken(int ptime) { return ptime == 0 || (ptime >= 10 && ptime <= 30); }

// Whether the remote media line of the payload carries a codec of ours anywhere on it. The answer
// is kept for the line: a line of many event payloads is searched once, not once for each.
bool LineHasCodec(SdpContext* ctx, const SdpPayload* p) {
    // A payload with an unacceptable ptime refuses its event companion here too, before any
    // search.
    sdp_message_t* sdp = ctx->remote;
    if (sdp == nullptr || !PtimeTaken(p->ptime)) return false;
    // codec_line holds line+1 so that 0 means nothing is cached yet. A second event payload on the
    // same line reuses codec_line_found.
    if (ctx->codec_line == p->line + 1) return ctx->codec_line_found != 0;
    bool found = false;
    // Walks the remote m= line's payload numbers until one is a codec of ours (not an event) or
    // the list ends.
    for (int k = 0; !found; ++k) {
        const char* number = sdp_message_m_payload_get(sdp, p->line, k);
        if (number == nullptr) break;
        SdpPayload c;
        memset(&c, 0, sizeof c);
        c.pt = atoi(number);
        c.a_rtpmap = OSIP_SdpAttrForPayload(sdp, p->line, c.pt, "rtpmap");
        found = !IsTelephoneEvent(&c) && LocalPayloadFor(&c) >= 0;
    }
    // The result is cached even when false, so a line without our codec is not searched again.
    ctx->codec_line = p->line + 1;
    ctx->codec_line_found = found ? 1 : 0;
    return found;
}

// Telephone events ride along with a codec of ours on the same media line, wherever they stand on
// it (a peer may list them first): the number the peer gave them is the one our events go out under.
int TakeTelephoneEvent(SdpContext* ctx, const SdpPayload* p) {
    // Only the first accepted event payload is kept. aiSdpPriv[1] left at zero means none yet, and
    // each later one is refused with -1.
    OsipDialog* d = ctx->dialog;
    if (d->remote_media.aiSdpPriv[1] != 0 || !LineHasCodec(ctx, p)) return -1;
    d->remote_media.aiSdpPriv[1] = p->pt;
    return 0;
}

// Refuses a payload with a bad ptime or no local equivalent. An accepted one gets our media port
// in the answer.
int AcceptCodec(OsipDialog* d, SdpPayload* p) {
    if (!PtimeTaken(p->ptime)) return -1;
    int local = LocalPayloadFor(p);
    if (local < 0) return -1;
    // The answer keeps the offerer's number (p->pt); the engine is told our codec.
    p->localport = d->media_port;
    // Only the first accepted codec fills remote_media. Later codecs are still accepted (return 0)
    // but do not change what the engine is told.
    if (d->remote_media.iValid != 1) {
        d->remote_media.iValid = 1;
        d->remote_media.iLocalPort = d->media_port;
        in_addr addr {};
        // The remote address is stored in network byte order, as inet_pton returns it. A missing
        // c= address, or one that is not dotted IPv4, leaves it 0.
        d->remote_media.uiRemoteIp = (p->c_addr != nullptr && inet_pton(AF_INET, p->c_addr, &addr) == 1) ? addr.s_addr : 0;
        d->remote_media.iRemotePort = p->remoteport;
        d->remote_media.iPayload = local;
        d->remote_media.iPtime = p->ptime;
        d->remote_media.aiSdpPriv[0] = p->pt;  // the number on the wire
    }
    return 0;
}

// Answering an offer: events are answered under the offer's number (RFC 3264), which both sides
// then send them under.
int AcceptAudio(SdpHandler* /*h*/, SdpContext* ctx, SdpPayload* p) {
    // Event payloads go through TakeTelephoneEvent, so they are answered only when a codec of ours
    // shares their line. Our event rtpmap and fmtp then replace the peer's, and bandwidth is
    // cleared.
    OsipDialog* d = ctx->dialog;
    if (!IsTelephoneEvent(p)) return AcceptCodec(d, p);
    if (TakeTelephoneEvent(ctx, p) != 0) return -1;
    p->localport = d->media_port;
    p->a_rtpmap = kEventRtpmap;
    p->a_fmtp = kEventFmtp;
    p->b_as_bandwidth = 0;
    return 0;
}

// Reading the answer to our offer.
int ReadAnswerAudio(SdpHandler* /*h*/, SdpContext* ctx, SdpPayload* p) {
    // A refused answer payload returns -1. An event payload is refused when it lacks a codec on
    // its line or one was already taken.
    OsipDialog* d = ctx->dialog;
    if (IsTelephoneEvent(p)) return TakeTelephoneEvent(ctx, p);
    return AcceptCodec(d, p);
}

// ---------------------------------------------------------------------------------------------
// Configuration and registration

void ApplyConfig(OsipUa* pstUa, const CM_REG_INFO* cfg) {
    // The UA keeps its own duplicate of the configuration; the caller's copy stays the caller's.
    // The previous duplicate is freed only after the new one exists.
    CM_REG_INFO* copy = CM_RegInfoDup(cfg);
    if (copy == nullptr) return;
    if (pstUa->config != nullptr) CM_RegInfoFree(pstUa->config);
    pstUa->config = copy;

    // Local IP: the configured one when it is dotted, else the address plat::LocalAddressFor(0)
    // gives, formatted as text.
    UA_FREE(pstUa->ip);
    if (copy->pszLocalIp != nullptr && OSIP_IsDotted(copy->pszLocalIp)) {
        pstUa->ip = UA_STRDUP(copy->pszLocalIp);
    } else {
        pstUa->ip = UA_STRDUP(plat::FormatIPv4(plat::LocalAddressFor(0)).c_str());
    }
    std::string display = CleanDisplay(copy->pszDisplayName);
    const char* user = Or(copy->pszUserName, "");
    const char* registrarHost = Or(copy->pszRegistrar, "");
    const char* domain = Or(copy->pszDomain, "");
    int regPort = copy->iRegistrarPort;
    int proxyPort = copy->iProxyPort;

    char text[512];
    snprintf(text, sizeof text, "\"%s\"<sip:%s@%s:%d>", display.c_str(), user, pstUa->ip, pstUa->port);
    if (pstUa->local_address != nullptr) osip_from_free(pstUa->local_address);
    pstUa->local_address = ParseFrom(text);
    // If this text does not parse, the proxies, registrar, password and registration context keep
    // their previous values.
    if (pstUa->local_address == nullptr) return;

    // The contact uses the domain instead of the IP. OSIP_AddContact skips it when a contact with
    // the same user and host is already listed.
    snprintf(text, sizeof text, "\"%s\"<sip:%s@%s>", display.c_str(), user, domain);
    OSIP_AddContact(pstUa, text);

    // The outbound proxy is built from the registrar host and port. proxy_ip is set only when that
    // host is a literal IPv4 address, and stays null otherwise.
    FreeUri(&pstUa->outbound_proxy);
    UA_FREE(pstUa->proxy_ip);
    snprintf(text, sizeof text, "sip:%s:%i", registrarHost, regPort);
    pstUa->outbound_proxy = ParseUri(text);
    if (pstUa->outbound_proxy != nullptr && pstUa->outbound_proxy->host != nullptr) {
        uint32_t ip = 0;
        if (plat::ParseIPv4(pstUa->outbound_proxy->host, &ip)) pstUa->proxy_ip = UA_STRDUP(pstUa->outbound_proxy->host);
    }
    FreeUri(&pstUa->proxy2);
    snprintf(text, sizeof text, "sip:%s:%i", Or(copy->pszProxy, ""), proxyPort);
    pstUa->proxy2 = ParseUri(text);
    FreeUri(&pstUa->registrar);
    snprintf(text, sizeof text, "sip:%s@%s", user, domain);
    pstUa->registrar = ParseUri(text);
    UA_FREE(pstUa->password);
    pstUa->password = copy->pszPassword != nullptr ? UA_STRDUP(copy->pszPassword) : nullptr;

    // A fresh registration context per configuration, with new random Call-ID and From tag.
    // SendRegister notices it no longer matches reg_dialog's context and starts a new registration
    // dialog.
    RegCtxt* ctx = reg_ctxt_new();
    if (!UA_CHECK(NULL != ctx, kFile)) return;
    snprintf(text, sizeof text, "sip:%s", domain);
    reg_ctxt_set_registrar(ctx, text);
    if (UA_CHECK(NULL != pstUa->registrar, kFile)) {
        snprintf(text, sizeof text, "sip:%s@%s", Or(pstUa->registrar->username, user),
                 Or(pstUa->registrar->host, domain));
        reg_ctxt_set_aor(ctx, text);
    }
    reg_ctxt_set_password(ctx, pstUa->password);
    ctx->expires = copy->iExpires;
    char random[OSIP_RANDOM_LEN + 1];
    OSIP_RandomString(random, OSIP_RANDOM_LEN);
    ctx->call_id = UA_STRDUP(random);
    OSIP_RandomString(random, OSIP_RANDOM_LEN);
    ctx->from_tag = UA_STRDUP(random);
    // Start CSeq is the product of two values below 1000, so it lies in 0..998001.
    ctx->cseq_number = (GetTickCount() % 1000u) * (static_cast<unsigned>(OSIP_Random()) % 1000u);
    // Drops the UA's reference to the old context before replacing it.
    reg_ctxt_unref(pstUa->regctxt);
    pstUa->regctxt = ctx;
}

// A REGISTER of the registration: a refresh in the registration dialog, or a new one; 0 / -1.
int SendRegister(OsipUa* ua) {
    // Without a context (no configuration applied yet) nothing is sent and registered stays as it
    // was.
    if (ua->regctxt == nullptr) return -1;
    // Every REGISTER sent, refresh and unregistration included, opens "sipd" to its answer.
    g_ctl.registered.store(1);
    // Same context as the registration dialog: refresh within it, which is also how an
    // unregistration with expires 0 goes out.
    if (ua->reg_dialog != nullptr && ua->reg_dialog->regctxt == ua->regctxt) {
        return osip_dialog_register_refresh(ua->reg_dialog, ua->regctxt);
    }
    // Otherwise the old registration dialog is destroyed and a new one sends the first REGISTER of
    // the new context.
    if (ua->reg_dialog != nullptr) osip_dialog_destroy(ua->reg_dialog);
    OsipDialog* d = osip_dialog_new_register(ua);
    return d != nullptr ? osip_dialog_register(d, ua->regctxt) : -1;
}

void DestroyAllDialogs(OsipUa* ua) {
    // Iterates a copy so the loop does not rely on ua->dialogs staying unchanged while dialogs are
    // destroyed. The registration dialog is handled separately.
    std::vector<OsipDialog*> all = ua->dialogs;
    for (OsipDialog* d : all) osip_dialog_destroy(d);
    if (ua->reg_dialog != nullptr) osip_dialog_destroy(ua->reg_dialog);
}

// Frees every waiting information body without sending it. Used when registration restarts and
// when the UA is freed.
void DropDeferred() {
    for (Deferred& e : g_deferred) {
        free(e.msg->pValue);
        free(e.msg);
    }
    g_deferred.clear();
}

// ---------------------------------------------------------------------------------------------
// Handlers of the user-agent events (on "sipua", under the stack mutex)

int HandleRegister(int, int, void* value) {
    // New configuration: waiting bodies and all calls are dropped, the configuration is applied,
    // and a first REGISTER is sent.
    OsipUa* ua = g_ctl.ua;
    auto* pstUaConfigNew = static_cast<CM_REG_INFO*>(value);
    if (!UA_CHECK(NULL != pstUaConfigNew, kFile)) return -1;
    DropDeferred();
    DestroyAllDialogs(ua);
    // The refresh timer is kept off (state 0) while the configuration is applied and the REGISTER
    // is built.
    ua->reg_timer = OsipRegTimer{0, pstUaConfigNew->iExpires, plat::NowSeconds()};
    ApplyConfig(ua, pstUaConfigNew);
    int rc = SendRegister(ua);
    // The timer is armed from the send time with the configured expiry. OSIP_OnRegisterOk later
    // replaces the interval with one derived from the grant.
    ua->reg_timer = OsipRegTimer{1, pstUaConfigNew->iExpires, plat::NowSeconds()};
    return rc;
}

// Needs a configuration and context already applied; otherwise -1 and nothing is sent.
int HandleUnregister(int, int, void*) {
    OsipUa* ua = g_ctl.ua;
    if (ua->regctxt == nullptr || ua->config == nullptr) return -1;
    // Both copies of the expiry are zeroed so the REGISTER asks for removal and any later refresh
    // of this context would too.
    ua->config->iExpires = 0;
    ua->regctxt->expires = 0;
    int rc = SendRegister(ua);
    // Stops periodic refreshes; the timer's interval and last time are left as they are.
    ua->reg_timer.state = 0;
    return rc;
}

// Connection ids that fail here get an immediate disconnect event: 400 for bad text, 486 when no
// dialog slot is free, 500 when no dialog is created.
int HandleInvite(int cnx, int, void* value) {
    OsipUa* ua = g_ctl.ua;
    auto* pszUri = static_cast<const char*>(value);
    // A null value is an empty callee text, refused without a check of its own.
    if (pszUri == nullptr || !UA_CHECK(strlen(pszUri) > 0, kFile)) {
        CC_SendEvent(-1, cnx, CCEVT_REMOTE_DISCONNECT, 400, -1, nullptr);
        return -1;
    }
    // The dialled text becomes part of a URI: blanks, control characters and header delimiters
    // have no place in it.
    for (const char* p = pszUri; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') {
            CC_SendEvent(-1, cnx, CCEVT_REMOTE_DISCONNECT, 400, -1, nullptr);
            return -1;
        }
    }
    // A dialog limit reached refuses the call as busy before any dialog is made.
    if (ua->num_dialogs >= ua->max_dialogs) {
        CC_SendEvent(-1, cnx, CCEVT_REMOTE_DISCONNECT, 486, -1, nullptr);
        return -1;
    }
    OsipDialog* pstDialog = osip_dialog_new(ua);
    if (!UA_CHECK(NULL != pstDialog, kFile)) {
        CC_SendEvent(-1, cnx, CCEVT_REMOTE_DISCONNECT, 500, -1, nullptr);
        return -1;
    }
    pstDialog->cnx_id = cnx;
    // Target forms: "sip:..." is used as given; "user@host" gets "sip:" in front; a bare "1234"
    // becomes "sip:1234@" plus the configured domain, or an empty host with no configuration.
    std::string target;
    if (strncmp(pszUri, "sip:", 4) == 0) {
        target = pszUri;
    } else if (strchr(pszUri, '@') != nullptr) {
        target = std::string("sip:") + pszUri;
    } else {
        const char* domain = (ua->config != nullptr) ? Or(ua->config->pszDomain, "") : "";
        target = std::string("sip:") + pszUri + "@" + domain;
    }
    // The offer is written with this port (see WriteOfferAudio), so it must be set before the
    // INVITE is built.
    pstDialog->media_port = CC_GetCnxRecPort(cnx);
    if (osip_dialog_build_invite(pstDialog, target.c_str(), "application/sdp") != 0) {
        osip_dialog_destroy(pstDialog);
        CC_SendEvent(-1, cnx, CCEVT_REMOTE_DISCONNECT, 400, -1, nullptr);
        return -1;
    }
    return 0;
}

// Also serves CANCEL events. Whatever osip_dialog_bye returns, the dialog is detached from the
// connection.
int HandleBye(int cnx, int, void*) {
    OsipDialog* pstDialog = FindByCnx(g_ctl.ua, cnx);
    if (!UA_CHECK(NULL != pstDialog, kFile)) return -1;
    int rc = osip_dialog_bye(pstDialog);
    Detach(pstDialog);
    return rc;
}

// Accepts only while an incoming INVITE transaction exists and the dialog is in DLG_INVITED.
// Otherwise it returns -1 and sends nothing back to call control.
int HandleAccept(int cnx, int, void*) {
    OsipDialog* pstDialog = FindByCnx(g_ctl.ua, cnx);
    if (!UA_CHECK(NULL != pstDialog, kFile)) return -1;
    if (pstDialog->tr[SLOT_IN_INVITE] == nullptr || pstDialog->state != DLG_INVITED) return -1;
    osip_dialog_accept_invite(pstDialog, pstDialog->tr[SLOT_IN_INVITE]);
    return 0;
}

// Status comes from param when it is a 4xx..6xx code, else 403. Example: 486 stays 486, 0 becomes
// 403.
int HandleReject(int cnx, int param, void*) {
    OsipDialog* pstDialog = FindByCnx(g_ctl.ua, cnx);
    if (!UA_CHECK(NULL != pstDialog, kFile)) return -1;
    int status = (param >= 400 && param <= 699) ? param : 403;
    int rc = osip_dialog_reject_invite(pstDialog, status);
    Detach(pstDialog);
    return rc;
}

// An INVITE transaction counts as running until it reaches its completed or terminated state. The
// dialog's r2xx_active flag also counts as running.
bool InviteRunning(OsipDialog* d) {
    osip_transaction_t* in = d->tr[SLOT_IN_INVITE];
    osip_transaction_t* out = d->tr[SLOT_OUT_INVITE];
    bool inRunning = in != nullptr && in->state != IST_COMPLETED && in->state != IST_TERMINATED;
    bool outRunning = out != nullptr && out->state != ICT_COMPLETED && out->state != ICT_TERMINATED;
    return inRunning || outRunning || d->r2xx_active;
}

// Kinds other than action and contact, or a null body, give -1. The MIME type sent is
// "information/<subtype>", as OSIP_OnInfoBody expects on the other side.
int SendInfo(OsipDialog* d, int kind, const char* body) {
    const char* subtype = OSIP_InfoSubtype(kind);
    if (subtype == nullptr || body == nullptr) return -1;
    // Only a peer of ours reads these bodies, and such a peer talks iLBC (whatever number it gives it).
    if (d->remote_media.iPayload != 102) {
        return -1;
    }
    char mime[64];
    snprintf(mime, sizeof mime, "%s/%s", "information", subtype);
    return osip_dialog_info(d, mime, body);
}

// While the dialog's INVITE is running, the body is queued and the handler reports success.
// Otherwise it is sent now.
int HandleInfo(int cnx, int param, void* value) {
    OsipDialog* pstDialog = FindByCnx(g_ctl.ua, cnx);
    if (!UA_CHECK(NULL != pstDialog, kFile)) return -1;
    if (InviteRunning(pstDialog)) {
        // Tried again on the tick once the INVITE transaction has ended.
        auto* msg = static_cast<OSIP_UA_MSG*>(malloc(sizeof(OSIP_UA_MSG)));
        if (msg == nullptr) return -1;
        *msg = OSIP_UA_MSG{cnx, OSIP_UA_EVT_INFO, param, MallocCopy(static_cast<const char*>(value))};
        // The body is copied because UaThreadMain frees the event's own value right after this
        // handler returns.
        g_deferred.push_back(Deferred{msg});
        return 0;
    }
    return SendInfo(pstDialog, param, static_cast<const char*>(value));
}

// param 1 means the call was still ringing in: it is rejected with 480. Any other param ends it
// with BYE. The dialog is detached either way.
int HandleTimeout(int cnx, int param, void*) {
    OsipDialog* pstDialog = FindByCnx(g_ctl.ua, cnx);
    if (!UA_CHECK(NULL != pstDialog, kFile)) return -1;
    int rc = param == 1 ? osip_dialog_reject_invite(pstDialog, 480) : osip_dialog_bye(pstDialog);
    Detach(pstDialog);
    return rc;
}

// Event-to-handler table scanned by OSIP_ProcUaEvent; the entry with event 255 ends it.
struct Handler {
    int event;
    int (*fn)(int, int, void*);
};
// CANCEL and BYE share HandleBye.
const Handler kHandlers[] = {
    {OSIP_UA_EVT_REGISTER, HandleRegister},   {OSIP_UA_EVT_UNREGISTER, HandleUnregister},
    {OSIP_UA_EVT_INVITE, HandleInvite},       {OSIP_UA_EVT_BYE, HandleBye},
    {OSIP_UA_EVT_CANCEL, HandleBye},          {OSIP_UA_EVT_ACCEPT_INVITE, HandleAccept},
    {OSIP_UA_EVT_REJECT_INVITE, HandleReject}, {OSIP_UA_EVT_INFO, HandleInfo},
    {OSIP_UA_EVT_TIMEOUT, HandleTimeout},     {255, nullptr},
};

// Runs on every tick, under the stack mutex. Entries whose dialog still has an INVITE running are
// kept; the others are sent if the dialog still exists, and freed.
void RetryDeferred() {
    if (g_deferred.empty()) return;
    std::vector<Deferred> pending;
    // Swapping into a local list means entries pushed back below go into an empty g_deferred and
    // are not met again in this pass.
    pending.swap(g_deferred);
    for (Deferred& e : pending) {
        // A dialog detached or destroyed since then is not found, so its body is freed without
        // being sent.
        OsipDialog* d = FindByCnx(g_ctl.ua, e.msg->iId);
        if (d != nullptr && InviteRunning(d)) {
            g_deferred.push_back(e);
            continue;
        }
        if (d != nullptr && !InviteRunning(d)) SendInfo(d, e.msg->iParam, static_cast<const char*>(e.msg->pValue));
        free(e.msg->pValue);
        free(e.msg);
    }
}

// Wakes "sipua" without an event: it looks again at what the tick has to do.
void WakeUa() {
    // Releasing the event semaphore with an empty FIFO makes UaThreadMain take no message and run
    // OSIP_Tick instead.
    OsipManager* m = g_ctl.manager;
    if (m != nullptr) m->ua_event_sem.release();
}

// When "sipua" must wake without an event: the registration refresh's due time on the program's
// clock (so a test clock moves it, even one moved before the wait began), none when nothing is due.
uint64_t TickDueMs(OsipManager* m) {
    // UINT64_MAX means wait for an event with no deadline.
    constexpr uint64_t kNone = UINT64_MAX;
    if (!g_ctl.started.load() || g_ctl.ua == nullptr) return kNone;
    osip_manager_lock(m);
    const OsipRegTimer t = g_ctl.ua != nullptr ? g_ctl.ua->reg_timer : OsipRegTimer{0, 0, 0};
    osip_manager_unlock(m);
    if (t.state != 1 || t.interval <= 0) return kNone;
    // The timer holds seconds; the deadline is in milliseconds. Example: last 1000 s, interval 300
    // s gives 1300000 ms.
    return (t.last + static_cast<uint64_t>(t.interval)) * 1000u;
}

// Event loop of "sipua". Each round waits for an event or the refresh deadline, then handles one
// queued event or runs a tick.
void* UaThreadMain(void* arg) {
    auto* m = static_cast<OsipManager*>(arg);
    while (g_ctl.running.load()) {
        // ua_thread_sem is held for the whole round and released at its end, so anyone waiting on
        // it sees no round in progress.
        m->ua_thread_sem.wait(INFINITE);
        OSIP_UA_MSG* msg = nullptr;
        // A timeout, or a wake with nothing queued, leaves msg null and leads to a tick. One event
        // is taken per round, and the deadline is recomputed each time.
        if (m->ua_event_sem.wait_until(TickDueMs(m)) == WAIT_OBJECT_0) {
            std::lock_guard<std::mutex> lock(m->ua_fifo_mutex);
            if (!m->ua_fifo.empty()) {
                msg = m->ua_fifo.front();
                m->ua_fifo.pop_front();
            }
        }
        // The event's value is freed here after its handler returns, which is why handlers that
        // keep data make their own copies.
        if (msg != nullptr) {
            OSIP_ProcUaEvent(msg);
            FreeUaValue(msg->iEvent, msg->pValue);
            free(msg);
        } else {
            // The refresh fell due, or "sipd" ended a round while information bodies wait.
            OSIP_Tick();
        }
        // After running is cleared, CM_Destroy's release of the event semaphore lets the loop end
        // its round and exit.
        m->ua_thread_sem.release();
        std::this_thread::yield();
    }
    return nullptr;
}

// Releases everything the UA owns: waiting bodies, dialogs, contacts, addresses, URIs, strings,
// the registration context, body handlers and configuration, then the object.
void FreeUa(OsipUa* ua) {
    if (ua == nullptr) return;
    DropDeferred();
    DestroyAllDialogs(ua);
    for (osip_from_t* c : ua->contacts) osip_from_free(c);
    ua->contacts.clear();
    if (ua->local_address != nullptr) osip_from_free(ua->local_address);
    FreeUri(&ua->registrar);
    FreeUri(&ua->outbound_proxy);
    FreeUri(&ua->proxy2);
    UA_FREE(ua->password);
    UA_FREE(ua->proxy_ip);
    UA_FREE(ua->ip);
    UA_FREE(ua->forward_contact);
    reg_ctxt_unref(ua->regctxt);
    for (BodyHandler* h : ua->body_handlers) sdp_handler_free(static_cast<SdpHandler*>(h));
    ua->body_handlers.clear();
    if (ua->config != nullptr) CM_RegInfoFree(ua->config);
    delete ua;
}

// Short text for the trace of an event's value. INVITE and INFO values are strings; a registration
// shows its identity or "(registration)".
std::string ValueText(int event, void* value) {
    if (value == nullptr) return "NULL";
    if (event == OSIP_UA_EVT_INVITE || event == OSIP_UA_EVT_INFO) return static_cast<const char*>(value);
    if (event == OSIP_UA_EVT_REGISTER) {
        auto* cfg = static_cast<CM_REG_INFO*>(value);
        return Or(cfg->pszIdentity, "(registration)");
    }
    return "(value)";
}

}  // namespace

// -------------------------------------------------------------------------------------------------

int OSIP_Init() {
    // Profile set up here, and again inside OSIP_Start.
    rtp_profile_init();
    return OSIP_Start();
}

// Does nothing if already started. Otherwise it builds the manager and UA, binds a port, then
// starts the daemon and the "sipua" thread.
int OSIP_Start() {
    // Repeat calls while started return 0 without doing anything.
    if (g_ctl.started.load()) return 0;
    osip_alloc_install();
    rtp_profile_init();
    OsipManager* pstManager = osip_manager_new();
    if (!UA_CHECK(NULL != pstManager, kFile)) return -1;
    auto* ua = new OsipUa();
    ua->manager = pstManager;
    pstManager->ua = ua;
    SdpHandler* h = sdp_handler_new();
    if (h != nullptr) {
        sdp_handler_set_accept_callbacks(h, AcceptAudio, nullptr);
        sdp_handler_set_write_offer_callbacks(h, WriteOfferAudio, nullptr);
        sdp_handler_set_read_answer_callbacks(h, ReadAnswerAudio, nullptr);
        OSIP_AddBodyHandler(ua, h);
    }
    ua->callbacks[UA_CB_NEW_CALL] = OSIP_OnRemoteNewCall;
    ua->callbacks[UA_CB_ANSWER] = OSIP_OnRemoteAnswer;
    ua->callbacks[UA_CB_REMOTE_BYE] = OSIP_OnRemoteBye;
    ua->callbacks[UA_CB_FAILURE] = OSIP_OnRemoteFailure;
    ua->callbacks[UA_CB_RESPONSE] = OSIP_OnResponse;
    ua->callbacks[UA_CB_IN_DIALOG_REQUEST] = OSIP_OnInfoBody;

    int rc = -1;
    int port = 0;
    // Up to 100 port attempts at base + n(n+3)/2. With base 5060 that is 5060, 5062, 5065, 5069,
    // 5074 and so on. Attempts stop past 65535.
    for (int n = 0; n < 100 && rc != 0; ++n) {
        // The gap between tries grows by one each time: 2, 3, 4, 5, and so on.
        port = g_basePort + n * (n + 3) / 2;
        if (port > 65535) break;
        rc = osip_manager_set_main_port(pstManager, port);
    }
    // No port bound: the UA and manager are torn down, g_ctl stays empty and started stays 0.
    if (!UA_CHECK(0 == rc, kFile)) {
        FreeUa(ua);
        pstManager->ua = nullptr;
        osip_manager_destroy(pstManager);
        return -1;
    }
    // The UA records the bound port; ApplyConfig uses it in the local address.
    osip_manager_add_listening_port(pstManager, port);
    ua->port = port;
    ua->ip = UA_STRDUP(plat::FormatIPv4(plat::LocalAddressFor(0)).c_str());

    // Globals and flags are set before the daemon and thread start, so the thread's loop condition
    // and handlers see a started UA.
    g_ctl.ua = ua;
    g_ctl.manager = pstManager;
    g_ctl.registered.store(0);
    g_ctl.started.store(1);
    g_ctl.running.store(1);
    g_ctl.third.store(1);
    osip_daemon_start(pstManager);
    pstManager->ua_thread = osip_thread_create("sipua", 20480, UaThreadMain, pstManager);
    UA_CHECK(NULL != pstManager->ua_thread, kFile);
    // From here call control's events reach OSIP_SendUaEvent.
    OSIP_RegisterUaQueue(OSIP_SendUaEvent);
    return 0;
}

// Shutdown order: stop the queue and flags, wait briefly for an unregistration answer, stop the
// thread, daemon and resolver, drain the FIFO, then free the UA and manager.
void CM_Destroy() {
    OsipManager* m = g_ctl.manager;
    if (m == nullptr) return;
    // Detached first so no new event is queued while the UA is torn down.
    OSIP_RegisterUaQueue(nullptr);
    // Flags are cleared under the stack mutex, so a handler or tick already running finishes
    // before they change.
    osip_manager_lock(m);
    g_ctl.started.store(0);
    g_ctl.running.store(0);
    osip_manager_unlock(m);
    UA_TRACE(2, "CM_Destroy:");
    // registered is cleared by the 200 to an unregistration. Waiting 100 × 10 ms caps this at
    // about a second.
    if (g_ctl.registered.load()) {
        // The unregistration's answer, for about a second at most.
        for (int i = 0; i < 100 && g_ctl.registered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        UA_TRACE(2, "CM_Destroy:");
    }
    g_ctl.third.store(0);
    UA_TRACE(2, "OSIP_Destroy...");
    // Wakes the thread so it sees running at 0 and exits before the join.
    m->ua_event_sem.release();
    osip_thread_join_free(m->ua_thread);
    m->ua_thread = nullptr;
    osip_daemon_stop(m);
    osip_resolver_stop(m);
    {
        std::lock_guard<std::mutex> lock(m->ua_fifo_mutex);
        for (OSIP_UA_MSG* msg : m->ua_fifo) {
            FreeUaValue(msg->iEvent, msg->pValue);
            free(msg);
        }
        m->ua_fifo.clear();
    }
    // The UA is freed under the stack mutex; m->ua is cleared with it.
    osip_manager_lock(m);
    FreeUa(g_ctl.ua);
    m->ua = nullptr;
    osip_manager_unlock(m);
    g_ctl.ua = nullptr;
    g_ctl.manager = nullptr;
    g_ctl.registered.store(0);
    osip_manager_destroy(m);
}

void OSIP_Destroy() { CM_Destroy(); }

bool OSIP_IsStarted() { return g_ctl.started.load() != 0; }
bool OSIP_IsRegisterActive() { return g_ctl.registered.load() != 0; }
OsipUa* OSIP_GetUa() { return g_ctl.ua; }
OsipManager* OSIP_GetOsip() { return g_ctl.manager; }
// A zero or negative port restores 5060.
void OSIP_SetBasePort(int port) { g_basePort = port > 0 ? port : 5060; }

// Stored under the stack mutex, since handlers read the UA there; ignored before start.
void OSIP_SetInviteStatus(int status, int retryAfter) {
    OsipUa* ua = g_ctl.ua;
    if (ua == nullptr) return;
    osip_manager_lock(g_ctl.manager);
    ua->invite_status = status;
    ua->retry_after = retryAfter;
    osip_manager_unlock(g_ctl.manager);
}

// Takes ownership of value. On every refusal (not started, event out of range, no memory) the
// value is freed here, so the caller never frees it.
int OSIP_SendUaEvent(int id, int event, int param, void* value) {
    OsipManager* m = g_ctl.manager;
    if (!g_ctl.started.load() || m == nullptr) {
        FreeUaValue(event, value);
        return -1;
    }
    if (event < 0 || event >= OSIP_UA_EVT_MAX) {
        FreeUaValue(event, value);
        return -1;
    }
    auto* msg = static_cast<OSIP_UA_MSG*>(malloc(sizeof(OSIP_UA_MSG)));
    if (msg == nullptr) {
        FreeUaValue(event, value);
        return -1;
    }
    *msg = OSIP_UA_MSG{id, event, param, value};
    {
        std::lock_guard<std::mutex> lock(m->ua_fifo_mutex);
        m->ua_fifo.push_back(msg);
    }
    // One release per queued event; UaThreadMain takes one message per round.
    m->ua_event_sem.release();
    return 0;
}

// The handler runs under the stack mutex with the event's id, param and value. The manager is
// woken after unlocking. Unknown events and a stopped UA give -1.
int OSIP_ProcUaEvent(OSIP_UA_MSG* pstMsg) {
    if (!UA_CHECK(NULL != pstMsg, kFile)) return -1;
    if (!g_ctl.started.load() || g_ctl.ua == nullptr) return -1;
    const Handler* h = nullptr;
    // If an event were listed twice, the later entry would win.
    for (const Handler* p = kHandlers; p->event != 255; ++p) {
        if (p->event == pstMsg->iEvent) h = p;
    }
    if (h == nullptr) return -1;
    std::string value = ValueText(pstMsg->iEvent, pstMsg->pValue);
    UA_TRACE(2, "OSIP_ProcUaEvent: (*, %d), %s, %d, %s", pstMsg->iId, OSIP_GetUaEventName(pstMsg->iEvent),
             pstMsg->iParam, value.c_str());
    osip_manager_lock(g_ctl.manager);
    int rc = h->fn(pstMsg->iId, pstMsg->iParam, pstMsg->pValue);
    osip_manager_unlock(g_ctl.manager);
    // The manager is woken after every handled event.
    osip_manager_wake(g_ctl.manager);
    return rc;
}

// Called from "sipua" on a timeout or an empty wake. It refreshes the registration when due, then
// retries waiting information bodies.
void OSIP_Tick() {
    if (!g_ctl.started.load() || g_ctl.ua == nullptr) return;
    OsipManager* m = g_ctl.manager;
    osip_manager_lock(m);
    OsipUa* ua = g_ctl.ua;
    uint64_t now = plat::NowSeconds();
    // Due when the timer is armed, has a positive interval, and at least interval seconds have
    // passed since last. Example: last 1000, interval 300: due from 1300.
    if (ua->reg_timer.state == 1 && ua->reg_timer.interval > 0 &&
        now - ua->reg_timer.last >= static_cast<uint64_t>(ua->reg_timer.interval)) {
        ua->reg_timer.last = now;
        UA_TRACE(2, "REGISTER... ");
        SendRegister(ua);
    }
    // Runs on every tick even when no refresh was sent, which is how OSIP_RoundDone's wake gets
    // the bodies out.
    RetryDeferred();
    osip_manager_unlock(m);
    // Whatever the tick sent has already woken "sipd" through its transaction.
}

// Destroys ended dialogs that have nothing left to do: no transaction in any slot and no
// r2xx_active.
void OSIP_CollectDialogs(OsipUa* ua) {
    if (ua == nullptr) return;
    // A dialog is idle only with every transaction slot empty and r2xx_active clear.
    auto idle = [](OsipDialog* d) {
        for (osip_transaction_t* t : d->tr) {
            if (t != nullptr) return false;
        }
        return !d->r2xx_active;
    };
    std::vector<OsipDialog*> all = ua->dialogs;
    for (OsipDialog* d : all) {
        // The range relies on the dialog states being ordered with DLG_CANCELLING through
        // DLG_ENDING as the ending states.
        if (d->state >= DLG_CANCELLING && d->state <= DLG_ENDING && idle(d)) osip_dialog_destroy(d);
    }
    OsipDialog* r = ua->reg_dialog;
    // The registration dialog is collected only when ENDED or ENDING and idle.
    if (r != nullptr && (r->state == DLG_ENDED || r->state == DLG_ENDING) && idle(r)) osip_dialog_destroy(r);
}

// The UA takes the handler into its list, and FreeUa frees it as an SdpHandler.
int OSIP_AddBodyHandler(OsipUa* ua, BodyHandler* handler) {
    if (ua == nullptr || handler == nullptr) return -1;
    handler->ua = ua;
    ua->body_handlers.push_back(handler);
    return 0;
}

// The first handler whose MIME type matches without case is returned.
BodyHandler* OSIP_FindBodyHandler(OsipUa* ua, const char* mime) {
    if (ua == nullptr || mime == nullptr) return nullptr;
    for (BodyHandler* h : ua->body_handlers) {
        if (osip_strcasecmp(body_handler_mime(h), mime) == 0) return h;
    }
    return nullptr;
}

// Parses the contact text and lists it unless one with the same user and host is already there. A
// duplicate is freed and still reports 0.
int OSIP_AddContact(OsipUa* pstUa, const char* pszContact) {
    if (!UA_CHECK(NULL != pstUa, kFile)) return -1;
    if (!UA_CHECK(NULL != pszContact, kFile)) return -1;
    osip_from_t* c = ParseFrom(pszContact);
    if (c == nullptr) return -1;
    // A duplicate keeps the earlier entry, including its display name.
    for (osip_from_t* e : pstUa->contacts) {
        if (SameIdentity(e, c)) {
            osip_from_free(c);
            return 0;
        }
    }
    pstUa->contacts.push_back(c);
    return 0;
}

// Removes at most the first contact with the same user and host. Returns -1 when none matches or
// the text does not parse.
int OSIP_RemoveContact(OsipUa* ua, const char* text) {
    if (ua == nullptr) return -1;
    osip_from_t* c = ParseFrom(text);
    if (c == nullptr) return -1;
    int rc = -1;
    // The loop breaks right after erase, so the invalidated iterator is never advanced.
    for (auto it = ua->contacts.begin(); it != ua->contacts.end(); ++it) {
        if (SameIdentity(*it, c)) {
            osip_from_free(*it);
            ua->contacts.erase(it);
            rc = 0;
            break;
        }
    }
    osip_from_free(c);
    return rc;
}

// With no contacts, the local address stands for the identity.
osip_from_t* OSIP_FirstIdentity(OsipUa* ua) {
    if (ua == nullptr) return nullptr;
    return ua->contacts.empty() ? ua->local_address : ua->contacts.front();
}

// Called with the grant in seconds. A non-zero grant sets the refresh interval; a zero grant with
// status 200 ends the registered state, with a 0 interval.
void OSIP_OnRegisterOk(OsipUa* ua, int expires, int status) {
    if (ua == nullptr) return;
    int interval = 0;
    if (expires != 0) {
        // Half the grant, kept within 30..300 s. Examples: 3600 gives 300, 40 gives 30, a negative
        // grant gives 30.
        interval = std::clamp(expires / 2, 30, 300);
        // A short grant is refreshed before it lapses.
        if (expires > 0 && interval >= expires) interval = std::max(1, expires / 2);
        // A non-zero grant with status 200 reports the UA started to call management.
        if (status == 200) CM_SendEvent(-1, -1, CMEVT_OSIP_STARTED, 200, -1, nullptr);
    } else if (status == 200) {
        // Clearing registered here releases CM_Destroy's wait for the unregistration answer.
        g_ctl.registered.store(0);
    }
    // The arm state and last time are left unchanged; TickDueMs picks up the new interval once
    // "sipua" is woken.
    ua->reg_timer.interval = interval;
    // "sipua" waits for the refresh it knew of.
    WakeUa();
}

// Called when "sipd" ends a round. With bodies waiting, it wakes "sipua" so the tick retries them.
void OSIP_RoundDone() {
    if (!g_deferred.empty()) WakeUa();
}

// Fills received (and rport's value) on the top Via of a received message, from the address and
// port it actually came from.
void OSIP_SetReceived(osip_message_t* msg, const char* host, int port) {
    if (msg == nullptr || host == nullptr) return;
    auto* via = static_cast<osip_via_t*>(osip_list_get(&msg->vias, 0));
    if (via == nullptr) return;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    // A sender asking for rport gets received even from its own address (RFC 3581 4).
    if (rport == nullptr && via->host != nullptr && strcmp(via->host, host) == 0) return;
    // An existing received value is replaced; otherwise one is added.
    osip_generic_param_t* received = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char*>("received"), &received) == 0 && received != nullptr) {
        osip_free(received->gvalue);
        received->gvalue = UA_STRDUP(host);
    } else {
        osip_via_set_received(via, UA_STRDUP(host));
    }
    // rport gets the source port only when the sender sent it empty. A value already present is
    // kept.
    if (rport != nullptr && rport->gvalue == nullptr) {
        char text[16];
        snprintf(text, sizeof text, "%d", port);
        rport->gvalue = UA_STRDUP(text);
    }
}

// Seeded once from the tick count. Result is in 0..65535: a*2 reaches 65534 and b is below 32768.
int OSIP_Random() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { plat::srand15(GetTickCount()); });
    unsigned a = static_cast<unsigned>(plat::rand15());
    unsigned b = static_cast<unsigned>(plat::rand15());
    return static_cast<int>((a * 2u) ^ b);
}

// The MIME subtype for an information kind. Null for any other kind, which SendInfo refuses.
const char* OSIP_InfoSubtype(int kind) {
    if (kind == VOIP_INFO_ACTION) return "action";
    if (kind == VOIP_INFO_CONTACT) return "contact";
    return nullptr;
}

// -------------------------------------------------------------------------------------------------
// Callbacks to call control

int OSIP_OnRemoteNewCall(OsipDialog* d, osip_transaction_t* tr, osip_message_t*, int*) {
    // No event is sent unless SDP negotiation reached 200 and a codec filled remote_media.
    auto* ctx = static_cast<SdpContext*>(osip_dialog_get_body_context(d, "application/sdp", false));
    if (ctx == nullptr || ctx->negoc_status != 200 || d->remote_media.iValid != 1) return -1;
    osip_message_t* req = tr != nullptr ? tr->orig_request : nullptr;
    char caller[CC_MAX_URI];
    caller[0] = '\0';
    // Caller text is "user@host", or just the host when there is no user, truncated to CC_MAX_URI.
    // An empty string is sent without a From URL.
    if (req != nullptr && req->from != nullptr && req->from->url != nullptr) {
        const osip_uri_t* u = req->from->url;
        if (u->username != nullptr) {
            snprintf(caller, sizeof caller, "%s@%s", u->username, u->host != nullptr ? u->host : "");
        } else {
            snprintf(caller, sizeof caller, "%s", u->host != nullptr ? u->host : "");
        }
    }
    // NEWCALL comes first with the caller text, then UPDATE with a copy of the negotiated media.
    CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_NEWCALL, VOIP_CODE_NEW_CALL, d->call_id, MallocCopy(caller));
    CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, MediaCopy(d));
    return 0;
}

// The answer event carries a copy of the negotiated media.
int OSIP_OnRemoteAnswer(OsipDialog* d, osip_transaction_t*, osip_message_t*, int*) {
    return CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_ANSWER, 200, -1, MediaCopy(d));
}

// Dialogs detached from their connection (cnx_id below 0) are not reported.
int OSIP_OnRemoteUpdate(OsipDialog* d) {
    if (d == nullptr || d->cnx_id < 0) return -1;
    return CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, MediaCopy(d));
}

// The disconnect event carries VOIP_CODE_REMOTE_BYE and no value.
int OSIP_OnRemoteBye(OsipDialog* d, osip_transaction_t*, osip_message_t*, int*) {
    return CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_DISCONNECT, VOIP_CODE_REMOTE_BYE, -1, nullptr);
}

// Failure status comes from code, or -1 without one. Only INVITE and REGISTER failures are
// reported; other methods are ignored.
int OSIP_OnRemoteFailure(OsipDialog* d, osip_transaction_t* tr, osip_message_t*, int* code) {
    int status = code != nullptr ? *code : -1;
    const char* method = (tr != nullptr && tr->orig_request != nullptr && tr->orig_request->sip_method != nullptr)
                             ? tr->orig_request->sip_method
                             : "";
    // A failed INVITE disconnects the call in call control and releases the dialog.
    if (strcmp(method, "INVITE") == 0) {
        if (d != nullptr) {
            CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_DISCONNECT, status, -1, nullptr);
            osip_dialog_release(d);
        }
        return 0;
    }
    // A failed REGISTER reports the UA stopped with the failure status.
    if (strcmp(method, "REGISTER") == 0) {
        OsipUa* ua = g_ctl.ua;
        // reg_fail_mark becomes 4 unless it already holds 2.
        if (ua != nullptr && ua->reg_fail_mark != 2) ua->reg_fail_mark = 4;
        CM_SendEvent(-1, -1, CMEVT_OSIP_STOPPED, status, -1, nullptr);
        return 0;
    }
    return 0;
}

// For REGISTER it derives the granted time from a 200. For other requests it turns 180, and
// VOIP_CODE_ALERT_SDP, into alert events.
int OSIP_OnResponse(OsipDialog* d, osip_transaction_t* tr, osip_message_t* msg, int* code) {
    int status = code != nullptr ? *code : 0;
    bool reg = tr != nullptr && tr->orig_request != nullptr && tr->orig_request->sip_method != nullptr &&
               strcmp(tr->orig_request->sip_method, "REGISTER") == 0;
    if (reg) {
        // Non-200 REGISTER answers are left to OSIP_OnRemoteFailure.
        if (status != 200 || msg == nullptr) return 0;
        OsipUa* ua = d != nullptr ? d->ua : g_ctl.ua;
        // The 200 to an unregistration lists the bindings that remain, other devices' among them:
        // none of their expiries is ours.
        osip_header_t* asked = nullptr;
        // Our request asked for 0, so this 200 confirms the unregistration whatever bindings it
        // lists.
        if (osip_message_get_expires(tr->orig_request, 0, &asked) >= 0 && asked != nullptr && asked->hvalue != nullptr &&
            atoi(asked->hvalue) == 0) {
            OSIP_OnRegisterOk(ua, 0, 200);
            return 0;
        }
        // The grant for our binding is its Contact's expires parameter; when the registrar lists no
        // Contact of ours, the Expires header, then the first Contact's parameter.
        int expires = -1;
        osip_contact_t* first = nullptr;
        osip_contact_t* ours = nullptr;
        // "Ours" is the first Contact whose host equals our IP text and whose port equals our
        // port. A Contact without a port never matches.
        for (int pos = 0; !osip_list_eol(&msg->contacts, pos); ++pos) {
            auto* c = static_cast<osip_contact_t*>(osip_list_get(&msg->contacts, pos));
            if (first == nullptr) first = c;
            if (ours == nullptr && c != nullptr && c->url != nullptr && ua != nullptr && c->url->host != nullptr &&
                ua->ip != nullptr && strcmp(c->url->host, ua->ip) == 0 && c->url->port != nullptr &&
                atoi(c->url->port) == ua->port) {
                ours = c;
            }
        }
        auto contactExpires = [](osip_contact_t* c) {
            osip_generic_param_t* p = nullptr;
            if (c != nullptr && osip_contact_param_get_byname(c, const_cast<char*>("expires"), &p) == 0 && p != nullptr &&
                p->gvalue != nullptr) {
                return atoi(p->gvalue);
            }
            return -1;
        };
        // Example: bindings for another device at 3600 and ours at 120 give 120. With no Contact
        // of ours, the Expires header is tried first.
        expires = contactExpires(ours);
        osip_header_t* h = nullptr;
        if (expires < 0 && osip_message_get_expires(msg, 0, &h) >= 0 && h != nullptr && h->hvalue != nullptr) {
            expires = atoi(h->hvalue);
        }
        // The first Contact's parameter is used only when no Contact of ours exists, so another
        // device's expiry never replaces ours.
        if (expires < 0 && ours == nullptr) expires = contactExpires(first);
        // Last fallback is the expiry we asked for in the context, or 0 without one.
        if (expires < 0) expires = (d != nullptr && d->regctxt != nullptr) ? d->regctxt->expires : 0;
        OSIP_OnRegisterOk(ua, expires, 200);
        // Only a 0 from the registrar's answer or our own request lands here, since
        // OSIP_OnRegisterOk already handled any non-zero grant.
        if (expires == 0) {
            // The registrar kept none of the time we asked for: we are no longer registered, and the
            // window must hear it (it signs in again) rather than show a line that takes no calls.
            UA_TRACE(2, "REGISTER answered 200 with no time granted: registration ended");
            if (ua != nullptr) ua->reg_timer.state = 0;
            CM_SendEvent(-1, -1, CMEVT_OSIP_STOPPED, 200, -1, nullptr);
        }
        return 0;
    }
    // Responses to dialog-less non-REGISTER requests are ignored.
    if (d == nullptr) return 0;
    if (status == 180) return CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_ALERT, 180, -1, nullptr);
    // An alert with SDP carries a copy of the negotiated media.
    if (status == VOIP_CODE_ALERT_SDP) return CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_ALERT_SDP, 180, -1, MediaCopy(d));
    return 0;
}

// Turns each "information" body of an in-dialog request into a call-control event for the dialog's
// connection. Bodies of other types, or without text, are skipped.
int OSIP_OnInfoBody(OsipDialog* d, osip_transaction_t*, osip_message_t* msg, int*) {
    if (d == nullptr || msg == nullptr) return -1;
    for (int pos = 0; !osip_list_eol(&msg->bodies, pos); ++pos) {
        auto* b = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, pos));
        // A body without its own content type uses the message's.
        const osip_content_type_t* ct = b->content_type != nullptr ? b->content_type : msg->content_type;
        if (ct == nullptr || ct->type == nullptr) {
            UA_TRACE(2, "There is no content-type !");
            continue;
        }
        // Only action and contact subtypes are forwarded, each body as its own malloc'd copy.
        if (osip_strcasecmp(ct->type, "information") != 0 || ct->subtype == nullptr || b->body == nullptr) continue;
        if (osip_strcasecmp(ct->subtype, "action") == 0) {
            CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_HOLD, -1, 0, MallocCopy(b->body));
        } else if (osip_strcasecmp(ct->subtype, "contact") == 0) {
            CC_SendEvent(-1, d->cnx_id, CCEVT_REMOTE_INFO, -1, VOIP_INFO_CONTACT, MallocCopy(b->body));
        }
    }
    return 0;
}
