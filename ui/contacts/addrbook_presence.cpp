// Presence notices applied to the address-book store and the My-contacts tree.
#include "common/addrbook.h"
#include "ui/contacts/addrbook_page.h"
#include "ui/contacts/frame_link.h"

namespace contacts {

void ApplyPresence(AddrIdentity* identity, bool online) {
    if (!identity) return;
    {
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        AddrBook_SetIdentityOnline(identity, online ? 1 : 0);
    }
    if (CAddressBookDlg* page = BookPage()) page->OnPresenceChanged(identity);
    ShowCounts();
}

}  // namespace contacts
