// Saved logins: the users that signed in on this computer, with protected passwords, in "usrInfo.xml".
#include "ui/shell/saved_logins.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/debug.h"
#include "common/storeutil.h"
#include "platform/fs.h"
#include "platform/md5.h"
#include "platform/rc4.h"

namespace shell {

namespace {
// Hex of a password of at most 32 bytes: longer texts come from elsewhere and are refused.
constexpr size_t kPwdHexMax = 2 * kSavedFieldMax;

int TypeOf(const SavedLogin& l) { return l.kind == 1 ? 0 : 1; }

bool SameUser(const SavedLogin& a, const SavedLogin& b) { return a.kind == b.kind && a.id == b.id; }

// For each entry, whether it is the last of its user in the list: a user is added at the end, so the
// last entry of an id is the one written last.
std::vector<bool> LastOfEachUser(const std::vector<SavedLogin>& logins) {
    std::unordered_map<std::string, size_t> last;
    // Later entries of the same kind and id overwrite the stored index, so each key ends up
    // holding its last position. For example, ids a, b, a give a at 2 and b at 1, and the result
    // is false, true, true.
    for (size_t i = 0; i < logins.size(); ++i) last[std::to_string(logins[i].kind) + ':' + logins[i].id] = i;
    std::vector<bool> out(logins.size(), false);
    for (const auto& [key, i] : last) out[i] = true;
    return out;
}

// Why the file at path is not read (and not written over); empty when it may be, or is missing.
std::string RefusalOf(const std::string& path) {
    // A missing file is not refused: loading then finds nothing, and saving creates the file.
    if (!plat::FileExists(path)) return {};
    if (!plat::IsRegularFile(path)) return "not a regular file";
    if (plat::FileSize(path) > kSavedLoginsFileMax) return "larger than 1 MiB";
    return {};
}
}  // namespace

std::string CutSavedField(std::string_view text) {
    if (text.size() <= kSavedFieldMax) return std::string(text);
    // When the cut would land on a UTF-8 continuation byte (10xxxxxx), step back to the start of
    // that character. For example, if the byte at the limit is the second byte of a two-byte
    // character, the result is one byte shorter and holds no half character.
    size_t n = kSavedFieldMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

SavedLoginStore& SavedLogins() {
    // A single function-local store for the whole process, built on the first call.
    static SavedLoginStore store;
    return store;
}

std::string ProtectPassword(const std::string& clear) {
    static const char kPhrase[] = "Kestrelin 1987";
    uint8_t digest[16];
    // The key comes from the MD5 digest of the fixed phrase without its terminating NUL, cut to a
    // 40-bit RC4 key. A fresh cipher is made on every call, so the keystream always starts over.
    // Because RC4 is symmetric, this same call both protects and recovers a password, and the
    // output has the input's length.
    plat::Md5Digest(kPhrase, 14, digest);
    uint8_t key[16];
    plat::DeriveRc4Key40(digest, key);
    std::string out = clear;
    plat::Rc4 rc4(key, sizeof key);
    rc4.crypt(reinterpret_cast<uint8_t*>(out.data()), out.size());
    return out;
}

std::string ToHex(const std::string& bytes) {
    return plat::HexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The output is empty whenever false is returned. Empty input gives true and no bytes, and "4a6"
// gives the single byte 0x4A.
bool FromHex(const std::string& hex, std::string* bytes) {
    bytes->clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd last digit has no pair and is not decoded.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

void resetLoginInfo(SavedLoginStore& store) {
    // Only lastDialogUser survives a reset; every other field goes back to its default.
    const std::string dialogUser = store.lastDialogUser;
    store = SavedLoginStore{};
    store.lastDialogUser = dialogUser;
}

void loadLoginInfo(SavedLoginStore& store, const std::string& path) {
    // The store is reset first, so a refused, unreadable or broken file leaves it empty rather
    // than half filled.
    resetLoginInfo(store);
    if (const std::string why = RefusalOf(path); !why.empty()) {
        DebugTrace(MOD_SYSTEM, 1, "Saved logins %s: %s, not read and kept as it is", path.c_str(), why.c_str());
        return;
    }
    std::string bytes;
    // A failed read returns with the store just reset.
    if (!plat::ReadFile(path, &bytes, static_cast<size_t>(kSavedLoginsFileMax))) return;
    bool sawConfig = false, inBrindle = false, doneBrindle = false, usersStopped = false;
    // The choices come first, wherever "config" stands: whether a "pwd" is read depends on them.
    {
        QXmlStreamReader pre(QByteArray::fromStdString(bytes));
        int level = 0;
        while (!pre.atEnd() && !sawConfig) {
            const auto token = pre.readNext();
            if (token == QXmlStreamReader::EndElement) --level;
            // The level counts only start elements, and level 1 is the root. So this finds the
            // first "config" at any depth below the root, even when it follows "brindle".
            if (token != QXmlStreamReader::StartElement || ++level == 1 || pre.name() != u"config") continue;
            const auto attrs = pre.attributes();
            sawConfig = true;
            store.savePassword = attrs.hasAttribute("save") && attrs.value("save") == u"true";
            store.autoLogin = attrs.hasAttribute("autologin") && attrs.value("autologin") == u"true";
        }
    }
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    bool inLast = false, doneLast = false;
    int depth = 0, brindleDepth = -1, lastDepth = -1;
    std::vector<SavedLogin> users;
    std::string lastId;
    bool haveLast = false, sawLastUser = false;
    int lastType = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = xml.name().toString();
            const auto attrs = xml.attributes();
            // Skips the root before the name checks, so a root element named config, brindle or
            // lastlogin is never taken as one.
            if (depth == 1) continue;  // the root element; its name is not checked
            // This only happens when the first pass found no "config"; otherwise its choices
            // already hold and later ones are ignored.
            if (!sawConfig && name == u"config") {
                sawConfig = true;
                store.savePassword = attrs.hasAttribute("save") && attrs.value("save") == u"true";
                store.autoLogin = attrs.hasAttribute("autologin") && attrs.value("autologin") == u"true";
            } else if (!doneBrindle && !inBrindle && name == u"brindle") {
                inBrindle = true;
                brindleDepth = depth;
            } else if (inBrindle && depth == brindleDepth + 1 && name == u"user" && !usersStopped) {
                if (!attrs.hasAttribute("id")) {
                    // A user without an id ends the list: no later user of this brindle is read.
                    usersStopped = true;
                    continue;
                }
                SavedLogin login;
                login.id = CutSavedField(attrs.value("id").toString().toStdString());
                if (store.savePassword && attrs.hasAttribute("pwd")) {
                    const std::string hex = attrs.value("pwd").toString().toStdString();
                    // An overlong hex text drops the whole user. Unreadable hex, by contrast,
                    // keeps the user with no password.
                    if (hex.size() > kPwdHexMax) {
                        DebugTrace(MOD_SYSTEM, 3, "Saved login %s: password too long, user skipped", login.id.c_str());
                        continue;
                    }
                    std::string cipher;
                    if (FromHex(hex, &cipher)) {
                        // A password is a C string: a NUL in what the file decrypts to ends it.
                        std::string plain = ProtectPassword(cipher);
                        // find returns npos when there is no NUL, and min then keeps the whole
                        // text.
                        plain.resize(std::min(plain.size(), plain.find('\0')));
                        login.pwd = CutSavedField(plain);
                    }
                    else DebugTrace(MOD_SYSTEM, 3, "Saved login %s: password unreadable", login.id.c_str());
                }
                // Every user read from the file gets kind 1, and TypeOf maps that kind to type 0.
                login.kind = 1;
                users.push_back(login);
            } else if (!doneLast && !inLast && name == u"lastlogin") {
                inLast = true;
                lastDepth = depth;
            } else if (inLast && !sawLastUser && name == u"user") {
                // Only the first user below lastlogin counts; without an id there is no last login.
                sawLastUser = true;
                // The first user below lastlogin is taken at any depth. Once it has been seen,
                // even without an id, no other user below lastlogin is considered.
                if (!attrs.hasAttribute("id")) continue;
                haveLast = true;
                lastId = CutSavedField(attrs.value("id").toString().toStdString());
                if (attrs.hasAttribute("type")) {
                    // Read as the number its leading digits make ("1x" is 1).
                    const long long type = store::LeadingNumber(attrs.value("type").toUtf8().constData());
                    // Every value except 1, a missing number included, becomes type 0.
                    lastType = type == 1 ? 1 : 0;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The depth is still that of the closing element here, so equality marks the end of
            // the section itself and not of a child.
            if (inBrindle && depth == brindleDepth) {
                inBrindle = false;
                doneBrindle = true;
            }
            if (inLast && depth == lastDepth) {
                inLast = false;
                doneLast = true;
            }
            --depth;
        }
    }
    // A parse error anywhere discards everything read, the choices too.
    if (xml.hasError()) {
        DebugTrace(MOD_SYSTEM, 3, "usrInfo.xml unreadable: %s", xml.errorString().toUtf8().constData());
        resetLoginInfo(store);
        return;
    }
    // One entry per user: of a user listed twice, only the last written (and its password) holds.
    const std::vector<bool> latest = LastOfEachUser(users);
    size_t dropped = 0;
    for (size_t i = 0; i < users.size(); ++i) {
        // The kept entries stay in file order.
        if (latest[i]) store.logins.push_back(users[i]);
        else ++dropped;
    }
    if (dropped) DebugTrace(MOD_SYSTEM, 2, "Saved logins: %zu entries of users listed again later dropped", dropped);
    if (haveLast) {
        store.lastLoginId = lastId;
        store.lastLoginType = lastType;
        // The last login counts only if a saved entry has the same type and id. If it has none, it
        // is cleared. If it has one, its password is copied and the entry moves to the front, so
        // a, b, c with last login b becomes b, a, c.
        auto it = std::find_if(store.logins.begin(), store.logins.end(), [&](const SavedLogin& l) {
            return TypeOf(l) == store.lastLoginType && l.id == store.lastLoginId;
        });
        if (it == store.logins.end()) {
            store.lastLoginId.clear();
            store.lastLoginPwd.clear();
            store.lastLoginType = 0;
        } else {
            store.lastLoginPwd = CutSavedField(it->pwd);
            SavedLogin moved = *it;
            store.logins.erase(it);
            store.logins.insert(store.logins.begin(), moved);
        }
    }
}

bool saveLoginInfo(SavedLoginStore& store, const std::string& path) {
    // A refused path is left exactly as it is, and nothing is written.
    if (const std::string why = RefusalOf(path); !why.empty()) {
        DebugTrace(MOD_SYSTEM, 1, "Saved logins %s: %s, not written over", path.c_str(), why.c_str());
        return false;
    }
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("logInfo");
    xml.writeStartElement("config");
    // A choice that is off is written as a missing attribute, which loading also reads as false.
    if (store.savePassword) xml.writeAttribute("save", "true");
    if (store.autoLogin) xml.writeAttribute("autologin", "true");
    xml.writeEndElement();
    xml.writeStartElement("brindle");
    const std::vector<bool> latest = LastOfEachUser(store.logins);
    for (size_t i = 0; i < store.logins.size(); ++i) {
        const SavedLogin& l = store.logins[i];
        // Entries of kind 0 are never written. Of a user listed twice, only its last entry is
        // written.
        if (l.kind == 0 || !latest[i]) continue;
        xml.writeStartElement("user");
        xml.writeAttribute("id", QString::fromStdString(l.id));
        // The password is written only when saving passwords is on, as lowercase hex of its
        // protected bytes.
        if (store.savePassword) xml.writeAttribute("pwd", QString::fromStdString(ToHex(ProtectPassword(l.pwd))));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    // A type of 1 is written as 0, and the store itself is changed to 0 too.
    if (store.lastLoginType == 1) store.lastLoginType = 0;
    // With no last login id, the lastlogin element is left out entirely.
    if (!store.lastLoginId.empty()) {
        xml.writeStartElement("lastlogin");
        xml.writeStartElement("user");
        xml.writeAttribute("id", QString::fromStdString(store.lastLoginId));
        xml.writeAttribute("type", QString::number(store.lastLoginType));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();

    const std::string temp = path + ".tmp";
    // Made afresh: whatever stands at the temporary name (a FIFO would hold the window) goes first.
    ::unlink(temp.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail if anything, a symlink included, reappears at the
    // name after the unlink. The new file is given mode 0600.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    // The fchmod sets exactly 0600 whatever the umask did at creation.
    if (ok) {
        ::fchmod(fd, 0600);
        size_t done = 0;
        // Loops over partial writes and retries after EINTR. A write of zero bytes counts as a
        // failure, so the loop cannot spin.
        while (ok && done < static_cast<size_t>(out.size())) {
            const ssize_t n = ::write(fd, out.constData() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        // The data reaches the disk before the rename, so the real file is only ever replaced by
        // complete content.
        if (ok && ::fsync(fd) != 0) ok = false;
        if (::close(fd) != 0) ok = false;
    }
    // POSIX rename replaces the old file in one step, so readers see either the old file or the
    // new one.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    // The message shows errno as the last failing call left it, and the partial temporary file is
    // removed.
    if (!ok) {
        DebugTrace(MOD_SYSTEM, 3, "Saving usrInfo.xml failed: %s", std::strerror(errno));
        ::unlink(temp.c_str());
    }
    return ok;
}

void removeSavedLogin(SavedLoginStore& store, const SavedLogin& login) {
    // Every entry of the user: a copy left behind would keep its password.
    std::erase_if(store.logins, [&](const SavedLogin& l) { return SameUser(l, login); });
}

void putSavedLogin(SavedLoginStore& store, const SavedLogin& login) {
    // Removing first and then appending puts the user last, which is the order LastOfEachUser
    // relies on.
    removeSavedLogin(store, login);
    store.logins.push_back(login);
}

}  // namespace shell
