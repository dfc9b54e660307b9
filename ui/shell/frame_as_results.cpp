// The frame's access-server results: synchronisation, group lists and each request's answer.
#include "ui/shell/main_frame.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QDialog>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "common/account.h"
#include "common/addrbook.h"
#include "common/appenv.h"
#include "common/calllog.h"
#include "common/debug.h"
#include "common/grouprecord.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/msgqueue.h"
#include "platform/sound.h"
#include "platform/thread.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "service/as_records.h"
#include "service/bootstrap.h"
#include "service/login_fsm.h"
#include "service/presence_core.h"
#include "service/presence_notice.h"
#include "service/service_msgs.h"
#include "service/settings_xml.h"
#include "service/update_check.h"
#include "ui/shell/book_results.h"
#include "ui/controls/skin.h"
#include "ui/controls/skin_button.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/shell/about_box.h"
#include "ui/shell/accounts_dialogs.h"
#include "ui/shell/frame_logic.h"
#include "ui/shell/frame_menus.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/login_dialog.h"
#include "ui/shell/saved_logins.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_config.h"
#include "voip/CC_Main.h"
#include "voip/CM_Main.h"
#include "voip/VoipUi.h"

using shell::LangText;


#include "ui/shell/frame_internal.h"

using frame_internal::Ansi;
using frame_internal::ForEachAccount;
using frame_internal::Q;

// Applies a successful synchronisation. Service records become accounts, the profiles are
// installed after the account lock is released, and the number of synchronised buddies is stored.
void CMainFrame::ApplySync(CAsSyncResult* sync) {
    // The alias is this sync's display name, none when it carries none: never the last user's.
    alias_ = sync->displayName && *sync->displayName ? Ansi(sync->displayName) : QString();
    {
        // The existence check and Account_Add run under one hold of the account mutex, so no other
        // holder can add the same account between them.
        std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
        for (AsServiceRecord* s : sync->services) {
            // Only service ids 1 and 2 become accounts, and the id is used as the account type.
            // Records that are null or have no account name are skipped.
            if (!s || !s->account || (s->serviceId != 1 && s->serviceId != 2)) continue;
            const uint32_t type = static_cast<uint32_t>(s->serviceId);
            // An account the list holds already (the address book's synchronisation makes them) is left
            // as it is.
            if (Account_Find(s->account, type)) continue;
            Account* a = Account_New(s->account, type);
            if (!a) continue;
            // A new account takes the synchronised password and is marked to log in automatically.
            Account_SetPassword(a, s->password);
            Account_SetAutoLogin(a, 1);
            // When Account_Add refuses the account, it is freed here, so the account list never
            // holds a rejected one.
            if (!Account_Add(a)) Account_Free(a);
        }
    }
    AS_InstallProfiles(sync);
    // The registered address book has taken the synchronisation already.
    int buddies = 0;
    // Only non-null buddies with a nonzero uid are counted. For example, three buddies where one
    // has uid 0 give 2.
    for (CAsBuddy* b : sync->buddies) buddies += b && b->uid;
    syncedBuddies_ = buddies;
}

// Dispatches one finished request by its command, then frees it; the result is always 1. For
// AS_LGN, result 0 goes on to synchronisation, AS_RESULT_NONE reports the server unreachable, and
// any other code counts as a refused login.
LRESULT CMainFrame::OnAsResult(WPARAM, LPARAM lParam) {
    auto* request = reinterpret_cast<AsRequest*>(lParam);
    if (!request) return 1;
    switch (request->command) {
        case AS_LGN:
            if (request->result == 0) {
                AS_PostRequest(AS_SYN, nullptr, AS_DATA_NONE);
            } else if (request->result == AS_RESULT_NONE) {
                STA_PostEvent(EV_unreachable);
            } else {
                OnLoginRefused();
            }
            break;
        case AS_SYN:
            // The sync data is applied only when the result is 0, the data kind is AS_DATA_SYNC
            // and data is present. Anything else is treated as a failed synchronisation.
            if (request->result == 0 && request->kind == AS_DATA_SYNC && request->data) {
                ApplySync(static_cast<CAsSyncResult*>(request->data));
                STA_PostEvent(EV_profilelogin_succeed);
            } else {
                OnSyncFailed();
            }
            break;
        case AS_REA:
            if (request->result == 0 && request->kind == AS_DATA_PARAMS && request->data) {
                auto* p = static_cast<AsParams*>(request->data);
                // An empty or missing name leaves both the alias and the window title unchanged.
                if (p->str3 && *p->str3) {
                    alias_ = Ansi(p->str3);
                    setWindowTitle(LangText("common", "str_app_title", "Corvina") + " - " + alias_);
                }
            }
            break;
        default: {
            // Every other command goes to the address book's result handling, which returns the
            // effects the frame must show: a box, a rebuild, counters and what the chat windows
            // still need.
            const shell::BookResultEffect e = shell::ApplyBookResult(request);
            if (e.boxKey)
                Box(shell::FillFormat(shell::LangFormatText(e.boxSection, e.boxKey, e.boxDefault), {Ansi(e.boxArg.c_str())}),
                    LangText("profile_status", "fail_title", ""));
            // The rebuild value reaches the address book only when a refresh hook is registered.
            if (e.rebuild && BookHooks().refresh) BookHooks().refresh(e.rebuild);
            if (e.onlineCount) UpdateOnlineCount();
            if (e.counterChanged) m_navigatePage->Links()->ShowContactCounter(shell::g_contactCounter);
            // The chat windows see the rest, and a removed contact or a new panel picture as well.
            if (ChatHooks().asResult && (!e.handled || !e.removedContact.empty() || e.panelChanged))
                ChatHooks().asResult(request);
            break;
        }
    }
    // The extra data is released with free and the pointer is cleared, so AS_FreeRequest then
    // finds no extra.
    if (request->extra) free(request->extra);
    request->extra = nullptr;
    AS_FreeRequest(request);
    return 1;
}

// Group lists reach the address book first, which applies wParam 0 to its group trees itself; an
// answered quit queue (wParam 3) refreshes the joined queues. A failed request's record changes nothing.
LRESULT CMainFrame::OnAsGroupList(WPARAM wParam, LPARAM lParam) {
    auto* record = reinterpret_cast<GroupRecord*>(lParam);
    // A null record, or one whose first word is nonzero (a failed request), is freed and answered
    // with 0.
    if (!record || record->words[0] != 0) {
        GroupRecord_Free(record);
        return 0;
    }
    // Kind 3 asks for the joined queues again; any kind other than 0 and 3 is only traced.
    if (wParam == 3) AS_PostRequest(AS_SYJQ, nullptr, AS_DATA_NONE);
    else if (wParam != 0) DebugTrace(MOD_SYSTEM, 2, "Group list of unknown kind %d dropped", static_cast<int>(wParam));
    GroupRecord_Free(record);
    return 1;
}

// Shows the address book's text for an access-server error code. A code missing from the table
// leaves the text empty, but the box still appears.
void CMainFrame::ShowAsErrorBox(int code) {
    static const std::pair<int, std::pair<const char*, const char*>> texts[] = {
        {201, {"nogroupID", ""}},
        {202, {"gid_not_in_group", ""}},
        {203, {"reject_look", ""}},
        {204, {"reject_join", ""}},
        {301, {"uid_not_exist", ""}},
    };
    QString text;
    // Codes in the table are distinct, so at most one entry sets the text.
    for (const auto& [c, key] : texts)
        if (c == code) text = LangText("addrbook_dialog", key.first, key.second);
    const QString title = LangText("update", "msgboxtitle", "");
    // A registered showBox hook takes the place of the modal message box.
    if (showBox) {
        showBox(text, title);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.exec();
}
