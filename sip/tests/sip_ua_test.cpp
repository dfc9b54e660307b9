// The user agent against a scripted peer: time-outs, ending calls early, bounded retries, answers
// to every request, the receive filters, 2xx/ACK handling, routes and information bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sip_harness.h"

using namespace siptest;

namespace {

// Drives the SIP user agent against a scripted far end and checks both what goes out on the wire
// and what is reported upward. The Harness `h` starts and stops the agent and records the events
// it posts. The Peer `peer` is a UDP socket that plays the registrar, proxy or callee, and
// `Request`/`Respond` build the messages it sends. Time-outs are forced in two ways: by pushing
// osip transaction timer start times an hour into the past under the manager lock, or by advancing
// the `plat::TestClock` that the `SipUaClockTest` fixtures install before the agent starts. Most
// tests first register through `RegisterAt`, because the agent reads nothing before its first
// REGISTER.
const std::string kPcmu = Sdp(40000, "0", "a=rtpmap:0 PCMU/8000\r\n");
// The same offer with the iLBC codec under dynamic payload 102; calls answered with it are the
// ones that receive information bodies as re-INVITEs.
const std::string kIlbc = Sdp(40000, "102", "a=rtpmap:102 iLBC/8000\r\n");
// iLBC again but under payload 97, so a test can show that the codec is recognised by its rtpmap
// name rather than by its payload number.
const std::string kIlbc97 = Sdp(40000, "97", "a=rtpmap:97 iLBC/8000\r\n");

// Moves the expiry of every client transaction's time-out timer (B or F) into the past.
void ExpireClientTimers(bool invite) {
    // Every pass below holds the manager lock, so the transaction lists and their timer fields are
    // rewritten while no other holder of the lock is using them.
    OsipManager* m = OSIP_GetOsip();
    osip_manager_lock(m);
    // Timer B belongs to INVITE client transactions and timer F to non-INVITE ones, so the flag
    // picks the list whose timer is pushed back.
    osip_list_t* l = invite ? &m->osip->osip_ict_transactions : &m->osip->osip_nict_transactions;
    // The list is walked by index because osip_list_eol reports when the index has passed the last
    // element.
    for (int i = 0; !osip_list_eol(l, i); ++i) {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(l, i));
        // Taking 3600 s off the start makes the elapsed time exceed the timer's length, so the
        // next timer pass fires it; a transaction without a context is skipped.
        if (invite && tr->ict_context != nullptr) tr->ict_context->timer_b_start.tv_sec -= 3600;
        if (!invite && tr->nict_context != nullptr) tr->nict_context->timer_f_start.tv_sec -= 3600;
    }
    osip_manager_unlock(m);
    // The manager is woken after unlocking, so its timer pass runs now instead of at its next
    // scheduled tick.
    osip_manager_wake(m);
}

// Moves the expiry of timer D of every completed INVITE client transaction into the past.
void ExpireTimerD() {
    OsipManager* m = OSIP_GetOsip();
    osip_manager_lock(m);
    for (int i = 0; !osip_list_eol(&m->osip->osip_ict_transactions, i); ++i) {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(&m->osip->osip_ict_transactions, i));
        // Only completed INVITE client transactions are touched, so a call still in progress is
        // not ended by this helper.
        if (tr->state == ICT_COMPLETED && tr->ict_context != nullptr) tr->ict_context->timer_d_start.tv_sec -= 3600;
    }
    osip_manager_unlock(m);
    osip_manager_wake(m);
}

// Whether an INVITE client transaction has taken a provisional answer.
bool InviteProceeding() {
    // Tests poll this with `Eventually` so that a provisional answer has been applied before timer
    // B is expired; otherwise the time-out could still find the transaction calling and report the
    // no-provisional case.
    OsipManager* m = OSIP_GetOsip();
    osip_manager_lock(m);
    bool found = false;
    for (int i = 0; !osip_list_eol(&m->osip->osip_ict_transactions, i); ++i) {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(&m->osip->osip_ict_transactions, i));
        // `found` stays true once any transaction is proceeding; the walk does not stop early and
        // still ends under the lock.
        found = found || tr->state == ICT_PROCEEDING;
    }
    osip_manager_unlock(m);
    return found;
}

// Polls `cond` every 5 ms until it holds or `ms` have passed (3000 by default), and returns
// whether it held; `cond` may be called many times, so it should be cheap and have no side
// effects.
template <typename F>
bool Eventually(F cond, int ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Used where a test checks that something did not happen: it gives the agent a fixed time to act
// before the absence is asserted.
void Quiet(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A request sent by the peer to the user agent.
std::string Request(const std::string& method, const std::string& callId, int cseq, int uaPort, int peerPort,
                    const std::string& body = "", const std::string& extra = "", const std::string& toTag = "",
                    const std::string& ctype = "application/sdp", const std::string& branch = "") {
    // With no explicit branch, the branch is built from the Call-ID, the CSeq number and the
    // method, e.g. "retx-1", 1, "INVITE" gives "z9hG4bKretx-11INVITE", so each request is its own
    // transaction unless a branch is passed in.
    std::string b = branch.empty() ? "z9hG4bK" + callId + std::to_string(cseq) + method : branch;
    // The request URI names alice at the agent's own SIP port, which makes the agent the target.
    std::string r = method + " sip:alice@127.0.0.1:" + std::to_string(uaPort) + " SIP/2.0\r\n";
    r += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peerPort) + ";branch=" + b + "\r\n";
    r += "From: <sip:carol@127.0.0.1>;tag=carol1\r\n";
    // An empty `toTag` leaves the To header without a tag, which makes the request one outside any
    // dialog.
    r += "To: <sip:alice@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
    // For an ACK the CSeq is first written as INVITE; the next line rewrites it.
    r += "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + (method == "ACK" ? "INVITE" : method) + "\r\n";
    // The only " INVITE\r\n" in an ACK built here is in the CSeq line, and 9 is that text's length
    // (space, six letters, CR, LF), so the CSeq ends up naming ACK.
    if (method == "ACK") r.replace(r.find(" INVITE\r\n"), 9, " ACK\r\n");
    // `extra` headers go after Max-Forwards and before Content-Type and Content-Length; tests that
    // insert headers later also insert them before "Content-Length".
    r += "Contact: <sip:carol@127.0.0.1:" + std::to_string(peerPort) + ">\r\nMax-Forwards: 70\r\n" + extra;
    // Content-Type is written only with a body: SDP by default, or a type such as
    // "information/contact" that is passed in.
    if (!body.empty()) r += "Content-Type: " + ctype + "\r\n";
    // Content-Length is the body's byte count, so it stays right for bodies of any size, including
    // the oversized ones built below.
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// A fresh Harness and Peer are built for each test, so no sockets or recorded events carry over
// from one test to the next.
class SipUaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `wantClock` is set by a derived constructor, which has run by the time SetUp runs, so
        // the test clock is in place before the agent starts.
        if (wantClock) clock = std::make_unique<plat::TestClock>(5000000);
        h.Start();
    }
    void TearDown() override {
        // The agent is stopped before the clock is released, so the clock is still there while the
        // agent shuts down.
        h.Stop();
        clock.reset();
    }
    // Registers at the peer and answers 200.
    void RegisterAt(Peer& p, const char* domain = "127.0.0.1", const char* expires = "1800") {
        // A fatal assertion in this void helper only returns from the helper; the test itself goes
        // on.
        h.Register("alice", "secret", p.port(), domain);
        std::string r = p.RecvRequest("REGISTER");
        ASSERT_FALSE(r.empty());
        // `expires` becomes the registrar's Expires header, e.g. "60" gives "Expires: 60\r\n", and
        // sets the interval the refresh follows.
        p.Reply(Respond(r, 200, "OK", std::string("Expires: ") + expires + "\r\n"));
        ASSERT_TRUE(h.WaitFor(VOIPEVT_START));
    }
    // The callee's 200 to an INVITE: its contact and the SDP answer.
    std::string Answer(const std::string& inv, const std::string& sdp) {
        // The Contact points at the peer's port, so the ACK and any later BYE or re-INVITE in the
        // dialog come back to the peer.
        return Respond(inv, 200, "OK", "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n", sdp);
    }
    // Calls bob and hangs up as soon as the INVITE is out, before any answer; *inv gets the INVITE.
    void CallAndHangUpAtOnce(std::string* inv) {
        int call = -1;
        // `Call` returns the connection id and writes the call id; both are needed to post
        // call-control events.
        int cnx = h.Call("bob", &call);
        *inv = peer.RecvRequest("INVITE");
        ASSERT_FALSE(inv->empty());
        // The hang-up is posted before any response arrives, so the agent has no provisional
        // answer yet and cannot CANCEL at this point.
        CM_SendEvent(call, cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
        ASSERT_TRUE(h.WaitFor(VOIPEVT_RELEASE_CALL));
    }
    struct OutCall {
        // Both ids stay -1 until the call is placed.
        int call = -1;
        int cnx = -1;
        std::string inv;  // the INVITE
        std::string ok;   // its 200
    };
    // Calls bob and lets him ring.
    void CallUntilRinging(OutCall* c) {
        c->cnx = h.Call("bob", &c->call);
        c->inv = peer.RecvRequest("INVITE");
        // The 180 moves the INVITE transaction to proceeding, which makes a later hang-up go out
        // as a CANCEL.
        peer.Reply(Respond(c->inv, 180, "Ringing"));
        ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ALERT));
    }
    // Establishes an outgoing call whose answer carries `answer`.
    OutCall Establish(const std::string& answer) {
        // Failures here use EXPECT because a function that returns a value cannot use gtest's
        // ASSERT macros; on failure the partly filled OutCall is still returned.
        OutCall c;
        c.cnx = h.Call("bob", &c.call);
        c.inv = peer.RecvRequest("INVITE");
        c.ok = Answer(c.inv, answer);
        peer.Reply(c.ok);
        EXPECT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ANSWER));
        // Reading the ACK confirms that the 2xx was acknowledged and also removes it from the
        // peer's queue, so the test's next RecvRequest sees the next message.
        EXPECT_FALSE(peer.RecvRequest("ACK").empty());
        return c;
    }
    // Stays false unless a clock fixture's constructor sets it.
    bool wantClock = false;
    std::unique_ptr<plat::TestClock> clock;
    Harness h;
    Peer peer;
};

class SipUaClockTest : public SipUaTest {
protected:
    SipUaClockTest() { wantClock = true; }
};

// ----------------------------------------------------------------------------------------------
// Time-outs

TEST_F(SipUaClockTest, EveryThirdRegisterTimeoutReports1008) {
    // With a 60 s grant, the clock advance below is enough to make each refresh come due.
    RegisterAt(peer, "127.0.0.1", "60");
    unsigned last = 0;
    for (int i = 1; i <= 3; ++i) {
        // 31 s of test time passes the 30 s refresh point seen for a 60 s grant elsewhere in this
        // suite, so each round sends a new REGISTER.
        clock->advance(31000);
        std::string r;
        // Retransmissions of an earlier REGISTER carry a CSeq no higher than `last` and are
        // skipped, so `r` ends up as the new refresh.
        while (r.empty() || CseqNumber(r) <= last) {
            r = peer.RecvRequest("REGISTER");
            ASSERT_FALSE(r.empty()) << "refresh " << i;
        }
        last = CseqNumber(r);
        // Expiring timer F makes the refresh time out without any answer from the peer.
        ExpireClientTimers(false);
        // The counter runs modulo three: after rounds 1, 2 and 3 it reads 1, 2 and 0, the third
        // time-out resetting it as it reports.
        ASSERT_TRUE(Eventually([&] { return nict_register_timeout_count() == i % 3; })) << i;
        if (i < 3) {
            Quiet(50);
            // The first two time-outs must not end the registration.
            EXPECT_FALSE(h.Seen(VOIPEVT_STOP)) << i;
        }
    }
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_STOP, &n));
    // The stop notice's third field carries the failure code.
    EXPECT_EQ(VOIP_CODE_REG_FAILED, n.p3);
}

struct RefreshCase {
    // The expiry the registrar grants, in seconds.
    int expires;
    // Seconds after the grant at which the refresh is expected.
    int interval;
};
// gtest prints parameters through PrintTo, so a failing case names its expiry.
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << "expires " << c.expires; }
class SipUaRefreshTest : public SipUaClockTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(SipUaRefreshTest, RefreshFollowsTheGrantedExpiry) {
    RegisterAt(peer, "127.0.0.1", std::to_string(GetParam().expires).c_str());
    // For {120, 60}, the clock moves 59000 ms here, which is one second short of the refresh, and
    // no REGISTER may come within 300 ms.
    clock->advance(static_cast<uint64_t>(GetParam().interval - 1) * 1000u);
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 300).empty());
    // The last second reaches the interval, and the refresh must go out.
    clock->advance(1000);
    EXPECT_FALSE(peer.RecvRequest("REGISTER").empty());
}

// The table gives 300 s for both 3600 and 600, 60 for 120, 30 for 40 and 10 for 20.
INSTANTIATE_TEST_SUITE_P(Expiries, SipUaRefreshTest,
                         ::testing::Values(RefreshCase{3600, 300}, RefreshCase{600, 300}, RefreshCase{120, 60},
                                           RefreshCase{40, 30}, RefreshCase{20, 10}));

// A refresh the registrar answers with no time left ends the registration: the window hears it,
// no REGISTER floods out, and signing in again is answered.
TEST_F(SipUaClockTest, RefreshGrantedNoTimeEndsTheRegistrationAndASignInIsHeard) {
    RegisterAt(peer, "127.0.0.1", "60");
    // 30 s into a 60 s grant, the refresh is due.
    clock->advance(30000);
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    // Our own Contact is echoed with expires=0, so the registrar grants no time on the refresh.
    peer.Reply(Respond(r, 200, "OK", "Contact: " + Header(r, "Contact") + ";expires=0\r\n"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_STOP));
    EXPECT_TRUE(Eventually([] { return !OSIP_IsRegisterActive(); }));
    // Ten minutes pass with no refresh, which shows that the ended registration is not renewed on
    // a timer.
    clock->advance(600000);
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 300).empty());
    // A fresh sign-in has to be read and answered even though the last grant was zero.
    RegisterAt(peer);
    EXPECT_TRUE(OSIP_IsRegisterActive());
}

// A registrar ending the binding during a call leaves the call's own requests heard: the peer's
// BYE is answered and ends the call, while a request outside every call is still dropped.
TEST_F(SipUaClockTest, CallStillUpHearsThePeersByeAfterAGrantOfNoTime) {
    RegisterAt(peer, "127.0.0.1", "60");
    // The call is up before the registration ends, so its dialog exists when the filter starts
    // dropping.
    const OutCall c = Establish(kPcmu);
    clock->advance(30000);
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    peer.Reply(Respond(r, 200, "OK", "Expires: 0\r\n"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_STOP));
    ASSERT_TRUE(Eventually([] { return !OSIP_IsRegisterActive(); }));
    // A request with an unknown Call-ID after the binding ends is dropped, as the trace line
    // shows.
    peer.Send(Request("OPTIONS", "stranger-1", 1, h.sipPort, peer.port()), h.sipPort);
    EXPECT_TRUE(Eventually([] { return TraceHas("dropped (not registering)"); }));
    std::string bye = "BYE sip:alice@127.0.0.1:" + std::to_string(h.sipPort) + " SIP/2.0\r\n";
    bye += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKgone1\r\n";
    // The peer plays bob, so From is the callee side taken from our 200's To (with bob's tag) and
    // To is our side taken from the INVITE's From.
    bye += "From: " + Header(c.ok, "To") + "\r\nTo: " + Header(c.inv, "From") + "\r\n";
    // CSeq 1 because this is the peer's first request in the dialog.
    bye += "Call-ID: " + Header(c.inv, "Call-ID") + "\r\nCSeq: 1 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    peer.Send(bye, h.sipPort);
    std::string ok = peer.RecvStatus(200);
    ASSERT_FALSE(ok.empty());
    // The CSeq check tells the BYE's 200 apart from any other 200 the peer might receive.
    EXPECT_NE(std::string::npos, Header(ok, "CSeq").find("BYE"));
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    EXPECT_EQ(VOIP_CODE_REMOTE_BYE, n.p3);
}

// Every REGISTER opens the user agent to its answer: an unregistration sent after the
// registrar ended the binding still hears its 200 instead of resending until it times out.
TEST_F(SipUaClockTest, UnregistrationAfterAGrantOfNoTimeHearsItsAnswer) {
    RegisterAt(peer, "127.0.0.1", "60");
    clock->advance(30000);
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    peer.Reply(Respond(r, 200, "OK", "Expires: 0\r\n"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_STOP));
    ASSERT_TRUE(Eventually([] { return !OSIP_IsRegisterActive(); }));
    // Connection -1 because the unregistration belongs to no call.
    OSIP_SendUaEvent(-1, OSIP_UA_EVT_UNREGISTER, 0, nullptr);
    std::string u = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(u.empty());
    EXPECT_EQ("0", Header(u, "Expires"));
    // Sending the unregistration makes the agent registering again, so its 200 is let through
    // instead of being dropped.
    EXPECT_TRUE(OSIP_IsRegisterActive());
    peer.Reply(Respond(u, 200, "OK", ""));
    // Once answered, the registration is no longer active.
    EXPECT_TRUE(Eventually([] { return !OSIP_IsRegisterActive(); }));
    EXPECT_FALSE(TraceHas("dropped (not registering)"));
}

// The registrar's 200 to an unregistration lists the bindings that remain (other devices'):
// whatever their expiries, the registration is over and is not reported as a new one.
struct UnregisterCase {
    const char* name;
    // Extra headers for the registrar's 200, naming another device's binding.
    std::string headers;  // of the 200
};
void PrintTo(const UnregisterCase& c, std::ostream* os) { *os << c.name; }
class SipUaUnregisterTest : public SipUaTest, public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(SipUaUnregisterTest, TwoHundredListingOtherDevicesEndsTheRegistration) {
    RegisterAt(peer);
    ASSERT_TRUE(OSIP_IsRegisterActive());
    OSIP_SendUaEvent(-1, OSIP_UA_EVT_UNREGISTER, 0, nullptr);
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    // An unregistration asks for zero time.
    ASSERT_EQ("0", Header(r, "Expires"));
    // Whatever expiry the listed binding carries, the 200 must end our registration rather than
    // count as a new one.
    peer.Reply(Respond(r, 200, "OK", GetParam().headers));
    EXPECT_TRUE(Eventually([] { return !OSIP_IsRegisterActive(); }));
}

// The last argument turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Answers, SipUaUnregisterTest,
    ::testing::Values(UnregisterCase{"OtherContact", "Contact: <sip:alice@192.0.2.50:5062>;expires=3600\r\n"},
                      UnregisterCase{"OtherContactAndExpires",
                                     "Contact: <sip:alice@192.0.2.50:5062>\r\nExpires: 3600\r\n"}),
    [](const ::testing::TestParamInfo<UnregisterCase>& i) { return std::string(i.param.name); });

// Timer B ends an unanswered INVITE whatever provisional answers came; once one came, the
// ringing is cancelled and the 487 acknowledged.
struct TimerBCase {
    // The status of the provisional answer sent before the time-out, or 0 for none.
    int provisional;  // 0: none
    // The code expected in the disconnect notice's third field.
    int code;         // what call control hears
};
void PrintTo(const TimerBCase& c, std::ostream* os) { *os << "provisional " << c.provisional; }
class SipUaTimerBTest : public SipUaTest, public ::testing::WithParamInterface<TimerBCase> {};

TEST_P(SipUaTimerBTest, UnansweredInviteEndsOnTimerB) {
    const TimerBCase c = GetParam();
    RegisterAt(peer);
    h.Call("bob");
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    if (c.provisional != 0) {
        // The reason phrase only follows the code; the agent is expected to act on the status.
        peer.Reply(Respond(inv, c.provisional, c.provisional == 100 ? "Trying" : "Ringing"));
        // Waits until the provisional has been taken, so timer B fires from the proceeding state.
        ASSERT_TRUE(Eventually(InviteProceeding));
        if (c.provisional == 180) {
            // Only a 180 is reported as remote alerting; a 100 is not.
            ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ALERT));
        }
    }
    // Expiring timer B ends the unanswered INVITE.
    ExpireClientTimers(true);
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    EXPECT_EQ(c.code, n.p3);
    // The trace proves that timer B, not the connection timer, ended the call.
    EXPECT_TRUE(TraceHas("osip_ict_timeout_b_event"));
    if (c.provisional == 0) {
        Quiet(200);
        // Without a provisional answer the INVITE cannot be cancelled, so no CANCEL may go out.
        EXPECT_TRUE(SentMessages("CANCEL").empty());
    } else {
        std::string cancel = peer.RecvRequest("CANCEL");
        ASSERT_FALSE(cancel.empty());
        // The CANCEL's 200 and then the INVITE's 487 complete the cancellation the way a callee
        // would.
        peer.Reply(Respond(cancel, 200, "OK"));
        peer.Reply(Respond(inv, 487, "Request Terminated"));
        // The 487 is a final non-2xx answer, so the INVITE transaction acknowledges it.
        ASSERT_FALSE(peer.RecvRequest("ACK").empty());
        ASSERT_TRUE(h.WaitFor(VOIPEVT_RELEASE_CALL));
        EXPECT_EQ(1u, SentMessages("CANCEL").size());
    }
    EXPECT_EQ(1, h.Count(VOIPEVT_REMOTE_DISCONNECT));
    // That trace line belongs to the connection's own timer, which must not also fire here.
    EXPECT_FALSE(TraceHas("CMEVT_DISCONNECT, 1011"));
}

// A 100 alone counts as no provisional answer; only a 180 turns the code into no answer.
INSTANTIATE_TEST_SUITE_P(Provisionals, SipUaTimerBTest,
                         ::testing::Values(TimerBCase{0, VOIP_CODE_NO_PROVISIONAL},
                                           TimerBCase{100, VOIP_CODE_NO_PROVISIONAL},
                                           TimerBCase{180, VOIP_CODE_NO_ANSWER}));

// The connection's 60 s timer (test clock) ends a ringing call with a CANCEL too.
TEST_F(SipUaClockTest, RingingCallEndsOnTheConnectionTimerWithCancel) {
    RegisterAt(peer);
    h.Call("bob");
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    peer.Reply(Respond(inv, 100, "Trying"));
    peer.Reply(Respond(inv, 180, "Ringing"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ALERT));
    // A repeated 180 must not produce a second alert; this is checked at the end of the test.
    peer.Reply(Respond(inv, 180, "Ringing"));  // a second 180 is not reported
    // Call control may arm its timer just after the alert is reported: advance again until it runs.
    std::string cancel;
    // Up to four 61 s advances, each followed by a 700 ms wait for a CANCEL, which covers a timer
    // that is armed late.
    for (int i = 0; i < 4 && cancel.empty(); ++i) {
        clock->advance(61000);
        cancel = peer.RecvRequest("CANCEL", 700);
    }
    ASSERT_FALSE(cancel.empty());
    peer.Reply(Respond(cancel, 200, "OK"));
    peer.Reply(Respond(inv, 487, "Request Terminated"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    // Code 1011 in the disconnect trace marks the connection timer's ending.
    EXPECT_TRUE(Eventually([] { return TraceHas("CMEVT_DISCONNECT, 1011"); }));
    EXPECT_EQ(1, h.Count(VOIPEVT_REMOTE_ALERT));
    // Timer B was never expired, so its trace must not appear.
    EXPECT_FALSE(TraceHas("osip_ict_timeout_b_event"));
}

// A refused INVITE's transaction waits out timer D for repeats of the refusal, then ends with its
// trace line; a transaction ended otherwise writes none.
TEST_F(SipUaTest, RefusedInviteEndsOnTimerDWithItsTraceLine) {
    RegisterAt(peer);
    const OutCall answered = Establish(kPcmu);
    CM_SendEvent(answered.call, answered.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 200, "OK"));
    // The first call's INVITE transaction ended on its 2xx and wrote its own line, yet no timer D
    // line may come from it; this is checked after the refused call.
    ASSERT_TRUE(Eventually([] { return TraceHas("Ict-Transaction"); }));

    h.Call("bob");
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    peer.Reply(Respond(inv, 486, "Busy Here"));
    // The 486 is acknowledged by the INVITE transaction itself.
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    // For a refusal, the notice carries the SIP status as the code.
    EXPECT_EQ(486, n.p3);
    // Timer D has not run yet, so its line must not be there.
    EXPECT_FALSE(TraceHas("osip_ict_timeout_d_event"));
    ExpireTimerD();
    // The expected text includes the surrounding CR, LF and spaces, so it only matches the trace
    // line written when timer D runs.
    EXPECT_TRUE(Eventually([] { return TraceHas("\r\n osip_ict_timeout_d_event "); }));
}

// ----------------------------------------------------------------------------------------------
// Ending a call early

TEST_F(SipUaTest, HangUpBeforeAnyAnswerCancelsOnTheFirstProvisional) {
    RegisterAt(peer);
    std::string inv;
    ASSERT_NO_FATAL_FAILURE(CallAndHangUpAtOnce(&inv));
    Quiet(200);
    // Before any provisional answer the hang-up is held back: no CANCEL yet.
    EXPECT_TRUE(SentMessages("CANCEL").empty());
    // The first provisional answer releases the pending CANCEL.
    peer.Reply(Respond(inv, 180, "Ringing"));
    std::string cancel = peer.RecvRequest("CANCEL");
    ASSERT_FALSE(cancel.empty());
    // A CANCEL carries the CSeq number of the INVITE it cancels.
    EXPECT_EQ(CseqNumber(inv), CseqNumber(cancel));
    peer.Reply(Respond(cancel, 200, "OK"));
    peer.Reply(Respond(inv, 487, "Request Terminated"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_ALERT));
    // The call was already released, so neither the late alert nor its ending is reported.
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_DISCONNECT));
}

TEST_F(SipUaTest, AnAnswerToAnAbandonedCallIsAcknowledgedAndEnded) {
    RegisterAt(peer);
    std::string inv;
    ASSERT_NO_FATAL_FAILURE(CallAndHangUpAtOnce(&inv));
    // A 2xx that arrives after the hang-up still needs its ACK, and then the dialog it opened has
    // to be closed.
    peer.Reply(Answer(inv, kPcmu));
    std::string ack = peer.RecvRequest("ACK");
    ASSERT_FALSE(ack.empty());
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    // The BYE closes the dialog the abandoned INVITE opened, so it has the same Call-ID.
    EXPECT_EQ(Header(inv, "Call-ID"), Header(bye, "Call-ID"));
    peer.Reply(Respond(bye, 200, "OK"));
    // Call control already released the call and is not told of the answer.
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_ANSWER));
}

TEST_F(SipUaTest, AnswerArrivingAfterOurCancelIsAcknowledgedAndEnded) {
    RegisterAt(peer);
    OutCall c;
    ASSERT_NO_FATAL_FAILURE(CallUntilRinging(&c));
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string cancel = peer.RecvRequest("CANCEL");
    ASSERT_FALSE(cancel.empty());
    // The callee answered before the CANCEL reached it.
    peer.Reply(Answer(c.inv, kPcmu));
    // The callee answered first, so the CANCEL finds nothing to cancel and is refused 481.
    peer.Reply(Respond(cancel, 481, "Call/Transaction Does Not Exist"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 200, "OK"));
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_ANSWER));
}

// ----------------------------------------------------------------------------------------------
// Bounded authentication

TEST_F(SipUaTest, WrongPasswordStopsAfterTheThirdChallenge) {
    // Each challenge below carries a new nonce (n0, n1, n2), so every retry looks like a fresh
    // challenge.
    h.Register("alice", "wrong", peer.port());
    for (int i = 0; i < 3; ++i) {
        std::string r = peer.RecvRequest("REGISTER");
        ASSERT_FALSE(r.empty()) << i;
        peer.Reply(Respond(r, 401, "Unauthorized",
                           "WWW-Authenticate: Digest realm=\"t\", nonce=\"n" + std::to_string(i) + "\"\r\n"));
    }
    // The third 401 stops the agent with that status.
    EXPECT_TRUE(Eventually([] { return TraceHas("CMEVT_OSIP_STOPPED, 401"); }));
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 700).empty());
    // One original and two retries: three REGISTERs in total.
    EXPECT_EQ(3u, SentMessages("REGISTER").size());
}

// A proxy that rotates its nonce on every try: the INVITE is resent with fresh credentials up to
// three times; a fourth challenge ends the call with the challenge's status.
struct ChallengeCase {
    // How many times the INVITE is challenged in a row.
    int challenges;
    // 401 for WWW-Authenticate, 407 for Proxy-Authenticate.
    int status;
};
void PrintTo(const ChallengeCase& c, std::ostream* os) { *os << c.challenges << " x " << c.status; }
class SipUaInviteChallengeTest : public SipUaTest, public ::testing::WithParamInterface<ChallengeCase> {};

TEST_P(SipUaInviteChallengeTest, RotatingNonceIsAnsweredThreeTimes) {
    const ChallengeCase c = GetParam();
    RegisterAt(peer);
    h.Call("bob");
    std::string inv;
    for (int i = 0; i < c.challenges; ++i) {
        inv = peer.RecvRequest("INVITE");
        ASSERT_FALSE(inv.empty()) << i;
        if (i > 0) {
            // Each resend answers the previous challenge, e.g. the second INVITE (i = 1) carries
            // nonce "m0".
            EXPECT_NE(std::string::npos, inv.find("nonce=\"m" + std::to_string(i - 1) + "\"")) << i;
        }
        std::string nonce = "nonce=\"m" + std::to_string(i) + "\"\r\n";
        peer.Reply(c.status == 401
                       ? Respond(inv, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", " + nonce)
                       : Respond(inv, 407, "Proxy Authentication Required",
                                 "Proxy-Authenticate: Digest realm=\"t\", " + nonce));
    }
    // Up to three challenges are answered, and the resend after the last one is accepted.
    if (c.challenges <= 3) {
        inv = peer.RecvRequest("INVITE");
        ASSERT_FALSE(inv.empty());
        const char* header = c.status == 401 ? "Authorization: Digest" : "Proxy-Authorization: Digest";
        EXPECT_NE(std::string::npos, inv.find(header));
        peer.Reply(Answer(inv, kPcmu));
        ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ANSWER));
        EXPECT_FALSE(peer.RecvRequest("ACK").empty());
        EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_DISCONNECT));
    } else {
        Notice n;
        ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
        // A fourth challenge ends the call with the challenge's own status.
        EXPECT_EQ(c.status, n.p3);
        EXPECT_TRUE(peer.RecvRequest("INVITE", 300).empty());
    }
    // The original INVITE plus one resend for each challenge, capped at three: two challenges give
    // 3 INVITEs and four give 4.
    EXPECT_EQ(static_cast<size_t>(std::min(c.challenges, 3) + 1), SentMessages("INVITE").size());
}

INSTANTIATE_TEST_SUITE_P(Resends, SipUaInviteChallengeTest,
                         ::testing::Values(ChallengeCase{1, 401}, ChallengeCase{2, 407}, ChallengeCase{3, 401},
                                           ChallengeCase{3, 407}, ChallengeCase{4, 401}, ChallengeCase{4, 407}));

// ----------------------------------------------------------------------------------------------
// Every request gets an answer; the receive filters

struct AnswerCase {
    const char* method;
    int status;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.method << " " << c.status; }
class SipUaAnswerTest : public SipUaTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SipUaAnswerTest, RequestOutsideADialogIsAnswered) {
    RegisterAt(peer);
    // The request has no To tag and an unknown Call-ID, so it is outside any dialog.
    peer.Send(Request(GetParam().method, "stray-1", 5, h.sipPort, peer.port()), h.sipPort);
    std::string resp = peer.RecvStatus(GetParam().status);
    ASSERT_FALSE(resp.empty());
    if (GetParam().status == 405) {
        // A 405 must list the allowed methods, INVITE among them.
        EXPECT_NE(std::string::npos, Header(resp, "Allow").find("INVITE"));
    }
}

// INFO and OPTIONS get 200, CANCEL and BYE find nothing and get 481, REGISTER is not allowed
// (405), MESSAGE and SUBSCRIBE are not implemented (501).
INSTANTIATE_TEST_SUITE_P(Methods, SipUaAnswerTest,
                         ::testing::Values(AnswerCase{"INFO", 200}, AnswerCase{"CANCEL", 481}, AnswerCase{"BYE", 481},
                                           AnswerCase{"REGISTER", 405}, AnswerCase{"MESSAGE", 501},
                                           AnswerCase{"SUBSCRIBE", 501}, AnswerCase{"OPTIONS", 200}));

// sipp cannot take a response whose CSeq names another method than its request's.
TEST_F(SipUaTest, RequestWhoseCseqNamesAnotherMethodIsRefused400) {
    RegisterAt(peer);
    std::string options = Request("OPTIONS", "cseq-mix", 3, h.sipPort, peer.port());
    // 15 is the length of "CSeq: 3 OPTIONS", so only the method in the CSeq is swapped and the
    // request line still says OPTIONS.
    options.replace(options.find("CSeq: 3 OPTIONS"), 15, "CSeq: 3 INVITE");
    peer.Send(options, h.sipPort);
    std::string resp = peer.RecvStatus(400);
    ASSERT_FALSE(resp.empty());
    // The mismatched request gets the 400 and no 200.
    EXPECT_TRUE(SentMessages("200").empty());
}

// A second RAck, or one that does not read, fails the parse: the request is answered 400 like any
// other that cannot be parsed, and nothing else is answered.
TEST_F(SipUaTest, RequestsWithTwoRacksOrABadOneAreRefused400) {
    RegisterAt(peer);
    const char* cases[] = {"RAck: 1 1 INVITE\r\nRAck: 2 1 INVITE\r\n", "RAck: one INVITE\r\n"};
    int n = 0;
    for (const char* racks : cases) {
        SCOPED_TRACE(racks);
        // A new Call-ID for each case, so the second request is not taken as a repeat of the
        // first.
        std::string options = Request("OPTIONS", "rack-" + std::to_string(++n), 3, h.sipPort, peer.port());
        // The RAck lines go into the headers, just before Content-Length.
        options.insert(options.find("Content-Length"), racks);
        peer.Send(options, h.sipPort);
        ASSERT_FALSE(peer.RecvStatus(400).empty());
    }
    // Neither case may be answered as a normal OPTIONS.
    EXPECT_TRUE(SentMessages("200").empty());
}

// An empty RAck is no RAck: the request is handled as if it had none, also beside a good one.
TEST_F(SipUaTest, RequestsWithAnEmptyRackAreAnswered) {
    RegisterAt(peer);
    const char* cases[] = {"RAck: \r\n", "RAck:\r\n", "RAck: \r\nRAck: 1 1 INVITE\r\n"};
    int n = 0;
    for (const char* racks : cases) {
        SCOPED_TRACE(racks);
        std::string options = Request("OPTIONS", "rack-empty-" + std::to_string(++n), 3, h.sipPort, peer.port());
        options.insert(options.find("Content-Length"), racks);
        peer.Send(options, h.sipPort);
        // Each case, including an empty RAck next to a good one, is answered like a plain OPTIONS.
        ASSERT_FALSE(peer.RecvStatus(200).empty());
    }
    // None of them is refused as unparsable.
    EXPECT_TRUE(SentMessages("400").empty());
}

TEST_F(SipUaTest, NothingIsReadBeforeTheFirstRegisterAndOversizedDatagramsAreDropped) {
    peer.Send(Request("OPTIONS", "early-1", 1, h.sipPort, peer.port()), h.sipPort);
    // Before the first REGISTER the agent reads nothing, so this OPTIONS gets no answer at all.
    EXPECT_TRUE(peer.Recv(300).empty());
    RegisterAt(peer);
    std::string options = Request("OPTIONS", "size-1", 2, h.sipPort, peer.port());
    std::string pad = "X-Pad: ";
    std::string big = options;
    // The pad is sized so the datagram is exactly 4000 bytes: the original size, the 7-byte
    // "X-Pad: " and the 2-byte CRLF are taken off, and 'a's fill the rest.
    big.insert(big.find("Content-Length"), pad + std::string(4000 - options.size() - pad.size() - 2, 'a') + "\r\n");
    ASSERT_EQ(4000u, big.size());
    peer.Send(big, h.sipPort);
    // A 4000-byte datagram is dropped without an answer.
    EXPECT_TRUE(peer.Recv(300).empty());
    std::string fits = options;
    // One byte less, 3999, is read and answered; it reuses the Call-ID, which is fine because the
    // larger copy was never read.
    fits.insert(fits.find("Content-Length"), pad + std::string(3999 - options.size() - pad.size() - 2, 'a') + "\r\n");
    ASSERT_EQ(3999u, fits.size());
    peer.Send(fits, h.sipPort);
    EXPECT_EQ(200, Status(peer.Recv()));
    // An ACK that matches nothing is dropped without an answer.
    peer.Send(Request("ACK", "nothing-1", 1, h.sipPort, peer.port()), h.sipPort);
    EXPECT_TRUE(peer.Recv(300).empty());
}

// ----------------------------------------------------------------------------------------------
// INVITE retransmissions, our 2xx and its ACK

TEST_F(SipUaTest, RetransmissionsAreFilteredAndOur200IsRepeatedUntilTheAck) {
    RegisterAt(peer);
    std::string inv = Request("INVITE", "retx-1", 1, h.sipPort, peer.port(), kPcmu);
    peer.Send(inv, h.sipPort);
    peer.Send(inv, h.sipPort);  // within 500 ms: dropped before the transaction
    Notice call;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &call));
    // Waits until the 180 is out, so the counts below cover all of the first responses.
    ASSERT_TRUE(WaitSent("180"));
    Quiet(200);
    EXPECT_EQ(1u, SentMessages("100").size());
    // One 100 and one 180 show that the repeated INVITE never reached a transaction.
    EXPECT_EQ(1u, SentMessages("180").size());
    CM_SendEvent(call.call, call.cnx, CMEVT_CONNECT, -1, -1, nullptr);
    // Our 200 is repeated (T1, then 2*T1) while no ACK comes.
    ASSERT_TRUE(WaitSent("200", 3, 3000));
    // The first 200 gives the To tag the ACK and BYE need.
    std::string ok = SentMessages("200").at(0);
    // The caller did not see it and repeats its INVITE: the 200 again, no second call.
    peer.Send(inv, h.sipPort);
    // A repeat of the INVITE is answered with the 200 again, making at least a fourth copy.
    ASSERT_TRUE(WaitSent("200", 4, 2000));
    EXPECT_EQ(1, h.Count(VOIPEVT_REMOTE_NEWCALL));
    std::string tag = Param(Header(ok, "To"), "tag");
    // The ACK carries our To tag, so it matches the dialog and stops the retransmissions.
    peer.Send(Request("ACK", "retx-1", 1, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    Quiet(300);
    size_t after = SentMessages("200").size();
    Quiet(1500);
    // After a 300 ms settle, the count stays the same over the next 1.5 s: no further copies.
    EXPECT_EQ(after, SentMessages("200").size());
    // A CANCEL of the answered INVITE gets 200 and changes nothing.
    while (!peer.Recv(100).empty()) {
    }
    // The explicit branch equals the INVITE's default one ("z9hG4bKretx-11INVITE"), so the CANCEL
    // matches the already answered INVITE transaction.
    peer.Send(Request("CANCEL", "retx-1", 1, h.sipPort, peer.port(), "", "", "", "", "z9hG4bKretx-11INVITE"), h.sipPort);
    std::string cancelOk = peer.RecvStatus(200);
    EXPECT_NE(std::string::npos, Header(cancelOk, "CSeq").find("CANCEL"));
    // The INVITE was already answered, so the CANCEL brings no 487.
    EXPECT_TRUE(SentMessages("487").empty());
    // A BYE with the INVITE's CSeq number matches no dialog.
    peer.Send(Request("BYE", "retx-1", 1, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    EXPECT_FALSE(peer.RecvStatus(481).empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_DISCONNECT));
    // CSeq 2 is accepted and ends the call.
    peer.Send(Request("BYE", "retx-1", 2, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    Notice bye;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &bye));
    EXPECT_EQ(VOIP_CODE_REMOTE_BYE, bye.p3);
}

// ----------------------------------------------------------------------------------------------
// Rejections

// The refusal carries the status call control asks for (603 when the user declines, 486 busy).
TEST_F(SipUaTest, RefusalsCarryTheRequestedStatus) {
    RegisterAt(peer);
    peer.Send(Request("INVITE", "decline-1", 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    Notice call;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &call));
    // Hanging up an incoming call that was never answered declines it with 603.
    CM_SendEvent(call.call, call.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    EXPECT_FALSE(peer.RecvStatus(603).empty());

    peer.Send(Request("INVITE", "busy-1", 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    Notice second;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &second));
    // An explicit rejection carries the status given in the event, here 486.
    OSIP_SendUaEvent(second.cnx, OSIP_UA_EVT_REJECT_INVITE, 486, nullptr);
    EXPECT_FALSE(peer.RecvStatus(486).empty());

    // A callee cannot cancel: an incoming call ended with CANCEL is declined.
    peer.Send(Request("INVITE", "cancel-in-1", 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    Notice third;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &third));
    // A cancel event on an incoming call is turned into a 603 decline.
    OSIP_SendUaEvent(third.cnx, OSIP_UA_EVT_CANCEL, 0, nullptr);
    EXPECT_FALSE(peer.RecvStatus(603).empty());
}

TEST_F(SipUaTest, BusyStatusAnswersFirstInvitesWithRetryAfter) {
    RegisterAt(peer);
    // The call status makes new INVITEs answered at once with 486 and a 60 s Retry-After.
    OSIP_SetInviteStatus(486, 60);
    peer.Send(Request("INVITE", "busy-ra-1", 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    std::string busy = peer.RecvStatus(486);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ("60", Header(busy, "Retry-After"));
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_NEWCALL));
    // The refused INVITE never takes a connection, so all of them stay idle.
    EXPECT_EQ(CC_MAX_CNX_NUM, h.IdleConnections());
}

TEST_F(SipUaTest, OurOwnIdentityCallingIsRefused403) {
    RegisterAt(peer);
    std::string inv = Request("INVITE", "self-1", 1, h.sipPort, peer.port(), kPcmu);
    inv.replace(inv.find("<sip:carol@127.0.0.1>"), 21, "<sip:alice@127.0.0.1>");
    peer.Send(inv, h.sipPort);
    EXPECT_FALSE(peer.RecvStatus(403).empty());
    // The refusal comes before any ringing.
    EXPECT_TRUE(SentMessages("180").empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_NEWCALL));
    EXPECT_EQ(CC_MAX_CNX_NUM, h.IdleConnections());
}

// Our own INVITE routed back to us is a new call from our own identity, not a re-INVITE of the
// call we are making: refused 403, and never answered from our own offer.
class SipUaRoutedBackTest : public SipUaTest, public ::testing::WithParamInterface<bool> {};
TEST_P(SipUaRoutedBackTest, OurOwnInviteRoutedBackToUsIsRefused403) {
    const bool ringing = GetParam();
    RegisterAt(peer);
    int call = -1;
    h.Call("bob", &call);
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    if (ringing) {
        peer.Reply(Respond(inv, 180, "Ringing"));
        ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ALERT));
    }
    std::string back = inv;
    // A new Via with its own branch ("loop0" or "loop1") is put on top, so the copy is a new
    // transaction and not a retransmission of our INVITE.
    back.insert(back.find("Via:"), "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                                       ";branch=z9hG4bKloop" + std::to_string(ringing) + "\r\n");
    peer.Send(back, h.sipPort);
    EXPECT_FALSE(peer.RecvStatus(403).empty());
    // Our own offer must not be answered with a 200.
    EXPECT_TRUE(SentMessages("200").empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_ANSWER));
}
INSTANTIATE_TEST_SUITE_P(BeforeAnyAnswerAndRinging, SipUaRoutedBackTest, ::testing::Bool());

// A BYE names its dialog by Call-ID and the caller's tag; one that lacks our To tag or names
// another still ends the call.
class SipUaByeToTagTest : public SipUaTest, public ::testing::WithParamInterface<const char*> {};
TEST_P(SipUaByeToTagTest, ByeOfTheCallerEndsTheCallWhateverItsToTag) {
    const char* toTag = GetParam();
    RegisterAt(peer);
    // The Call-ID differs per parameter, so the two runs do not share a dialog.
    std::string id = std::string("bye-tag-") + toTag;
    peer.Send(Request("INVITE", id, 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    Notice call;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &call));
    CM_SendEvent(call.call, call.cnx, CMEVT_CONNECT, -1, -1, nullptr);
    std::string ok = peer.RecvStatus(200);
    ASSERT_FALSE(ok.empty());
    std::string tag = Param(Header(ok, "To"), "tag");
    peer.Send(Request("ACK", id, 1, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    // The BYE's To tag is either empty or one that was never issued.
    peer.Send(Request("BYE", id, 2, h.sipPort, peer.port(), "", "", toTag), h.sipPort);
    Notice bye;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &bye));
    EXPECT_EQ(VOIP_CODE_REMOTE_BYE, bye.p3);
    std::string byeOk = peer.RecvStatus(200);
    // The 200 must be the BYE's, as its CSeq shows.
    EXPECT_NE(std::string::npos, Header(byeOk, "CSeq").find("BYE"));
}
INSTANTIATE_TEST_SUITE_P(NoneAndAnother, SipUaByeToTagTest, ::testing::Values("", "other"));

// With no call free and no recording device, the missing device is still reported.
bool NoRecordDevice() { return false; }
TEST_F(SipUaTest, MissingRecordingDeviceIsReportedAlsoWhenNoCallIsFree) {
    RegisterAt(peer);
    std::vector<int> taken;
    // Takes calls until allocation fails, which leaves no call free.
    for (int id = CM_AllocCall(); id >= 0; id = CM_AllocCall()) taken.push_back(id);
    ASSERT_EQ(static_cast<size_t>(CM_MAX_CALL_NUM), taken.size());
    // From here on the device probe reports the device as missing.
    CC_SetRecordDeviceProbe(NoRecordDevice);
    peer.Send(Request("INVITE", "nodev-1", 1, h.sipPort, peer.port(), kPcmu), h.sipPort);
    // With no call free, the INVITE is refused 486.
    EXPECT_FALSE(peer.RecvStatus(486).empty());
    EXPECT_TRUE(h.WaitFor(VOIPEVT_NO_RECORD_DEVICE));
    EXPECT_EQ(CC_MAX_CNX_NUM, h.IdleConnections());
    // The probe and the taken calls are given back before the test ends.
    CC_SetRecordDeviceProbe(ProbeOk);
    for (int id : taken) CM_FreeCall(id);
}

TEST_F(SipUaTest, DialogLimitRefusesThe33rd) {
    // Dialogs are made directly under the manager lock, without any network traffic.
    OsipUa* ua = OSIP_GetUa();
    OsipManager* m = OSIP_GetOsip();
    osip_manager_lock(m);
    std::vector<OsipDialog*> made;
    for (int i = 0; i < OSIP_UA_MAX_DIALOGS; ++i) made.push_back(osip_dialog_new(ua));
    for (OsipDialog* d : made) EXPECT_NE(nullptr, d);
    // One dialog past the limit is refused with nullptr.
    EXPECT_EQ(nullptr, osip_dialog_new(ua));
    for (OsipDialog* d : made) osip_dialog_destroy(d);
    // Destroying every dialog brings the count back to zero.
    EXPECT_EQ(0, ua->num_dialogs);
    osip_manager_unlock(m);
}

// ----------------------------------------------------------------------------------------------
// Routes, information bodies, BYE credentials, name resolution

TEST_F(SipUaTest, ProxyWithoutLrBecomesTheRequestUriAndTheCalleeTheLastRoute) {
    RegisterAt(peer, "example.test");
    // The REGISTER's request URI is the domain itself.
    EXPECT_EQ(0u, SentMessages("REGISTER").at(0).find("REGISTER sip:example.test SIP/2.0"));
    h.Call("bob");
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    // The request URI is the proxy's own address (the peer), while the callee's address moves into
    // a Route.
    EXPECT_EQ(0u, inv.find("INVITE sip:127.0.0.1:" + std::to_string(peer.port()) + " SIP/2.0")) << inv;
    EXPECT_NE(std::string::npos, Header(inv, "Route").find("sip:bob@example.test")) << inv;
    EXPECT_NE(std::string::npos, Header(inv, "To").find("sip:bob@example.test"));
    peer.Reply(Respond(inv, 486, "Busy Here"));
    // A 486 ends the call so nothing is left running when the test ends.
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT));
}

// With no usable registrar host, requests other than REGISTER go to the account's proxy before
// the first Route or the request URI.
TEST_F(SipUaTest, WithoutAnOutboundProxyTheSecondProxyTakesTheInvite) {
    Peer proxy;
    std::string domain = "127.0.0.1:" + std::to_string(peer.port());
    // The ";" argument cannot form a usable host, as the test where ";" is the registrar shows;
    // the last two arguments name a second Peer as the account's proxy.
    h.Register("alice", "secret", peer.port(), domain.c_str(), 1800, ";", nullptr, "127.0.0.1", proxy.port());
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    peer.Reply(Respond(r, 200, "OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_START));
    h.Call("bob");
    // The INVITE has to reach the second Peer and not the registrar peer.
    std::string inv = proxy.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ(0u, inv.find("INVITE sip:bob@" + domain + " SIP/2.0")) << inv;
    // The registrar peer hears no INVITE.
    EXPECT_TRUE(peer.RecvRequest("INVITE", 300).empty());
}

TEST_F(SipUaTest, DialledSipUriIsTheTargetAsItStands) {
    RegisterAt(peer, "example.test");
    h.Call("sip:carol@far.example.test");
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    EXPECT_NE(std::string::npos, Header(inv, "To").find("<sip:carol@far.example.test>")) << inv;
    // The dialled URI is used as it stands, and no second "sip:" scheme is added to it.
    EXPECT_EQ(std::string::npos, inv.find("sip:sip:")) << inv;
    peer.Reply(Respond(inv, 486, "Busy Here"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT));
}

TEST_F(SipUaTest, InformationBodiesGoOnlyToIlbcPeersAsReInvites) {
    // iLBC under another number is iLBC all the same: the body goes to such a peer too.
    RegisterAt(peer);
    {
        // Scoped in a block so this call is over before the next one starts.
        const OutCall other = Establish(kIlbc97);
        OSIP_SendUaEvent(other.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>z</URI>\n"));
        std::string re = peer.RecvRequest("INVITE");
        ASSERT_FALSE(re.empty());
        EXPECT_EQ("<URI>z</URI>\n", Body(re));
        peer.Reply(Respond(re, 200, "OK"));
        // The ACK is drained, not checked; what matters is that the re-INVITE carried the body.
        peer.RecvRequest("ACK");
        CM_SendEvent(other.call, other.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
        std::string bye = peer.RecvRequest("BYE");
        peer.Reply(Respond(bye, 200, "OK"));
    }
    const OutCall pcmu = Establish(kPcmu);
    OSIP_SendUaEvent(pcmu.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    // A PCMU peer gets no re-INVITE within 400 ms.
    EXPECT_TRUE(peer.RecvRequest("INVITE", 400).empty());
    CM_SendEvent(pcmu.call, pcmu.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    peer.Reply(Respond(bye, 200, "OK"));

    const OutCall ilbc = Establish(kIlbc);
    // The 2xx of our re-INVITE is an answer like the first one: call control hears of it again.
    const std::string answerLine = "(-1, " + std::to_string(ilbc.cnx) + "), CCEVT_REMOTE_ANSWER";
    auto answers = [&answerLine] {
        // The trace is read under the capture mutex, because the agent may be appending to it at
        // the same time.
        std::lock_guard<std::mutex> g(CaptureMutex());
        return std::count_if(Trace().begin(), Trace().end(),
                             [&](const std::string& l) { return l.find(answerLine) != std::string::npos; });
    };
    // The first answer is counted before the baseline is taken, so a late first report cannot be
    // mistaken for the re-INVITE's.
    ASSERT_TRUE(Eventually([&] { return answers() > 0; }));
    const auto answersBefore = answers();
    OSIP_SendUaEvent(ilbc.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    std::string re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    // A contact information body is sent as "information/contact".
    EXPECT_EQ("information/contact", Header(re, "Content-Type"));
    EXPECT_EQ("<URI>x</URI>\n", Body(re));
    EXPECT_EQ(Header(ilbc.inv, "Call-ID"), Header(re, "Call-ID"));
    EXPECT_EQ(Param(Header(ilbc.ok, "To"), "tag"), Param(Header(re, "To"), "tag"));
    // The re-INVITE belongs to the same dialog: same Call-ID, the callee's tag, and a higher CSeq.
    EXPECT_LT(CseqNumber(ilbc.inv), CseqNumber(re));
    peer.Reply(Respond(re, 200, "OK"));
    std::string ack = peer.RecvRequest("ACK");
    ASSERT_FALSE(ack.empty());
    // The ACK for a 2xx has the CSeq number of the INVITE it acknowledges.
    EXPECT_EQ(CseqNumber(re), CseqNumber(ack));
    // Exactly one more answer is reported.
    EXPECT_TRUE(Eventually([&] { return answers() == answersBefore + 1; }));
}

TEST_F(SipUaTest, RefusedReInviteLeavesTheCallUpUnlessTheDialogIsGone) {
    RegisterAt(peer);
    const int cnx = Establish(kIlbc).cnx;
    OSIP_SendUaEvent(cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    std::string re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    peer.Reply(Respond(re, 415, "Unsupported Media Type"));
    // A 415 is a final non-2xx answer, so the re-INVITE is acknowledged and the call stays up.
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    Quiet(200);
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_DISCONNECT));
    EXPECT_TRUE(SentMessages("BYE").empty());

    OSIP_SendUaEvent(cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>y</URI>\n"));
    re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    // A 481 says the dialog is gone, so the agent ends the call with a BYE.
    peer.Reply(Respond(re, 481, "Call/Transaction Does Not Exist"));
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 200, "OK"));
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    // The notice carries the 481.
    EXPECT_EQ(481, n.p3);
}

TEST_F(SipUaTest, UnansweredReInviteEndsTheCallReportedAsTimerB) {
    RegisterAt(peer);
    const int cnx = Establish(kIlbc).cnx;
    OSIP_SendUaEvent(cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    ASSERT_FALSE(peer.RecvRequest("INVITE").empty());
    // Timer B fires on the re-INVITE, which leads to a BYE.
    ExpireClientTimers(true);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 200, "OK"));
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    // A re-INVITE that timed out is reported as 480.
    EXPECT_EQ(480, n.p3);
}

TEST_F(SipUaTest, DialledTextThatCannotBeAUriIsRefusedBeforeAnyTraffic) {
    RegisterAt(peer);
    // A space cannot appear in a URI, so the call fails before anything is sent.
    h.Call("bob smith");
    Notice n;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT, &n));
    // The local refusal is reported as 400.
    EXPECT_EQ(400, n.p3);
    EXPECT_TRUE(SentMessages("INVITE").empty());
}

TEST_F(SipUaTest, MessageTooLargeForOneDatagramIsNotSent) {
    RegisterAt(peer);
    const OutCall c = Establish(kIlbc);
    // A 5000-byte body makes the re-INVITE too large for one datagram.
    std::string body(5000, 'x');
    OSIP_SendUaEvent(c.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup(body.c_str()));
    EXPECT_TRUE(peer.RecvRequest("INVITE", 500).empty());
    // The send is refused, and the trace says so.
    EXPECT_TRUE(TraceHas("osip_udp_send: message of"));
    // The dialog still works.
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 200, "OK"));
}

TEST_F(SipUaTest, InformationBodyWaitsForTheRunningInvite) {
    RegisterAt(peer);
    OutCall c;
    ASSERT_NO_FATAL_FAILURE(CallUntilRinging(&c));
    // The information body is posted while the first INVITE is still ringing.
    OSIP_SendUaEvent(c.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_ACTION, strdup("<ACT>HOLD</ACT>\n"));
    // Nothing but (late) copies of the first INVITE while it runs.
    for (std::string m = peer.Recv(300); !m.empty(); m = peer.Recv(300)) {
        EXPECT_EQ(CseqNumber(c.inv), CseqNumber(m)) << m;
    }
    // Once the first INVITE is answered and acknowledged, the queued body goes out as a re-INVITE.
    peer.Reply(Answer(c.inv, kIlbc));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    std::string re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    EXPECT_EQ("information/action", Header(re, "Content-Type"));
    peer.Reply(Respond(re, 200, "OK"));
}

TEST_F(SipUaTest, ChallengedByeIsSentAgainWithCredentials) {
    RegisterAt(peer);
    const OutCall c = Establish(kPcmu);
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(Respond(bye, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", nonce=\"b1\"\r\n"));
    std::string again = peer.RecvRequest("BYE");
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(Header(again, "Authorization").empty());
    // The resent BYE is a new request, so its CSeq number goes up by one.
    EXPECT_EQ(CseqNumber(bye) + 1, CseqNumber(again));
    // The resend's Via carries no rport parameter.
    EXPECT_EQ(std::string::npos, Header(again, "Via").find("rport"));
    peer.Reply(Respond(again, 200, "OK"));
}

// An INVITE that met two challenges on its way (a proxy's, then the callee's) leaves the hang-up's
// BYE its own resend with credentials: otherwise the peer stays in a call we have left.
TEST_F(SipUaTest, ByeIsAnsweredWithCredentialsAfterAnInviteChallengedTwice) {
    RegisterAt(peer);
    int call = -1;
    const int cnx = h.Call("bob", &call);
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    peer.Reply(Respond(inv, 407, "Proxy Authentication Required",
                       "Proxy-Authenticate: Digest realm=\"p\", nonce=\"i1\"\r\n"));
    // A non-2xx final answer is acknowledged before the INVITE is resent.
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    std::string inv2 = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv2.empty());
    peer.Reply(Respond(inv2, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", nonce=\"i2\"\r\n"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    std::string inv3 = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv3.empty());
    // The proxy still checks its own credentials on the request the callee challenged.
    EXPECT_NE(std::string::npos, Header(inv3, "Proxy-Authorization").find("realm=\"p\"")) << inv3;
    // The third INVITE carries credentials for both realms: the proxy's "p" and the callee's "t".
    EXPECT_NE(std::string::npos, Header(inv3, "Authorization").find("nonce=\"i2\"")) << inv3;
    // A second challenge of the callee's realm (a stale nonce) replaces its answer, the proxy's stays.
    peer.Reply(Respond(inv3, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", nonce=\"i3\", stale=true\r\n"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    inv3 = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv3.empty());
    EXPECT_EQ(1u, Headers(inv3, "Proxy-Authorization").size()) << inv3;
    ASSERT_EQ(1u, Headers(inv3, "Authorization").size()) << inv3;
    // Exactly one Authorization, and it now answers i3.
    EXPECT_NE(std::string::npos, Header(inv3, "Authorization").find("nonce=\"i3\"")) << inv3;
    peer.Reply(Answer(inv3, kPcmu));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ANSWER));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    CM_SendEvent(call, cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    // The BYE's own challenge also has to be answered with a resend.
    peer.Reply(Respond(bye, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", nonce=\"b1\"\r\n"));
    std::string again = peer.RecvRequest("BYE");
    ASSERT_FALSE(again.empty()) << "the BYE's challenge was left unanswered";
    EXPECT_FALSE(Header(again, "Authorization").empty());
    peer.Reply(Respond(again, 200, "OK"));
}

// A provisional response is reliable only by an RSeq from 1 up: one whose RSeq is 0 or not a number,
// or that carries only a RAck, gets no PRACK, and the call still takes its answer.
TEST_F(SipUaTest, OnlyAProvisionalResponseWithAnRSeqFromOneGetsAPrack) {
    RegisterAt(peer);
    // `headers` are added to the 180; `prack` says whether a PRACK must follow.
    struct Case {
        const char* headers;
        bool prack;
    } const cases[] = {
        {"RSeq: 0\r\n", false},
        {"RSeq: x\r\n", false},
        {"RSeq: 3x\r\n", false},
        {"RSeq: 0\r\nRAck: 5 1 INVITE\r\n", false},
        {"RAck: 5 1 INVITE\r\n", false},
        {"RSeq: 4294967296\r\n", false},
        {"RSeq: 7\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        // Counts PRACKs sent so far, since the count builds up across the cases.
        const size_t pracks = SentMessages("PRACK").size();
        int call = -1;
        const int cnx = h.Call("bob", &call);
        std::string inv = peer.RecvRequest("INVITE");
        ASSERT_FALSE(inv.empty());
        const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n";
        // Every case asks for reliability with Require: 100rel; only the RSeq decides whether a
        // PRACK is sent.
        peer.Reply(Respond(inv, 180, "Ringing", contact + "Require: 100rel\r\n" + c.headers));
        if (c.prack) {
            std::string prack = peer.RecvRequest("PRACK");
            ASSERT_FALSE(prack.empty());
            // The RAck names the RSeq, the INVITE's CSeq number and the method, e.g. "7 1 INVITE"
            // for CSeq 1.
            EXPECT_EQ("7 " + std::to_string(CseqNumber(inv)) + " INVITE", Header(prack, "RAck"));
            peer.Reply(Respond(prack, 200, "OK"));
        }
        peer.Reply(Answer(inv, kPcmu));
        ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ANSWER));
        // The answer is taken after the provisional response: a PRACK for it would be out by now.
        ASSERT_FALSE(peer.RecvRequest("ACK").empty());
        // The count grows by one only for the RSeq 7 case.
        EXPECT_EQ(pracks + (c.prack ? 1 : 0), SentMessages("PRACK").size());
        CM_SendEvent(call, cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
        std::string bye = peer.RecvRequest("BYE");
        ASSERT_FALSE(bye.empty());
        // Each call is closed so the next case starts with no dialog open.
        peer.Reply(Respond(bye, 200, "OK"));
    }
}

// A challenge to our PRACK does not touch the call: the callee's answer is still taken.
TEST_F(SipUaTest, ChallengedPrackLeavesTheCallToItsAnswer) {
    RegisterAt(peer);
    int call = -1;
    h.Call("bob", &call);
    std::string inv = peer.RecvRequest("INVITE");
    ASSERT_FALSE(inv.empty());
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n";
    peer.Reply(Respond(inv, 180, "Ringing", contact + "Require: 100rel\r\nRSeq: 1\r\n"));
    std::string prack = peer.RecvRequest("PRACK");
    ASSERT_FALSE(prack.empty());
    peer.Reply(Respond(prack, 407, "Proxy Authentication Required",
                       "Proxy-Authenticate: Digest realm=\"t\", nonce=\"p1\"\r\n"));
    // The trace shows the PRACK's challenge was given up, not answered.
    ASSERT_TRUE(Eventually([] { return TraceHas("Authentification aborted."); }));
    peer.Reply(Answer(inv, kPcmu));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_ANSWER));
    EXPECT_FALSE(peer.RecvRequest("ACK").empty());
    // The call is not torn down because of the PRACK: no BYE and no disconnect.
    EXPECT_TRUE(peer.RecvRequest("BYE", 300).empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_REMOTE_DISCONNECT));
}

// A re-INVITE resent with credentials keeps the call established, and the hang-up that follows is
// a BYE numbered above the resent re-INVITE (a peer refuses a number it has seen).
TEST_F(SipUaTest, ChallengedReInviteIsResentAndTheByeThatFollowsTakesTheNextNumber) {
    RegisterAt(peer);
    const OutCall c = Establish(kIlbc);
    OSIP_SendUaEvent(c.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    std::string re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    peer.Reply(Respond(re, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"t\", nonce=\"r1\"\r\n"));
    // The challenged re-INVITE is acknowledged before it is resent.
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    std::string again = peer.RecvRequest("INVITE");
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(Header(again, "Authorization").empty());
    // The resend has the next CSeq number.
    EXPECT_EQ(CseqNumber(re) + 1, CseqNumber(again));
    peer.Reply(Respond(again, 200, "OK"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    // The BYE's number must be above the resent re-INVITE's, e.g. 3 after a resend numbered 2.
    EXPECT_GT(CseqNumber(bye), CseqNumber(again));
    // The re-INVITE was answered, so there is nothing to cancel and the hang-up is a BYE.
    EXPECT_TRUE(SentMessages("CANCEL").empty());
    peer.Reply(Respond(bye, 200, "OK"));
}

// The answer to our re-INVITE may move the peer: the BYE that follows goes to its new Contact.
TEST_F(SipUaTest, AnswerToOurReInviteRefreshesThePeersTarget) {
    RegisterAt(peer);
    const OutCall c = Establish(kIlbc);
    OSIP_SendUaEvent(c.cnx, OSIP_UA_EVT_INFO, VOIP_INFO_CONTACT, strdup("<URI>x</URI>\n"));
    std::string re = peer.RecvRequest("INVITE");
    ASSERT_FALSE(re.empty());
    // The 200's Contact moves the callee to bob-moved.
    peer.Reply(Respond(re, 200, "OK", "Contact: <sip:bob-moved@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n"));
    ASSERT_FALSE(peer.RecvRequest("ACK").empty());
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    // The BYE's request URI follows the new Contact.
    EXPECT_EQ(0u, bye.find("BYE sip:bob-moved@127.0.0.1:" + std::to_string(peer.port()))) << bye;
    peer.Reply(Respond(bye, 200, "OK"));
}

// The account's display name goes between quotes: what would end them early or start a header
// line is left out, and the requests still go out.
TEST_F(SipUaTest, DisplayNameCannotBreakTheAddress) {
    // The display name holds quotes, a backslash, a CRLF and what would be a header line.
    h.Register("alice", "secret", peer.port(), "127.0.0.1", 1800, "127.0.0.1", "Al \"B\" \\C\r\nX-Evil: 1");
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    // The quotes, backslash, CR and LF are removed, e.g. `Al "B" \C` plus CRLF and "X-Evil: 1"
    // becomes "Al B CX-Evil: 1".
    EXPECT_EQ(0u, Header(r, "Contact").find("\"Al B CX-Evil: 1\" <sip:alice@127.0.0.1:")) << r;
    // No separate X-Evil header line comes out.
    EXPECT_TRUE(Headers(r, "X-Evil").empty()) << r;
}

TEST_F(SipUaTest, RegistrarThatIsNotAUriSendsNothing) {
    h.Register("alice", "secret", peer.port(), ";");
    // ";" cannot form a registrar URI, so no REGISTER is sent in 400 ms.
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 400).empty());
    EXPECT_TRUE(SentMessages("REGISTER").empty());
}

TEST_F(SipUaTest, RegistrarNamedByHostIsResolvedAndTheResolverStopsWithTheAgent) {
    // A host name rather than an address means the name resolution thread has to run.
    h.Register("alice", "secret", peer.port(), "localhost", 1800, "localhost");
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(0u, r.find("REGISTER sip:localhost SIP/2.0"));
    peer.Reply(Respond(r, 200, "OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_START));
    // The trace proves that the resolver thread was started.
    EXPECT_TRUE(TraceHas("Entering name resolution thread."));
    // TearDown stops the agent: the resolver thread is woken and joined.
}

TEST_F(SipUaTest, OversizedConferenceBodyInAReInviteIsHandledSafely) {
    RegisterAt(peer);
    peer.Send(Request("INVITE", "conf-1", 1, h.sipPort, peer.port(), kIlbc), h.sipPort);
    Notice call;
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_NEWCALL, &call));
    // Answering the incoming iLBC call opens the dialog that receives the re-INVITE.
    CM_SendEvent(call.call, call.cnx, CMEVT_CONNECT, -1, -1, nullptr);
    ASSERT_TRUE(WaitSent("200"));
    std::string tag = Param(Header(SentMessages("200").at(0), "To"), "tag");
    peer.Send(Request("ACK", "conf-1", 1, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    std::string body;
    // Eleven entries of 665 bytes each, 7315 in all, far more than is sent.
    for (int i = 0; i < 11; ++i) {
        body += "<URI>" + std::string(300, 'u') + "</URI><PARENT>" + std::string(300, 'p') +
                "</PARENT><LEVEL> 1</LEVEL><STATUS> 4</STATUS>\n";
    }
    // The first 3000 bytes hold four whole entries (2660 bytes) and 340 bytes of the fifth, so the
    // body ends partway into that entry's PARENT text.
    peer.Send(Request("INVITE", "conf-1", 2, h.sipPort, peer.port(), body.substr(0, 3000), "", tag, "information/contact"),
              h.sipPort);
    // The truncated body is still answered 200 in the dialog.
    EXPECT_FALSE(peer.RecvStatus(200).empty());
    peer.Send(Request("BYE", "conf-1", 3, h.sipPort, peer.port(), "", "", tag), h.sipPort);
    ASSERT_TRUE(h.WaitFor(VOIPEVT_REMOTE_DISCONNECT));
}

}  // namespace

namespace {

// ----------------------------------------------------------------------------------------------
// A REGISTER or BYE answered with a redirection has failed, and the user agent learns it.

TEST_F(SipUaTest, RegisterRedirectedIsAFailedRegistration) {
    h.Register("alice", "secret", peer.port());
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    // A 302 to a REGISTER is a failure, not a redirection that is followed.
    peer.Reply(Respond(r, 302, "Moved Temporarily", "Contact: <sip:elsewhere@127.0.0.1:9>\r\n"));
    EXPECT_TRUE(Eventually([] { return TraceHas("CMEVT_OSIP_STOPPED, 302"); }));
    EXPECT_FALSE(h.Seen(VOIPEVT_START));
    // No REGISTER is sent to the new location or anywhere else.
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 300).empty());
}

TEST_F(SipUaTest, ByeRedirectedEndsTheDialogAsFailed) {
    RegisterAt(peer);
    const OutCall c = Establish(kPcmu);
    CM_SendEvent(c.call, c.cnx, CMEVT_DISCONNECT, -1, -1, nullptr);
    std::string bye = peer.RecvRequest("BYE");
    ASSERT_FALSE(bye.empty());
    // A 301 to the BYE ends the dialog as failed.
    peer.Reply(Respond(bye, 301, "Moved Permanently", "Contact: <sip:elsewhere@127.0.0.1:9>\r\n"));
    // Released at once (ending until then); it goes when its BYE transaction has ended.
    EXPECT_TRUE(Eventually([] {
        osip_manager_lock(OSIP_GetOsip());
        bool bEnded = true;
        // Every dialog the agent holds must have reached DLG_ENDED; an empty list also counts as
        // ended.
        for (OsipDialog* d : OSIP_GetUa()->dialogs) bEnded = bEnded && d->state == DLG_ENDED;
        osip_manager_unlock(OSIP_GetOsip());
        return bEnded;
    }));
}

}  // namespace

namespace {

// ----------------------------------------------------------------------------------------------
// The granted interval: our Contact's expires parameter first, then the Expires header.

struct GrantCase {
    const char* name;
    const char* contactParam;  // appended to our Contact in the 200 ("" for none)
    const char* expiresHeader; // "" for none
    int interval;              // seconds until the refresh
};
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }
class SipUaGrantTest : public SipUaClockTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(SipUaGrantTest, RefreshComesBeforeTheGrantRunsOut) {
    const GrantCase& c = GetParam();
    h.Register("alice", "secret", peer.port());
    std::string r = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r.empty());
    // Our own Contact is echoed with the case's parameter, e.g. ";expires=40".
    std::string extra = "Contact: " + Header(r, "Contact") + c.contactParam + "\r\n";
    // An empty header text means no Expires header at all.
    if (c.expiresHeader[0] != '\0') extra += std::string("Expires: ") + c.expiresHeader + "\r\n";
    peer.Reply(Respond(r, 200, "OK", extra));
    ASSERT_TRUE(h.WaitFor(VOIPEVT_START));
    // For the 40 s contact grant, the clock moves 29 s and no refresh may come yet.
    clock->advance(static_cast<uint64_t>(c.interval - 1) * 1000u);
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 300).empty());
    clock->advance(1000);
    EXPECT_FALSE(peer.RecvRequest("REGISTER").empty());
}

// The Contact parameter wins over the header: a 40 contact grant with a 3600 header gives 30, and
// a 20 contact grant with a 600 header gives 10. A negative grant leaves the 1800 s that was asked
// for, refreshed at 300.
INSTANTIATE_TEST_SUITE_P(Grants, SipUaGrantTest,
                         ::testing::Values(GrantCase{"ContactParamOverExpiresHeader", ";expires=40", "3600", 30},
                                           GrantCase{"ContactParamAlone", ";expires=120", "", 60},
                                           GrantCase{"ExpiresHeaderAlone", "", "40", 30},
                                           GrantCase{"ShortContactGrant", ";expires=20", "600", 10},
                                           // A negative grant is none: the expiry asked for holds.
                                           GrantCase{"NegativeGrant", ";expires=-1", "-1", 300}),
                         [](const ::testing::TestParamInfo<GrantCase>& i) { return std::string(i.param.name); });

TEST_F(SipUaTest, IntervalTooBriefIsAskedAgainOnceWithMinExpires) {
    h.Register("alice", "secret", peer.port());
    std::string r1 = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r1.empty());
    // The first REGISTER asks for 1800 s.
    EXPECT_EQ("1800", Header(r1, "Expires"));
    peer.Reply(Respond(r1, 423, "Interval Too Brief", "Min-Expires: 3600\r\n"));
    std::string r2 = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r2.empty());
    // The retry asks for the registrar's Min-Expires.
    EXPECT_EQ("3600", Header(r2, "Expires"));
    EXPECT_EQ(CseqNumber(r1) + 1, CseqNumber(r2));
    // The retry continues the same registration: next CSeq number, same Call-ID.
    EXPECT_EQ(Header(r1, "Call-ID"), Header(r2, "Call-ID"));
    // A second 423 is a failed registration: no third REGISTER.
    peer.Reply(Respond(r2, 423, "Interval Too Brief", "Min-Expires: 7200\r\n"));
    // The second 423 stops the registration with that status.
    EXPECT_TRUE(Eventually([] { return TraceHas("CMEVT_OSIP_STOPPED, 423"); }));
    EXPECT_TRUE(peer.RecvRequest("REGISTER", 300).empty());
    EXPECT_FALSE(h.Seen(VOIPEVT_START));
}

TEST_F(SipUaTest, MinExpiresGrantedRegisters) {
    h.Register("alice", "secret", peer.port());
    std::string r1 = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r1.empty());
    peer.Reply(Respond(r1, 423, "Interval Too Brief", "Min-Expires: 3600\r\n"));
    std::string r2 = peer.RecvRequest("REGISTER");
    ASSERT_FALSE(r2.empty());
    peer.Reply(Respond(r2, 200, "OK", "Expires: 3600\r\n"));
    // Once the larger interval is granted, the registration starts.
    EXPECT_TRUE(h.WaitFor(VOIPEVT_START));
}

}  // namespace
