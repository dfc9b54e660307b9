// Account list: creation, lookup, sign-in and sign-off through the presence core, "account.ini".
#include "common/account.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/addrbook.h"
#include "common/addrbook_query.h"
#include "common/appenv.h"
#include "common/debug.h"
#include "common/storeutil.h"
#include "platform/fs.h"
#include "platform/ini.h"

// Head of the singly linked account list. Account_Add puts each new account at the front, so the
// list runs from the newest account to the oldest.
Account* g_accountList = nullptr;
// The mutex is recursive, so ReleaseAll can take it again when Account_LogoffAll already holds it.
plat::RecursiveMutex g_hAccountMutex;

namespace {

// Each account type has one INI section, with the server and port that a loaded or saved account
// falls back to.
struct AccountSection {
    uint32_t type;
    const char* section;
    const char* defaultServer;
    int defaultPort;
};

// The service section is read before "sip". Because Account_Add prepends, a loaded SIP account
// therefore ends up ahead of the service account in the list.
constexpr AccountSection kSections[] = {
    {ACCOUNT_TYPE_SERVICE, "qz", ACCOUNT_DEFAULT_SERVICE_SERVER, ACCOUNT_DEFAULT_SERVICE_PORT},
    {ACCOUNT_TYPE_SIP, "sip", ACCOUNT_DEFAULT_SIP_HOST, ACCOUNT_DEFAULT_SIP_PORT},
};

// Returns null for a type with no section, which SaveSection treats as nothing to write.
const AccountSection* SectionOf(uint32_t type) {
    for (const AccountSection& s : kSections)
        if (s.type == type) return &s;
    return nullptr;
}

std::string AccountFilePath() { return plat::PathJoin(plat::BaseFolder(), "account.ini"); }

// Returns the stored length including the terminator, so "abc" gives 4. A null text clears the
// field and gives 0, and so does a failed copy.
int SetText(char** field, const char* text) {
    if (!text) {
        store::ReplaceText(field, nullptr);
        return 0;
    }
    if (!store::ReplaceText(field, text)) return 0;
    return static_cast<int>(std::strlen(text) + 1);
}

// Signs off, unlinks and frees every listed account.
void ReleaseAll() {
    std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
    // The head is read again on each round. Account_Remove unlinks that head, so the loop ends
    // once the list is empty.
    while (Account* account = g_accountList) {
        Account_Logout(account);
        Account_Remove(account);
        Account_Free(account);
    }
}

void LoadSection(const AccountSection& s, const char* path) {
    char buffer[128];
    GetPrivateProfileString(s.section, "username", "", buffer, sizeof buffer, path);
    // A missing or empty username means the section holds no account, so nothing is created.
    if (!buffer[0]) return;
    Account* account = Account_New(buffer, s.type);
    if (!account) return;

    GetPrivateProfileString(s.section, "password", "", buffer, sizeof buffer, path);
    Account_SetPassword(account, buffer);
    GetPrivateProfileString(s.section, "alias", "", buffer, sizeof buffer, path);
    Account_SetAlias(account, buffer);
    GetPrivateProfileString(s.section, "server", "", buffer, sizeof buffer, path);
    // An empty server key leaves the setting unset, so a later save writes the type's default
    // server.
    if (buffer[0]) presence_setting_set_string(&account->settings, "server", nullptr, buffer);
    int port = static_cast<int>(GetPrivateProfileInt(s.section, "port", s.defaultPort, path));
    // The number as written: one past 32 bits must not wrap into the range.
    GetPrivateProfileString(s.section, "port", "", buffer, sizeof buffer, path);
    // When the key is absent, the buffer is empty and written takes the value already read, so the
    // default port passes the check. For example, "port=70000" reads as 70000, which is above
    // 65535, so the section's default is stored instead.
    const long long written = buffer[0] ? std::strtoll(buffer, nullptr, 10) : port;
    if (port < 0 || port > 65535 || written != port) {
        DebugTrace(MOD_PRESENCE, 1, "account.ini [%s] port %d out of range, using %d", s.section, port,
                   s.defaultPort);
        port = s.defaultPort;
    }
    presence_setting_set_int(&account->settings, "port", nullptr, port);
    // The autologin key defaults to 1, so an account whose section lacks the key signs in at load.
    Account_SetAutoLogin(account, GetPrivateProfileInt(s.section, "autologin", 1, path));
    // Account_Add refuses a user name already listed with the same type, and the fresh account is
    // then freed.
    if (!Account_Add(account)) Account_Free(account);
}

// Returns true either when every key was written or when the type has no section, in which case
// the account is skipped.
bool SaveSection(const Account* account, const char* path) {
    const AccountSection* s = SectionOf(account->type);
    if (!s) return true;
    char server[128];
    // An unset server or port is written out with the type's default, so the saved section always
    // carries both keys.
    presence_setting_get_string(&account->settings, "server", s->defaultServer, server, sizeof server);
    int port = presence_setting_get_int(&account->settings, "port", s->defaultPort);
    // A null alias or password deletes the key: a later account of the same type replaces an earlier one
    // whole instead of taking over its password.
    bool ok = WritePrivateProfileString(s->section, "username", account->userName, path);
    // Each key is attempted even after an earlier write failed; ok only records that some write
    // failed.
    ok = WritePrivateProfileString(s->section, "password", account->password, path) && ok;
    ok = WritePrivateProfileString(s->section, "alias", account->alias, path) && ok;
    ok = WritePrivateProfileInt(s->section, "autologin", static_cast<int>(account->autoLogin), path) && ok;
    ok = WritePrivateProfileString(s->section, "server", server, path) && ok;
    ok = WritePrivateProfileInt(s->section, "port", port, path) && ok;
    return ok;
}

// Writes every listed account into a fresh temporary file and renames it over "account.ini", so
// an interrupted save leaves the previous file whole. The passwords inside keep both files
// readable by the owner only.
void SaveFile() {
    const std::string path = AccountFilePath();
    const std::string temp = path + ".new";
    // The temporary file is created empty with owner-only access before any password is written
    // into it.
    bool ok = plat::WriteFileAtomic(temp, "", plat::FileAccess::OwnerOnly);
    // The loop stops at the first failed section. Any failure removes the temporary file and
    // leaves the existing account.ini as it was.
    for (const Account* a = g_accountList; ok && a; a = a->next) ok = SaveSection(a, temp.c_str());
    if (ok) ok = plat::RenameFile(temp, path);
    if (!ok) {
        DebugTrace(MOD_PRESENCE, 1, "Cannot write %s", path.c_str());
        plat::RemoveFile(temp);
    }
}

}  // namespace

// Returns null for a null name or when either allocation fails. The new account is not yet in the
// list; Account_Add links it.
Account* Account_New(const char* userName, uint32_t type) {
    if (!userName) return nullptr;
    Account* account = new (std::nothrow) Account;
    if (!account) return nullptr;
    account->userName = store::DupText(userName);
    if (!account->userName) {
        delete account;
        return nullptr;
    }
    account->type = type;
    return account;
}

// Matches on the type and on the user name without regard to case, so "Bob" and "bob" of the same
// type count as one account.
Account* Account_Find(const char* userName, uint32_t type) {
    if (!userName) return nullptr;
    for (Account* a = g_accountList; a; a = a->next)
        if (a->type == type && store::EqualNoCase(a->userName, userName)) return a;
    return nullptr;
}

// Returns the first account of that type in list order, which is the most recently added one.
Account* Account_FindByType(uint32_t type) {
    for (Account* a = g_accountList; a; a = a->next)
        if (a->type == type) return a;
    return nullptr;
}

// Returns 0 for null, for a name already listed with the same type, or for a pointer already in
// the list. In those cases the caller still owns the account. On success the account is prepended.
int Account_Add(Account* account) {
    if (!account || Account_Find(account->userName, account->type)) return 0;
    for (Account* a = g_accountList; a; a = a->next)
        if (a == account) return 0;
    account->next = g_accountList;
    g_accountList = account;
    return 1;
}

void Account_Remove(Account* account) {
    if (!account) return;
    // The loop walks the link fields rather than the nodes, so unlinking the head and unlinking an
    // inner account are the same assignment. An account that is not in the list leaves the list
    // unchanged, but its identities are still handled below.
    for (Account** link = &g_accountList; *link; link = &(*link)->next) {
        if (*link == account) {
            *link = account->next;
            account->next = nullptr;
            break;
        }
    }
    // Identities under the first root are deleted together with their subtrees.
    for (AddrNode* identity : AddrBook_CollectIdentitiesOfAccount(g_addrBookRoots[0], account))
        AddrBook_DeleteSubtree(identity);
    // Identities of the other roots must not keep a pointer to an account about to be freed.
    for (int r = 1; r < 3; ++r)
        for (AddrNode* identity : AddrBook_CollectIdentitiesOfAccount(g_addrBookRoots[r], account))
            static_cast<AddrIdentity*>(identity)->account = nullptr;
}

// Frees the texts, the settings and then the object. The list is not touched here, so the caller
// must unlink the account first.
void Account_Free(Account* account) {
    if (!account) return;
    std::free(account->userName);
    std::free(account->alias);
    std::free(account->password);
    presence_setting_free_all(&account->settings);
    delete account;
}

PresenceConnection* Account_Login(Account* account) {
    // An account that already holds a connection is not connected again, and the call returns
    // null.
    if (!account || account->connection) return nullptr;
    PresenceServices* services = Presence_GetServices();
    if (!services) return nullptr;
    PresenceConnection* connection = services->presence_connection_new(account);
    if (!connection) return nullptr;
    services->presence_connection_connect(connection);
    // Connecting may discard the new connection (no password where one is needed).
    return account->connection;
}

void Account_Logout(Account* account) {
    if (!account || !account->connection) return;
    // The field is cleared before the disconnect, so while it runs the account already reads as
    // offline through Account_IsOffline.
    PresenceConnection* connection = account->connection;
    account->connection = nullptr;
    if (PresenceServices* services = Presence_GetServices()) services->presence_connection_disconnect(connection);
}

bool Account_IsOnline(const Account* account) {
    // A null account is neither online nor offline. A connection in any state other than connected
    // or disconnected also gives false from both checks.
    return account && account->connection && account->connection->state == PRESENCE_CONNECTED;
}

bool Account_IsOffline(const Account* account) {
    return account && (!account->connection || account->connection->state == PRESENCE_DISCONNECTED);
}

void Account_SetConnection(Account* account, PresenceConnection* connection) {
    // Stores the pointer as given and frees nothing.
    if (account) account->connection = connection;
}

void Account_SetConnectionParam(Account* account, uint32_t state) {
    // Has no effect when the account has no connection.
    if (account && account->connection) account->connection->state = state;
}

int Account_SetPassword(Account* account, const char* text) {
    return account ? SetText(&account->password, text) : 0;
}

int Account_SetAlias(Account* account, const char* text) {
    return account ? SetText(&account->alias, text) : 0;
}

void Account_SetAutoLogin(Account* account, uint32_t flag) {
    if (account) account->autoLogin = flag;
}

int Account_LoadAll() {
    // Always returns 1. Loading first signs off and frees the current list, and when
    // g_configManual is false the list stays empty.
    ReleaseAll();
    if (!g_configManual) return 1;
    const std::string path = AccountFilePath();
    for (const AccountSection& s : kSections) LoadSection(s, path.c_str());

    PresenceServices* services = Presence_GetServices();
    for (Account* account = g_accountList; account; account = account->next) {
        if (!account->autoLogin) continue;
        Account_Login(account);
        // serv_login runs for every auto-login account, whether or not Account_Login produced a
        // connection.
        if (services) services->presence_serv_login(account, g_hMainWnd.load());
    }
    return 1;
}

void Account_LogoffAll() {
    std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
    if (!g_configManual) {
        ReleaseAll();
        return;
    }
    // The accounts are the user's own file: signed off and unbound from the address book, but kept
    // in their order for the next sign-in and for the save at exit.
    std::vector<Account*> kept;
    while (Account* account = g_accountList) {
        Account_Logout(account);
        Account_Remove(account);
        kept.push_back(account);
    }
    // Account_Add prepends, so re-adding from the back restores the order. For example, list A,B,C
    // gives kept A,B,C, which is re-added as C,B,A and yields list A,B,C again.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!Account_Add(*it)) Account_Free(*it);
    }
}

// The file is written only when g_configManual is set, but the list is released in every case.
// After this call no account remains.
int Account_SaveAll() {
    if (g_configManual) {
        std::lock_guard<plat::RecursiveMutex> lock(g_hAccountMutex);
        SaveFile();
    }
    ReleaseAll();
    return 1;
}
