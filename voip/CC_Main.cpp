// Connection controller: connection pool, event queue, "tCallCtrl" thread, connection timers and media helpers.
#include "voip/CC_Main.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/debug.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wave.h"
#include "voip/VoipCheck.h"
#include "voip/VoipLock.h"
#include "voip/VoipUaQueue.h"

namespace {

// Module tag passed with every VOIP_CHECK in this file.
const char kFile[] = "voip/CC_Main";
// The connection timers are counted when a wait of this long passes without a message.
const DWORD kThreadWaitMs = 50;

// Single controller state. bStarted follows START and STOP events, and bRunning keeps the thread
// loop going. The fifo is guarded by fifoMutex, and pstSemEvent is released once per pushed
// message, so its count tracks the queue. The pool mutex is recursive because pool functions nest,
// for example CC_TimerTick calling CC_SendEvent. dwLastTick is when the timers were last counted.
struct CC_CTRL_BLK {
    std::atomic<int> bStarted{0};
    std::atomic<int> bRunning{0};
    plat::Thread* pstThread = nullptr;
    std::mutex fifoMutex;
    std::deque<CC_MSG*> fifo;
    plat::Semaphore* pstSemEvent = nullptr;
    plat::Semaphore* pstSemThread = nullptr;
    plat::RecursiveMutex* pstMutexCnxPool = nullptr;
    CC_CNX astCnx[CC_MAX_CNX_NUM];
    DWORD dwLastTick = 0;
    bool bInit = false;
};

CC_CTRL_BLK g_stCc;
// When set, this replaces DefaultProbe in CC_ProbeRecordDevice.
std::atomic<CC_RECORD_PROBE> g_pfnProbe{nullptr};

// Connection timers: the event that arms one, its id and its length.
struct TimerRow {
    int iEvent;
    int iTimerId;
    int iMs;
};
// Scanned up to the row whose event is 255. Both alert events arm timer id 2, and the id comes
// back as iParam2 of the timeout event.
const TimerRow kTimerTable[] = {
    {CCEVT_NEWCALL, 0, CC_CNX_TIMER_MS},
    {CCEVT_REMOTE_NEWCALL, 1, CC_CNX_TIMER_MS},
    {CCEVT_REMOTE_ALERT, 2, CC_CNX_TIMER_MS},
    {CCEVT_REMOTE_ALERT_SDP, 2, CC_CNX_TIMER_MS},
    {255, 0, 0},
};

// Holds the connection pool's mutex.
class PoolLock : public VoipLock {
public:
    PoolLock() : VoipLock(g_stCc.pstMutexCnxPool) {}
};

// An unparsable CC_RESET_REMOTE_IP leaves 0, the value htonl turns it into.
uint32_t ResetRemoteIp() {
    uint32_t uiHost = 0;
    plat::ParseIPv4(CC_RESET_REMOTE_IP, &uiHost);
    return htonl(uiHost);
}

uint32_t LocalIpNetOrder() { return htonl(plat::LocalAddressFor(0)); }

void InitLocalMedia(CC_CNX* pstCnx) {
    pstCnx->uiLocalIp = LocalIpNetOrder();
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) pstCnx->aiPayload[i] = Sonra_GetDefaultPayload(i);
    pstCnx->iPayloadNum = SONRA_PAYLOAD_LIST_LEN;
    pstCnx->iCnPayload = CC_CN_PAYLOAD;
}

// Returns a connection to idle but keeps its id, FSM table, generation, local media and channel
// number. It only stops an existing channel, so freeing callers delete the channel and clear
// iChannel themselves.
void ResetCnx(CC_CNX* pstCnx) {
    pstCnx->stTimer = CC_CNX_TIMER();
    memset(pstCnx->szPeerUri, 0, sizeof(pstCnx->szPeerUri));
    pstCnx->uiRemoteIp = ResetRemoteIp();
    pstCnx->iRemotePort = CC_RESET_REMOTE_PORT;
    pstCnx->aiMedia1[0] = pstCnx->aiMedia1[1] = -1;
    pstCnx->iMedia2 = 0;
    pstCnx->iSendPayload = -1;
    std::fill(std::begin(pstCnx->aiPeerNumber), std::end(pstCnx->aiPeerNumber), 0);
    pstCnx->iPtime = 0;
    pstCnx->aiMedia3[0] = pstCnx->aiMedia3[1] = 0;
    pstCnx->iMedia4 = -1;
    pstCnx->stFsm.ucLastEvent = CC_FSM_IGNORE;
    pstCnx->stFsm.ucPrevState = CC_FSM_IGNORE;
    pstCnx->stFsm.ucCurState = CC_FSM_IGNORE;
    if (pstCnx->iChannel >= 0) {
        Sonra_StopSend(pstCnx->iChannel);
        Sonra_StopPlayout(pstCnx->iChannel);
    }
    pstCnx->bSending = 0;
    pstCnx->bNoSend = 0;
    pstCnx->bSendDue = 0;
    pstCnx->iCallId = -1;
    pstCnx->bInUse = 0;
    pstCnx->iDirection = CC_DIR_NONE;
}

// No lock is taken; the pointer is into the static pool and stays valid, but its fields may change
// under another thread.
CC_CNX* CnxOf(int iCnxId) {
    if (!CC_IsValidCnxId(iCnxId)) return nullptr;
    return &g_stCc.astCnx[iCnxId];
}

// The connection's channel, or -1.
int ChannelOf(int iCnxId) {
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx ? pstCnx->iChannel : -1;
}

// The message owns pValue and both are released with free, so senders must allocate pValue with
// malloc or pass null.
void FreeMsg(CC_MSG* pstMsg) {
    if (pstMsg == nullptr) return;
    free(pstMsg->pValue);
    free(pstMsg);
}

CC_MSG* PopMsg() {
    std::lock_guard<std::mutex> guard(g_stCc.fifoMutex);
    if (g_stCc.fifo.empty()) return nullptr;
    CC_MSG* pstMsg = g_stCc.fifo.front();
    g_stCc.fifo.pop_front();
    return pstMsg;
}

// dwLastTick is moved to now before the timers are counted, so the next count measures only time
// after this one.
void RunTimers() {
    DWORD dwNow = GetTickCount();
    DWORD dwElapsed = plat::TickElapsed(dwNow, g_stCc.dwLastTick);
    g_stCc.dwLastTick = dwNow;
    CC_TimerTick(dwElapsed);
}

// Opening the default wave input as 16-bit mono PCM at 22050 Hz and closing it again stands as
// proof that a record device is usable.
bool DefaultProbe() {
    WAVEFORMATEX stFormat;
    memset(&stFormat, 0, sizeof(stFormat));
    stFormat.wFormatTag = WAVE_FORMAT_PCM;
    stFormat.nChannels = 1;
    stFormat.nSamplesPerSec = 22050;
    stFormat.wBitsPerSample = 16;
    stFormat.nBlockAlign = 2;
    stFormat.nAvgBytesPerSec = 22050 * 2;
    HWAVEIN hWaveIn = nullptr;
    if (waveInOpen(&hWaveIn, WAVE_MAPPER, &stFormat, 0, 0, CALLBACK_NULL) != 0) return false;
    waveInClose(hWaveIn);
    return true;
}

// Each round holds pstSemThread, so anything else taking that semaphore runs only between rounds.
// Once bRunning drops, the loop ends after the round in progress.
void ThreadMain() {
    while (g_stCc.bRunning) {
        g_stCc.pstSemThread->wait(INFINITE);
        CC_ThreadRound(CC_NextWaitMs());
        g_stCc.pstSemThread->release();
        Sleep(0);
    }
}

}  // namespace

// A second call fails with -1 while the block is initialised. Connections stay unusable until a
// START event sets bStarted.
int CC_Init(bool bStartThread) {
    if (g_stCc.bInit) return -1;
    for (int i = 0; i < CC_MAX_CNX_NUM; ++i) {
        CC_CNX* pstCnx = &g_stCc.astCnx[i];
        *pstCnx = CC_CNX();
        pstCnx->iCnxId = i;
        pstCnx->iChannel = -1;
        ResetCnx(pstCnx);
        pstCnx->stFsm.pstTable = CC_GetFsmTable();
        pstCnx->stFsm.iEventNum = CCEVT_MAX;
        pstCnx->stFsm.iCnxId = i;
        InitLocalMedia(pstCnx);
    }
    g_stCc.bStarted = 0;
    g_stCc.bRunning = 1;
    // The event semaphore starts at zero and is released once per queued message, and by CC_Exit
    // to wake the thread.
    g_stCc.pstSemEvent = new plat::Semaphore(0, LONG_MAX);
    // Binary semaphore, free at first, held by the thread for each round.
    g_stCc.pstSemThread = new plat::Semaphore(1, 1);
    g_stCc.pstMutexCnxPool = new plat::RecursiveMutex();
    g_stCc.dwLastTick = GetTickCount();
    // bInit is set before the thread starts, so its first round already finds the semaphores in
    // place.
    g_stCc.bInit = true;
    if (bStartThread) {
        g_stCc.pstThread = new plat::Thread();
        if (!g_stCc.pstThread->start("tCallCtrl", ThreadMain)) {
            VOIP_CHECK_LOG("0 != pstCtrlBlk->pstThread->h", kFile);
            delete g_stCc.pstThread;
            g_stCc.pstThread = nullptr;
            return -1;
        }
    }
    return 0;
}

// Order matters: the flags drop, the thread is woken and joined, and only then are the queue
// drained, the connections freed and the sync objects deleted. CC_FreeCnxInCC still needs the pool
// mutex at that point.
void CC_Exit() {
    if (!g_stCc.bInit) return;
    g_stCc.bStarted = 0;
    g_stCc.bRunning = 0;
    if (g_stCc.pstThread != nullptr) {
        g_stCc.pstSemEvent->release();  // ends the thread's wait at once
        g_stCc.pstThread->join();
        delete g_stCc.pstThread;
        g_stCc.pstThread = nullptr;
    }
    while (CC_MSG* pstMsg = PopMsg()) FreeMsg(pstMsg);
    for (int i = 0; i < CC_MAX_CNX_NUM; ++i) {
        if (g_stCc.astCnx[i].bInUse) CC_FreeCnxInCC(i);
    }
    delete g_stCc.pstSemEvent;
    delete g_stCc.pstSemThread;
    delete g_stCc.pstMutexCnxPool;
    g_stCc.pstSemEvent = nullptr;
    g_stCc.pstSemThread = nullptr;
    g_stCc.pstMutexCnxPool = nullptr;
    g_stCc.bInit = false;
}

bool CC_IsStarted() { return g_stCc.bStarted != 0; }

// Takes ownership of pValue on every path, freeing it on failure here and after processing on
// success. START and STOP need no connection. Any other event needs a connection in use and
// records its generation.
int CC_SendEvent(int iCallId, int iCnxId, int iEvent, int iParam1, int iParam2, void* pValue) {
    if (!g_stCc.bInit) {
        free(pValue);
        return -1;
    }
    uint32_t uiGeneration = 0;
    if (iEvent != CCEVT_START && iEvent != CCEVT_STOP) {
        PoolLock lock;
        CC_CNX* pstCnx = CnxOf(iCnxId);
        if (pstCnx == nullptr || !pstCnx->bInUse) {
            free(pValue);
            return -1;
        }
        // Captured under the pool lock so it matches the use of the connection the sender saw.
        uiGeneration = pstCnx->uiGeneration;
    }
    // malloc rather than new, because FreeMsg releases the message with free.
    auto* pstMsg = static_cast<CC_MSG*>(malloc(sizeof(CC_MSG)));
    if (!VOIP_CHECK(NULL != pstMsg, kFile)) {
        free(pValue);
        return -1;
    }
    pstMsg->iCallId = iCallId;
    pstMsg->iCnxId = iCnxId;
    pstMsg->iEvent = iEvent;
    pstMsg->iParam1 = iParam1;
    pstMsg->iParam2 = iParam2;
    pstMsg->pValue = pValue;
    pstMsg->uiGeneration = uiGeneration;
    {
        std::lock_guard<std::mutex> guard(g_stCc.fifoMutex);
        g_stCc.fifo.push_back(pstMsg);
    }
    // Released only after the push, so a woken waiter always finds a message to pop.
    g_stCc.pstSemEvent->release();
    return 0;
}

// Does not free the message; CC_ThreadRound and CC_PumpEvents free it after this returns.
int CC_ProcessEvent(CC_MSG* pstMsg) {
    if (!VOIP_CHECK(NULL != pstMsg, kFile)) return -1;
    // pValue is printed as text only for the events listed, where it carries a string; any other
    // non-null value is shown as "(value)".
    DebugTrace(MOD_CC, 3, "CC_ProcessEvent: (%d, %d), %s, %d, %d, %s", pstMsg->iCallId, pstMsg->iCnxId,
               CC_GetEventName(pstMsg->iEvent), pstMsg->iParam1, pstMsg->iParam2,
               pstMsg->pValue == nullptr ? "NULL"
               : (pstMsg->iEvent == CCEVT_NEWCALL || pstMsg->iEvent == CCEVT_REMOTE_NEWCALL ||
                  pstMsg->iEvent == CCEVT_INFO || pstMsg->iEvent == CCEVT_REMOTE_INFO ||
                  pstMsg->iEvent == CCEVT_REMOTE_HOLD)
                   ? static_cast<const char*>(pstMsg->pValue)
                   : "(value)");
    // START and STOP both free every connection under the pool lock. START then lets events
    // through, and STOP also asks the UA side to unregister.
    if (pstMsg->iEvent == CCEVT_START || pstMsg->iEvent == CCEVT_STOP) {
        {
            PoolLock lock;
            g_stCc.bStarted = (pstMsg->iEvent == CCEVT_START) ? 1 : 0;
            for (int i = 0; i < CC_MAX_CNX_NUM; ++i) CC_FreeCnxInCC(i);
        }
        if (pstMsg->iEvent == CCEVT_STOP) VOIP_SendUaEvent(-1, OSIP_UA_EVT_UNREGISTER, 0, nullptr);
        return 0;
    }
    // Connection events arriving before START or after STOP are dropped with -1.
    if (!g_stCc.bStarted) return -1;
    CC_CNX* pstCnx = CnxOf(pstMsg->iCnxId);
    if (pstCnx == nullptr || pstMsg->iEvent < 0 || pstMsg->iEvent >= CCEVT_MAX) return -1;
    {
        // An event queued for an earlier use of this connection must not act on the current one.
        PoolLock lock;
        if (!pstCnx->bInUse || pstCnx->uiGeneration != pstMsg->uiGeneration) {
            DebugTrace(MOD_CC, 2, "CC_ProcessEvent: %s for connection %d dropped, the connection was released",
                       CC_GetEventName(pstMsg->iEvent), pstMsg->iCnxId);
            return -1;
        }
    }
    // The pool lock is already released here, so the FSM runs without it and takes it again
    // through the helpers it calls.
    return CC_RunFsm(&pstCnx->stFsm, pstMsg->iEvent, pstMsg);
}

// When the record probe fails, a connection is still granted if some call is already connected;
// otherwise the result is -2. After that, the first idle slot is taken, or -1 is returned when
// none is free.
int CC_AllocCnx() {
    if (!CC_ProbeRecordDevice()) {
        bool bTalking = false;
        {
            PoolLock lock;
            for (const CC_CNX& cnx : g_stCc.astCnx) {
                if (cnx.bInUse && cnx.stFsm.ucCurState == CC_ST_CONNECTED) bTalking = true;
            }
        }
        if (!bTalking) {
            DebugTrace(MOD_CC, 1, "CC_AllocCnx: Windows record device is not available!!!");
            return -2;
        }
    }
    if (!g_stCc.bStarted || !g_stCc.bInit) return -1;
    PoolLock lock;
    for (int i = 0; i < CC_MAX_CNX_NUM; ++i) {
        CC_CNX* pstCnx = &g_stCc.astCnx[i];
        if (pstCnx->bInUse) continue;
        ResetCnx(pstCnx);
        // The FSM starts before the channel exists. If channel creation fails, the state goes back
        // to CC_FSM_IGNORE and the slot stays free.
        CC_StartFsm(&pstCnx->stFsm);
        int iChannel = Sonra_CreateChannel();
        DebugTrace(MOD_CC, 3, "CC_AllocCnx, iChannel: %d\n", iChannel);
        if (iChannel == -1) {
            pstCnx->stFsm.ucCurState = CC_FSM_IGNORE;
            return -1;
        }
        pstCnx->iChannel = iChannel;
        Sonra_SetSendCNPayloadType(iChannel, CC_CN_PAYLOAD);
        // Ports from CC_RTP_PORT_FIRST are tried in steps of 2 until one is accepted or
        // CC_RTP_PORT_LAST is reached. For example, when FIRST is refused and FIRST+2 accepted,
        // FIRST+2 is used. The port actually in use is read back either way.
        int iPort = CC_RTP_PORT_FIRST;
        while (Sonra_SetRecPort(iChannel, iPort, 0) != 0 && iPort < CC_RTP_PORT_LAST)
            iPort += 2;
        pstCnx->iLocalRtpPort = Sonra_GetRecPort(iChannel);
        InitLocalMedia(pstCnx);
        CC_SetCnxSendAddr(i, pstCnx->uiRemoteIp, pstCnx->iRemotePort);
        CC_SetCnxSendCodec(i, pstCnx->iSendPayload);
        // Sending starts only once the call is answered: nothing leaves before the peer is known.
        pstCnx->uiGeneration++;
        pstCnx->bInUse = 1;
        return i;
    }
    DebugTrace(MOD_CC, 1, "CC_AllocCnx: not enough cnx resource!!!");
    return -1;
}

// Only works after START. ResetCnx runs while iChannel is still set, so it stops send and playout
// before the channel is deleted.
int CC_FreeCnx(int iCnxId) {
    if (!g_stCc.bStarted) return -1;
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (!VOIP_CHECK(NULL != pstCnx, kFile)) return -1;
    if (!pstCnx->bInUse) return -1;
    ResetCnx(pstCnx);
    int rc = Sonra_DeleteChannel(pstCnx->iChannel);
    pstCnx->iChannel = -1;
    return rc;
}

// Unlike CC_FreeCnx, this needs no START and also resets idle connections. It returns 0 when there
// was no channel to delete.
int CC_FreeCnxInCC(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (!VOIP_CHECK(NULL != pstCnx, kFile)) return -1;
    int rc = 0;
    if (pstCnx->bInUse && pstCnx->iChannel >= 0) {
        int iChannel = pstCnx->iChannel;
        Sonra_StopSend(iChannel);
        Sonra_StopPlayout(iChannel);
        rc = Sonra_DeleteChannel(iChannel);
        DebugTrace(MOD_CC, 3, "CC_FreeCnxInCCrc = %d\n", rc);
        if (rc < 0) VOIP_CHECK_LOG("0 <= rc", kFile);
        pstCnx->iChannel = -1;
    }
    ResetCnx(pstCnx);
    return rc;
}

// ---- queries ----

int CC_GetCnxState(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx ? pstCnx->stFsm.ucCurState : CC_FSM_IGNORE;
}

bool CC_IsCnxActive(int iCnxId) {
    int iState = CC_GetCnxState(iCnxId);
    // Relies on the states from CC_ST_CALLING to CC_ST_CONNECTED being numbered contiguously; the
    // held checks below rely on the same kind of range.
    return iState >= CC_ST_CALLING && iState <= CC_ST_CONNECTED;
}

bool CC_IsCnxLocalHeld(int iCnxId) {
    int iState = CC_GetCnxState(iCnxId);
    return iState >= CC_ST_CALLING_HELD && iState <= CC_ST_HELD;
}

bool CC_IsCnxRemoteHeld(int iCnxId) {
    int iState = CC_GetCnxState(iCnxId);
    return iState == CC_ST_OFFERED_REMOTE_HELD || iState == CC_ST_REMOTE_HELD;
}

int CC_GetCnxRecPort(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx ? pstCnx->iLocalRtpPort : -1;
}

bool CC_IsCnxInUse(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx != nullptr && pstCnx->bInUse;
}

int CC_GetCnxDirection(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx ? pstCnx->iDirection : CC_DIR_NONE;
}

bool CC_IsCnxPayloadPcmu(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    // Payload type 0 is the static PCMU type.
    return pstCnx != nullptr && pstCnx->iSendPayload == 0;
}

int CC_GetCnxPeerUri(int iCnxId, char* pPeersUri) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (!VOIP_CHECK(NULL != pstCnx && NULL != pPeersUri, kFile)) return -1;
    // Copies a full CC_MAX_URI bytes, so the caller's buffer must hold that many, and terminates
    // at the last byte.
    memcpy(pPeersUri, pstCnx->szPeerUri, CC_MAX_URI);
    pPeersUri[CC_MAX_URI - 1] = '\0';
    return 0;
}

int CC_SetCnxCallId(int iCallId, int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (!VOIP_CHECK(NULL != pstCnx && CM_IsValidCallId(iCallId), kFile)) return -1;
    pstCnx->iCallId = iCallId;
    return 0;
}

int CC_GetCnxCallId(int iCnxId) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    return pstCnx ? pstCnx->iCallId : -1;
}

int CC_GetIdleCnxNum() {
    PoolLock lock;
    int iCount = 0;
    for (const CC_CNX& cnx : g_stCc.astCnx) {
        if (!cnx.bInUse) iCount++;
    }
    return iCount;
}

int CC_GetCnxIdByUri(const char* pszUri) {
    if (!VOIP_CHECK(NULL != pszUri, kFile)) return -1;
    PoolLock lock;
    size_t iLen = strlen(pszUri);
    for (const CC_CNX& cnx : g_stCc.astCnx) {
        // Only an exact match counts: same length and same bytes, so a prefix of a stored URI does
        // not match.
        if (cnx.bInUse && strnlen(cnx.szPeerUri, CC_MAX_URI) == iLen && memcmp(cnx.szPeerUri, pszUri, iLen) == 0) {
            return cnx.iCnxId;
        }
    }
    return -1;
}

int CC_GetCallIdByUri(const char* pszUri) {
    // The recursive lock is held across both steps, so the connection cannot be freed between the
    // lookup and reading its call id.
    PoolLock lock;
    int iCnxId = CC_GetCnxIdByUri(pszUri);
    return iCnxId >= 0 ? g_stCc.astCnx[iCnxId].iCallId : -1;
}

// Reads the pool without the lock. Either output pointer may be null.
int CC_FindCnxByChannel(int iChannel, uint32_t* puiIp, int* piPort) {
    if (iChannel < 0) return -1;
    for (const CC_CNX& cnx : g_stCc.astCnx) {
        if (cnx.bInUse && cnx.iChannel == iChannel) {
            if (puiIp) *puiIp = cnx.uiRemoteIp;
            if (piPort) *piPort = cnx.iRemotePort;
            return cnx.iCnxId;
        }
    }
    return -1;
}

bool CC_GetCnxSnapshot(int iCnxId, CC_CNX* pstOut) {
    PoolLock lock;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (pstCnx == nullptr || pstOut == nullptr) return false;
    *pstOut = *pstCnx;
    return true;
}

// The pointer is returned without locking; callers that read several fields bracket them with
// CC_LockPool and CC_UnlockPool.
CC_CNX* CC_GetCnx(int iCnxId) { return CnxOf(iCnxId); }

void CC_LockPool() {
    // Before init or after exit there is no mutex, and locking does nothing.
    if (g_stCc.pstMutexCnxPool) g_stCc.pstMutexCnxPool->lock();
}

void CC_UnlockPool() {
    if (g_stCc.pstMutexCnxPool) g_stCc.pstMutexCnxPool->unlock();
}

// ---- conference membership ----

int CC_ConfAddCnx(int iCnxId) {
    PoolLock lock;
    int iChannel = ChannelOf(iCnxId);
    return iChannel >= 0 ? Sonra_AddToConference(iChannel) : -1;
}

int CC_ConfDelCnx(int iCnxId) {
    PoolLock lock;
    int iChannel = ChannelOf(iCnxId);
    return iChannel >= 0 ? Sonra_DelFromConference(iChannel) : -1;
}

// ---- media helpers ----

int CC_CnxStartListen(int iCnxId) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return -1;
    return Sonra_StartListen(iChannel);
}

int CC_CnxStartSend(int iCnxId) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return -1;
    CC_CNX* pstCnx = CnxOf(iCnxId);
    // A peer holding the call (sendonly or inactive) must get nothing from us (RFC 3264 6.1).
    if (pstCnx->bNoSend) {
        // The start is only recorded as due and reported as success; bSending stays 0 until a real
        // start.
        pstCnx->bSendDue = 1;
        return 0;
    }
    // Only a result of -1 counts as failure here.
    int rc = Sonra_StartSend(iChannel);
    if (rc != -1) pstCnx->bSending = 1;
    return rc;
}

int CC_CnxStopSend(int iCnxId) {
    int iChannel = ChannelOf(iCnxId);
    // With no channel, stopping counts as done (0), while starting reports -1.
    if (iChannel < 0) return 0;
    CnxOf(iCnxId)->bSending = 0;
    // Clearing bSendDue also cancels a start deferred by bNoSend.
    CnxOf(iCnxId)->bSendDue = 0;
    return Sonra_StopSend(iChannel);
}

int CC_CnxStartPlayout(int iCnxId) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return -1;
    return Sonra_StartPlayout(iChannel);
}

int CC_CnxStopPlayout(int iCnxId) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return 0;
    return Sonra_StopPlayout(iChannel);
}

int CC_SetCnxSendCodec(int iCnxId, int iPayloadType) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return -1;
    // An unknown payload type maps to SONRA_CODEC_NONE and fails with -1 before the channel is
    // touched.
    int iIndex = Sonra_PayloadToCodecIndex(iPayloadType);
    if (iIndex == SONRA_CODEC_NONE) return -1;
    return Sonra_SetSendCodec(iChannel, iIndex);
}

int CC_SetCnxPayloadNumber(int iCnxId, int iPayloadType, int iPeerNumber) {
    int iChannel = ChannelOf(iCnxId);
    if (iChannel < 0) return -1;
    int iIndex = Sonra_PayloadToCodecIndex(iPayloadType);
    if (iIndex == SONRA_CODEC_NONE) return -1;
    return Sonra_SetPayloadNumber(iChannel, iIndex, iPeerNumber);
}

int CC_SetCnxDtmfPayload(int iCnxId, int iPeerNumber) {
    int iChannel = ChannelOf(iCnxId);
    return iChannel >= 0 ? Sonra_SetDtmfPayloadType(iChannel, iPeerNumber) : -1;
}

int CC_SetCnxSendAddr(int iCnxId, uint32_t uiIpNetOrder, int iPort) {
    int iChannel = ChannelOf(iCnxId);
    return iChannel >= 0 ? Sonra_SetSendAddr(iChannel, uiIpNetOrder, iPort) : -1;
}

int CC_CnxSendDtmf(int iCnxId, int iDigit) {
    int iChannel = ChannelOf(iCnxId);
    // Digits outside 0 to CC_DTMF_MAX are refused.
    if (iChannel < 0 || iDigit < 0 || iDigit > CC_DTMF_MAX) return -1;
    return Sonra_SendDTMF(iChannel, iDigit, 1);
}

int CC_SetCnxPeerUri(int iCnxId, const char* pszUri) {
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (!VOIP_CHECK(NULL != pstCnx && NULL != pszUri, kFile)) return -1;
    // A URI of CC_MAX_URI characters or more is refused, because a terminator must fit; a shorter
    // one is copied exactly.
    size_t iLen = strnlen(pszUri, CC_MAX_URI);
    if (!VOIP_CHECK(CC_MAX_URI > iLen, kFile)) return -1;
    PoolLock lock;
    memcpy(pstCnx->szPeerUri, pszUri, iLen);
    pstCnx->szPeerUri[iLen] = '\0';
    return 0;
}

int CC_SetCnxDirection(int iCnxId, int iEvent) {
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (pstCnx == nullptr) return -1;
    // Any other event leaves the direction as it was.
    if (iEvent == CCEVT_NEWCALL) pstCnx->iDirection = CC_DIR_OUTGOING;
    if (iEvent == CCEVT_REMOTE_NEWCALL) pstCnx->iDirection = CC_DIR_INCOMING;
    return 0;
}

int CC_StartCnxTimer(int iCnxId, int iEvent) {
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (pstCnx == nullptr) return -1;
    // The first matching row wins, and arming again restarts the full length. For example,
    // CCEVT_REMOTE_ALERT_SDP arms timer id 2 for CC_CNX_TIMER_MS.
    for (const TimerRow& row : kTimerTable) {
        if (row.iEvent == 255) break;
        if (row.iEvent != iEvent) continue;
        PoolLock lock;
        pstCnx->stTimer.iTimerId = row.iTimerId;
        pstCnx->stTimer.bArmed = 1;
        pstCnx->stTimer.iInitMs = row.iMs;
        pstCnx->stTimer.iRemainMs = row.iMs;
        return 0;
    }
    return -1;
}

int CC_StopCnxTimer(int iCnxId) {
    CC_CNX* pstCnx = CnxOf(iCnxId);
    if (pstCnx == nullptr) return -1;
    PoolLock lock;
    // Resetting to the default value disarms the timer.
    pstCnx->stTimer = CC_CNX_TIMER();
    return 0;
}

// ---- thread and timers ----

void CC_TimerTick(uint32_t uiElapsedMs) {
    // Each armed timer loses the elapsed time. For example, 120 ms remaining with 50 elapsed
    // leaves 70, while 30 remaining gives -20 and fires. A fired timer is disarmed before its
    // TIMEOUT is queued, so it fires once; CC_SendEvent relocks the recursive pool mutex.
    int64_t llElapsed = uiElapsedMs;
    PoolLock lock;
    for (CC_CNX& cnx : g_stCc.astCnx) {
        if (!cnx.bInUse || !cnx.stTimer.bArmed) continue;
        int64_t llRemain = static_cast<int64_t>(cnx.stTimer.iRemainMs) - llElapsed;
        if (llRemain < 1) {
            int iTimerId = cnx.stTimer.iTimerId;
            cnx.stTimer = CC_CNX_TIMER();
            CC_SendEvent(cnx.iCallId, cnx.iCnxId, CCEVT_TIMEOUT, VOIP_CODE_CNX_TIMEOUT, iTimerId, nullptr);
        } else {
            cnx.stTimer.iRemainMs = static_cast<int>(llRemain);
        }
    }
}

// Finds the smallest remaining time among armed timers, or INFINITE when none is armed. The time
// since the last count is subtracted and the result floored at the 50 ms beat. For example, 300
// remaining with 120 passed waits 180, and 100 with 80 passed waits 50.
DWORD CC_NextWaitMs() {
    if (!g_stCc.bInit) return kThreadWaitMs;
    int64_t llRemain = -1;
    {
        PoolLock lock;
        for (const CC_CNX& cnx : g_stCc.astCnx) {
            if (!cnx.bInUse || !cnx.stTimer.bArmed) continue;
            if (llRemain < 0 || cnx.stTimer.iRemainMs < llRemain) llRemain = cnx.stTimer.iRemainMs;
        }
    }
    if (llRemain < 0) return INFINITE;
    // The timers were last counted at dwLastTick; the earliest falls due once that much more has passed.
    int64_t llWait = llRemain - static_cast<int64_t>(plat::TickElapsed(GetTickCount(), g_stCc.dwLastTick));
    return llWait > static_cast<int64_t>(kThreadWaitMs) ? static_cast<DWORD>(llWait) : kThreadWaitMs;
}

void CC_ThreadRound(DWORD dwWaitMs) {
    if (!g_stCc.bInit) return;
    DWORD dwStart = GetTickCount();
    DWORD rc = g_stCc.pstSemEvent->wait(dwWaitMs);
    // A timeout means no message came, so only the timers are counted.
    if (rc != WAIT_OBJECT_0) {
        RunTimers();
        return;
    }
    // A message that ends a wait longer than the beat comes after a quiet beat: the timers are
    // counted first, so that one started by the message counts from now.
    if (plat::TickElapsed(GetTickCount(), dwStart) >= kThreadWaitMs) RunTimers();
    // Each successful wait takes one count of the semaphore, matching one message, so one message
    // is handled per round.
    if (CC_MSG* pstMsg = PopMsg()) {
        CC_ProcessEvent(pstMsg);
        FreeMsg(pstMsg);
    }
}

// Drains the queue without blocking and without counting timers, for use without the thread. It
// returns the number of messages processed.
int CC_PumpEvents() {
    if (!g_stCc.bInit) return 0;
    int iCount = 0;
    while (g_stCc.pstSemEvent->try_acquire()) {
        CC_MSG* pstMsg = PopMsg();
        // A count with no message left is skipped.
        if (pstMsg == nullptr) continue;
        CC_ProcessEvent(pstMsg);
        FreeMsg(pstMsg);
        iCount++;
    }
    return iCount;
}

int CC_GetQueuedNum() {
    std::lock_guard<std::mutex> guard(g_stCc.fifoMutex);
    return static_cast<int>(g_stCc.fifo.size());
}

// ---- microphone probe ----

void CC_SetRecordDeviceProbe(CC_RECORD_PROBE pfnProbe) { g_pfnProbe.store(pfnProbe); }

// The installed probe takes precedence; the wave-device test is used only when none is set.
bool CC_ProbeRecordDevice() {
    CC_RECORD_PROBE pfnProbe = g_pfnProbe.load();
    return pfnProbe ? pfnProbe() : DefaultProbe();
}
