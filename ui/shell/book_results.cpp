// The frame's own address-book answers: the store changes for REM, REB, MVB, RMG, MVG, RNG, RML, ADG,
// SUD and REL, and the failure box of each.
#include "ui/shell/book_results.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/account.h"
#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/debug.h"
#include "common/presence_link.h"
#include "common/appenv.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "service/as_client.h"
#include "service/as_commands.h"
#include "ui/shell/shell_config.h"

namespace shell {

// Filled only by a successful REL answer that carries str3, keeping at most its first 256 bytes;
// panelChanged in the effect tells the caller it changed.
std::string g_panelPicture;
// Taken from int1 of a successful SUD answer; counterChanged in the effect reports the update.
int g_contactCounter = 0;

namespace {

// Null for any request whose data is not a parameter block, so every caller below must allow p to
// be null.
AsParams* ParamsOf(AsRequest* r) { return r->kind == AS_DATA_PARAMS ? static_cast<AsParams*>(r->data) : nullptr; }

// Maps a message key to the text the box falls back on, each with at most one %s for boxArg. Any
// key not in the table, such as fail_del_contact, gets the removal text.
const char* FailureDefault(const char* key) {
    static const std::pair<const char*, const char*> texts[] = {
        {"fail_add_group", "The group %s could not be added."},
        {"fail_del_group", "The group %s could not be removed."},
        {"fail_glms_error", "The name %s could not be saved."},
        {"fail_move_contact", "%s could not be moved."},
        {"fail_move_group", "The group %s could not be moved."},
        {"fail_update_group", "The group could not be renamed to %s."},
        {"server_err", "The server could not carry out the request."},
    };
    for (const auto& [k, text] : texts)
        if (!strcmp(k, key)) return text;
    return "%s could not be removed.";
}

// The box names the item by str3, or by the text given (a removed contact's name travels in str2).
void Fail(BookResultEffect* e, const char* key, const AsParams* p, const char* name = nullptr) {
    // The caller receives the section, the key and the fallback text together, so a box can be
    // shown even when no text is stored under the key.
    e->boxSection = "profile_status";
    e->boxKey = key;
    e->boxDefault = FailureDefault(key);
    // A name passed in wins even when it is empty: REM passes an empty string when str2 is null,
    // so its box never falls back to str3.
    if (!name) name = p ? p->str3 : nullptr;
    e->boxArg = name ? name : "";
}

// Every node of that kind and id under the root (a buddy may stand in several groups).
void Collect(AddrNode* n, const char* id, uint32_t kind, std::vector<AddrNode*>* out) {
    // Walks the siblings through next and recurses into child, depth first. Ids compare without
    // regard to case, so ABC and abc both match.
    for (; n; n = n->next) {
        if (n->kind == kind && n->id && !strcasecmp(n->id, id)) out->push_back(n);
        Collect(n->child, id, kind, out);
    }
}
std::vector<AddrNode*> AllOf(int root, const char* id, uint32_t kind) {
    std::vector<AddrNode*> out;
    // The walk starts below the root, so the root itself is never collected; a null or empty id
    // yields an empty list without walking.
    if (id && *id) Collect(g_addrBookRoots[root]->child, id, kind, &out);
    return out;
}

// The group a move goes to: "0" is the top of the contact tree.
AddrNode* MoveTarget(const char* id) {
    // Only the exact text 0 means the top. Otherwise the target is the first group with that id in
    // depth-first order, or null when there is none.
    if (id && !strcmp(id, "0")) return g_addrBookRoots[0];
    const std::vector<AddrNode*> groups = AllOf(0, id, ADDR_KIND_GROUP);
    return groups.empty() ? nullptr : groups.front();
}

AddrNode* FindKind(int root, const char* id, uint32_t kind);

// REB, RNG, MVB, MVG: true when the store took the answer.
bool Rename(int command, const AsParams* p) {
    // A rename looks up one node by str1 and writes str3, with an absent str3 becoming an empty
    // name. It is false only when no node of the right kind has that id.
    if (command == AS_REB || command == AS_RNG) {
        AddrNode* node = FindKind(0, p->str1, command == AS_REB ? ADDR_KIND_CONTACT : ADDR_KIND_GROUP);
        if (!node) return false;
        if (command == AS_REB) AddrBook_SetContactNick(node, p->str3 ? p->str3 : "");
        else AddrBook_RenameGroup(node, p->str3 ? p->str3 : "");
        return true;
    }
    // A move takes its destination from str2; without a target, neither kind of move is attempted.
    AddrNode* target = MoveTarget(p->str2);
    if (!target) return false;
    // A move the store refuses leaves the item where it was.
    auto move = [target](AddrNode* node, bool group) {
        // The parent is remembered before the move because a refused move may leave the node
        // detached; the lambda then attaches it to that old parent again.
        AddrNode* from = node->parent;
        if (group ? AddrBook_MoveGroup(node, target) : AddrBook_MoveContact(node, target)) return true;
        if (from && !node->parent) {
            if (group) AddrBook_AttachGroup(node, from, nullptr);
            else AddrBook_AttachContact(node, from, nullptr);
        }
        return false;
    };
    if (command == AS_MVG) {
        const std::vector<AddrNode*> groups = AllOf(0, p->str1, ADDR_KIND_GROUP);
        // Only the first group with the id is moved, even when several carry it.
        return !groups.empty() && move(groups.front(), true);
    }
    AddrNode* contact = FindKind(0, p->str1, ADDR_KIND_CONTACT);
    return contact && move(contact, false);
}

// Tells the messaging service, then deletes the node (detached first) with everything below.
void RemoveNode(AddrNode* node) {
    // The service is told while the subtree still exists, before it is deleted, so the call still
    // sees every node in it.
    AddrBook_DeleteServerContacts(node);
    AddrBook_DeleteSubtree(node);
}

AddrNode* FindKind(int root, const char* id, uint32_t kind) {
    if (!id || !*id) return nullptr;
    // From the root itself: the finder walks one subtree, and the item may stand under any top group.
    AddrNode* n = AddrBook_FindById(g_addrBookRoots[root], id);
    // A node of another kind with the same id counts as not found, so a contact id never matches a
    // group.
    return n && n->kind == kind ? n : nullptr;
}

// The user's local configuration file, its folders made; empty without a user.
std::string LocalConfFile() {
    // The user id is passed through SafeNameComponent. When the result is empty, no folder is
    // made, and the empty path tells callers to skip the local settings.
    const std::string user = SafeNameComponent(g_strUserId);
    if (user.empty()) return std::string();
    std::string folder = plat::PathJoin(plat::PathJoin(Paths().profileFolder, "individual"), user);
    plat::MakeDirectories(folder);
    // A set g_strLocalConfPath replaces the default file profileFolder/individual/<user>/<user>,
    // but the folder is made in either case.
    return g_strLocalConfPath.empty() ? plat::PathJoin(folder, user) : g_strLocalConfPath;
}

void AddGroup(AsParams* p, BookResultEffect* e) {
    // The parent is looked up only when str2 is non-empty. A missing parent makes the answer a
    // no-op below, not a failure box.
    AddrNode* parent = p->str2 && *p->str2 ? AddrBook_FindById(g_addrBookRoots[0], p->str2) : nullptr;
    // An id the book holds already, or a parent that is no group: the answer changes nothing.
    if (!p->str1 || !*p->str1 || AddrBook_FindById(g_addrBookRoots[0], p->str1) || !parent ||
        parent->kind != ADDR_KIND_GROUP) {
        DebugTrace(MOD_SYSTEM, 2, "ADG answer for %s under %s not applied", p->str1 ? p->str1 : "", p->str2 ? p->str2 : "");
        return;
    }
    // str1 is the new group's id and str3 its name.
    AddrGroup* group = AddrBook_NewGroup(p->str3 ? p->str3 : "", p->str1);
    if (!group || !AddrBook_AttachGroup(group, parent, nullptr)) {
        // The group was never attached, so it is freed here rather than left to the tree.
        if (group) AddrBook_FreeGroup(group);
        Fail(e, "fail_add_group", p);
        return;
    }
    const std::string conf = LocalConfFile();
    // Only the bits inside ADDR_FLAG_UI_MASK come from the localconf entry keyed by the group id;
    // the other bits stay as NewGroup set them. A missing entry reads as 0 and clears the UI bits.
    if (!conf.empty())
        group->flags = (group->flags & ~ADDR_FLAG_UI_MASK) |
                       (GetPrivateProfileInt("localconf", p->str1, 0, conf.c_str()) & ADDR_FLAG_UI_MASK);
    e->rebuild = REBUILD_BUDDIES;
}

}  // namespace

BookResultEffect ApplyBookResult(AsRequest* r) {
    // Returned untouched for a null request and for unknown commands, since handled is set only
    // after the switch.
    BookResultEffect e;
    if (!r) return e;
    AsParams* p = ParamsOf(r);
    // Success needs both result 0 and a parameter block; a zero result without parameters still
    // takes the failure path.
    const bool ok = r->result == 0 && p;
    // The book's lock is held across the whole switch, so each lookup and the change that follows
    // it happen as one step with respect to other threads.
    std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
    switch (r->command) {
        case AS_REM: {
            // A failed answer and a contact already gone both show the removal box, named by str2,
            // which carries the contact's name.
            AddrNode* c = ok ? FindKind(0, p->str1, ADDR_KIND_CONTACT) : nullptr;
            if (!c) {
                Fail(&e, "fail_del_contact", p, p && p->str2 ? p->str2 : "");
                break;
            }
            // The id is taken from the request's str1, not from the node that is deleted next.
            e.removedContact = p->str1;
            RemoveNode(c);
            e.rebuild = REBUILD_BUDDIES;
            e.onlineCount = true;
            break;
        }
        case AS_RMG: {
            if (!ok) {
                Fail(&e, "fail_del_group", p);
                break;
            }
            AddrNode* g = FindKind(0, p->str1, ADDR_KIND_GROUP);
            if (!g) break;  // gone already: nothing left to remove
            RemoveNode(g);
            e.rebuild = REBUILD_BUDDIES;
            e.onlineCount = true;
            break;
        }
        case AS_RML: {
            if (!ok) {
                Fail(&e, "fail_del_contact", p);
                break;
            }
            // Lists live under root 2, so RML never touches the contact tree of root 0, and its
            // rebuild is of the cards.
            AddrNode* card = FindKind(2, p->str1, ADDR_KIND_LIST);
            if (!card) break;  // gone already: nothing left to remove
            RemoveNode(card);
            e.rebuild = REBUILD_CARDS;
            e.onlineCount = true;
            break;
        }
        case AS_REB:
        case AS_RNG:
        case AS_MVB:
        case AS_MVG:
            if (ok) {
                // A success whose item has gone meanwhile changes nothing; only REB's answer says so.
                if (Rename(r->command, p)) e.rebuild = REBUILD_BUDDIES;
                else if (r->command == AS_REB) Fail(&e, "fail_glms_error", p);
                break;
            }
            // The failure key follows the command. For MVB alone, result 1 picks the generic
            // server text: MVB with result 1 gives server_err, and with result 3 it gives
            // fail_move_contact.
            Fail(&e, r->command == AS_REB   ? "fail_glms_error"
                     : r->command == AS_RNG ? "fail_update_group"
                     : r->command == AS_MVG ? "fail_move_group"
                     : r->result == 1       ? "server_err"
                                            : "fail_move_contact",
                 p);
            break;
        case AS_ADG:
            // AddGroup ignores a success it cannot place, only logging it; a box is shown only
            // when the group cannot be made or attached.
            if (ok) AddGroup(p, &e);
            else Fail(&e, "fail_add_group", p);
            break;
        case AS_SUD:
            if (ok) {
                g_contactCounter = p->int1;
                e.counterChanged = true;
            }
            break;
        case AS_REL:
            if (ok && p->str3) {
                // At most 256 bytes of str3 are read, so a longer text is cut there.
                g_panelPicture.assign(p->str3, strnlen(p->str3, 256));
                e.panelChanged = true;
            }
            break;
        // Unknown commands return before handled is set, which tells the caller that this function
        // did not take the request.
        default: return e;
    }
    e.handled = true;
    return e;
}

// The match is case-blind, or holds when the reported address is the stored one plus a domain.
// Stored bob matches Bob@host but not bobby@host, and an empty stored name matches nothing.
bool SameBuddy(const char* stored, const char* reported) {
    if (!stored || !*stored || !reported) return false;
    if (!strcasecmp(stored, reported)) return true;
    const size_t n = strlen(stored);
    return !strncasecmp(stored, reported, n) && reported[n] == '@';
}

namespace {

// Only identities of service type take part in buddy matching and in seen marks.
bool IsServiceIdentity(const AddrNode* n) { return n->kind == ADDR_KIND_IDENTITY && n->type == ADDR_TYPE_SERVICE; }

template <class F>
void ForEachNode(AddrNode* n, const F& f) {
    for (; n; n = n->next) {
        f(n);
        ForEachNode(n->child, f);
    }
}
}  // namespace

AddrIdentity* FindBuddyIdentity(const PresenceConnection* connection, const char* address) {
    AddrIdentity* found = nullptr;
    ForEachNode(g_addrBookRoots[0]->child, [&](AddrNode* n) {
        // Because the walk cannot stop, this test skips the remaining nodes once found is set, so
        // the first match in depth-first order wins.
        if (found || !IsServiceIdentity(n)) return;
        auto* identity = static_cast<AddrIdentity*>(n);
        // With no connection given, or for an identity without an account, the connection check is
        // waived.
        const bool ours = !connection || !identity->account || identity->account->connection == connection;
        if (ours && SameBuddy(identity->address, address)) found = identity;
    });
    return found;
}

// Paired with UnseenIdentities: after this clears the marks, that function reports every identity
// of the account whose seen flag was not set again.
void ClearSeenMarks(const Account* account) {
    ForEachNode(g_addrBookRoots[0]->child, [&](AddrNode* n) {
        if (IsServiceIdentity(n) && static_cast<AddrIdentity*>(n)->account == account) static_cast<AddrIdentity*>(n)->seen = false;
    });
}

std::vector<AddrIdentity*> UnseenIdentities(const Account* account) {
    std::vector<AddrIdentity*> out;
    ForEachNode(g_addrBookRoots[0]->child, [&](AddrNode* n) {
        if (!IsServiceIdentity(n)) return;
        auto* identity = static_cast<AddrIdentity*>(n);
        // Identities with a null or empty address are left out.
        if (identity->account == account && !identity->seen && identity->address && *identity->address) out.push_back(identity);
    });
    return out;
}

std::string ChatGroupName(const char* id) {
    // Looks in root 1 rather than in the contact tree. It returns an empty string for a missing
    // id, a node that is no group, or a group without a name.
    std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
    AddrNode* group = id && *id ? AddrBook_FindById(g_addrBookRoots[1], id) : nullptr;
    return group && group->kind == ADDR_KIND_GROUP && static_cast<AddrGroup*>(group)->name ? static_cast<AddrGroup*>(group)->name : "";
}

}  // namespace shell
