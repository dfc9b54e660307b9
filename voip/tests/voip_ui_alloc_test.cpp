// A notice whose record cannot be allocated: reported as not posted, its text freed, nothing reaches the frame.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/msgqueue.h"
#include "tools/testsupport/failing_new.h"
#include "voip/VoipUi.h"

namespace {

int g_received = 0;

TEST(VoipUiNoMemory, ANoticeWithoutARecordIsReportedLost) {
    HWND frame = plat::RegisterWindowTarget([](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
        if (msg != WM_VOIP_EVENT) return 0;
        ++g_received;
        VOIP_FreeUiMsg(reinterpret_cast<VOIP_UI_MSG*>(l));
        return 1;
    });
    VOIP_SetUiWindow(frame);
    testsupport::RefuseNothrowNew(sizeof(VOIP_UI_MSG));
    // The text is the notice's whatever happens (a leak shows under the address sanitizer).
    EXPECT_EQ(-1, PostVoipEventToUi(1, 2, VOIPEVT_REMOTE_NEWCALL, 1001, 0, strdup("carol@example.com")));
    EXPECT_EQ(1, testsupport::RefusedNothrowNews());
    testsupport::RefuseNothrowNew(0);
    EXPECT_EQ(0, PostVoipEventToUi(1, 2, VOIPEVT_RELEASE_CALL, 0, 0, nullptr));
    plat::PumpWindowMessages(frame);
    EXPECT_EQ(1, g_received);
    VOIP_SetUiWindow(nullptr);
    plat::UnregisterWindowTarget(frame);
}

}  // namespace
