// Messaging plug-in: sign-in and pump of the messaging library, its reports turned into presence notices.
#include "service/castrel/castrel_plugin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/appenv.h"
#include "common/debug.h"
#include "platform/codepage.h"
#include "platform/mmtimer.h"
#include "platform/msgqueue.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "service/presence_notice.h"

namespace {

constexpr unsigned kModule = 10;
// Beats fall at m_origin + n × kTickMs; every core tick is scheduled onto one of them.
constexpr UINT kTickMs = 100;

// The single session. CastrelLogin replaces it, DeleteSession frees it, and castrel_session hands
// it out.
CCastrelSession* g_session = nullptr;
// Directory given to each new core; while empty, cores get ".".
std::string g_basePath;
// Settings shown in the operations table. CastrelLoad fills them and CastrelUnload frees them.
PresenceSettingList g_options;

// A caller's fault, in the trace's form for failed checks.
void ReportFailedCheck(const char* condition, int line) {
    // Only traces the failed check; callers return by themselves afterwards.
    DebugTrace(MOD_SYSTEM, DBG_NONE, "!---: ASSERT(%s) FAILED!\n%s #%d\n", condition, "service/castrel/castrel_plugin", line);
}

// Copies exactly len bytes, so no terminator is needed. A null string or missing data gives an
// empty text.
std::string Text(const Utf8_t* s) { return s && s->data ? std::string(s->data, s->len) : std::string(); }

std::string ToAnsi(const Utf8_t* s) { return plat::Utf8ToAnsi(Text(s)); }

std::string WideToAnsi(WStr_t* w) {
    if (!w) return {};
    Utf8_t* u = CKxCore::NewUtf8FromWStr(w);
    std::string out = ToAnsi(u);
    CKxCore::Utf8Free(u);
    return out;
}

// The listed presence codes count as online; every other code counts as offline.
bool IsOnlinePresence(uint16_t presence) {
    switch (presence) {
        case 1: case 4: case 5: case 6: case 7: case 9: return true;
        default: return false;
    }
}

// Returns a heap record, or null when memory runs out; callers then skip that contact. The name is
// converted to ANSI, while the account keeps the library's UTF-8 text. Both are copied into
// fixed-size fields.
PresenceBuddyRecord* BuddyRecord(const kx_contact* c) {
    auto* r = new (std::nothrow) PresenceBuddyRecord();
    if (!r) return nullptr;
    r->id = static_cast<int32_t>(c->id);
    presence_copy_field(r->name, sizeof r->name, ToAnsi(c->name).c_str());
    presence_copy_field(r->account, sizeof r->account, Text(c->address).c_str());
    r->online = IsOnlinePresence(c->presence) ? 1 : 0;
    return r;
}

// protocolData is set by CastrelLogin and cleared by CastrelClose, so a closed connection yields
// null.
CCastrelSession* SessionOf(PresenceConnectionRec* connection) {
    return connection ? static_cast<CCastrelSession*>(connection->protocolData) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Operations table

const char* CastrelListIcon(Account*, void*) {
    DebugTrace(kModule, 3, "castrel: list icon\n");
    return "castrel";
}
void CastrelListEmblems(void*) { DebugTrace(kModule, 3, "castrel: list emblems\n"); }
const char* CastrelStatusText(void*) {
    DebugTrace(kModule, 3, "castrel: status text\n");
    return nullptr;
}

// g_session is cleared before the delete, so castrel_session returns null while the destructor
// runs.
void DeleteSession() {
    if (!g_session) return;
    CCastrelSession* s = g_session;
    g_session = nullptr;
    delete s;
}

// Any earlier session is deleted first, so only one session exists at a time. The new session and
// the connection are linked both ways, the settings are written, and sign-in runs under the core
// lock. The pump is started whatever SignIn returned. The result is -1 when there is no account,
// memory runs out, or the core is gone.
int CastrelLogin(Account* account) {
    if (!account) return -1;
    DeleteSession();
    auto* session = new (std::nothrow) CCastrelSession();
    if (!session) return -1;
    g_session = session;
    auto* connection = presence_rec(account->connection);
    session->m_notifier->m_connection = connection;
    if (connection) connection->protocolData = session;

    // As long as any host the bootstrap server may name (259 bytes): a cut name would be another host.
    char server[260] = {};
    presence_setting_get_string(&account->settings, "server", CASTREL_DEFAULT_SERVER, server, sizeof server);
    const int port = presence_setting_get_int(&account->settings, "port", CASTREL_DEFAULT_PORT);
    int result = -1;
    session->WithCore([&](CCastrelCore* core) {
        CKxCoreSettings* s = core->GetSettings();
        s->SetSettingsString_Free(KX_OPT_SERVER_IP, CKxCore::Utf8Create(server));
        s->SetSettingsInt(KX_OPT_PORT, port);
        s->SetSettingsString_Free(KX_OPT_USERNAME, CKxCore::Utf8Create(account->userName ? account->userName : ""));
        s->SetSettingsString_Free(KX_OPT_PASSWORD, CKxCore::Utf8Create(account->password ? account->password : ""));
        s->SetSettingsInt(KX_OPT_IDLE_TIMEOUT, 0);
        s->SetSettingsBoolean(KX_OPT_AUTOPLAY, 0);
        s->SetSettingsInt(KX_OPT_LANGUAGE, g_strLangType == "chs" ? 6 : 1);
        DebugTrace(kModule, 3, "castrel: sign in %s at %s:%d\n", account->userName, server, port);
        result = core->SignIn(KX_VISIBILITY_VISIBLE);
    });
    // Started after SignIn so the first wake is taken from the delay the core reports once sign-in
    // is under way.
    session->StartTimer();
    return result;
}

// The pump is stopped before SignOut, so no tick enters the core during sign-out. The session is
// unlinked but not deleted: it stays in g_session until the next login or unload.
void CastrelClose(PresenceConnectionRec* connection) {
    CCastrelSession* session = SessionOf(connection);
    if (!session) {
        ReportFailedCheck("kx_session", __LINE__);
        return;
    }
    DebugTrace(kModule, 3, "castrel: sign out\n");
    session->StopTimer();
    session->WithCore([](CCastrelCore* core) { core->SignOut(); });
    connection->protocolData = nullptr;
    session->m_notifier->m_connection = nullptr;
}

// The recipient list is consumed: it is cleared on every return path. An empty list is only
// traced, and the send still goes on.
int CastrelSendIm(PresenceConnectionRec* connection, std::vector<PresenceBuddyRecord>* recipients, const char* text,
                  const char* threadId, int kind) {
    CCastrelSession* session = SessionOf(connection);
    if (!recipients || recipients->empty()) ReportFailedCheck("!recip.empty()", __LINE__);
    if (!session || !recipients) {
        ReportFailedCheck("kx_session", __LINE__);
        if (recipients) recipients->clear();
        return -1;
    }
    Message_t* m = CKxCore::MessageNewM();
    if (!m) {
        recipients->clear();
        return -1;
    }
    // The count is kept because the list is cleared before the trace.
    const size_t count = recipients->size();
    for (const PresenceBuddyRecord& r : *recipients) {
        kx_recipient* kr = CKxCore::RecipientNewM();
        // A recipient that cannot be allocated is left out; the others are still sent.
        if (!kr) continue;
        kr->kind = 0;
        kr->id = r.id;
        CKxCore::MessageAddRecipient(m, kr);
    }
    recipients->clear();
    if (threadId && threadId[0]) m->tag = CKxCore::Utf8Create(threadId);
    // Kind 3, traced as voice, carries no text and is sent with 1 instead of 0.
    if (kind != 3) {
        Utf8_t* u = CKxCore::Utf8Create(plat::AnsiToUtf8(text ? text : "").c_str());
        m->text = CKxCore::NewWStrFromUtf8(u);
        CKxCore::Utf8Free(u);
    }
    int result = -1;
    // result stays -1 when the core is already gone.
    session->WithCore([&](CCastrelCore* core) { result = core->SendMessage(m, kind == 3 ? 1 : 0); });
    DebugTrace(kModule, 3, "castrel: send %s to %d recipient(s): %d\n", kind == 3 ? "voice" : "text",
               static_cast<int>(count), result);
    return result;
}

void CastrelStopAudio(PresenceConnectionRec* connection) {
    DebugTrace(kModule, 3, "castrel: stop audio\n");
    if (CCastrelSession* session = SessionOf(connection))
        session->WithCore([](CCastrelCore* core) {
            // The audio is stopped only while the core is recording.
            if (core->IsRecording()) core->StopAudio();
        });
}

void CastrelPlayMessage(PresenceConnectionRec* connection, int entryId) {
    DebugTrace(kModule, 3, "castrel: play message %d\n", entryId);
    if (CCastrelSession* session = SessionOf(connection))
        session->WithCore([entryId](CCastrelCore* core) { core->PlayMessage(entryId); });
}

int CastrelAddBuddy(PresenceConnectionRec* connection, const char* name) { return castrel_add_buddy(connection, name); }

bool CastrelLoad(PresencePlugin*) {
    // The settings are freed first, so loading twice does not leave earlier entries behind. The
    // load fails when either setting cannot be stored.
    presence_setting_free_all(&g_options);
    if (!presence_setting_set_string(&g_options, "server", "Login server", CASTREL_DEFAULT_SERVER) ||
        !presence_setting_set_int(&g_options, "port", "Port", CASTREL_DEFAULT_PORT))
        return false;
    DebugTrace(kModule, 3, "castrel: plug-in loaded\n");
    return true;
}

bool CastrelUnload(PresencePlugin*) {
    DebugTrace(kModule, 3, "castrel: plug-in unloaded\n");
    // The session is deleted without CastrelClose; its destructor still stops the pump and
    // delivers what is queued.
    presence_setting_free_all(&g_options);
    DeleteSession();
    return true;
}

PresenceProtocolOps g_castrelOps = {
    6, 4, &g_options, {"png", 0, 0, 96, 96, 2},
    CastrelListIcon, CastrelListEmblems, CastrelStatusText,
    CastrelLogin, CastrelClose, CastrelSendIm, CastrelStopAudio, CastrelPlayMessage,
    CastrelAddBuddy, castrel_remove_buddy, castrel_block_buddy, castrel_unblock_buddy,
};

PresencePluginInfo g_castrelInfo = {
    4, 2, 1, "KX", "KX 1.0", "KX Protocol Plugin", "KX Protocol Plugin", "Castrelle", "http://127.0.0.1/",
    CastrelLoad, CastrelUnload, &g_castrelOps,
};

}  // namespace

PresencePlugin g_castrelPlugin = {&g_castrelInfo};

// A null path clears the base, so new cores use ".".
void castrel_set_base_path(const char* path) { g_basePath = path ? path : ""; }

CCastrelSession* castrel_session() { return g_session; }

int castrel_add_buddy(PresenceConnectionRec* connection, const char* name) {
    CCastrelSession* session = SessionOf(connection);
    // Also -1 when the core is gone, since result is then never set.
    if (!session || !name) return -1;
    int result = -1;
    session->WithCore([&](CCastrelCore* core) {
        Utf8_t* u = CKxCore::Utf8Create(name);
        result = core->AddContact(u, nullptr);
        CKxCore::Utf8Free(u);
    });
    DebugTrace(kModule, 3, "castrel: add buddy %s: %d\n", name, result);
    return result;
}

void castrel_remove_buddy(PresenceConnectionRec* connection, int uid) {
    DebugTrace(kModule, 3, "castrel: remove buddy %d\n", uid);
    // Like the block calls below, this does nothing when the connection has no session.
    if (CCastrelSession* session = SessionOf(connection))
        session->WithCore([uid](CCastrelCore* core) { core->DeleteContact(uid); });
}

void castrel_block_buddy(PresenceConnectionRec* connection, int uid) {
    DebugTrace(kModule, 3, "castrel: block buddy %d\n", uid);
    if (CCastrelSession* session = SessionOf(connection))
        session->WithCore([uid](CCastrelCore* core) { core->BlockUser(uid, 1); });
}

void castrel_unblock_buddy(PresenceConnectionRec* connection, int uid) {
    DebugTrace(kModule, 3, "castrel: unblock buddy %d\n", uid);
    if (CCastrelSession* session = SessionOf(connection))
        session->WithCore([uid](CCastrelCore* core) { core->BlockUser(uid, 0); });
}

// ---------------------------------------------------------------------------------------------
// Session

std::function<void()> CCastrelSession::s_coreBusyAtDelete;

CCastrelSession::CCastrelSession() {
    // The core must exist before CMervane::m_core is set. Lines that Printf buffered in m_earlyLog
    // while there was no core are then written out in their original order.
    m_core = g_basePath.empty() ? new CCastrelCore(this, ".") : new CCastrelCore(this, g_basePath.c_str());
    // Without its core the library writes its log into the working directory (the installation's).
    CMervane::m_core = m_core;
    for (const std::string& line : m_earlyLog) CMervane::Printf("%s", line.c_str());
    m_earlyLog.clear();
    m_notifier = new CCastrelNotifier(this);
    // The notifier is created after the core and handed to it. The destructor deletes it only
    // after the core, so the core cannot reach a freed notifier.
    m_core->SetNotifier(m_notifier);
}

CCastrelSession::~CCastrelSession() {
    // The pump is stopped first, so no tick can reach the core while it is being taken away.
    StopTimer();
    // A call from another thread may be inside the core: it finishes first, or finds no core.
    CCastrelCore* core = nullptr;
    {
        // The lock is only tried at first, so s_coreBusyAtDelete runs just when another thread is
        // inside the core. The destructor then waits for that thread.
        std::unique_lock<std::mutex> lock(m_coreMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            if (s_coreBusyAtDelete) s_coreBusyAtDelete();
            lock.lock();
        }
        core = m_core;
        m_core = nullptr;
    }
    // The core is deleted outside the lock, after m_core is null, so any later WithCore finds no
    // core and does nothing.
    delete core;
    // With no core, later Printf calls go back to buffering.
    CMervane::m_core = nullptr;
    delete m_notifier;
    m_notifier = nullptr;
    // What the last calls reported still reaches the window, which checks the connection itself.
    Deliver(false);
}

// Text longer than the 8196-byte buffer is cut by vsnprintf.
void CCastrelSession::Printf(const char* format, ...) {
    char text[8196];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (CMervane::m_core == nullptr) {
        m_earlyLog.emplace_back(text);
        return;
    }
    CMervane::Printf("%s", text);
}

bool CCastrelSession::StartTimer() {
    // Calling it while pumping has no effect. It returns true even when it falls back to ticking
    // on every beat.
    if (m_pumping.load()) return true;
    m_stopping.store(false);
    m_tickSoon.store(false);
    m_origin = plat::NowMs();
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // m_pumping must be set before ScheduleFromCore, since the scheduling methods return early
    // while it is false.
    m_pumping.store(true);
    {
        std::lock_guard<std::mutex> lock(m_coreMutex);
        m_watchFd = m_core ? m_core->GetWaitDescriptor() : -1;
        ScheduleFromCore(0);
    }
    // The watcher needs both the wake descriptor and the core's wait descriptor. If either is
    // missing or the thread fails, both are given up, and Tick then schedules each beat itself.
    if (m_wakeFd < 0 || m_watchFd < 0 || !m_watcher.start("castrel", [this] { Watch(); })) {
        DebugTrace(kModule, 1, "castrel: the pump's watcher did not start: ticks on every beat\n");
        if (m_wakeFd >= 0) close(m_wakeFd);
        m_wakeFd = -1;
        m_watchFd = -1;
        ScheduleAt(BeatAtOrAfter(plat::NowMs()));
    }
    return true;
}

void CCastrelSession::StopTimer() {
    if (!m_pumping.load()) return;
    // Recorded for Deliver, which uses it to tell whether the stopping thread is the window's own.
    m_stopper.store(GetCurrentThreadId());
    std::vector<Wake> wakes;
    {
        std::lock_guard<std::mutex> lock(m_pumpMutex);
        // m_stopping is set under the pump lock that ScheduleAt holds, so no wake can be added
        // after the swap. Every timer taken here is killed below.
        m_stopping.store(true);
        wakes.swap(m_wakes);
    }
    // A tick waiting for the window to take a message notice would keep the kill waiting on a
    // thread that waits for us: let it give up; the message stays in the library's store.
    presence_notices_hold(true);
    for (const Wake& w : wakes) plat::KillTimer(w.timer);
    presence_notices_hold(false);
    if (m_watcher.joinable()) {
        // The write makes poll return, and Watch then sees m_stopping and ends.
        WakeWatcher();
        m_watcher.join();
    }
    m_watcher = plat::Thread();
    if (m_wakeFd >= 0) close(m_wakeFd);
    m_wakeFd = -1;
    m_watchFd = -1;
    m_pumping.store(false);
}

// Rounds t up onto the beat grid, never before the first beat. With an origin of 1000: t = 1050
// gives 1100, t = 1250 gives 1000 + 349/100×100 = 1300, and t = 1300 stays 1300.
uint64_t CCastrelSession::BeatAtOrAfter(uint64_t t) const {
    if (t <= m_origin + kTickMs) return m_origin + kTickMs;
    return m_origin + (t - m_origin + kTickMs - 1) / kTickMs * kTickMs;
}

void CCastrelSession::ScheduleAt(uint64_t at) {
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    // One pending wake is enough: if an unfired wake falls at or before at, its tick will schedule
    // again.
    if (m_stopping.load() || !m_pumping.load()) return;
    for (const Wake& w : m_wakes)
        if (!w.fired && w.at <= at) return;
    const uint64_t now = plat::NowMs();
    // Timers reach 1000 s at most: a later step is looked at again then.
    const UINT delay = at <= now ? 1 : static_cast<UINT>(std::min<uint64_t>(at - now, 1000000));
    UINT timer = plat::StartTimer(delay, false, [this](UINT id) { OnTimer(id); });
    // Timer 0 means the timer did not start, and nothing is recorded. The recorded time is when
    // this timer fires, which may be earlier than at once the cap applies.
    if (timer != 0) m_wakes.push_back({timer, now + delay, false});
}

// Every caller holds m_coreMutex. A negative delay means the core wants no step, so no wake is
// added. notBefore keeps ticks at least a beat apart: with origin 1000, a tick at 1234 and delay
// 0, both sides give 1300.
void CCastrelSession::ScheduleFromCore(uint64_t notBefore) {
    if (!m_core || !m_pumping.load()) return;
    // Read before the core reads its own clock: the beat found is never later than the step's.
    const uint64_t now = plat::NowMs();
    const int delay = m_core->GetNextTickDelay();
    if (delay < 0) return;
    ScheduleAt(std::max(BeatAtOrAfter(now + static_cast<uint64_t>(delay)), notBefore));
}

void CCastrelSession::OnTimer(UINT timer) {
    {
        std::lock_guard<std::mutex> lock(m_pumpMutex);
        // This wake is marked fired before Tick. Otherwise ScheduleAt, called during the tick,
        // would treat it as still pending and add no next wake.
        for (Wake& w : m_wakes)
            if (w.timer == timer) w.fired = true;
    }
    Tick();
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    for (auto it = m_wakes.begin(); it != m_wakes.end(); ++it) {
        if (it->timer == timer) {
            // The wake is removed only after Tick, under the pump lock again.
            m_wakes.erase(it);
            break;
        }
    }
}

void CCastrelSession::Tick() {
    if (m_stopping.load()) return;
    // The beat this tick belongs to: the next one comes 100 ms after it at the earliest.
    const uint64_t beat = m_origin + (plat::NowMs() - m_origin) / kTickMs * kTickMs;
    {
        std::lock_guard<std::mutex> lock(m_coreMutex);
        if (m_core) m_core->TickCore();
        ++m_ticks;
        // Without a watcher nothing reports incoming traffic, so the core is ticked on every beat.
        if (m_watchFd < 0) ScheduleAt(beat + kTickMs);  // no watcher: every beat
        else ScheduleFromCore(beat + kTickMs);
    }
    // The datagrams are taken: the watcher looks again.
    if (m_tickSoon.exchange(false)) WakeWatcher();
    // Notices are delivered after the core lock is released, since they may wait for the window,
    // and the window may call back into the core.
    Deliver(true);
}

void CCastrelSession::WakeWatcher() {
    // Adds one to the eventfd counter. Without an eventfd there is nothing to wake; a failed write
    // is only traced.
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) < 0) DebugTrace(kModule, 1, "castrel: waking the pump's watcher failed\n");
}

// Runs on the watcher thread and blocks in poll with no timeout. When the core's descriptor is
// readable it asks for a tick at the next beat. It then stops watching that descriptor until Tick
// clears m_tickSoon and wakes it, so unread data cannot make the loop spin.
void CCastrelSession::Watch() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_watchFd, POLLIN, 0}};
        // While a tick is asked for, what waits is its to take.
        const nfds_t count = m_tickSoon.load() || m_watchFd < 0 ? 1 : 2;
        int r = poll(fds, count, -1);
        // Checked straight after poll, so the wake from StopTimer ends the thread. A poll failure
        // other than EINTR also ends it.
        if (m_stopping.load()) return;
        if (r < 0) {
            if (errno == EINTR) continue;
            DebugTrace(kModule, 1, "castrel: the pump's watcher failed (%d)\n", errno);
            return;
        }
        if (fds[0].revents & POLLIN) {
            // The eventfd is non-blocking; reading drains its counter so the next poll blocks
            // again.
            uint64_t count64 = 0;
            if (read(m_wakeFd, &count64, sizeof count64) < 0) {
                // Taken by an earlier wake.
            }
        }
        // Errors and hang-ups also ask for a tick, so the core gets to see them.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            m_tickSoon.store(true);
            ScheduleAt(BeatAtOrAfter(plat::NowMs()));
        }
    }
}

void CCastrelSession::WithCore(const std::function<void(CCastrelCore*)>& fn) {
    {
        std::lock_guard<std::mutex> lock(m_coreMutex);
        if (m_core) {
            fn(m_core);
            // The call may have changed when the core next needs a step, so the wake is
            // recomputed.
            ScheduleFromCore(0);
        }
    }
    // The window's own calls (a send, a press to talk) run while it holds the chat lock: a message handed
    // to it from inside such a call would wait for that lock and be dropped. While the pump runs, what the
    // call left waiting goes out from the pump's next beat, once the window is back in its loop.
    if (m_pumping.load() && !m_stopping.load() &&
        plat::WindowOwnerThread(presence_ui_window()) == GetCurrentThreadId()) {
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            waiting = !m_notices.empty();
        }
        if (waiting) ScheduleAt(BeatAtOrAfter(plat::NowMs()));
        return;
    }
    Deliver(false);
}

// Wraps a plain notice as one that always reports success.
void CCastrelSession::Queue(std::function<void()> notice) {
    QueueMessage([n = std::move(notice)] {
        n();
        return true;
    });
}

// A notice that returns false has given up waiting for the window; Deliver decides what happens to
// it and to those behind it.
void CCastrelSession::QueueMessage(std::function<bool()> notice) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_notices.push_back(std::move(notice));
}

void CCastrelSession::Deliver(bool fromTick) {
    // Delivered with no lock held: a message notice waits for the window, which may call in. A stopper
    // that is not the window's thread may hold locks the window waits for: what it delivers must not
    // wait for the window, so its message notices give up (traced; the message stays in the store).
    const DWORD self = GetCurrentThreadId();
    const bool mustNotWait = !fromTick && m_stopping.load() && m_stopper.load() == self &&
                             plat::WindowOwnerThread(presence_ui_window()) != self;
    if (mustNotWait) presence_notices_hold(true);
    // Lifts the hold on every return path when this call set it.
    struct Release {
        bool on;
        ~Release() {
            if (on) presence_notices_hold(false);
        }
    } release{mustNotWait};
    // The queue is taken in batches and checked again, because notices run with no lock held and
    // new ones may be queued meanwhile.
    for (;;) {
        std::vector<std::function<bool()>> batch;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            batch.swap(m_notices);
        }
        if (batch.empty()) return;
        for (size_t i = 0; i < batch.size(); ++i) {
            // Stopping: the thread that stops the pump delivers the rest, in order. The message this tick
            // gave up on goes with them when that thread is the window's own, whose send cannot block; from
            // another thread, which may hold locks the window waits for, it is dropped.
            bool handOver = fromTick && m_stopping.load();
            // Example: a tick running while the pump stops hands everything from i onward back to
            // the front of the queue, ahead of anything queued since the swap, for the stopper to
            // deliver. If a message notice gives up and the window's thread is not the stopper,
            // that notice is skipped and only the rest is handed over. When it was the last one,
            // Deliver simply returns.
            if (!handOver && !batch[i]() && fromTick && m_stopping.load()) {
                handOver = plat::WindowOwnerThread(presence_ui_window()) == m_stopper.load();
                if (!handOver) {
                    DebugTrace(kModule, 2, "castrel: a message notice was dropped at sign-out\n");
                    if (++i == batch.size()) return;
                    handOver = true;
                }
            }
            if (handOver) {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                m_notices.insert(m_notices.begin(), std::make_move_iterator(batch.begin() + i),
                                 std::make_move_iterator(batch.end()));
                return;
            }
        }
    }
}

void CCastrelSession::RefreshContacts() {
    DebugTrace(kModule, 3, "castrel: refresh contact list\n");
    // Reaches m_core directly rather than through WithCore or its null check.
    m_core->RefreshContactList(0);
}

// Contacts are read by index up to the first read error; those read before it are still reported,
// and groups are left out. The records are built now but posted later in one notice, framed by
// list begin and list end.
void CCastrelSession::ReportContacts() {
    PresenceConnectionRec* connection = m_notifier->m_connection;
    std::vector<PresenceBuddyRecord*> records;
    const int count = m_core->GetContactListCount();
    for (int i = 0; i < count; ++i) {
        kx_contact* c = nullptr;
        if (m_core->ReadContactByIndex(i, &c) != KX_OK || !c) {
            DebugTrace(kModule, 2, "Contact read error \r\n");
            break;
        }
        if (!c->isGroup)
            if (PresenceBuddyRecord* r = BuddyRecord(c)) records.push_back(r);
    }
    // The connection is captured now, so the notice may run after CastrelClose has unlinked it.
    Queue([connection, records] {
        presence_post_list_begin(connection);
        for (PresenceBuddyRecord* r : records) presence_post_buddy_update(connection, r);
        presence_post_list_end(connection);
    });
}

// ---------------------------------------------------------------------------------------------
// Notifier

void CCastrelNotifier::ConnectionStateNotify(EConnectionState_t state) {
    DebugTrace(kModule, 3, "Olden core:Connect status change to %d\n", static_cast<int>(state));
    CCastrelSession* session = static_cast<CCastrelSession*>(GetContext());
    PresenceConnectionRec* connection = m_connection;
    if (!session || !connection) return;
    // Offline posts state 0. Online refreshes the contacts, and posts state 1 only while the
    // connection is still connecting.
    if (state == KX_OFFLINE) {
        session->Queue([connection] { presence_post_connection_state(connection, 0); });
    } else if (state == KX_ONLINE) {
        session->RefreshContacts();
        if (connection->state == PRESENCE_CONNECTING)
            session->Queue([connection] { presence_post_connection_state(connection, 1); });
    }
}

void CCastrelNotifier::ContactUpdateNotify(int, kx_contact* contact) {
    CCastrelSession* session = static_cast<CCastrelSession*>(GetContext());
    if (!session || !m_connection) return;
    // A null contact stands for the whole list, which is reported again in full.
    if (!contact) {
        DebugTrace(kModule, 3, "Olden core:All contact update \n");
        session->ReportContacts();
        return;
    }
    if (contact->isGroup) return;
    PresenceBuddyRecord* r = BuddyRecord(contact);
    if (!r) return;
    DebugTrace(kModule, 3, r->online ? "Olden core:contact %s update status to online\n"
                                     : "Olden core:contact %s update status to offline\n",
               r->name);
    PresenceConnectionRec* connection = m_connection;
    // The heap record goes into the notice and is posted when the queue is delivered.
    session->Queue([connection, r] { presence_post_buddy_update(connection, r); });
}

void CCastrelNotifier::MessageUpdateNotify(Message_t* message, unsigned char) {
    CCastrelSession* session = static_cast<CCastrelSession*>(GetContext());
    if (!session || !message || !m_connection) return;
    const bool voice = message->state == KX_MSG_VOICE || message->state == KX_MSG_VOICE_STORED;
    // A stored item arrives as a reference: fetch it at once. A voice message is still reported when it
    // starts (and again once its clip is stored); anything else is reported when it comes back.
    if (message->state != KX_MSG_VOICE_STORED && message->attachment && message->attachment->kind == KX_ATTACH_SAF &&
        message->attachment->url) {
        // The request exists only for this fetch and is freed right after SendSAFRequest.
        Message_t* request = CKxCore::MessageNewM();
        if (request) {
            request->attachment = CKxCore::AttachmentSAFNewM(CKxCore::Utf8CopyM(message->attachment->url));
            const int rc = session->m_core->SendSAFRequest(request);
            DebugTrace(kModule, 3, "castrel: fetch stored item %s: %d\n", Text(message->attachment->url).c_str(), rc);
            CKxCore::MessageFree(request);
        }
        if (!voice) return;
    }
    PresenceMessageRecord record;
    presence_copy_field(record.chatId, sizeof record.chatId, Text(message->tag).c_str());
    record.sender.id = static_cast<int32_t>(message->authorId);
    presence_copy_field(record.sender.name, sizeof record.sender.name, ToAnsi(message->authorName).c_str());
    record.time = message->time;
    // The receiving account now: a notice the sign-out hands over is delivered after the link is cut.
    record.account = m_connection->account;
    for (kx_recipient* r = message->recipients; r; r = r->next) {
        PresenceBuddyRecord b;
        b.id = r->id;
        presence_copy_field(b.name, sizeof b.name, ToAnsi(r->address).c_str());
        record.recipients.push_back(b);
    }
    PresenceConnectionRec* connection = m_connection;
    if (voice) {
        const int entryId = static_cast<int>(message->entryId);
        // The notifier's result is returned, so Deliver can tell when the window did not take the
        // voice message.
        session->QueueMessage([connection, entryId, record] { return presence_notify_voice_message(connection, entryId, record); });
        return;
    }
    std::string text = WideToAnsi(message->text);
    DebugTrace(kModule, 3, "castrel: message from %u: %s\n", message->authorId, text.c_str());
    // The text is converted once now. The notice makes a fresh heap copy each time it runs.
    session->QueueMessage([connection, text, record] {
        return presence_notify_text_message(connection, strdup(text.c_str()), record);
    });
}

void CCastrelNotifier::ServiceUpdateNotify(Utf8_t* text) {
    CCastrelSession* session = static_cast<CCastrelSession*>(GetContext());
    std::string ansi = ToAnsi(text);
    // The error is traced even when there is no session to report it to.
    DebugTrace(kModule, 2, "Olden core:Server error message %s\n", ansi.c_str());
    if (!session) return;
    PresenceConnectionRec* connection = m_connection;
    session->Queue([connection, ansi] { presence_post_server_error(connection, strdup(ansi.c_str())); });
}

void CCastrelNotifier::AudioTestReceived(Message_t* message, int packets, int millis) {
    // Test messages are only traced; nothing is queued for the window.
    DebugTrace(kModule, 3, "RECEIVED TEST MESSAGE(id=%d, packetCount=%d, millis=%d)\r\n",
               message ? static_cast<int>(message->msgNumber) : 0, packets, millis);
}
