// The millisecond clock (real or test), its wake-up registry, and the waitable objects.
#include "platform/sync.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/clock_internal.h"
#include "platform/thread.h"

namespace plat {
namespace {

// One wait object known to the clock; word is null for waiters that only use a condition variable,
// and WakeAllWaiters then skips the futex step.
struct WaiterEntry {
  std::mutex* mu;
  std::condition_variable* cv;
  std::atomic<uint32_t>* word;
};

// Process-wide clock state. Deliberately never destroyed: detached timer threads
// may still touch it while the process exits.
struct ClockState {
  // Guards both waiters and listeners; WakeAllWaiters takes each waiter's own mutex while holding
  // it, so the lock order is registry first, object mutex second.
  std::mutex registryMu;
  std::vector<WaiterEntry> waiters;
  std::vector<std::weak_ptr<detail::ClockListener>> listeners;

  // Read by NowMs to choose test time over the monotonic clock; testNow is stored before this flag
  // is released, so a reader that sees true also sees the start time.
  std::atomic<bool> testActive{false};
  std::atomic<uint64_t> testNow{0};
  std::atomic<bool> sleepAdvances{false};
  // Set by the TestClock constructor with a compare-exchange, which is how a second clock is
  // detected.
  std::atomic<TestClock*> active{nullptr};
  // Count of timed waits now blocked on test time, changed only through ParkedDelta.
  std::atomic<int> parked{0};
  std::mutex parkedMu;  // with parkedCv, lets a test wait for a thread to park
  std::condition_variable parkedCv;
  // Bumped on each switch between real and test time.
  std::atomic<uint64_t> generation{0};
};

ClockState& State() {
  // Allocated on first use (function-local statics are initialized once, even across threads) and
  // never freed.
  static ClockState* s = new ClockState;
  return *s;
}

uint64_t RealNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: tv_sec 5 and tv_nsec 250000000 give 5250 ms.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Wakes every registered waiter so it re-reads the clock.
void WakeAllWaiters() {
  ClockState& s = State();
  std::lock_guard<std::mutex> reg(s.registryMu);
  for (const WaiterEntry& w : s.waiters) {
    // Notifying under the waiter's mutex means a waiter that has checked its condition but not yet
    // slept cannot miss this wake.
    std::lock_guard<std::mutex> lk(*w.mu);
    w.cv->notify_all();
    if (w.word) {
      // The word is bumped before the futex wake, so a sleeper that has not yet entered the futex
      // sees a changed value and returns at once.
      w.word->fetch_add(1, std::memory_order_relaxed);
      detail::WakeWord(w.word, INT32_MAX);
    }
  }
}

// Returns strong references so listeners can be called after registryMu is released; entries whose
// listener is gone are pruned here.
std::vector<std::shared_ptr<detail::ClockListener>> Listeners() {
  ClockState& s = State();
  std::vector<std::shared_ptr<detail::ClockListener>> out;
  std::lock_guard<std::mutex> reg(s.registryMu);
  for (auto it = s.listeners.begin(); it != s.listeners.end();) {
    if (auto p = it->lock()) {
      out.push_back(std::move(p));
      ++it;
    } else {
      it = s.listeners.erase(it);
    }
  }
  return out;
}

// Moves the test time to `to`, stepping through timer due times on the way.
void AdvanceTo(uint64_t to) {
  ClockState& s = State();
  for (;;) {
    uint64_t now = s.testNow.load();
    auto listeners = Listeners();
    uint64_t due = detail::kNoDeadline;
    for (auto& l : listeners) {
      // Listeners running on their own thread are left out, so the clock does not stop at their
      // due times.
      if (!l->OnOwnThread()) due = std::min(due, l->NextDue());
    }
    // Example: now 100, to 150, a timer due 120 gives step 120; with none due by 150, step is 150.
    // A due time already past gives step = now, so the clock never moves back.
    uint64_t step = (due <= to) ? std::max(due, now) : to;
    // Forward only: a timer callback may advance the clock while an outer advance runs.
    while (step > now && !s.testNow.compare_exchange_weak(now, step)) {
    }
    WakeAllWaiters();
    // Every listener, including those on their own thread, settles at step after waiters have been
    // woken.
    for (auto& l : listeners) l->Settle(step);
    if (step >= to) {
      // Callbacks run at `to` may have started timers due at once; one more look.
      bool more = false;
      for (auto& l : Listeners()) more = more || (!l->OnOwnThread() && l->NextDue() <= to);
      if (!more) return;
    }
  }
}

}  // namespace

namespace detail {

bool TestClockActive() { return State().testActive.load(std::memory_order_acquire); }

uint64_t ClockGeneration() { return State().generation.load(std::memory_order_acquire); }

void RegisterWaiter(std::mutex* mu, std::condition_variable* cv, std::atomic<uint32_t>* word) {
  ClockState& s = State();
  std::lock_guard<std::mutex> reg(s.registryMu);
  s.waiters.push_back({mu, cv, word});
}

// The kernel returns at once when *word no longer equals expected; it also returns at the deadline
// or spuriously, so callers loop and look again.
void SleepOnWord(std::atomic<uint32_t>* word, uint32_t expected, uint64_t deadlineMs) {
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the clock of RealNowMs.
  timespec until{};
  timespec* timeout = nullptr;
  if (deadlineMs != kNoDeadline) {
    // Example: deadline 5250 ms becomes 5 s and 250000000 ns; kNoDeadline leaves the timeout null,
    // meaning no limit.
    until.tv_sec = static_cast<time_t>(deadlineMs / 1000u);
    until.tv_nsec = static_cast<long>(deadlineMs % 1000u) * 1000000L;
    timeout = &until;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

// count is the number of sleepers to wake; INT32_MAX or INT_MAX wakes them all.
void WakeWord(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

void UnregisterWaiter(std::mutex* mu, std::condition_variable* cv) {
  ClockState& s = State();
  std::lock_guard<std::mutex> reg(s.registryMu);
  for (auto it = s.waiters.begin(); it != s.waiters.end(); ++it) {
    if (it->mu == mu && it->cv == cv) {
      *it = s.waiters.back();
      s.waiters.pop_back();
      return;
    }
  }
}

void ParkedDelta(int delta) {
  ClockState& s = State();
  {
    // The count changes under parkedMu, so wait_for_waiters cannot check its predicate and miss
    // the notify that follows.
    std::lock_guard<std::mutex> g(s.parkedMu);
    s.parked.fetch_add(delta);
  }
  s.parkedCv.notify_all();
}

uint64_t DeadlineAfter(uint32_t ms) {
  // Example: under a test clock at 1000, ms 250 gives 1250.
  if (ms == INFINITE) return kNoDeadline;
  return NowMs() + ms;
}

void WaitRealFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t ms) {
  // Plain real-time wait; it may end early, so the caller must check its condition again.
  cv.wait_for(lk, std::chrono::milliseconds(ms));
}

void RegisterListener(const std::shared_ptr<ClockListener>& listener) {
  ClockState& s = State();
  std::lock_guard<std::mutex> reg(s.registryMu);
  // Held as a weak_ptr: the registry does not keep a listener alive, and expired entries are
  // dropped later.
  s.listeners.push_back(listener);
}

void UnregisterListener(const ClockListener* listener) {
  ClockState& s = State();
  std::lock_guard<std::mutex> reg(s.registryMu);
  for (auto it = s.listeners.begin(); it != s.listeners.end();) {
    auto p = it->lock();
    // Expired entries are dropped in the same pass.
    if (!p || p.get() == listener) {
      it = s.listeners.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace detail

uint64_t NowMs() {
  ClockState& s = State();
  if (s.testActive.load(std::memory_order_acquire)) return s.testNow.load(std::memory_order_acquire);
  return RealNowMs();
}

uint64_t NowSeconds() { return NowMs() / 1000u; }

// ---------------------------------------------------------------------------
// TestClock
// ---------------------------------------------------------------------------

TestClock::TestClock(uint64_t startMs) {
  ClockState& s = State();
  TestClock* expected = nullptr;
  // Aborts rather than returning, so a test never runs with two clocks fighting over testNow.
  if (!s.active.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "TestClock: a test clock is already active\n");
    std::abort();
  }
  s.testNow.store(startMs);
  s.sleepAdvances.store(false);
  s.testActive.store(true, std::memory_order_release);
  // After the switch: a thread that reads the new generation then reads test time.
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  // Waiters already sleeping on the real clock are woken so they re-read the time as test time.
  WakeAllWaiters();
}

TestClock::~TestClock() {
  ClockState& s = State();
  // Switching the flag back first makes NowMs return real time before the woken waiters look
  // again.
  s.testActive.store(false, std::memory_order_release);
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  s.sleepAdvances.store(false);
  s.active.store(nullptr);
  WakeAllWaiters();  // waits parked on test time go back to the real clock
}

// Relative to the current test time, so advance(0) still fires timers already due.
void TestClock::advance(uint64_t ms) { AdvanceTo(State().testNow.load() + ms); }

void TestClock::set(uint64_t nowMs) {
  // An equal or earlier value does nothing and fires nothing.
  if (nowMs > State().testNow.load()) AdvanceTo(nowMs);
}

uint64_t TestClock::now() const { return State().testNow.load(); }

void TestClock::set_sleep_advances(bool on) { State().sleepAdvances.store(on); }

int TestClock::waiters() const { return State().parked.load(); }

bool TestClock::wait_for_waiters(int count, uint32_t realMs) const {
  ClockState& s = State();
  std::unique_lock<std::mutex> g(s.parkedMu);
  // The predicate is checked under parkedMu; false when realMs of real time pass without exactly
  // count parked.
  return s.parkedCv.wait_for(g, std::chrono::milliseconds(realMs), [&] { return s.parked.load() == count; });
}

TestClock* TestClock::active() { return State().active.load(); }

// ---------------------------------------------------------------------------
// RecursiveMutex
// ---------------------------------------------------------------------------

void RecursiveMutex::lock() {
  mu_.lock();
  // The owner is recorded only after the mutex is held, and depth_ is touched only by the holder.
  owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++depth_;
}

void RecursiveMutex::unlock() {
  // The owner is cleared before mu_ is released, so this store cannot overwrite the next owner's
  // id.
  if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
  mu_.unlock();
}

bool RecursiveMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++depth_;
  return true;
}

bool RecursiveMutex::held_by_me() const { return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

int RecursiveMutex::depth() const {
  // Only meaningful to the owner; others see a snapshot.
  return held_by_me() ? depth_ : (owner_.load(std::memory_order_relaxed) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Semaphore and Event
// ---------------------------------------------------------------------------

Semaphore::Semaphore(long initialCount, long maximumCount)
    : count_(std::max(0L, initialCount)), max_(std::max(1L, maximumCount)) {
  // Example: initial -3 becomes 0, maximum 0 becomes 1, and initial 5 with maximum 3 gives a count
  // of 3.
  if (count_ > max_) count_ = max_;
  detail::RegisterWaiter(&mu_, &cv_);
}

Semaphore::~Semaphore() { detail::UnregisterWaiter(&mu_, &cv_); }

bool Semaphore::release(long n, long* previous) {
  std::lock_guard<std::mutex> lk(mu_);
  // previous is written even when the release then fails.
  if (previous) *previous = count_;
  // Comparing n with max_ - count_ avoids overflowing count_ + n; example: count 2, max 3, n 2
  // fails because 2 > 1.
  if (n <= 0 || n > max_ - count_) return false;
  count_ += n;
  if (n == 1) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
  return true;
}

DWORD Semaphore::wait(DWORD ms) { return wait_until(detail::DeadlineAfter(ms)); }

DWORD Semaphore::wait_until(uint64_t deadline) {
  std::unique_lock<std::mutex> lk(mu_);
  // A unit is taken only when WaitUntil reports the count positive; on time-out the count is
  // untouched.
  if (!detail::WaitUntil(lk, cv_, deadline, [this] { return count_ > 0; })) return WAIT_TIMEOUT;
  --count_;
  return WAIT_OBJECT_0;
}

bool Semaphore::try_acquire() {
  std::lock_guard<std::mutex> lk(mu_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

long Semaphore::count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return count_;
}

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {
  // The word is registered too, so clock switches also wake threads sleeping on it.
  detail::RegisterWaiter(&mu_, &cv_, &word_);
}

Event::~Event() {
  bool timed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    timed = everTimed_;
  }
  // Only events that ever had a timer attached pay for this call.
  if (timed) detail::ForgetEventTimers(this);  // fired one-shots may still be listed there
  detail::UnregisterWaiter(&mu_, &cv_);
}

void Event::set() {
  std::lock_guard<std::mutex> lk(mu_);
  state_ = true;
  // An auto-reset event wakes one waiter, a manual-reset one wakes all.
  WakeLocked(manual_);
}

void Event::WakeLocked(bool all) {
  if (all) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
  // The futex step is taken only when a thread is asleep on the word.
  if (sleepers_ > 0) {
    word_.fetch_add(1, std::memory_order_relaxed);
    detail::WakeWord(&word_, all ? INT_MAX : 1);
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lk(mu_);
  // Wakes nobody: waiters keep waiting.
  state_ = false;
}

bool Event::FireDueLocked(uint64_t now) {
  bool fired = false;
  bool periodic = false;
  for (size_t i = 0; i < ticks_.size();) {
    Tick& t = ticks_[i];
    // Ticks not yet due are kept as they are.
    if (t.due > now) {
      ++i;
      continue;
    }
    fired = true;
    if (t.period == 0) {
      // A due one-shot is removed; all due ticks together set the event once.
      ticks_.erase(ticks_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    periodic = true;
    // Missed expiries coalesce into this one; the rhythm is kept unless a long stall broke it.
    if (!detail::TestClockActive() && t.due + detail::kMaxCatchUpMs < now) {
      // On the real clock a tick more than kMaxCatchUpMs late restarts from now instead.
      t.due = now + t.period;
    } else {
      // Example: due 100, period 30, now 165: (65 / 30 + 1) * 30 = 90, so the next due is 190 and
      // the two missed expiries count as one.
      t.due += ((now - t.due) / t.period + 1) * t.period;
    }
    ++i;
  }
  if (fired) {
    state_ = true;
    WakeLocked(manual_);
  }
  return periodic;
}

uint64_t Event::NextTickLocked() const {
  uint64_t next = detail::kNoDeadline;
  // kNoDeadline when no tick is attached.
  for (const Tick& t : ticks_) next = std::min(next, t.due);
  return next;
}

DWORD Event::wait(DWORD ms) {
  const uint64_t deadline = detail::DeadlineAfter(ms);
  bool pace = false;
  DWORD result;
  {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      const uint64_t now = NowMs();
      // pace records that a periodic tick fired, which triggers RunPacers after the lock is
      // dropped.
      if (!ticks_.empty() && FireDueLocked(now)) pace = true;
      if (state_) {
        if (!manual_) state_ = false;
        result = WAIT_OBJECT_0;
        break;
      }
      // Checked after state_, so an event set by its deadline still returns WAIT_OBJECT_0.
      if (deadline != detail::kNoDeadline && now >= deadline) {
        result = WAIT_TIMEOUT;
        break;
      }
      const uint64_t until = std::min(deadline, NextTickLocked());
      if (detail::TestClockActive()) {
        const bool timed = until != detail::kNoDeadline;
        // Only a wait that can end by time counts as parked; an INFINITE wait with no tick does
        // not.
        if (timed) detail::ParkedDelta(1);
        // No timeout here: test time moves only through WakeAllWaiters, which notifies this cv.
        cv_.wait(lk);  // woken by a signal or by the test clock moving
        if (timed) detail::ParkedDelta(-1);
      } else {
        // The word is read under the mutex: a set after the unlock changes it, and the sleep then
        // ends at once.
        const uint32_t seen = word_.load(std::memory_order_relaxed);
        ++sleepers_;
        lk.unlock();
        // Sleeps until the earlier of the deadline and the next tick, so a tick is fired by this
        // loop on waking.
        detail::SleepOnWord(&word_, seen, until);
        lk.lock();
        --sleepers_;
      }
    }
  }
  // The clock-paced work (file devices) is brought up to date before the waiter acts on the tick.
  if (pace) detail::RunPacers();
  return result;
}

bool Event::is_set() const {
  std::lock_guard<std::mutex> lk(mu_);
  // A due tick counts as set without being fired, so the event state and the tick list are left
  // unchanged.
  return state_ || NextTickLocked() <= NowMs();
}

namespace detail {

void EventTimerAccess::Attach(Event& ev, UINT id, uint64_t due, UINT period) {
  std::lock_guard<std::mutex> lk(ev.mu_);
  ev.ticks_.push_back({id, due, period});
  ev.everTimed_ = true;
  // Wakes every waiter so each recomputes its sleep limit with the new tick.
  ev.WakeLocked(true);  // a waiter recomputes its deadline
}

int EventTimerAccess::Detach(Event& ev, UINT id) {
  std::lock_guard<std::mutex> lk(ev.mu_);
  for (size_t i = 0; i < ev.ticks_.size(); ++i) {
    if (ev.ticks_[i].id != id) continue;
    // A one-shot already due is fired rather than removed: it counts as having fired and the
    // result is 0. A periodic tick is always removed with 1.
    if (ev.ticks_[i].period == 0 && ev.ticks_[i].due <= NowMs()) {
      ev.FireDueLocked(NowMs());  // it had expired: it fired
      return 0;
    }
    ev.ticks_.erase(ev.ticks_.begin() + static_cast<std::ptrdiff_t>(i));
    return 1;
  }
  // Unknown id: 0.
  return 0;
}

bool EventTimerAccess::Has(Event& ev, UINT id) {
  std::lock_guard<std::mutex> lk(ev.mu_);
  for (const Event::Tick& t : ev.ticks_)
    if (t.id == id) return true;
  return false;
}

uint64_t EventTimerAccess::NextDue(Event& ev) {
  std::lock_guard<std::mutex> lk(ev.mu_);
  return ev.NextTickLocked();
}

bool EventTimerAccess::Fire(Event& ev, uint64_t now) {
  std::lock_guard<std::mutex> lk(ev.mu_);
  // True only when a periodic tick was due.
  return ev.FireDueLocked(now);
}

}  // namespace detail

}  // namespace plat

// ---------------------------------------------------------------------------
// Windows-named clock calls
// ---------------------------------------------------------------------------

DWORD GetTickCount() { return static_cast<DWORD>(plat::NowMs()); }

DWORD timeGetTime() { return static_cast<DWORD>(plat::NowMs()); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (plat::detail::TestClockActive()) {
    plat::ClockState& s = plat::State();
    // With sleep-advances on, the sleeping thread moves test time itself and returns without
    // waiting.
    if (s.sleepAdvances.load()) {
      if (plat::TestClock* c = s.active.load()) {
        c->advance(ms);
        return;
      }
    }
    std::mutex mu;
    std::condition_variable cv;
    // The private cv is registered so clock advances wake it; the always-false predicate means
    // only the deadline ends the wait.
    plat::detail::WaiterRegistration reg(&mu, &cv);
    uint64_t deadline = plat::detail::DeadlineAfter(ms);
    std::unique_lock<std::mutex> lk(mu);
    plat::detail::WaitUntil(lk, cv, deadline, [] { return false; });
    return;
  }
  timespec ts;
  ts.tv_sec = ms / 1000u;
  ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  // nanosleep writes the time left back into ts when interrupted, so each retry sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}
