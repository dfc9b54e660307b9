// The address book's place in the running frame.
#include "ui/contacts/frame_link.h"

#include <QApplication>
#include <QTimer>

#include "common/account.h"
#include "common/addrbook.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "service/as_records.h"
#include "service/presence_notice.h"
#include "service/service_msgs.h"
#include "ui/contacts/addrbook_logic.h"
#include "ui/contacts/addrbook_page.h"
#include "ui/contacts/addrbook_replies.h"
#include "ui/contacts/addrbook_results.h"
#include "ui/contacts/book_dialogs.h"
#include "service/login_fsm.h"
#include "ui/shell/accounts_dialogs.h"
#include "ui/shell/book_results.h"
#include "ui/shell/dialog_box.h"
#include "ui/shell/nav_pages.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_config.h"
#include "ui/shell/main_frame.h"

namespace contacts {

// Connects the address book to the main frame. InstallInFrame fills the frame's BookHooks with a
// page factory, the message filter, ApplyPresence, CloseSearch, a selection-kind query and a
// refresh callback, so it has to run before the frame builds its pages. FilterFrameMessage then
// sees the frame's messages. It applies a synchronisation result to the store and the trees but
// still returns false, so the frame reads the same record. It hands other address-book answers to
// OnAddressBookResult and routes menu and tool-bar commands to MenuCommand or to the Contacts
// page. ShowCounts copies the first root's online counter to the start page's links.
void ShowCounts() {
    CMainFrame* frame = MainFrame();
    if (!frame || !frame->StartPage()) return;
    const auto* root = static_cast<const AddrCounted*>(g_addrBookRoots[0]);
    frame->StartPage()->Links()->SetOnlineCount(static_cast<int>(root->onlineCount));
}

// Returns true for every listed id even when nothing runs (for example MENU_DELETE_GROUP with no
// page), so the frame treats the command as handled; only unknown ids fall back to the frame.
bool MenuCommand(int id) {
    CAddressBookDlg* page = BookPage();
    // The address-book commands act on the Contacts page, which comes to the front first.
    if (CMainFrame* frame = MainFrame(); frame && page && frame->Sheet() && id != MENU_BLOCK_LIST && id != MENU_NICKNAME)
        frame->Sheet()->setCurrentWidget(page);
    // Without a Contacts page the commands still run against DefaultHost, so adding a contact, a
    // new user, a new group, the block list and the nickname dialog work from any page.
    BookHost* host = page ? page->Host() : DefaultHost();
    switch (id) {
        case MENU_ADD_CONTACT:
        case MENU_ADD_CONTACT2: OnAddContact(host); return true;
        case MENU_NEW_USER: OnNewUser(host); return true;
        case MENU_NEW_GROUP: OnNewGroup(host); return true;
        case MENU_BLOCK_LIST: OnBlockList(host); return true;
        // The display name is held as ANSI bytes, so it is converted before the dialog shows it.
        case MENU_NICKNAME: OnModifyNickname(host, FromAnsi(Own().displayName.c_str())); return true;
        case MENU_DELETE_GROUP: {
            if (!page) return true;
            // The contact pane comes up before the selection is read; only a group node is
            // deleted, so a selected contact makes this a no-op that still reports the command as
            // handled.
            page->ShowContactPane();
            AddrNode* n = page->GetSelectedItemData();
            if (n && n->kind == ADDR_KIND_GROUP) OnDeleteNode(host, n);
            return true;
        }
        case MENU_DELETE_USER: {
            AddrNode* n = page ? page->GetSelectedItemData() : nullptr;
            // Only contacts and lists are deleted here; groups go through MENU_DELETE_GROUP, so a
            // selected group does nothing.
            if (n && (n->kind == ADDR_KIND_CONTACT || n->kind == ADDR_KIND_LIST)) OnDeleteNode(host, n);
            return true;
        }
        default: return false;
    }
}

void InstallInFrame() {
    // Each call builds a fresh page and fills its buddy tree from the store straight away.
    BookHooks().createPage = []() -> CNqPropertyPage* {
        auto* page = new CAddressBookDlg;
        // The synchronisation has filled the store by now.
        page->RebuildBuddyTree(nullptr);
        return page;
    };
    BookHooks().filter = &FilterFrameMessage;
    BookHooks().buddyState = &ApplyPresence;
    BookHooks().closeWindows = &CloseSearch;
    // Gives 0 both when there is no page and when nothing is selected, so callers cannot tell
    // those two cases apart.
    BookHooks().selectionKind = []() -> int {
        CAddressBookDlg* page = BookPage();
        const AddrNode* n = page ? page->GetSelectedItemData() : nullptr;
        return n ? static_cast<int>(n->kind) : 0;
    };
    // rebuild is a bit mask: REBUILD_BUDDIES | REBUILD_GROUPS rebuilds two trees and leaves the
    // card tree as it is; without a page nothing happens.
    BookHooks().refresh = [](unsigned rebuild) {
        CAddressBookDlg* page = BookPage();
        if (!page) return;
        if (rebuild & shell::REBUILD_BUDDIES) page->RebuildBuddyTree(nullptr);
        if (rebuild & shell::REBUILD_CARDS) page->RebuildContactTree(nullptr);
        if (rebuild & shell::REBUILD_GROUPS) page->RebuildGroupTree(nullptr);
    };
}

// True means the message is consumed and the frame must not handle it; false lets the frame go on,
// even after this code has acted on the message.
bool FilterFrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_AS_RESULT: {
            auto* r = reinterpret_cast<AsRequest*>(lParam);
            if (!r) return false;
            if (r->command == AS_SYN) {
                // Read here, then the frame takes its accounts, profiles and texts from the same record.
                if (r->result == 0 && r->kind == AS_DATA_SYNC && r->data) {
                    // The default groups exist before FillFromSync runs, and the accounts it
                    // creates are collected in added.
                    CreateDefaultGroups();
                    std::vector<Account*> added;
                    // A nonzero result means part of the record could not be applied; the trees
                    // below are still rebuilt from whatever the store now holds.
                    const int failed = FillFromSync(static_cast<CAsSyncResult*>(r->data), r->result, &added);
                    // The open accounts dialog lists the accounts the sync brought.
                    for (Account* a : added)
                        if (shell::g_pAccountsDlg) shell::g_pAccountsDlg->OnAccountListChanged(29, a);
                    if (CAddressBookDlg* page = BookPage()) {
                        page->RebuildBuddyTree(nullptr);
                        page->RebuildContactTree(nullptr);
                        page->RebuildGroupTree(nullptr);
                    }
                    if (failed) {
                        // An address book that could not be read is no successful sign-in.
                        const QString text = shell::LangText("as_code", "error_syn", "The address book could not be loaded.");
                        // Posting EV_login_off ends the sign-in before the error box shows.
                        STA_PostEvent(EV_login_off);
                        if (CMainFrame* frame = MainFrame()) frame->AppMessageBox(text, shell::LangText("login_err", "title", ""));
                        // The request is freed here and true is returned, so the frame never reads
                        // this record afterwards.
                        AS_FreeRequest(r);
                        return true;
                    }
                }
                // A successful sync, or a sync answer of another kind or result, is left to the
                // frame.
                return false;
            }
            // Every other answer goes to OnAddressBookResult, with a null host when there is no
            // page; its return value decides whether the frame also sees the message.
            return OnAddressBookResult(r, BookPage() ? BookPage()->Host() : nullptr);
        }
        case WM_AS_GROUP_LIST:
            if (wParam != 0) return false;  // an answered quit queue is the frame's
            // The group record is handed on and the message is consumed.
            OnGroupList(reinterpret_cast<GroupRecord*>(lParam));
            return true;
        case WM_LANGUAGE_CHANGED:
            // After the frame has switched the language files.
            if (CSearchDlg* search = SearchDialog()) QTimer::singleShot(0, search, &CSearchDlg::OnLanguageChanged);
            for (QWidget* w : QApplication::topLevelWidgets())  // an open contact's details
                if (auto* detail = qobject_cast<CContactDetailDlg*>(w))
                    QTimer::singleShot(0, detail, &CContactDetailDlg::OnLanguageChanged);
            return false;
        case WM_PRESENCE_LIST_END:
            // At the end of a presence list the buddy tree is rebuilt once and the start page's
            // count updated; the frame still receives the message.
            if (CAddressBookDlg* page = BookPage()) page->RebuildBuddyTree(nullptr);
            ShowCounts();
            return false;
        case 0x0111:  // WM_COMMAND
            switch (static_cast<int>(wParam)) {
                case ID_DIAL: {
                    // The dial button on the Contacts page calls the selection.
                    CAddressBookDlg* page = BookPage();
                    CMainFrame* frame = MainFrame();
                    // Dialling applies only while the Contacts page is in front; otherwise the
                    // frame's own dial handling runs.
                    if (!page || !frame || frame->Sheet()->currentWidget() != page) return false;
                    // When nothing on the selection can be dialled, false leaves the command to
                    // the frame.
                    if (ChooseDial(page->GetSelectedItemData(), 0).action == DIAL_NONE) return false;
                    page->Dispatch(WM_CALL_DIAL, 0, 0);
                    return true;
                }
                case ID_SEARCH: OpenSearch(nullptr); return true;
                case MENU_ADD_CONTACT:
                case MENU_ADD_CONTACT2:
                case MENU_DELETE_USER:
                case MENU_NEW_GROUP:
                case MENU_DELETE_GROUP:
                case MENU_NEW_USER:
                case MENU_BLOCK_LIST:
                // The frame's command ids equal the menu ids, so they pass straight through.
                case MENU_NICKNAME: return MenuCommand(static_cast<int>(wParam));
                // The tool-bar button maps to the first add-contact menu id.
                case ID_ADD_CONTACT: return MenuCommand(MENU_ADD_CONTACT);
                case ID_SHOW_BOOK:  // the page with its contact pane
                    if (CAddressBookDlg* page = BookPage()) {
                        if (CMainFrame* frame = MainFrame(); frame && frame->Sheet()) frame->Sheet()->setCurrentWidget(page);
                        page->ShowContactPane();
                    }
                    return true;
                case ID_DELETE_ITEM:
                    if (CAddressBookDlg* page = BookPage()) {
                        if (CMainFrame* frame = MainFrame(); frame && frame->Sheet()) frame->Sheet()->setCurrentWidget(page);
                        page->DeleteSelectedItem();
                    }
                    // Consumed even when there is no page, so the frame never handles the delete
                    // itself.
                    return true;
                default: return false;
            }
        default: return false;
    }
}

}  // namespace contacts
