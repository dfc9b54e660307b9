// Every (state, event) cell of the connection state machine: next state, user-agent event, call-manager report, media.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "voip/CC_State.h"
#include "voip_test_support.h"

namespace voiptest {
namespace {

// Sentinel for Cell::iTimer meaning the event must leave the timer alone; the check maps it to
// kPresetTimer, so such a cell expects timer id 9 afterwards.
const int KEEP = -2;    // timer left as it was
// Sentinel for Cell::iUaEvent meaning the event must send nothing to the user agent; the check
// then expects UaEvents() to be empty and ignores iUaParam.
const int NONE = -1;    // no user-agent event
// Each run arms timer id 9 before the event. The table's timer values are 0, 1, 2 and 255, none of
// them 9, so a cell marked KEEP can tell an untouched timer from a newly set one.
const int kPresetTimer = 9;

// The expected outcome of one event in one state. Only cells that do something are listed; every
// other pair is checked against an "ignored" cell built in the test.
struct Cell {
    // iState and iEvent are the lookup key. The search keeps the last match, so a duplicate row
    // would silently shadow an earlier one.
    int iState;
    int iEvent;
    int iNext;                                // final state
    bool bReleased;                           // the connection is free afterwards
    int iUaEvent;                             // NONE or an OSIP_UA_EVT
    // Compared with the parameter of the single user-agent event, and only when iUaEvent is not
    // NONE; for example, rejecting an offered call expects 603.
    int iUaParam;
    std::vector<std::pair<int, int>> cmReports;   // (CMEVT, code) in order
    int iTimer;                               // timer id afterwards, KEEP, or 255 disarmed
};

// Short aliases keep each row on one line; the pair (R, N) is the release report with no code, and
// it closes every row whose connection is freed.
const int R = CMEVT_RELEASE;
const int N = VOIP_CODE_NONE;

// Every cell that does something; all other cells must be ignored.
const std::vector<Cell>& Cells() {
    // Built once on first use and returned by reference. The state numbers are raw values that the
    // test loop compares against CC_ST_NUM, and every row with bReleased true also expects the
    // final state 0 and the disarmed timer 255.
    static const std::vector<Cell> cells = {
        {0, CCEVT_NEWCALL, 1, false, OSIP_UA_EVT_INVITE, -1, {}, 0},
        {0, CCEVT_REMOTE_NEWCALL, 3, false, NONE, 0, {{CMEVT_REMOTE_NEWCALL, 1001}}, 1},

        {1, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_CANCEL, 0, {{R, N}}, 255},
        {1, CCEVT_HOLD, 5, false, OSIP_UA_EVT_HOLD, 0, {}, KEEP},
        {1, CCEVT_INFO, 1, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {1, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 1010}, {R, N}}, 255},
        {1, CCEVT_REMOTE_ALERT, 2, false, NONE, 0, {{CMEVT_REMOTE_ALERT, 180}}, 2},
        {1, CCEVT_REMOTE_ALERT_SDP, 2, false, NONE, 0, {{CMEVT_REMOTE_ALERT_SDP, 180}}, 2},
        {1, CCEVT_REMOTE_ANSWER, 4, false, NONE, 0, {{CMEVT_REMOTE_ANSWER, 200}}, 255},
        {1, CCEVT_REMOTE_INFO, 1, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {1, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_TIMEOUT, 0, {{CMEVT_DISCONNECT, 1010}, {R, N}}, 255},

        {2, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_CANCEL, 0, {{R, N}}, 255},
        {2, CCEVT_HOLD, 6, false, OSIP_UA_EVT_HOLD, 0, {}, KEEP},
        {2, CCEVT_INFO, 2, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {2, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 1011}, {R, N}}, 255},
        {2, CCEVT_REMOTE_ANSWER, 4, false, NONE, 0, {{CMEVT_REMOTE_ANSWER, 200}}, 255},
        {2, CCEVT_REMOTE_INFO, 2, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {2, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_TIMEOUT, 0, {{CMEVT_DISCONNECT, 1011}, {R, N}}, 255},

        {3, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_REJECT_INVITE, 603, {{R, N}}, 255},
        {3, CCEVT_CONNECT, 4, false, OSIP_UA_EVT_ACCEPT_INVITE, -1, {}, 255},
        {3, CCEVT_INFO, 3, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {3, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 480}, {R, N}}, 255},
        {3, CCEVT_REMOTE_HOLD, 8, false, NONE, 0, {{CMEVT_REMOTE_HOLD, -1}}, KEEP},
        {3, CCEVT_REMOTE_UPDATE, 3, false, NONE, 0, {}, KEEP},
        {3, CCEVT_REMOTE_INFO, 3, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {3, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_TIMEOUT, 1, {{CMEVT_DISCONNECT, 1009}, {R, N}}, 255},

        {4, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_BYE, 0, {{R, N}}, 255},
        {4, CCEVT_HOLD, 7, false, OSIP_UA_EVT_HOLD, 0, {}, KEEP},
        {4, CCEVT_DTMF, 4, false, NONE, 0, {}, KEEP},
        {4, CCEVT_INFO, 4, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {4, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 480}, {R, N}}, 255},
        {4, CCEVT_REMOTE_HOLD, 9, false, NONE, 0, {{CMEVT_REMOTE_HOLD, -1}}, KEEP},
        {4, CCEVT_REMOTE_UPDATE, 4, false, NONE, 0, {}, KEEP},
        {4, CCEVT_REMOTE_INFO, 4, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},

        {5, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_CANCEL, 0, {{R, N}}, 255},
        {5, CCEVT_UNHOLD, 1, false, OSIP_UA_EVT_UNHOLD, 0, {}, KEEP},
        {5, CCEVT_INFO, 5, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {5, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 1010}, {R, N}}, 255},
        {5, CCEVT_REMOTE_HOLD, 9, false, NONE, 0, {}, KEEP},
        {5, CCEVT_REMOTE_ALERT, 6, false, NONE, 0, {{CMEVT_REMOTE_ALERT, 180}}, 2},
        {5, CCEVT_REMOTE_ALERT_SDP, 6, false, NONE, 0, {{CMEVT_REMOTE_ALERT_SDP, 180}}, 2},
        {5, CCEVT_REMOTE_ANSWER, 7, false, NONE, 0, {{CMEVT_REMOTE_ANSWER, 200}}, 255},
        {5, CCEVT_REMOTE_INFO, 5, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {5, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_CANCEL, 0, {{CMEVT_DISCONNECT, 1009}, {R, N}}, 255},

        {6, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_CANCEL, 0, {{R, N}}, 255},
        {6, CCEVT_UNHOLD, 2, false, OSIP_UA_EVT_UNHOLD, 0, {}, KEEP},
        {6, CCEVT_INFO, 6, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {6, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 1011}, {R, N}}, 255},
        {6, CCEVT_REMOTE_ANSWER, 7, false, NONE, 0, {{CMEVT_REMOTE_ANSWER, 200}}, 255},
        {6, CCEVT_REMOTE_INFO, 6, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {6, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_TIMEOUT, 0, {{CMEVT_DISCONNECT, 1009}, {R, N}}, 255},

        {7, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_BYE, 0, {{R, N}}, 255},
        {7, CCEVT_UNHOLD, 4, false, OSIP_UA_EVT_UNHOLD, 0, {}, KEEP},
        {7, CCEVT_INFO, 7, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {7, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 480}, {R, N}}, 255},
        {7, CCEVT_REMOTE_UPDATE, 7, false, NONE, 0, {}, KEEP},
        {7, CCEVT_REMOTE_INFO, 7, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},

        {8, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_REJECT_INVITE, 603, {{R, N}}, 255},
        {8, CCEVT_CONNECT, 9, false, OSIP_UA_EVT_ACCEPT_INVITE, -1, {}, 255},
        {8, CCEVT_INFO, 8, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {8, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 480}, {R, N}}, 255},
        {8, CCEVT_REMOTE_UNHOLD, 3, false, NONE, 0, {{CMEVT_REMOTE_UNHOLD, -1}}, KEEP},
        {8, CCEVT_REMOTE_INFO, 8, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
        {8, CCEVT_TIMEOUT, 0, true, OSIP_UA_EVT_TIMEOUT, 1, {{CMEVT_DISCONNECT, 1009}, {R, N}}, 255},

        {9, CCEVT_DISCONNECT, 0, true, OSIP_UA_EVT_BYE, 0, {{R, N}}, 255},
        {9, CCEVT_INFO, 9, false, OSIP_UA_EVT_INFO, 1, {}, KEEP},
        {9, CCEVT_REMOTE_DISCONNECT, 0, true, NONE, 0, {{CMEVT_REMOTE_DISCONNECT, 480}, {R, N}}, 255},
        {9, CCEVT_REMOTE_UNHOLD, 4, false, NONE, 0, {{CMEVT_REMOTE_UNHOLD, -1}}, KEEP},
        {9, CCEVT_REMOTE_INFO, 9, false, NONE, 0, {{CMEVT_REMOTE_CONTACT, N}}, KEEP},
    };
    return cells;
}

// The contact body carried by both local and remote INFO events, so INFO cells have a realistic
// XML value to parse.
const char kContactBody[] = "<URI>dave@example.com</URI><PARENT>alice@example.com</PARENT><LEVEL> 1</LEVEL><STATUS> 4</STATUS>\n";

// The message each event arrives with (as the call manager, the timers or the user agent send it).
CC_MSG MakeMsg(int iCall, int iCnx, int iEvent) {
    // Fields in order are call, connection, event, iParam1 (no code), iParam2 (0) and pValue
    // (none), followed by one more field that stays 0; each event below then overrides only what
    // it arrives with.
    CC_MSG msg{iCall, iCnx, iEvent, VOIP_CODE_NONE, 0, nullptr, 0};
    // Every value is heap-allocated with strdup or NewMedia because callers release it with free()
    // after CC_RunFsm returns.
    switch (iEvent) {
        case CCEVT_NEWCALL: msg.iParam2 = -1; msg.pValue = strdup("bob@example.com"); break;
        case CCEVT_CONNECT: msg.iParam2 = -1; break;
        case CCEVT_DTMF: msg.iParam2 = 5; break;
        case CCEVT_INFO: msg.pValue = strdup(kContactBody); break;
        // Code 1001 is the one the table expects in the CMEVT_REMOTE_NEWCALL report. iParam2
        // carries the call id.
        case CCEVT_REMOTE_NEWCALL: msg.iParam1 = 1001; msg.iParam2 = iCall; msg.pValue = strdup("carol@example.com"); break;
        // The peer's 480 is reported as-is from states 3, 4, 7, 8 and 9. From states 1, 2, 5 and 6
        // the table expects 1010 or 1011 instead; for example, state 1 expects
        // (CMEVT_REMOTE_DISCONNECT, 1010).
        case CCEVT_REMOTE_DISCONNECT: msg.iParam1 = 480; msg.iParam2 = -1; break;
        case CCEVT_REMOTE_HOLD: msg.iParam1 = -1; msg.pValue = strdup("<ACT>HOLD</ACT>\n"); break;
        case CCEVT_REMOTE_UNHOLD: msg.iParam1 = -1; break;
        case CCEVT_REMOTE_ALERT: msg.iParam1 = 180; msg.iParam2 = -1; break;
        // Payload 0 is the codec the media test reads back as codec index 4 (PCMU).
        case CCEVT_REMOTE_ALERT_SDP: msg.iParam1 = 180; msg.iParam2 = -1; msg.pValue = NewMedia("10.1.1.1", 41000, 0); break;
        case CCEVT_REMOTE_ANSWER: msg.iParam1 = 200; msg.iParam2 = -1; msg.pValue = NewMedia("10.1.1.1", 41000, 0); break;
        // A different address, port and payload (8, codec index 5, PCMA), so an applied update is
        // visible on the channel.
        case CCEVT_REMOTE_UPDATE: msg.iParam2 = -1; msg.pValue = NewMedia("10.1.1.2", 42000, 8); break;
        case CCEVT_REMOTE_INFO: msg.iParam1 = -1; msg.iParam2 = VOIP_INFO_CONTACT; msg.pValue = strdup(kContactBody); break;
        // For TIMEOUT the cells expect CMEVT_DISCONNECT with a state-dependent code (1009, 1010 or
        // 1011), not this code.
        case CCEVT_TIMEOUT: msg.iParam1 = VOIP_CODE_CNX_TIMEOUT; msg.iParam2 = 0; break;
        default: break;
    }
    return msg;
}

// (event, code) pairs of the call manager's event log.
std::vector<std::pair<int, int>> CmReports() {
    // Rebuilds the call manager's reports, in order, from the trace lines recorded since the last
    // clear.
    std::vector<std::pair<int, int>> reports;
    for (const std::string& line : TraceLines()) {
        int iCall, iCnx, iCode;
        char szName[64];
        // Only lines that match all four fields count; %63[^,] stops the event name at the first
        // comma and keeps it within the 64-byte buffer.
        if (sscanf(line.c_str(), "CM_ProcessEvent: (%d, %d), %63[^,], %d", &iCall, &iCnx, szName, &iCode) != 4) continue;
        int iEvent = -1;
        // Maps the name back to its event id by a linear scan; a name that matches no event stays
        // -1, so it fails the comparison instead of being dropped.
        for (int e = 0; e < CMEVT_MAX; ++e) {
            if (strcmp(CM_GetEventName(e), szName) == 0) iEvent = e;
        }
        reports.push_back({iEvent, iCode});
    }
    return reports;
}

// The fixture from the support header supplies the bridge recorder, UaEvents, TraceLines, UiEvents
// and Pump used below.
class VoipConnectionFsm : public CallControlTest {};

// Sweeps the whole state × event grid, putting a fresh connection into each state and checking
// every effect of a single event.
TEST_F(VoipConnectionFsm, EveryCellOfTheTable) {
    int iChecked = 0;
    for (int iState = 0; iState < CC_ST_NUM; ++iState) {
        for (int iEvent = 0; iEvent < CCEVT_MAX; ++iEvent) {
            const Cell* pCell = nullptr;
            // A pair with no listed row leaves pCell null, and that alone marks the cell as
            // ignored in the checks below.
            for (const Cell& c : Cells()) {
                if (c.iState == iState && c.iEvent == iEvent) pCell = &c;
            }
            // An ignored event keeps the state, keeps the connection, sends and reports nothing,
            // and leaves the timer as preset.
            Cell ignored{iState, iEvent, iState, false, NONE, 0, {}, KEEP};
            const Cell& cell = pCell ? *pCell : ignored;
            // Labels every failure in this iteration with its state and event name.
            SCOPED_TRACE("state " + std::to_string(iState) + ", " + CC_GetEventName(iEvent));

            int iCall = CM_AllocCall();
            ASSERT_GE(iCall, 0);
            int iCnx = CC_AllocCnx();
            ASSERT_GE(iCnx, 0);
            CC_SetCnxCallId(iCall, iCnx);
            CC_CNX* pstCnx = CC_GetCnx(iCnx);
            // The state is forced directly instead of being reached through events, so each cell
            // is tested in isolation.
            pstCnx->stFsm.ucCurState = static_cast<uint8_t>(iState);
            // A known armed timer of 30000 ms, so the check can see whether the event cleared,
            // replaced or kept it.
            pstCnx->stTimer.iTimerId = kPresetTimer;
            pstCnx->stTimer.bArmed = 1;
            pstCnx->stTimer.iRemainMs = pstCnx->stTimer.iInitMs = 30000;
            int iChannel = pstCnx->iChannel;
            // A connected connection already has media running, so the sending check below starts
            // from the same situation the FSM would have produced.
            if (iState == CC_ST_CONNECTED) {
                CC_CnxStartSend(iCnx);
                CC_CnxStartPlayout(iCnx);
            }
            // The recorders are cleared after setup, so only the effects of this one event are
            // compared.
            UaEvents().clear();
            TraceLines().clear();
            bridge.calls.clear();

            CC_MSG msg = MakeMsg(iCall, iCnx, iEvent);
            CC_RunFsm(&pstCnx->stFsm, iEvent, &msg);
            // The value is freed here after the run, so the FSM must not hold on to it past
            // CC_RunFsm.
            free(msg.pValue);

            CC_CNX after;
            // Works on a snapshot, because a released connection may be reset or reused through
            // the live pointer.
            CC_GetCnxSnapshot(iCnx, &after);
            EXPECT_EQ(cell.iNext, after.stFsm.ucCurState);
            EXPECT_EQ(!cell.bReleased, after.bInUse != 0);
            if (cell.iUaEvent == NONE) {
                // The streamed operand is only evaluated when the expectation fails, that is when
                // the vector is not empty, so indexing [0] is reached only when an element exists.
                EXPECT_TRUE(UaEvents().empty()) << OSIP_GetUaEventName(UaEvents()[0].iEvent);
            } else {
                // ASSERT stops this iteration if the count is wrong, so the [0] accesses below
                // always have an element.
                ASSERT_EQ(1u, UaEvents().size());
                EXPECT_STREQ(OSIP_GetUaEventName(cell.iUaEvent), OSIP_GetUaEventName(UaEvents()[0].iEvent));
                EXPECT_EQ(cell.iUaParam, UaEvents()[0].iParam);
                // The user-agent event is addressed by connection index, not by call id.
                EXPECT_EQ(iCnx, UaEvents()[0].iId);
            }
            // The whole ordered list must match; for example, a timeout from state 1 must give
            // exactly (CMEVT_DISCONNECT, 1010) then (R, N).
            EXPECT_EQ(cell.cmReports, CmReports());
            // KEEP becomes 9, the preset id; otherwise the cell's own id or 255 is expected.
            int iTimer = cell.iTimer == KEEP ? kPresetTimer : cell.iTimer;
            EXPECT_EQ(iTimer, after.stTimer.iTimerId);
            // Audio leaves from a connected connection and from one hearing early media, never from a held one.
            EXPECT_EQ(after.bInUse && (after.stFsm.ucCurState == CC_ST_CONNECTED ||
                                       (pCell && after.stFsm.ucCurState == CC_ST_ALERTING && cell.iEvent == CCEVT_REMOTE_ALERT_SDP)),
                      bridge.Sending(iChannel));
            if (cell.bReleased) {
                // A freed connection must also have given its channel back to the engine.
                EXPECT_EQ(0u, bridge.channels.count(iChannel));
            }
            if (pCell == nullptr) {
                // An ignored event may not touch the media engine at all.
                EXPECT_TRUE(bridge.calls.empty());
            }
            // Every media start asks again for listening and playout, which a running channel refuses;
            // sending is stopped before it is started again, so it is never refused.
            for (const std::string& refused : bridge.refused)
                EXPECT_TRUE(refused.rfind("StartListen", 0) == 0 || refused.rfind("StartPlayout", 0) == 0) << refused;
            // Cleared here because only the refusal check reads it and the fixture does not clear
            // it per iteration.
            bridge.refused.clear();

            // Release cells have already freed the connection; freeing it again would return it to
            // the pool twice.
            if (after.bInUse) CC_FreeCnx(iCnx);
            CM_FreeCall(iCall);
            // Drains the notices the run queued, then drops them so the next iteration starts with
            // no UI events.
            Pump();
            UiEvents().clear();
            iChecked++;
        }
    }
    // Proves that no iteration was cut short by an ASSERT.
    EXPECT_EQ(static_cast<int>(CC_ST_NUM) * static_cast<int>(CCEVT_MAX), iChecked);
    // With every connection handed back each iteration, the pool must show 16 idle connections
    // again.
    EXPECT_EQ(16, CC_GetIdleCnxNum());
}

TEST_F(VoipConnectionFsm, MediaDetailsOfTheMediaCells) {
    int iCall = CM_AllocCall();
    int iCnx = CC_AllocCnx();
    CC_SetCnxCallId(iCall, iCnx);
    CC_CNX* pstCnx = CC_GetCnx(iCnx);
    int iChannel = pstCnx->iChannel;

    // Early media while calling: heard, and the microphone goes out to the peer too.
    pstCnx->stFsm.ucCurState = CC_ST_CALLING;
    CC_MSG msg = MakeMsg(iCall, iCnx, CCEVT_REMOTE_ALERT_SDP);
    CC_RunFsm(&pstCnx->stFsm, CCEVT_REMOTE_ALERT_SDP, &msg);
    free(msg.pValue);
    EXPECT_TRUE(bridge.channels[iChannel].bListening);
    EXPECT_TRUE(bridge.Playing(iChannel));
    EXPECT_TRUE(bridge.Sending(iChannel));
    EXPECT_EQ(Ip("10.1.1.1"), bridge.channels[iChannel].uiSendIp);
    EXPECT_EQ(41000, bridge.channels[iChannel].iSendPort);
    // Payload 0 selected codec index 4.
    EXPECT_EQ(4, bridge.channels[iChannel].iCodecIndex);  // PCMU
    EXPECT_TRUE(CC_IsCnxPayloadPcmu(iCnx));

    // The answer opens the microphone.
    msg = MakeMsg(iCall, iCnx, CCEVT_REMOTE_ANSWER);
    CC_RunFsm(&pstCnx->stFsm, CCEVT_REMOTE_ANSWER, &msg);
    free(msg.pValue);
    EXPECT_TRUE(bridge.Sending(iChannel));

    // A media update while talking moves the stream and keeps sending.
    msg = MakeMsg(iCall, iCnx, CCEVT_REMOTE_UPDATE);
    CC_RunFsm(&pstCnx->stFsm, CCEVT_REMOTE_UPDATE, &msg);
    free(msg.pValue);
    EXPECT_TRUE(bridge.Sending(iChannel));
    EXPECT_EQ(42000, bridge.channels[iChannel].iSendPort);
    // Payload 8 from the update switched the codec index from 4 to 5.
    EXPECT_EQ(5, bridge.channels[iChannel].iCodecIndex);  // PCMA

    // Held: an update does not resume sending; unhold does.
    msg = MakeMsg(iCall, iCnx, CCEVT_HOLD);
    // HOLD carries no value, so there is nothing to free after this run.
    CC_RunFsm(&pstCnx->stFsm, CCEVT_HOLD, &msg);
    EXPECT_FALSE(bridge.Sending(iChannel));
    EXPECT_FALSE(bridge.Playing(iChannel));
    msg = MakeMsg(iCall, iCnx, CCEVT_REMOTE_UPDATE);
    // While held, an update moves the stream but must not restart sending.
    CC_RunFsm(&pstCnx->stFsm, CCEVT_REMOTE_UPDATE, &msg);
    free(msg.pValue);
    EXPECT_FALSE(bridge.Sending(iChannel));
    msg = MakeMsg(iCall, iCnx, CCEVT_UNHOLD);
    CC_RunFsm(&pstCnx->stFsm, CCEVT_UNHOLD, &msg);
    EXPECT_TRUE(bridge.Sending(iChannel));
    EXPECT_TRUE(bridge.Playing(iChannel));

    // DTMF: digits 0-9, * (10) and # (11) only.
    for (int iDigit : {0, 9, 10, 11, 12, -1}) {
        CC_MSG dtmf{iCall, iCnx, CCEVT_DTMF, VOIP_CODE_NONE, iDigit, nullptr, 0};
        CC_RunFsm(&pstCnx->stFsm, CCEVT_DTMF, &dtmf);
    }
    EXPECT_EQ((std::vector<int>{0, 9, 10, 11}), bridge.channels[iChannel].dtmf);

    // A remote media record that is not valid changes nothing.
    CC_REMOTE_MEDIA* pBad = NewMedia("10.9.9.9", 1, 0);
    // A record marked not valid makes CC_ApplyRemoteSdp return -1 before it touches the channel,
    // so the send port stays at 42000 from the earlier update.
    pBad->iValid = 0;
    CC_MSG update{iCall, iCnx, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, pBad, 0};
    // CC_FSM_STAY is passed as the next state, as for an update handled without a transition.
    EXPECT_EQ(-1, CC_ApplyRemoteSdp(&pstCnx->stFsm, CC_FSM_STAY, &update));
    free(pBad);
    EXPECT_EQ(42000, bridge.channels[iChannel].iSendPort);
    CC_FreeCnx(iCnx);
}

// Media starts on early media and again on the answer and on every resume, each time asking the
// engine to listen, restart sending and play out (a second start the engine refuses changes
// nothing), and each resume brings sending and playout back.
TEST_F(VoipConnectionFsm, EveryMediaStartAsksForListenSendAndPlayout) {
    // One event of a path and whether audio must flow after it.
    struct Step {
        int iEvent;
        bool bMediaOn;  // sending and playing afterwards
    };
    struct Path {
        const char* name;
        int iStart;
        std::vector<Step> steps;
    };
    // Each path starts from a forced state and walks through media starts, holds and resumes.
    const std::vector<Path> paths = {
        {"outgoing with early media", CC_ST_CALLING,
         {{CCEVT_REMOTE_ALERT_SDP, true}, {CCEVT_REMOTE_ANSWER, true}, {CCEVT_HOLD, false}, {CCEVT_UNHOLD, true},
          {CCEVT_HOLD, false}, {CCEVT_UNHOLD, true}, {CCEVT_REMOTE_HOLD, false}, {CCEVT_REMOTE_UNHOLD, true}}},
        {"outgoing answered at once", CC_ST_CALLING,
         {{CCEVT_REMOTE_ANSWER, true}, {CCEVT_REMOTE_HOLD, false}, {CCEVT_REMOTE_UNHOLD, true}, {CCEVT_HOLD, false},
          {CCEVT_UNHOLD, true}}},
        {"incoming", CC_ST_OFFERED, {{CCEVT_CONNECT, true}, {CCEVT_HOLD, false}, {CCEVT_UNHOLD, true}}},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        int iCall = CM_AllocCall();
        int iCnx = CC_AllocCnx();
        ASSERT_GE(iCnx, 0);
        CC_SetCnxCallId(iCall, iCnx);
        CC_CNX* pstCnx = CC_GetCnx(iCnx);
        int iChannel = pstCnx->iChannel;
        pstCnx->stFsm.ucCurState = static_cast<uint8_t>(path.iStart);
        // Call records name their channel, so for channel 3 the expected start sequence begins
        // with "StartListen(3)".
        const std::string ch = "(" + std::to_string(iChannel) + ")";
        // Each media start must end with these four engine calls, in this order, with sending
        // stopped just before it is started.
        const std::vector<std::string> mediaStart = {"StartListen" + ch, "StopSend" + ch, "StartSend" + ch,
                                                     "StartPlayout" + ch};
        for (const Step& step : path.steps) {
            SCOPED_TRACE(CC_GetEventName(step.iEvent));
            bridge.calls.clear();
            CC_MSG msg = MakeMsg(iCall, iCnx, step.iEvent);
            CC_RunFsm(&pstCnx->stFsm, step.iEvent, &msg);
            free(msg.pValue);
            if (step.bMediaOn) {
                ASSERT_GE(bridge.calls.size(), mediaStart.size());
                // Only the last four calls are compared, so other calls made earlier in the same
                // step do not matter.
                EXPECT_EQ(mediaStart, std::vector<std::string>(bridge.calls.end() - mediaStart.size(), bridge.calls.end()));
            }
            // Listening stays on in every step, holds included; only sending and playout follow
            // the hold state.
            EXPECT_TRUE(bridge.channels[iChannel].bListening);
            EXPECT_EQ(step.bMediaOn, bridge.Sending(iChannel));
            EXPECT_EQ(step.bMediaOn, bridge.Playing(iChannel));
        }
        bridge.calls.clear();
        // Refusals from the repeated StartListen and StartPlayout are expected here, so they are
        // cleared before the next path.
        bridge.refused.clear();
        CC_FreeCnx(iCnx);
        CM_FreeCall(iCall);
        Pump();
    }
}

// A peer that holds the call by its SDP (sendonly or inactive, answered recvonly or inactive) gets
// nothing from us until a new offer lets us send; our own hold and unhold do not undo that.
TEST_F(VoipConnectionFsm, PeersSdpHoldKeepsUsFromSending) {
    // One event with the bNoSend flag written into an update's media record, and whether we must
    // be sending afterwards.
    struct Step {
        int iEvent;
        // Set on REMOTE_UPDATE steps only; the other events carry no media record.
        int bNoSend;   // of the update's media record
        bool bSending; // afterwards
    };
    struct Path {
        const char* name;
        int iStart;
        std::vector<Step> steps;
    };
    const std::vector<Path> paths = {
        {"held, then resumed", CC_ST_CONNECTED,
         {{CCEVT_REMOTE_UPDATE, 0, true}, {CCEVT_REMOTE_UPDATE, 1, false}, {CCEVT_REMOTE_UPDATE, 1, false},
          {CCEVT_REMOTE_UPDATE, 0, true}}},
        {"our hold inside the peer's", CC_ST_CONNECTED,
         {{CCEVT_REMOTE_UPDATE, 0, true}, {CCEVT_REMOTE_UPDATE, 1, false}, {CCEVT_HOLD, 0, false},
          {CCEVT_UNHOLD, 0, false}, {CCEVT_REMOTE_UPDATE, 0, true}}},
        {"resumed while we hold", CC_ST_CONNECTED,
         {{CCEVT_REMOTE_UPDATE, 1, false}, {CCEVT_HOLD, 0, false}, {CCEVT_REMOTE_UPDATE, 0, false},
          {CCEVT_UNHOLD, 0, true}}},
        {"offered on hold", CC_ST_OFFERED,
         {{CCEVT_REMOTE_UPDATE, 1, false}, {CCEVT_CONNECT, 0, false}, {CCEVT_REMOTE_UPDATE, 0, true}}},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        int iCall = CM_AllocCall();
        int iCnx = CC_AllocCnx();
        ASSERT_GE(iCnx, 0);
        CC_SetCnxCallId(iCall, iCnx);
        CC_CNX* pstCnx = CC_GetCnx(iCnx);
        int iChannel = pstCnx->iChannel;
        pstCnx->stFsm.ucCurState = static_cast<uint8_t>(path.iStart);
        // A forced CONNECTED state has no media yet, so media is started the way a connect would
        // start it.
        if (path.iStart == CC_ST_CONNECTED) {
            CC_MSG start = MakeMsg(iCall, iCnx, CCEVT_CONNECT);
            CC_ActStartMedia(&pstCnx->stFsm, CC_ST_CONNECTED, &start);
        }
        for (size_t i = 0; i < path.steps.size(); ++i) {
            const Step& step = path.steps[i];
            SCOPED_TRACE(i);
            CC_MSG msg = MakeMsg(iCall, iCnx, step.iEvent);
            // Only REMOTE_UPDATE messages carry a CC_REMOTE_MEDIA, so the cast is limited to them.
            if (step.iEvent == CCEVT_REMOTE_UPDATE) static_cast<CC_REMOTE_MEDIA*>(msg.pValue)->bNoSend = step.bNoSend;
            CC_RunFsm(&pstCnx->stFsm, step.iEvent, &msg);
            free(msg.pValue);
            // Every media start asks again for listening and playout, which a running channel refuses;
            // sending is stopped before it is started again, so it is never refused.
            for (const std::string& refused : bridge.refused)
                EXPECT_TRUE(refused.rfind("StartListen", 0) == 0 || refused.rfind("StartPlayout", 0) == 0) << refused;
            // In the "our hold inside the peer's" path, for example, our own unhold must still
            // leave sending off until an update with bNoSend 0 arrives.
            EXPECT_EQ(step.bSending, bridge.Sending(iChannel));
        }
        CC_FreeCnx(iCnx);
        CM_FreeCall(iCall);
        Pump();
    }
}

// The SDP code matched our codec under the peer's own dynamic number: the engine sends and
// receives it under that number; our own numbers change nothing.
TEST_F(VoipConnectionFsm, PeersDynamicPayloadNumberReachesTheEngine) {
    // iPayload is our payload, iPeerNumber the peer's number for it, and iExpected the number the
    // channel must end up with.
    struct Case {
        int iPayload;
        int iPeerNumber;
        int iExpected;
    };
    // 102 with 96 or 98 gives the peer's number. The same number as ours (102/102), payload 0 and
    // an out-of-range 200 all expect 0.
    for (const Case& c : {Case{102, 96, 96}, Case{102, 98, 98}, Case{102, 102, 0}, Case{0, 0, 0}, Case{102, 200, 0}}) {
        int iCall = CM_AllocCall();
        int iCnx = CC_AllocCnx();
        ASSERT_GE(iCnx, 0);
        CC_CNX* pstCnx = CC_GetCnx(iCnx);
        int iChannel = pstCnx->iChannel;
        CC_REMOTE_MEDIA* pMedia = NewMedia("10.1.1.1", 40000, c.iPayload);
        // aiSdpPriv[0] carries the peer's number for the matched codec.
        pMedia->aiSdpPriv[0] = c.iPeerNumber;
        CC_MSG update{iCall, iCnx, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, pMedia, 0};
        EXPECT_EQ(0, CC_ApplyRemoteSdp(&pstCnx->stFsm, CC_FSM_STAY, &update));
        free(pMedia);
        EXPECT_EQ(c.iExpected, bridge.channels[iChannel].iPeerNumber) << c.iPayload << "/" << c.iPeerNumber;
        // Whatever the peer numbers it, the codec index comes from our own payload.
        EXPECT_EQ(Sonra_PayloadToCodecIndex(c.iPayload), bridge.channels[iChannel].iCodecIndex);
        CC_FreeCnx(iCnx);
        CM_FreeCall(iCall);
    }
}

// Re-offers during a call: a number that differs from the one the channel uses reaches the engine,
// including a return to our own number after the peer had renumbered the codec; the same number again
// does not.
TEST_F(VoipConnectionFsm, ReOffersApplyEveryNumberThatDiffersFromTheOneInUse) {
    int iCall = CM_AllocCall();
    int iCnx = CC_AllocCnx();
    ASSERT_GE(iCnx, 0);
    CC_CNX* pstCnx = CC_GetCnx(iCnx);
    const int iChannel = pstCnx->iChannel;
    struct Step {
        int iPeerNumber;
        bool bApplied;
    };
    // Starts at our own 102 (not applied), then 97 (applied), 97 again (not), back to 102
    // (applied), 102 (not), 98 (applied) and 102 (applied).
    int n = 0;
    for (const Step& step : {Step{102, false}, Step{97, true}, Step{97, false}, Step{102, true}, Step{102, false},
                             Step{98, true}, Step{102, true}}) {
        SCOPED_TRACE(testing::Message() << "re-offer " << ++n << ": " << step.iPeerNumber);
        // Reset before each re-offer, so -1 afterwards means the engine received no new number.
        bridge.channels[iChannel].iPeerNumber = -1;  // marks "not applied"
        CC_REMOTE_MEDIA* pMedia = NewMedia("10.1.1.1", 40000, 102);
        pMedia->aiSdpPriv[0] = step.iPeerNumber;
        CC_MSG update{iCall, iCnx, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, pMedia, 0};
        EXPECT_EQ(0, CC_ApplyRemoteSdp(&pstCnx->stFsm, CC_FSM_STAY, &update));
        free(pMedia);
        EXPECT_EQ(step.bApplied ? step.iPeerNumber : -1, bridge.channels[iChannel].iPeerNumber);
    }
    // A new connection on the channel starts from our own numbers again.
    CC_FreeCnx(iCnx);
    CM_FreeCall(iCall);
    iCall = CM_AllocCall();
    iCnx = CC_AllocCnx();
    ASSERT_GE(iCnx, 0);
    pstCnx = CC_GetCnx(iCnx);
    // A fresh connection must not inherit peer numbers from the previous one: every entry is 0
    // again.
    for (int i = 0; i < SONRA_PAYLOAD_LIST_LEN; ++i) EXPECT_EQ(0, pstCnx->aiPeerNumber[i]);
    CC_FreeCnx(iCnx);
    CM_FreeCall(iCall);
}

// Telephone events are sent under the number the peer gave them; a peer that names none (one of
// our own kind) leaves the engine's own number alone.
TEST_F(VoipConnectionFsm, PeersTelephoneEventNumberReachesTheEngine) {
    // 101, 106 and 127 lie in the 96–127 range and reach the engine; 0, 95 and 128 expect the
    // engine's number to stay 0.
    for (int iPeerEvents : {101, 106, 127, 0, 95, 128}) {
        int iCall = CM_AllocCall();
        int iCnx = CC_AllocCnx();
        ASSERT_GE(iCnx, 0);
        CC_CNX* pstCnx = CC_GetCnx(iCnx);
        int iChannel = pstCnx->iChannel;
        CC_REMOTE_MEDIA* pMedia = NewMedia("10.1.1.1", 40000, 0);
        // aiSdpPriv[1] carries the peer's telephone-event number.
        pMedia->aiSdpPriv[1] = iPeerEvents;
        CC_MSG update{iCall, iCnx, CCEVT_REMOTE_UPDATE, VOIP_CODE_NONE, -1, pMedia, 0};
        EXPECT_EQ(0, CC_ApplyRemoteSdp(&pstCnx->stFsm, CC_FSM_STAY, &update));
        free(pMedia);
        bool bValid = iPeerEvents >= 96 && iPeerEvents <= 127;
        EXPECT_EQ(bValid ? iPeerEvents : 0, bridge.channels[iChannel].iDtmfPayload) << iPeerEvents;
        CC_FreeCnx(iCnx);
        CM_FreeCall(iCall);
    }
}

// The iParam2 of DISCONNECT from an offered call replaces the 603 that the table expects when it
// carries no code.
TEST_F(VoipConnectionFsm, RejectCarriesTheBusyStatus) {
    int iCall = CM_AllocCall();
    int iCnx = CC_AllocCnx();
    CC_SetCnxCallId(iCall, iCnx);
    CC_CNX* pstCnx = CC_GetCnx(iCnx);
    pstCnx->stFsm.ucCurState = CC_ST_OFFERED;
    // iParam2 is 486 here, where MakeMsg leaves it at 0.
    CC_MSG msg{iCall, iCnx, CCEVT_DISCONNECT, VOIP_CODE_NONE, 486, nullptr, 0};
    CC_RunFsm(&pstCnx->stFsm, CCEVT_DISCONNECT, &msg);
    ASSERT_EQ(1u, UaEvents().size());
    EXPECT_EQ(OSIP_UA_EVT_REJECT_INVITE, UaEvents()[0].iEvent);
    EXPECT_EQ(486, UaEvents()[0].iParam);
}

TEST_F(VoipConnectionFsm, RemoteDisconnectCodesOtherThan480PassThrough) {
    int iCall = CM_AllocCall();
    int iCnx = CC_AllocCnx();
    CC_SetCnxCallId(iCall, iCnx);
    CC_CNX* pstCnx = CC_GetCnx(iCnx);
    pstCnx->stFsm.ucCurState = CC_ST_CALLING;
    // From state CALLING a 480 is reported as 1010 per the table, but a 486 must reach the call
    // manager unchanged.
    CC_MSG msg{-1, iCnx, CCEVT_REMOTE_DISCONNECT, 486, -1, nullptr, 0};
    CC_RunFsm(&pstCnx->stFsm, CCEVT_REMOTE_DISCONNECT, &msg);
    auto reports = CmReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(std::make_pair(static_cast<int>(CMEVT_REMOTE_DISCONNECT), 486), reports[0]);
}

// The URI goes through the real path: it is queued with CC_SendEvent and then handled by Pump.
TEST_F(VoipConnectionFsm, OverLongPeerUriFromTheNetworkIsCut) {
    int iCall = CM_AllocCall();
    int iCnx = CC_AllocCnx();
    std::string longUri(300, 'x');
    // The strdup'd URI is handed over with the event; the test never frees it.
    CC_SendEvent(-1, iCnx, CCEVT_REMOTE_NEWCALL, VOIP_CODE_NEW_CALL, iCall, strdup(longUri.c_str()));
    Pump();
    char szPeer[CC_MAX_URI];
    ASSERT_EQ(0, CC_GetCnxPeerUri(iCnx, szPeer));
    // 300 characters are cut to 127 in the connection's peer URI.
    EXPECT_EQ(std::string(127, 'x'), szPeer);
    ASSERT_FALSE(UiEvents().empty());
    EXPECT_EQ(VOIPEVT_REMOTE_NEWCALL, UiEvents()[0].iEvent);
    // The UI notice carries the same cut text, not the 300-character original.
    EXPECT_EQ(std::string(127, 'x'), UiEvents()[0].text);
    EXPECT_EQ(CC_DIR_INCOMING, CC_GetCnxDirection(iCnx));
}

}  // namespace
}  // namespace voiptest
