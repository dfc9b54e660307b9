// Window-free rules of the calls windows: history, button states, log texts and filters, keypad,
// tile layout, conference chooser candidates.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/calls/tests/quiet_page_host.h"
#include "ui/calls/call_page_model.h"
#include "ui/calls/calls_logic.h"

using namespace calls;

namespace {

CallLogEntry Rec(uint32_t id, uint32_t flags, const char* number, const char* name, uint32_t duration = 0) {
    CallLogEntry e{};
    e.id = id;
    e.typeFlags = flags;
    e.duration = duration;
    std::strncpy(e.number, number, sizeof e.number - 1);
    std::strncpy(e.name, name, sizeof e.name - 1);
    return e;
}

TEST(CallsLogic, DialHistoryKeepsTwentyMostRecentIgnoringCase) {
    DialHistory h;
    for (int i = 0; i < 20; ++i) h.Add("n" + std::to_string(i));
    EXPECT_EQ("n19", h.Entries()[0]);
    h.Add("N5");  // a repeat moves to the top, with the new spelling
    EXPECT_EQ(20u, h.Entries().size());
    EXPECT_EQ("N5", h.Entries()[0]);
    h.Add("new");  // the 21st distinct number drops the oldest
    EXPECT_EQ(20u, h.Entries().size());
    EXPECT_EQ("new", h.Entries()[0]);
    EXPECT_EQ("n1", h.Entries().back());
    EXPECT_EQ(63u, DialText(std::string(64, '7')).size());
}

TEST(CallsLogic, DialBarButtonRules) {
    struct Case {
        bool talking, unanswered, empty, dial, hangup;
    };
    const Case cases[] = {
        {true, false, true, true, true},    {true, false, false, true, true},   {false, true, true, false, true},
        {false, true, false, false, true},  {false, false, true, false, false}, {false, false, false, true, false},
    };
    for (const Case& c : cases) {
        bool dial, hangup;
        DialPageButtons(c.talking, c.unanswered, c.empty, &dial, &hangup);
        EXPECT_EQ(c.dial, dial);
        EXPECT_EQ(c.hangup, hangup);
    }
    bool dial, hangup;
    CallLogButtons(false, false, 2, &dial, &hangup);
    EXPECT_FALSE(dial);
    CallLogButtons(false, false, 1, &dial, &hangup);
    EXPECT_TRUE(dial);
    CallLogButtons(false, true, 1, &dial, &hangup);
    EXPECT_FALSE(dial);
    EXPECT_TRUE(hangup);
}

// A peer whose text equals the "all" item (any case) gets no item of its own: the filter has one already.
TEST(CallsLogic, APeerNamedLikeTheAllItemAddsNoItem) {
    const std::vector<CallLogEntry> r = {Rec(4, 1, "x@y", "<All>"), Rec(3, 2, "<all>", ""), Rec(2, 1, "z@y", "<Alle>"),
                                         Rec(1, 2, "w@y", "All")};
    struct Case {
        const char* allItem;
        std::vector<size_t> peers;
    } const cases[] = {
        {"<All>", {2, 3}},
        {"<ALL>", {2, 3}},
        {"<Alle>", {0, 3}},  // "<All>" and "<all>" are one peer
        {"", {0, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.peers, PeerFilterEntries(r, c.allItem)) << c.allItem;
}

TEST(CallsLogic, DurationTexts) {
    EXPECT_EQ("00:40", DurationText(40));
    EXPECT_EQ("1:02:05", DurationText(3725));
    EXPECT_EQ("1, 1:01:01", DurationText(90061));
    EXPECT_EQ("", DurationText(0));
    const CallLogEntry missed = Rec(1, 4, "bob", "");
    EXPECT_EQ(StartTimeText(0), EntryLineTwo(missed, "Duration"));
    const CallLogEntry talked = Rec(1, 1, "bob", "", 40);
    EXPECT_EQ(StartTimeText(0) + "  Duration  00:40", EntryLineTwo(talked, "Duration"));
}

TEST(CallsLogic, PeerFilterAndRefill) {
    const std::vector<CallLogEntry> r = {
        Rec(6, 1, "bob@x", "Bob"),     Rec(5, 2, "carol@x", ""), Rec(4, 4, "bob@y", "BOB"),
        Rec(3, 8, "dave@x", "Dave"),   Rec(2, 4, "carol@x", ""), Rec(1, 2, "", ""),
    };
    const std::vector<size_t> peers = PeerFilterEntries(r, "<All>");
    ASSERT_EQ(3u, peers.size());  // Bob, carol@x, Dave: most recent first, no empty peer
    EXPECT_EQ(0u, peers[0]);
    EXPECT_EQ(1u, peers[1]);
    EXPECT_EQ(3u, peers[2]);
    EXPECT_EQ((std::vector<size_t>{0, 2}), FilterRecords(r, &r[0], 0xFFFFFFFFu));  // by name
    EXPECT_EQ((std::vector<size_t>{1, 4}), FilterRecords(r, &r[1], 0xFFFFFFFFu));  // no name: by number
    EXPECT_EQ((std::vector<size_t>{2, 4}), FilterRecords(r, nullptr, 4));        // missed only
    EXPECT_EQ((std::vector<size_t>{0, 1, 2, 4, 5}), FilterRecords(r, nullptr, 0xFFFFFFFFu));  // type 8 hidden
    EXPECT_EQ(0, DirectionIcon(2));
    EXPECT_EQ(1, DirectionIcon(1));
    EXPECT_EQ(2, DirectionIcon(4));
    EXPECT_TRUE(PeerFilterEntries({}, "<All>").empty());
    EXPECT_EQ("bob@example.com", CallBackAddress("bob", "@example.com"));
    EXPECT_EQ("bob@x", CallBackAddress("bob@x", "@example.com"));
}

TEST(CallsLogic, KeypadValuesAndSlide) {
    EXPECT_EQ(0, KeypadValue(1117));
    EXPECT_EQ(9, KeypadValue(1126));
    EXPECT_EQ(10, KeypadValue(1127));
    EXPECT_EQ(11, KeypadValue(1128));
    EXPECT_EQ(-1, KeypadValue(1129));
    // The dial page's keys as telephone events: * and # are 10 and 11, as on the keypad window.
    const std::pair<int, int> keys[] = {{'0', 0}, {'5', 5}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', -1}, {'/', -1}, {':', -1}, {0, -1}};
    for (auto [key, event] : keys) EXPECT_EQ(event, KeyEvent(key)) << key;
    bool done = false;
    int w = 0, steps = 0;
    while (!done) {
        w = KeypadSlideStep(w, 176, &done);
        ++steps;
    }
    EXPECT_EQ(176, w);
    EXPECT_EQ(4, steps);
}

TEST(CallsLogic, TilePlacesAndScrollThreshold) {
    struct Case {
        int n, h;
        bool scroll;
        int range;
    };
    const Case cases[] = {{1, 300, false, 0}, {3, 300, false, 0}, {4, 420, true, 0}, {5, 300, true, 120}};
    for (const Case& c : cases) {
        const TileLayout l = LayoutTiles(c.n, 400, c.h, 16);
        EXPECT_EQ(c.scroll, l.scroll) << c.n;
        EXPECT_EQ(c.range, l.range) << c.n;
        ASSERT_EQ(static_cast<size_t>(c.n), l.places.size());
    }
    const TileLayout three = LayoutTiles(3, 400, 300, 16);
    EXPECT_EQ(std::make_pair(150, 10), three.places[0]);  // first row, centred
    EXPECT_EQ(std::make_pair(80, 150), three.places[1]);  // second row, side by side
    EXPECT_EQ(std::make_pair(220, 150), three.places[2]);
    int x, y;
    TilePosition(0, &x, &y);
    EXPECT_EQ(100, x);
    TilePosition(3, &x, &y);
    EXPECT_EQ(10, x);
    EXPECT_EQ(290, y);
}

TEST(CallsLogic, ChooserCandidatesCollapseOnlyConsecutiveKeysAndKeepUniqueHandles) {
    std::vector<std::unique_ptr<CInvitee>> in;
    for (const char* n : {"a", "a", "b", "a", "", ""}) {
        auto inv = std::make_unique<CInvitee>();
        inv->SetNumber(n);
        in.push_back(std::move(inv));
    }
    int next = 1;
    const std::vector<Candidate> out = DedupCandidates(std::move(in), &next);
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ("a", out[0].Key());
    EXPECT_EQ("b", out[1].Key());
    EXPECT_EQ("a", out[2].Key());
    EXPECT_EQ("", out[3].Key());
    EXPECT_NE(out[0].handle, out[2].handle);
}

}  // namespace

namespace {

// A page host that records what the page asks for, without call control.
struct RecordingHost : callstest::QuietPageHost {
    std::vector<std::string> sounds;
    int changed = 0;
    void PlaySound(const std::string& f, bool) override { sounds.push_back(f); }
    void StopSound() override { sounds.push_back("stop"); }
    void Changed(calls::CallPageModel*) override { ++changed; }
    std::string DisplayNameOf(const std::string& n) override { return n.substr(0, n.find('@')); }
};

std::unique_ptr<calls::RemoteMember> Member(const char* n, uint32_t kind, uint32_t presence) {
    auto m = std::make_unique<calls::RemoteMember>();
    m->number = n;
    m->kind = kind;
    m->presence = presence;
    return m;
}

TEST(CallsLogic, RemoteConferenceMembersOpenTheListOnTheHostsReport) {
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.AddCnx(0);
    page.OnConferenceMembers(Member("gone@x", 1, 0), 0);  // leaving while a single call: dropped
    EXPECT_TRUE(page.RemoteList().empty());
    EXPECT_FALSE(page.conference);
    page.OnConferenceMembers(Member("carol@x", 1, 4), 0);  // before the host's report: kept, no tile
    EXPECT_TRUE(page.Members().empty());
    EXPECT_FALSE(page.conference);  // nothing to show yet: the single view stays
    EXPECT_EQ(2u, page.RemoteList().size());
    page.SetLastCnxId(0);
    page.OnConferenceMembers(Member("bob@x", 0, 4), 0);
    EXPECT_TRUE(page.conference);
    EXPECT_FALSE(page.hosting);
    ASSERT_EQ(3u, page.Members().size());
    EXPECT_EQ("bob@x", page.Members()[0].number);
    EXPECT_EQ("Chairman", page.Members()[0].stateText);
    EXPECT_EQ(1, page.Members()[0].itemValue);  // the host's connection is outgoing here
    page.OnConferenceMembers(Member("BOB@x", 0, 4), 0);  // a second host report changes nothing
    EXPECT_EQ(3u, page.Members().size());
    page.OnConferenceMembers(Member("CAROL@x", 1, 0), 0);  // a member leaves: back to one peer
    EXPECT_TRUE(page.Members().empty());
    EXPECT_FALSE(page.memberListOpen);
    EXPECT_EQ("HANGUP.wav", host.sounds.back());
}

TEST(CallsLogic, AMemberLeavingBeforeTheHostsReportGetsNoTile) {
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.AddCnx(0);
    page.OnConferenceMembers(Member("carol@x", 1, 4), 0);
    ASSERT_EQ(2u, page.RemoteList().size());
    page.OnConferenceMembers(Member("CAROL@X", 1, 0), 0);  // gone again before the host reports
    EXPECT_FALSE(page.conference);
    EXPECT_TRUE(page.RemoteList().empty());  // only the user's own record was left
    page.OnConferenceMembers(Member("erin@x", 1, 4), 0);
    page.OnConferenceMembers(Member("frank@x", 1, 4), 0);
    page.OnConferenceMembers(Member("erin@x", 1, 0), 0);
    EXPECT_EQ(2u, page.RemoteList().size());
    page.OnConferenceMembers(Member("bob@x", 0, 4), 0);
    ASSERT_EQ(3u, page.Members().size());  // the host, the user and frank; erin left
    for (const auto& m : page.Members()) EXPECT_NE("erin@x", m.number);
}

// A peer reports its whole list with every change: a member reported again is the same member, and
// the list holds no more than call control keeps for a call.
TEST(CallsLogic, RepeatedRemoteReportsKeepOneRecordPerMember) {
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.AddCnx(0);
    // One notice: the host's report, then each member's (presence 0: left).
    auto notice = [&](std::vector<std::pair<const char*, uint32_t>> members) {
        page.SetLastCnxId(0);
        page.OnConferenceMembers(Member("bob@x", 0, 4), 0);
        for (const auto& [number, presence] : members) {
            page.SetLastCnxId(0);
            page.OnConferenceMembers(Member(number, 1, presence), 0);
        }
    };
    auto tiles = [&] {
        std::vector<std::string> out;
        for (const auto& m : page.Members()) out.push_back(m.number);
        return out;
    };
    notice({{"alice@x", 4}});
    ASSERT_EQ(3u, page.RemoteList().size());
    notice({{"ALICE@x", 4}});  // the same notice again
    EXPECT_EQ(3u, page.RemoteList().size());
    EXPECT_EQ((std::vector<std::string>{"bob@x", "me@x", "alice@x"}), tiles());
    notice({{"alice@x", 0}});  // alice leaves: back to the single view
    EXPECT_FALSE(page.MemberView());
    EXPECT_TRUE(page.RemoteList().empty());
    notice({{"carol@x", 4}});  // carol joins: the host, the user and carol
    EXPECT_EQ((std::vector<std::string>{"bob@x", "me@x", "carol@x"}), tiles());
    EXPECT_EQ("Chairman", page.Members()[0].stateText);
    for (int i = 0; i < 1000; ++i) page.OnConferenceMembers(Member("carol@x", 1, 4), 0);
    EXPECT_EQ(3u, page.RemoteList().size());
    EXPECT_EQ(3u, page.Members().size());

    // Many members: the list stops at 32 entries, the host's place kept when it reports last.
    for (bool hostFirst : {true, false}) {
        SCOPED_TRACE(hostFirst ? "host first" : "host last");
        calls::CallPageModel big(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
        big.callId = 1;
        big.AddCnx(0);
        if (hostFirst) big.OnConferenceMembers(Member("bob@x", 0, 4), 0);
        for (int i = 0; i < 40; ++i) big.OnConferenceMembers(Member(("m" + std::to_string(i) + "@x").c_str(), 1, 4), 0);
        if (!hostFirst) {
            EXPECT_EQ(31u, big.RemoteList().size());
            big.OnConferenceMembers(Member("bob@x", 0, 4), 0);
        }
        EXPECT_EQ(32u, big.RemoteList().size());
        EXPECT_EQ(32u, big.Members().size());
        EXPECT_EQ("bob@x", big.Members()[0].number);
        big.OnConferenceMembers(Member("m3@x", 1, 0), 0);  // a place freed takes the next member
        big.OnConferenceMembers(Member("m39@x", 1, 4), 0);
        EXPECT_EQ(32u, big.RemoteList().size());
        EXPECT_EQ("m39@x", big.RemoteList().back().number);
    }
}

// A page holding reports of another party's conference counts as showing it, before the host's
// report opens the member view as after; a conference the user hosts does not.
TEST(CallsLogic, ReportsOfARemoteConferenceMarkThePageBeforeTheHostsReport) {
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.AddCnx(0);
    EXPECT_FALSE(page.ShowsRemoteConference());
    page.OnConferenceMembers(Member("odd@x", 7, 4), 0);  // a report of no known kind holds no member
    EXPECT_FALSE(page.ShowsRemoteConference());
    page.OnConferenceMembers(Member("carol@x", 1, 4), 0);
    EXPECT_FALSE(page.conference);
    EXPECT_TRUE(page.ShowsRemoteConference());
    page.hosting = true;
    EXPECT_FALSE(page.ShowsRemoteConference());
    page.hosting = false;
    page.OnConferenceMembers(Member("carol@x", 1, 0), 0);  // gone again: a single call
    EXPECT_FALSE(page.ShowsRemoteConference());
    page.OnConferenceMembers(Member("carol@x", 1, 4), 0);
    page.OnConferenceMembers(Member("bob@x", 0, 4), 0);
    EXPECT_TRUE(page.conference);
    EXPECT_TRUE(page.ShowsRemoteConference());
}

// The conference tab keeps the text it took with the first tile through a language change; a first
// tile after a return to the single view takes the text of its time.
TEST(CallsLogic, ConferenceTabCaptionIsTakenWithTheFirstTile) {
    std::string language = "Conference";
    SetTextSource([&](const char* section, const char* key, const char* def) {
        return std::string(section) == "multiconf_dialog" && std::string(key) == "conference" ? language : std::string(def);
    });
    struct Reset {
        ~Reset() { SetTextSource(nullptr); }
    } reset;
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.conference = page.hosting = true;
    page.AddAttendeePicture(-1, "me@x", "Me", "", 1);
    language = "会议";
    page.OnLanguageChanged();
    page.AddAttendeePicture(3, "bob@x", "Bob", "", 1);
    page.AddAttendeePicture(4, "carol@x", "Carol", "", 1);
    EXPECT_EQ("Conference", page.TabCaption());
    page.RemoveMemberByCnxId(4);
    ASSERT_FALSE(page.MemberView());
    EXPECT_EQ("Bob", page.TabCaption());
    page.conference = true;
    page.AddAttendeePicture(-1, "me@x", "Me", "", 1);
    EXPECT_EQ("会议", page.TabCaption());
}

// Back to the single view, the name line and tab show the remaining tile's name as it was, empty
// or not; the display name is the SIP identity's name of its number, else the number.
TEST(CallsLogic, TheRemainingTileKeepsItsNameOnReturnToTheSingleView) {
    struct NamingHost : RecordingHost {
        std::string SipNameOf(const std::string& n) override { return n == "erin@x" ? "Erin Lee" : ""; }
    } host;
    for (const char* tileName : {"", "Bob Walker"}) {
        for (const char* number : {"bob@x", "erin@x"}) {
            SCOPED_TRACE(std::string(number) + " named '" + tileName + "'");
            for (bool byNumber : {true, false}) {
                calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
                page.callId = 1;
                page.conference = page.hosting = true;
                page.AddAttendeePicture(-1, "me@x", "Me", "", 1);
                page.AddAttendeePicture(3, number, tileName, "", 1);
                page.AddAttendeePicture(4, "carol@x", "Carol", "", 1);
                if (byNumber) page.RemoveMemberByNumber("carol@x");
                else page.RemoveMemberByCnxId(4);
                EXPECT_FALSE(page.MemberView());
                EXPECT_EQ(tileName, page.NameLine());
                EXPECT_EQ(tileName, page.TabCaption());
                EXPECT_EQ(std::string(number) == "erin@x" ? "Erin Lee" : number, page.displayName);
                EXPECT_EQ(number, page.remoteNumber);
                EXPECT_EQ(3, page.cnxIds[0]);
            }
        }
    }
}

// The user's own tile is the one with the account's own number; a member reported as an address
// that merely shares its user part is a member of its own, with the connection and the menu.
TEST(CallsLogic, TheOwnTileIsTheOneWithTheAccountsOwnNumber) {
    struct BareHost : RecordingHost {
        std::string OwnNumber() override { return "me"; }
    } host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.callId = 1;
    page.AddCnx(7);
    page.OnConferenceMembers(Member("sip:me@example.com", 1, 4), 0);
    page.SetLastCnxId(7);
    page.OnConferenceMembers(Member("sip:bob@example.com", 0, 4), 0);
    ASSERT_EQ(3u, page.Members().size());
    EXPECT_EQ("me", page.Members()[1].number);
    EXPECT_EQ(-1, page.Members()[1].cnxId);
    EXPECT_EQ("sip:me@example.com", page.Members()[2].number);
    EXPECT_EQ(7, page.Members()[2].cnxId);

    // Back to one peer: the tile other than the own number's is the one kept.
    for (bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "by number" : "by connection");
        calls::CallPageModel hosted(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
        hosted.callId = 1;
        hosted.conference = hosted.hosting = true;
        hosted.AddAttendeePicture(3, "sip:me@example.com", "Namesake", "", 1);
        hosted.AddAttendeePicture(-1, "ME", "Me", "", 1);
        hosted.AddAttendeePicture(4, "carol", "Carol", "", 1);
        if (byNumber) hosted.RemoveMemberByNumber("carol");
        else hosted.RemoveMemberByCnxId(4);
        EXPECT_FALSE(hosted.MemberView());
        EXPECT_EQ("sip:me@example.com", hosted.remoteNumber);
        EXPECT_EQ(3, hosted.cnxIds[0]);
    }
}

// A removal rebuilds only the slots in use; a return to one peer empties the second.
TEST(CallsLogic, ARemovalRebuildsOnlyTheConnectionSlotsInUse) {
    RecordingHost host;
    for (bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "by number" : "by connection");
        calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
        page.callId = 1;
        page.conference = page.hosting = true;
        page.AddAttendeePicture(-1, "me@x", "Me", "", 1);
        for (int c : {3, 4, 5, 6}) {
            page.AddCnx(c);
            page.AddAttendeePicture(c, "m" + std::to_string(c) + "@x", "", "", 1);
        }
        if (byNumber) page.RemoveMemberByNumber("m4@x");
        else page.RemoveMemberByCnxId(4);
        EXPECT_EQ(3, page.cnxCount);
        EXPECT_EQ((std::vector<int>{3, 5, 6, 6, -1}), std::vector<int>(page.cnxIds, page.cnxIds + 5));
        if (byNumber) page.RemoveMemberByNumber("m3@x"), page.RemoveMemberByNumber("m5@x");
        else page.RemoveMemberByCnxId(3), page.RemoveMemberByCnxId(5);
        ASSERT_FALSE(page.MemberView());
        EXPECT_EQ(1, page.cnxCount);
        EXPECT_EQ((std::vector<int>{6, -1, 6, 6, -1}), std::vector<int>(page.cnxIds, page.cnxIds + 5));
    }
}

TEST(CallsLogic, DuplicateTileNumbersAreIgnoredInAnyCase) {
    RecordingHost host;
    calls::CallPageModel page(&host, [] { return int64_t{1000}; }, [] { return uint64_t{0}; });
    page.AddAttendeePicture(-1, "me@x", "me", "", 1);
    page.AddAttendeePicture(3, "Bob@X", "bob", "", 1);
    page.AddAttendeePicture(4, "bob@x", "other", "", 1);
    ASSERT_EQ(2u, page.Members().size());
    EXPECT_EQ("bob", page.Members()[1].name);
}

TEST(CallsLogic, PageTimersRunInDueOrderAndRingRepeats) {
    RecordingHost host;
    uint64_t ticks = 0;
    int64_t now = 5000;
    calls::CallPageModel page(&host, [&] { return now; }, [&] { return ticks; });
    page.callType = 0;
    page.UpdateCallStatus(calls::CALL_CALLING);
    page.StartRing(calls::RING_IN);
    page.StartRing(calls::RING_HANGUP);  // kind 3 is never repeated
    EXPECT_EQ(1u, host.sounds.size());
    EXPECT_EQ(5000, page.NextTimerIn());
    ticks = 10000;
    page.RunTimers();  // one expiry per run, as window timers coalesce
    EXPECT_EQ(2u, host.sounds.size());
    page.StopRing();
    EXPECT_FALSE(page.TimerRunning(calls::TIMER_RING));
    EXPECT_EQ(-1, page.NextTimerIn());
}

}  // namespace
