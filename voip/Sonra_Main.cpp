// Voice-engine bridge: engine start and stop, the logged wrappers call control uses, and the observer.
#include "voip/Sonra_Main.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>

#include "common/debug.h"
#include "platform/net.h"
#include "voip/VoipCheck.h"

namespace {

const char kFile[] = "voip/Sonra_Main";

SonraMainBridge g_bridge;

int Logged(const char* pszName, int iResult) {
    if (iResult == -1) DebugTrace(MOD_QZ, 1, "%s error: %d", pszName, Sonra_GetEngine()->SonraVE_GetLastError());
    return iResult;
}

}  // namespace

// ---------------------------------------------------------------------------
// qz_transport
// ---------------------------------------------------------------------------

qz_transport::qz_transport() {
    plat::WSAStartup(0x0202, nullptr);
    m_iSocket = plat::UdpSocket();
    if (m_iSocket < 0) DebugTrace(MOD_QZ, 1, "qz_transport construct error!");
}

qz_transport::~qz_transport() {
    plat::CloseSocket(m_iSocket);
    m_iSocket = -1;
}

int qz_transport::sendto(int, const void*, int) {
    // Nothing registers this transport with the engine; packets leave through the engine's own sockets.
    return -1;
}

void qz_transport::error_handler(int iCode) { DebugTrace(MOD_QZ, 1, "error_handler: %d", iCode); }

namespace {
// Made with the program, before any engine start; closed at exit.
qz_transport g_transport;
}  // namespace

qz_transport* Sonra_Transport() { return &g_transport; }

// ---------------------------------------------------------------------------
// Engine start and stop
// ---------------------------------------------------------------------------

SonraVE* Sonra_GetEngine() { return GetVEobj(); }

SonraMainBridge* Sonra_MainBridge() { return &g_bridge; }

int Sonra_Init() {
    SonraVE* pVe = Sonra_GetEngine();
    pVe->SonraVE_Init();
    pVe->SetObserver(Sonra_Transport());
    char acVersion[512];
    pVe->SonraVE_GetVersion(acVersion, sizeof acVersion);
    pVe->SonraVE_SetNetworkStatus(0);
    pVe->SonraVE_SetECStatus(2);
    pVe->SonraVE_SetVADStatus(0);
    pVe->SonraVE_SetECType(0);
    pVe->SonraVE_SetAGCStatus(1);
    // Offer iLBC, then PCMU.
    int aiList[SONRA_PAYLOAD_LIST_LEN];
    for (int& i : aiList) i = SONRA_PAYLOAD_NONE;
    aiList[0] = 102;
    aiList[1] = 0;
    Sonra_SetDefaultPayloads(aiList);
    Sonra_SetBridge(&g_bridge);
    return 0;
}

int Sonra_Destroy() { return Logged("Sonra_Destroy", Sonra_GetEngine()->SonraVE_Terminate()); }

int Sonra_GetCodec(int iIndex, Codecinst* pCodecinst) {
    if (!VOIP_CHECK(NULL != pCodecinst, kFile)) return -1;
    if (iIndex < 0 || iIndex >= SONRA_PAYLOAD_LIST_LEN) return -1;
    // The bridge's index is the place in the engine's list for the network status set at start.
    return Logged("SonraVE_GetCodec", Sonra_GetEngine()->SonraVE_GetCodec(static_cast<short>(iIndex), *pCodecinst));
}

// ---------------------------------------------------------------------------
// The wrappers
// ---------------------------------------------------------------------------

int SonraMainBridge::CreateChannel() {
    const int ch = Logged("Sonra_CreateChannel", Sonra_GetEngine()->SonraVE_CreateChannel());
    if (ch >= 0 && ch < SONRA_MAX_CHANNELS) std::fill(std::begin(m_aiRecNumber[ch]), std::end(m_aiRecNumber[ch]), 0);
    return ch;
}

int SonraMainBridge::DeleteChannel(int ch) {
    if (ch >= 0 && ch < SONRA_MAX_CHANNELS) std::fill(std::begin(m_aiRecNumber[ch]), std::end(m_aiRecNumber[ch]), 0);
    return Logged("Sonra_DeleteChannel", Sonra_GetEngine()->SonraVE_DeleteChannel(ch));
}

int SonraMainBridge::SetRecNumber(int ch, int codecIndex, int pltype) {
    Codecinst stCodec;
    if (ch < 0 || ch >= SONRA_MAX_CHANNELS || Sonra_GetCodec(codecIndex, &stCodec) != 0) return -1;
    const int iOwn = stCodec.pltype;
    stCodec.pltype = pltype;
    SonraVE* pVe = Sonra_GetEngine();
    const int iKept = m_aiRecNumber[ch][codecIndex];
    m_aiRecNumber[ch][codecIndex] = pltype == iOwn ? 0 : pltype;
    // A re-offer that keeps the number the channel receives under changes nothing: restarting the
    // receive side for it would only drop what the jitter buffer holds.
    if (pVe->ReceivePayloadTypeOf(ch, stCodec.plname) == pltype) return 0;
    if (pVe->SonraVE_SetRecPayloadType(static_cast<short>(ch), stCodec) == 0) return 0;
    if (pVe->SonraVE_GetLastError() != VE_LISTENING) {
        m_aiRecNumber[ch][codecIndex] = iKept;
        return Logged("SonraVE_SetRecPayloadType", -1);
    }
    // A listening channel takes new numbers only with its receive side stopped (a peer's re-offer
    // during the call): stop it, which puts every codec back on its own number, set the numbers
    // the peer gave and listen again on the same port.
    const int iPort = pVe->SonraVE_GetRecPort(ch);
    Logged("Sonra_StopListen", pVe->SonraVE_StopListen(ch));
    int rc = Logged("Sonra_SetRecPort", pVe->SonraVE_SetRecPort(ch, iPort));
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) {
        Codecinst stOther;
        if (m_aiRecNumber[ch][i] == 0 || Sonra_GetCodec(i, &stOther) != 0) continue;
        stOther.pltype = m_aiRecNumber[ch][i];
        if (Logged("SonraVE_SetRecPayloadType", pVe->SonraVE_SetRecPayloadType(static_cast<short>(ch), stOther)) == -1) rc = -1;
    }
    if (Logged("Sonra_StartListen", pVe->SonraVE_StartListen(ch)) == -1) rc = -1;
    return rc;
}

int SonraMainBridge::SetSendCodec(int ch, int codecIndex) {
    if (codecIndex < 0 || codecIndex >= SONRA_PAYLOAD_LIST_LEN) return -1;
    Codecinst stCodec;
    if (Sonra_GetCodec(codecIndex, &stCodec) != 0) return -1;
    return Logged("SonraVE_SetSendCodec", Sonra_GetEngine()->SonraVE_SetSendCodec(ch, stCodec));
}

int SonraMainBridge::SetPayloadNumber(int ch, int codecIndex, int pltype) {
    Codecinst stCodec;
    if (Sonra_GetCodec(codecIndex, &stCodec) != 0) return -1;
    stCodec.pltype = pltype;
    int rc = Logged("SonraVE_SetSendCodec", Sonra_GetEngine()->SonraVE_SetSendCodec(ch, stCodec));
    SetRecNumber(ch, codecIndex, pltype);
    return rc;
}

int SonraMainBridge::SetDtmfPayloadType(int ch, int pltype) {
    int rc = Logged("Sonra_SetDTMFPayloadType", Sonra_GetEngine()->SonraVE_SetDTMFPayloadType(ch, pltype));
    // The answer names the events under the offer's number, so the peer sends them under it too;
    // a re-offer back on our own number takes it back.
    const int iIndex = Sonra_PayloadToCodecIndex(106);
    if (rc == 0 && ch >= 0 && ch < SONRA_MAX_CHANNELS && (pltype != 106 || m_aiRecNumber[ch][iIndex] != 0))
        SetRecNumber(ch, iIndex, pltype);
    return rc;
}

int SonraMainBridge::SetRecPort(int ch, int port, int) {
    return Logged("Sonra_SetRecPort", Sonra_GetEngine()->SonraVE_SetRecPort(ch, port));
}

int SonraMainBridge::GetRecPort(int ch) { return Logged("Sonra_GetRecPort", Sonra_GetEngine()->SonraVE_GetRecPort(ch)); }

int SonraMainBridge::SetSendAddr(int ch, unsigned ipNetOrder, int port) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&ipNetOrder);
    char acIp[16];
    std::snprintf(acIp, sizeof acIp, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    SonraVE* pVe = Sonra_GetEngine();
    if (Logged("SonraVE_SetSendIP", pVe->SonraVE_SetSendIP(ch, acIp)) == -1) return -1;
    return Logged("SonraVE_SetSendPort", pVe->SonraVE_SetSendPort(ch, port));
}

int SonraMainBridge::StartListen(int ch) { return Logged("Sonra_StartListen", Sonra_GetEngine()->SonraVE_StartListen(ch)); }

int SonraMainBridge::StartPlayout(int ch) {
    return Logged("Sonra_StartPlayout", Sonra_GetEngine()->SonraVE_StartPlayout(ch));
}

int SonraMainBridge::StartSend(int ch) { return Logged("Sonra_StartSend", Sonra_GetEngine()->SonraVE_StartSend(ch)); }

int SonraMainBridge::StopPlayout(int ch) { return Logged("Sonra_StopPlayout", Sonra_GetEngine()->SonraVE_StopPlayout(ch)); }

int SonraMainBridge::StopSend(int ch) { return Logged("Sonra_StopSend", Sonra_GetEngine()->SonraVE_StopSend(ch)); }

int SonraMainBridge::SendDTMF(int ch, int digit, int flag) {
    return Logged("Sonra_SendDTMF", Sonra_GetEngine()->SonraVE_SendDTMF(ch, digit, flag));
}

int SonraMainBridge::SetSendCNPayloadType(int ch, int pt) {
    return Logged("Sonra_SetSendCNPayloadType", Sonra_GetEngine()->SonraVE_SetSendCNPayloadType(ch, pt));
}

int SonraMainBridge::AddToConference(int ch) {
    return Logged("Sonra_AddToConference", Sonra_GetEngine()->SonraVE_AddToConference(ch, 1));
}

int SonraMainBridge::DelFromConference(int ch) {
    return Logged("Sonra_DelFromConference", Sonra_GetEngine()->SonraVE_AddToConference(ch, 0));
}
