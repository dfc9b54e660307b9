// Window-free decisions of the dial page, the call log page, the keypad and the conference chooser.
#include "ui/calls/calls_logic.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/account.h"
#include "common/addrbook.h"
#include "common/appenv.h"
#include "common/debug.h"
#include "ui/calls/call_controller.h"
#include "voip/CC_Main.h"
#include "voip/CM_Main.h"
#include "voip/VoipEvent.h"

namespace calls {
namespace {
// Case-insensitive comparison through strcasecmp, so "Abc" and "aBC" count as the same; it
// compares only up to the first NUL of either string.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
}  // namespace

// An entry equal to the number, ignoring case, is removed so that the number moves to the front
// with its new spelling. Otherwise a full list drops its last entry (index kMax - 1) first. For
// example, with 20 entries and a new number, entry 19 goes and the list stays at 20.
void DialHistory::Add(const std::string& number) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return Same(e, number); });
    if (it != entries_.end()) entries_.erase(it);
    else if (entries_.size() >= kMax) entries_.erase(entries_.begin() + (kMax - 1));
    entries_.insert(entries_.begin(), number);
}

// substr returns the whole string when it is shorter than 63 characters, and an empty string for
// an empty field.
std::string DialText(const std::string& field) { return field.substr(0, 63); }

// Reached only with the negative result of CC_AllocCnx: -2 and -1 have their own texts, and any
// other value gets the unknown text.
const char* ConnectionErrorKey(int result) {
    return result == -2 ? "msg_mic_inuse" : result == -1 ? "msg_cnx_failed" : "msg_unknown";
}

// The checks run from cheapest to costliest: conference level, idle connections, free seats, then
// allocation. Each refusal shows box and returns its own code. Only the last two refusals, user
// already in a call and declined, hold a connection and free it.
AddMemberResult AddConferenceMember(CallController& calls, CallPageModel* page, int current, const std::string& number,
                                    const std::function<bool(const std::string&, const std::string&)>& ask,
                                    const std::function<void(const std::string&, const std::string&)>& box) {
    const std::string caption = Text("multiconf_dialog", "conf_info", "Infomation");
    // A level of 1 or more refuses the add before anything is allocated.
    if (CM_GetConfLevel(current) >= 1) {
        box(Text("multiconf_dialog", "conf_no_priority", "No active call"), caption);
        return ADD_NO_PRIORITY;
    }
    if (CC_GetIdleCnxNum() < 1) {
        box(Text("dial_dialog", "msg_no_cnx", ""), caption);
        return ADD_NO_CNX;
    }
    // page is dereferenced without a check, so the caller must pass a page.
    const int free = CM_GetFreeSeatNum(page->callId);
    DebugTrace(MOD_QZ, 3, "test: callid:  %d, The freeseat: %d", page->callId, free);
    if (free < 1) {
        DebugTrace(MOD_QZ, 3, "Dialdialog: callid: %d, The freeseat: %d", page->callId, free);
        box(Text("dial_dialog", "msg_no_seat", ""), caption);
        return ADD_NO_SEAT;
    }
    DebugTrace(MOD_QZ, 3, "Dialdialog: The freeseat: %d", free);
    // The connection is taken only after every cheaper refusal has passed, so those returns have
    // nothing to free.
    const int cnx = CC_AllocCnx();
    if (cnx < 0) {
        box(Text("dial_dialog", ConnectionErrorKey(cnx), ""), caption);
        return ADD_CNX_ERROR;
    }
    // The member's name and address stay local until the user agrees.
    std::string name = number, address = number;
    {
        // The lock scope ends before the in-call check and the Yes/No question, so the
        // address-book mutex is not held while a dialog is open.
        std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
        // When the number matches a SIP identity, its display name is used, and its address too if
        // it has one. Otherwise both stay equal to the typed number.
        if (AddrNode* id = AddrBook_FindSipIdentity(g_addrBookRoots[0], number.c_str())) {
            name = AddrBook_GetIdentityDisplayName(id);
            if (const char* a = static_cast<AddrIdentity*>(id)->address) address = a;
        }
    }
    // The in-call check uses the resolved address, which may differ from the typed number.
    if (calls.IsNumberInCall(address)) {
        CC_FreeCnx(cnx);
        box(Text("multiconf_dialog", "conf_user_in", "User is in conference"), caption);
        return ADD_USER_IN;
    }
    if (!ask(Text("dial_dialog", "msg_addtoconf", ""),
             Text("dial_dialog", "msg_title", ""))) {
        CC_FreeCnx(cnx);
        return ADD_DECLINED;
    }
    page->AddCnx(cnx);
    // The first added member turns a two-party call into a conference. Own picture goes in first
    // with connection -1 and the chairman state. The existing peer follows on cnxIds[0] in the
    // talking state, and both of these come before the new member.
    if (!page->conference) {
        page->conference = page->hosting = true;
        const std::string own = calls.OwnNumber();
        page->AddAttendeePicture(-1, own, g_strUserId, "", 1);
        page->SetMemberPictureState(own, Text("multiconf_dialog", "conf_chairman", "chairman"));
        page->AddAttendeePicture(page->cnxIds[0], page->remoteNumber, page->nameLine,
                                 page->DirectionBitmapPath(true), page->callType);
        page->SetMemberPictureState(page->remoteNumber, Text("multiconf_dialog", "conf_talking", "Talking..."));
    }
    // The picture shows the resolved address and name, while the attendee list, its start time and
    // the new-call event carry the typed number.
    page->AddAttendeePicture(cnx, address, name, page->DirectionBitmapPath(true), 1);
    page->AddAttendee(cnx, number, CALLLOG_OUTGOING);
    page->StampAttendeeStartTime(cnx);
    // The event carries a strdup copy of the number, not a pointer into the local string.
    CM_SendEvent(page->callId, cnx, CMEVT_NEWCALL, -1, -1, strdup(number.c_str()));
    return ADD_DONE;
}

// A talking call enables both buttons, an unanswered call enables hang-up only, and an idle page
// enables dial only when the field has text.
void DialPageButtons(bool talking, bool unanswered, bool fieldEmpty, bool* dial, bool* hangup) {
    if (talking) {
        *dial = *hangup = true;
    } else if (unanswered) {
        *dial = false;
        *hangup = true;
    } else {
        *dial = !fieldEmpty;
        *hangup = false;
    }
}

// Dial needs exactly one selected entry: 0 or 2 selected both disable it.
void CallLogButtons(bool talking, bool unanswered, int selected, bool* dial, bool* hangup) {
    if (talking || unanswered) {
        *dial = false;
        *hangup = true;
    } else {
        *dial = selected == 1;
        *hangup = false;
    }
}

// The format grows with the value: 75 gives "01:15", 3725 gives "1:02:05", and 90061 gives "1,
// 1:01:01".
std::string DurationText(uint32_t s) {
    if (s == 0) return "";
    const uint32_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60, sec = s % 60;
    char buf[64];
    if (d == 0 && h == 0) std::snprintf(buf, sizeof buf, "%02u:%02u", m, sec);
    else if (d == 0) std::snprintf(buf, sizeof buf, "%u:%02u:%02u", h, m, sec);
    else std::snprintf(buf, sizeof buf, "%u, %u:%02u:%02u", d, h, m, sec);
    return buf;
}

// startTime is read as seconds since the epoch and shown in local time.
std::string StartTimeText(uint32_t startTime) {
    const time_t t = static_cast<time_t>(startTime);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

// The duration part is added only for a non-zero duration, so a call without one shows just its
// start time.
std::string EntryLineTwo(const CallLogEntry& e, const std::string& durationWord) {
    std::string line = StartTimeText(e.startTime);
    if (e.duration != 0) line += "  " + durationWord + "  " + DurationText(e.duration);
    return line;
}

// strnlen is bounded by the array size, so a name or number that fills its buffer without a NUL is
// still read within bounds. A record with no name falls back to its number.
std::string PeerText(const CallLogEntry& e) {
    const std::string name(e.name, strnlen(e.name, sizeof e.name));
    return name.empty() ? std::string(e.number, strnlen(e.number, sizeof e.number)) : name;
}

// The switch matches flags exactly, so a value that combines flags maps to -1. FilterRecords then
// drops such a record.
int DirectionIcon(uint32_t flags) {
    switch (flags) {
        case CALLLOG_INCOMING: return 0;
        case CALLLOG_OUTGOING: return 1;
        case CALLLOG_MISSED: return 2;
        default: return -1;
    }
}

// Records with an empty peer text or one equal to the "all" item are skipped. Each remaining peer
// keeps only the index of its first record in the given order. Every record is compared with all
// kept entries.
std::vector<size_t> PeerFilterEntries(const std::vector<CallLogEntry>& records, const std::string& allItem) {
    std::vector<size_t> out;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string peer = PeerText(records[i]);
        if (peer.empty() || Same(peer, allItem)) continue;
        if (std::none_of(out.begin(), out.end(), [&](size_t j) { return Same(PeerText(records[j]), peer); }))
            out.push_back(i);
    }
    return out;
}

// When the record has a name, it is matched by name, ignoring case; otherwise it is matched by
// number. A record is kept only if its flags share a bit with mask and form one exact direction.
std::vector<size_t> FilterRecords(const std::vector<CallLogEntry>& records, const CallLogEntry* peer, uint32_t mask) {
    std::vector<size_t> out;
    for (size_t i = 0; i < records.size(); ++i) {
        const CallLogEntry& r = records[i];
        if (peer) {
            const std::string name(r.name, strnlen(r.name, sizeof r.name));
            const bool match = !name.empty() ? Same(name, std::string(peer->name, strnlen(peer->name, sizeof peer->name)))
                                             : Same(std::string(r.number, strnlen(r.number, sizeof r.number)),
                                                    std::string(peer->number, strnlen(peer->number, sizeof peer->number)));
            if (!match) continue;
        }
        if ((r.typeFlags & mask) == 0 || DirectionIcon(r.typeFlags) < 0) continue;
        out.push_back(i);
    }
    return out;
}

// The suffix is appended as given: "1001" becomes "1001" followed by the suffix, and any number
// containing '@' is returned unchanged.
std::string CallBackAddress(const std::string& number, const std::string& suffix) {
    return number.find('@') == std::string::npos ? number + suffix : number;
}

// Ids 1117 to 1128 map to 0 to 11, and every other id maps to -1.
int KeypadValue(int controlId) { return controlId >= 1117 && controlId <= 1128 ? controlId - 1117 : -1; }

int KeyEvent(int key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return -1;
}

// Each step widens by 50 and is clamped to full: shown 180 with full 200 gives 230, so done is set
// and 200 is returned.
int KeypadSlideStep(int shown, int full, bool* done) {
    shown += 50;
    *done = shown >= full;
    return *done ? full : shown;
}

// A non-zero Flag takes precedence over the number. A missing invitee or number gives "".
std::string Candidate::Key() const {
    if (invitee && invitee->Flag() != 0) return std::to_string(invitee->Flag());
    return invitee && invitee->Number() ? invitee->Number() : "";
}

// Only neighbouring duplicates collapse, so A, B, A keeps all three. Null entries and skipped
// duplicates use no handle, and *nextHandle keeps counting across calls.
std::vector<Candidate> DedupCandidates(std::vector<std::unique_ptr<CInvitee>> in, int* nextHandle) {
    std::vector<Candidate> out;
    for (auto& inv : in) {
        if (!inv) continue;
        Candidate c;
        c.invitee = std::move(inv);
        if (!out.empty() && Same(out.back().Key(), c.Key())) continue;  // consecutive duplicate
        c.handle = (*nextHandle)++;
        out.push_back(std::move(c));
    }
    return out;
}

bool ChatMemberOf(const std::string& number, PresenceBuddyRecord* out) {
    std::lock_guard<plat::RecursiveMutex> lock(g_hAddrBookMutex);
    AddrNode* root = g_addrBookRoots[0];
    AddrNode* node = nullptr;
    // An address reaches the contact through its SIP identity or, as the synchronisation gives a
    // buddy's SIP account without a host, by its user part on the account's own domain.
    if (number.find('@') != std::string::npos) node = AddrBook_FindSipContact(root, number.c_str());
    else if (!number.empty()) node = AddrBook_FindContactById(root, number.c_str());
    // Anything other than 1 from the conversion counts as no member.
    if (!node || presence_buddy_to_ui_record(out, node) != 1) return false;
    // The conversion leaves the presence out; the chat window would show an online peer as offline.
    AddrNode* contact = node->kind == ADDR_KIND_IDENTITY ? node->parent : node;
    AddrNode* buddy = contact ? AddrBook_FindType9Identity(contact) : nullptr;
    out->online = buddy && AddrBook_IsIdentityOnline(buddy) ? 1 : 0;
    return true;
}

// A function-local static that stays empty until the program assigns it.
std::function<void(const PresenceBuddyRecord&)>& ChatOpener() {
    static std::function<void(const PresenceBuddyRecord&)> opener;
    return opener;
}

// The opener is called only when both the member lookup succeeds and an opener is set; otherwise
// the function returns false without opening anything.
bool OpenChatWith(const std::string& number) {
    PresenceBuddyRecord member{};
    if (!ChatMemberOf(number, &member)) return false;
    if (!ChatOpener()) return false;
    ChatOpener()(member);
    return true;
}

}  // namespace calls
