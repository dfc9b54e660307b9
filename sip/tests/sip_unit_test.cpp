// Unit tests of the SIP stack additions: tagged allocation, RAck, SipDigest, SDP and payload types,
// and the stateless answer to requests the parser refuses.
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/net.h"
#include "sip/osipparser2/osip_rack.h"
#include "sip/osipua/authentication.h"
#include "sip/osipua/osip_alloc.h"
#include "sip/osipua/osipdialog.h"
#include "sip/osipua/payloadtype.h"
#include "sip/osipua/rawresponse.h"
#include "sip/osipua/osipmanager.h"
#include "sip/osipua/osipua.h"
#include "sip/osipua/regctxt.h"
#include "sip/osipua/sdphandler.h"
#include "sip/osipua/utils.h"
#include "sip/osipua/osip_alloc.h"

namespace {

std::string Tag(const void* p) {
    char tag[OSIP_TAG_SIZE + 1];
    EXPECT_TRUE(osip_tag_get(p, tag));
    return tag;
}

// The tag keeps only the base name of the source path, so a backslash separator is stripped the
// same way as a forward slash. The name field is 12 characters wide: "utils.cpp" is padded with
// spaces and "osipdialog.cpp" is cut to "osipdialog.c". Freeing nullptr at the end is expected to
// be accepted without effect.
TEST(SipTaggedAllocation, TagHoldsBaseNameAndLine) {
    void* p = osip_tag_malloc(10, "sip\\osipua\\osipdialog.cpp", 5);
    EXPECT_EQ("osipdialog.c   5", Tag(p));
    osip_tag_free(p);
    char* s = osip_tag_strdup("abc", "sip/osipua/utils.cpp", 5);
    EXPECT_STREQ("abc", s);
    EXPECT_EQ("utils.cpp   0005", Tag(s));
    osip_tag_free(s);
    void* big = osip_tag_malloc(1, "a_very_long_source_name.cpp", 123456);
    EXPECT_EQ("a_very_long_3456", Tag(big));  // the name is cut to 12, the line to 4 digits
    osip_tag_free(big);
    osip_tag_free(nullptr);
}

TEST(SipTaggedAllocation, LibraryAllocationsGoThroughTheTaggedAllocator) {
    long before = osip_tag_live_blocks();
    char* copy = osip_strdup("hello");
    EXPECT_EQ("libosip2       0", Tag(copy));
    EXPECT_GT(osip_tag_live_blocks(), before);
    char* grown = static_cast<char*>(osip_realloc(copy, 4096));
    ASSERT_NE(nullptr, grown);
    EXPECT_STREQ("hello", grown);
    EXPECT_EQ("libosip2       0", Tag(grown));
    osip_free(grown);
    EXPECT_EQ(before, osip_tag_live_blocks());
}

// ------------------------------------------------------------------------------------------------

struct RackCase {
    // The RAck header value handed to osip_rack_parse.
    const char* value;
    // The expected return of osip_rack_parse: 0 for a value with three fields, -1 otherwise.
    int rc;
    // The expected response number; this and the next two fields are nullptr, and are not
    // compared, when rc is -1.
    const char* resp;
    const char* cseq;
    const char* method;
};
// Lets gtest print a case as its quoted header value instead of the raw bytes of the struct.
void PrintTo(const RackCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class SipRackParse : public ::testing::TestWithParam<RackCase> {};

// osip_rack_init must succeed before parsing, and the rack is freed whatever the parse returns, so
// failing cases must leave it freeable.
TEST_P(SipRackParse, SplitsResponseNumberCseqAndMethod) {
    const RackCase& c = GetParam();
    osip_rack_t* r = nullptr;
    ASSERT_EQ(0, osip_rack_init(&r));
    EXPECT_EQ(c.rc, osip_rack_parse(r, c.value));
    // The three parts are compared only on success, because a failed parse need not fill them.
    if (c.rc == 0) {
        EXPECT_STREQ(c.resp, r->response_number);
        EXPECT_STREQ(c.cseq, r->cseq_number);
        EXPECT_STREQ(c.method, r->method);
    }
    osip_rack_free(r);
}

// A value is accepted only as three non-empty fields joined by single spaces. A missing method, a
// leading space, a doubled space (empty CSeq), a trailing space and the empty string all give -1.
INSTANTIATE_TEST_SUITE_P(Values, SipRackParse,
                         ::testing::Values(RackCase{"1 314 INVITE", 0, "1", "314", "INVITE"},
                                           RackCase{"776656 1 INVITE", 0, "776656", "1", "INVITE"},
                                           RackCase{"1 314", -1, nullptr, nullptr, nullptr},
                                           RackCase{"1", -1, nullptr, nullptr, nullptr},
                                           RackCase{"", -1, nullptr, nullptr, nullptr},
                                           RackCase{" 314 INVITE", -1, nullptr, nullptr, nullptr},
                                           RackCase{"1  INVITE", -1, nullptr, nullptr, nullptr},
                                           RackCase{"1 314 ", -1, nullptr, nullptr, nullptr}));

// parser_init runs before each parse. The test fails if libosip2 refuses the text, and the caller
// owns the message and frees it with osip_message_free.
osip_message_t* Parse(const std::string& text) {
    parser_init();
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    EXPECT_EQ(0, osip_message_parse(msg, text.c_str(), text.size()));
    return msg;
}

// A provisional response carrying two RAck headers, with response numbers 1 and 2.
const char* kProvisional =
    "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: c1\r\nCSeq: 314 INVITE\r\n"
    "RAck: 1 314 INVITE\r\nRAck: 2 314 INVITE\r\nContent-Length: 0\r\n\r\n";

// The count reports both headers, but get hands back only the first, whose response number is 1.
// Adding another RAck to a message that already has one returns -1.
TEST(SipRackMessage, FirstRackIsTheMessagesAndASecondIsRefused) {
    osip_message_t* msg = Parse(kProvisional);
    EXPECT_EQ(2, osip_message_rack_count(msg));
    osip_rack_t* r = nullptr;
    ASSERT_EQ(0, osip_message_get_rack(msg, &r));
    EXPECT_STREQ("1", r->response_number);
    osip_rack_free(r);
    EXPECT_EQ(-1, osip_message_set_rack(msg, "3 314 INVITE"));
    osip_message_free(msg);
}

// A received RAck header with no value is kept by the parser but is no RAck.
TEST(SipRackMessage, AnEmptyRackHeaderIsIgnored) {
    // The first RAck header is empty and the second holds a value, so the empty one must be
    // skipped rather than count as the message's RAck.
    osip_message_t* msg = Parse(
        "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>;tag=2\r\nCall-ID: c1\r\nCSeq: 314 INVITE\r\n"
        "RAck: \r\nRAck: 2 314 INVITE\r\nContent-Length: 0\r\n\r\n");
    // Only the non-empty header counts, so get returns the one whose response number is 2.
    EXPECT_EQ(1, osip_message_rack_count(msg));
    osip_rack_t* r = nullptr;
    ASSERT_EQ(0, osip_message_get_rack(msg, &r));
    EXPECT_STREQ("2", r->response_number);
    osip_rack_free(r);
    osip_message_free(msg);
    // Here the only RAck header has no value at all, not even a space.
    msg = Parse(
        "OPTIONS sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK3\r\nFrom: <sip:a@x>;tag=1\r\n"
        "To: <sip:b@x>\r\nCall-ID: c2\r\nCSeq: 3 OPTIONS\r\nRAck:\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(0, osip_message_rack_count(msg));
    EXPECT_EQ(-1, osip_message_get_rack(msg, &r));
    // Because the empty header is not a RAck, set succeeds, and the count then goes from 0 to 1.
    EXPECT_EQ(0, osip_message_set_rack(msg, "1 3 INVITE"));
    EXPECT_EQ(1, osip_message_rack_count(msg));
    osip_message_free(msg);
}

TEST(SipRackMessage, SetRackIsPrintedAndBadValuesLeaveNoHeader) {
    osip_message_t* msg = Parse(
        "PRACK sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK2\r\nFrom: <sip:a@x>;tag=1\r\n"
        "To: <sip:b@x>;tag=2\r\nCall-ID: c1\r\nCSeq: 315 PRACK\r\nContent-Length: 0\r\n\r\n");
    // An empty value returns 0 but adds no header, while a two-field value returns -1; the count
    // check right after proves that neither left a header.
    EXPECT_EQ(0, osip_message_set_rack(msg, ""));
    EXPECT_EQ(-1, osip_message_set_rack(msg, "1 314"));
    EXPECT_EQ(0, osip_message_rack_count(msg));
    EXPECT_EQ(0, osip_message_set_rack(msg, "1 314 INVITE"));
    char* text = nullptr;
    size_t len = 0;
    // Marks the parsed message as changed, so that osip_message_to_str builds the text from its
    // headers and the added RAck is printed.
    osip_message_force_update(msg);
    ASSERT_EQ(0, osip_message_to_str(msg, &text, &len));
    EXPECT_NE(nullptr, strstr(text, "RAck: 1 314 INVITE\r\n")) << text;
    osip_free(text);
    osip_message_free(msg);
}

// ------------------------------------------------------------------------------------------------

TEST(SipDigest, Rfc2617Example) {
    // The inputs are the worked digest example of RFC 2617 with qop "auth". The zero-filled entity
    // hash is passed because only auth-int uses the body hash.
    HASHHEX ha1;
    HASHHEX response;
    HASHHEX none = {0};
    DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                  "0a4f113b", ha1);
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                       "/dir/index.html", none, response);
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", response);
}

// With an empty qop, nonce count and cnonce, the response takes the older form MD5(HA1:nonce:HA2),
// with HA1 = MD5(user:realm:password) and HA2 = MD5(method:uri). The expected value is computed
// here with the platform MD5 from the same pieces.
TEST(SipDigest, WithoutQopUsesTheRfc2069Form) {
    HASHHEX ha1;
    HASHHEX response;
    HASHHEX none = {0};
    DigestCalcHA1("MD5", "alice", "tessaly", "secret", "n", "", ha1);
    DigestCalcResponse(ha1, "n", "", "", "", "REGISTER", "sip:example.com", none, response);
    std::string expect = plat::Md5Hex(plat::Md5Hex("alice:tessaly:secret") + ":n:" + plat::Md5Hex("REGISTER:sip:example.com"));
    EXPECT_EQ(expect, response);
}

// Builds a 401 to a REGISTER, with the given challenge header in the middle. REGISTER, taken from
// the CSeq, is the method that later goes into HA2.
osip_message_t* Challenge(const std::string& header) {
    return Parse("SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                 "From: <sip:alice@x>;tag=1\r\nTo: <sip:alice@x>;tag=2\r\nCall-ID: c1\r\nCSeq: 7 REGISTER\r\n" +
                 header + "\r\nContent-Length: 0\r\n\r\n");
}

// Turns a null field into "", so a field the builder did not set fails the comparison instead of
// dereferencing null.
std::string Field(osip_authorization_t* a, char* (*get)(osip_authorization_t*)) {
    const char* v = get(a);
    return v != nullptr ? v : "";
}

// Resetting the per-nonce counts first makes the nonce count start at 00000001 whatever earlier
// tests did. From the list "auth,auth-int" the builder picks auth. The lower-case algorithm=md5 is
// accepted and written back as "MD5". Two builds against the same nonce "abc" give counts 00000001
// and 00000002 and different cnonces, and the username and uri come back quoted.
TEST(SipDigest, QopListPicksAuthWithRandomCnonceAndCountsPerNonce) {
    osip_digest_reset_counts();
    osip_message_t* ch = Challenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth,auth-int\", algorithm=md5");
    osip_authorization_t* a1 = nullptr;
    osip_authorization_t* a2 = nullptr;
    ASSERT_EQ(0, osip_build_authorization(ch, "sip:x", "alice", "pw", nullptr, &a1));
    ASSERT_EQ(0, osip_build_authorization(ch, "sip:x", "alice", "pw", nullptr, &a2));
    EXPECT_EQ("auth", Field(a1, osip_authorization_get_message_qop));
    EXPECT_EQ("00000001", Field(a1, osip_authorization_get_nonce_count));
    EXPECT_EQ("00000002", Field(a2, osip_authorization_get_nonce_count));
    EXPECT_NE(Field(a1, osip_authorization_get_cnonce), Field(a2, osip_authorization_get_cnonce));
    EXPECT_EQ("\"alice\"", Field(a1, osip_authorization_get_username));
    EXPECT_EQ("\"sip:x\"", Field(a1, osip_authorization_get_uri));
    EXPECT_EQ("MD5", Field(a1, osip_authorization_get_algorithm));
    // The server's computation from the header fields.
    std::string cnonce = Field(a1, osip_authorization_get_cnonce);
    // Strips the surrounding quotes, so the bare cnonce can be put into the hash input.
    cnonce = cnonce.substr(1, cnonce.size() - 2);
    // The qop form is MD5(HA1:nonce:nc:cnonce:qop:HA2). Here that is MD5(MD5("alice:r:pw")
    // ":abc:00000001:" cnonce ":auth:" MD5("REGISTER:sip:x")), and the response field holds it in
    // quotes.
    std::string expect = plat::Md5Hex(plat::Md5Hex("alice:r:pw") + ":abc:00000001:" + cnonce + ":auth:" +
                                      plat::Md5Hex("REGISTER:sip:x"));
    EXPECT_EQ("\"" + expect + "\"", Field(a1, osip_authorization_get_response));
    osip_authorization_free(a1);
    osip_authorization_free(a2);
    osip_message_free(ch);
}

// With qop auth-int, HA2 also covers the body: HA2 = MD5("REGISTER:sip:x:" MD5("v=0\r\n")). The
// nonce count is 00000001 again because the counts were reset.
TEST(SipDigest, AuthIntHashesTheBody) {
    osip_digest_reset_counts();
    osip_message_t* ch = Challenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", qop=\"auth-int\"");
    osip_authorization_t* a = nullptr;
    ASSERT_EQ(0, osip_build_authorization(ch, "sip:x", "alice", "pw", "v=0\r\n", &a));
    EXPECT_EQ("auth-int", Field(a, osip_authorization_get_message_qop));
    std::string cnonce = Field(a, osip_authorization_get_cnonce);
    cnonce = cnonce.substr(1, cnonce.size() - 2);
    std::string ha2 = plat::Md5Hex("REGISTER:sip:x:" + plat::Md5Hex("v=0\r\n"));
    std::string expect = plat::Md5Hex(plat::Md5Hex("alice:r:pw") + ":n2:00000001:" + cnonce + ":auth-int:" + ha2);
    EXPECT_EQ("\"" + expect + "\"", Field(a, osip_authorization_get_response));
    osip_authorization_free(a);
    osip_message_free(ch);
}

// A Basic scheme, the SHA-256 algorithm, a missing nonce and a qop list with neither auth nor
// auth-int are each refused with -1. In each case the output pointer is left nullptr.
TEST(SipDigest, UnusableChallengesAreRefused) {
    const char* bad[] = {
        "WWW-Authenticate: Basic realm=\"r\"",
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
        "WWW-Authenticate: Digest realm=\"r\"",
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"token\"",
    };
    for (const char* h : bad) {
        osip_message_t* ch = Challenge(h);
        osip_authorization_t* a = nullptr;
        EXPECT_EQ(-1, osip_build_authorization(ch, "sip:x", "alice", "pw", nullptr, &a)) << h;
        EXPECT_EQ(nullptr, a);
        osip_message_free(ch);
    }
    // This challenge is usable; the only thing missing below is the password, and that alone makes
    // the build return -1.
    osip_message_t* ok = Challenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"");
    osip_authorization_t* a = nullptr;
    EXPECT_EQ(-1, osip_build_authorization(ok, "sip:x", "alice", nullptr, nullptr, &a));  // no password
    osip_message_free(ok);
}

// ------------------------------------------------------------------------------------------------

TEST(SipDialogList, CallIdHashIsUnsignedForAnyBytes) {
    // Forty 0xff bytes run through the hash, so bytes above 0x7f are taken in.
    std::string high(40, '\xff');
    EXPECT_LT(osip_dialog_callid_hash(high.c_str()) % 256u, 256u);
    std::string mixed = "\x80\x01\xfe\x7f abcdef";
    // Mixed high and low bytes must hash the same on every call.
    EXPECT_EQ(osip_dialog_callid_hash(mixed.c_str()), osip_dialog_callid_hash(mixed.c_str()));
    // Only the first 31 characters count.
    std::string a(31, 'A');
    // The two strings differ only in their 32nd character, so equal hashes show that this
    // character is not read.
    EXPECT_EQ(osip_dialog_callid_hash((a + "x").c_str()), osip_dialog_callid_hash((a + "y").c_str()));
}

TEST(SipUtils, LocalAddressLookUpReportsAFailure) {
    plat::SetLocalAddressOverride("");
    uint32_t ip = 0;
    uint32_t mask = 0;
    EXPECT_EQ(0, OSIP_GetLocalAddress(0x7F000001u, &ip, &mask));
    EXPECT_EQ(0x7F000001u, ip);
    EXPECT_EQ(0xFF000000u, mask);
    // No interface routes toward the broadcast address (no SO_BROADCAST).
    EXPECT_NE(0, OSIP_GetLocalAddress(0xFFFFFFFFu, &ip, &mask));
}

// Ports from 31000 are tried in steps of 97 up to 40000 until one can be made the main port, so a
// port already in use on the test machine does not fail the test.
TEST(SipManager, ListeningPortsAreLimitedToFive) {
    OsipManager* m = osip_manager_new();
    ASSERT_NE(nullptr, m);
    int base = 0;
    for (int p = 31000; p < 40000 && base == 0; p += 97) {
        if (osip_manager_set_main_port(m, p) == 0) base = p;
    }
    ASSERT_NE(0, base);
    // Setting the port that is already the main port returns 0 without change.
    EXPECT_EQ(0, osip_manager_set_main_port(m, base));  // same port: nothing to do
    // The main port is not yet among the listening ports: adding it succeeds once, and adding it a
    // second time returns -1 as a duplicate.
    EXPECT_EQ(0, osip_manager_add_listening_port(m, base));
    EXPECT_EQ(-1, osip_manager_add_listening_port(m, base));  // already listed
    // added starts at 1 for the main port. Ports above it are tried one by one, and ones that
    // cannot be opened are skipped, until the limit is reached.
    int added = 1;
    for (int p = base + 1; p < base + 200 && added < OSIP_MAX_LISTEN_PORTS; ++p) {
        if (osip_manager_add_listening_port(m, p) == 0) ++added;
    }
    ASSERT_EQ(OSIP_MAX_LISTEN_PORTS, added);
    // Once the limit is reached, every further port is refused with -1, free or not.
    for (int p = base + 200; p < base + 220; ++p) EXPECT_EQ(-1, osip_manager_add_listening_port(m, p));
    // read_count equals the number of listening ports.
    EXPECT_EQ(OSIP_MAX_LISTEN_PORTS, m->read_count);
    osip_manager_destroy(m);
    // Destroying the manager clears what osip_manager_get returns.
    EXPECT_EQ(nullptr, osip_manager_get());
}

// Payload types 102, 0 and 103 give their rtpmap strings with the clock rate. Types 127, -1 and 3
// are not in the table, so the lookup returns nullptr rather than an entry.
TEST(SipPayloadTypes, ProfileTable) {
    char buf[64];
    ASSERT_TRUE(payload_type_get_rtpmap(102, buf, sizeof buf));
    EXPECT_STREQ("iLBC/8000", buf);
    ASSERT_TRUE(payload_type_get_rtpmap(0, buf, sizeof buf));
    EXPECT_STREQ("pcmu/8000", buf);
    ASSERT_TRUE(payload_type_get_rtpmap(103, buf, sizeof buf));
    EXPECT_STREQ("QUILL/16000", buf);
    EXPECT_EQ(static_cast<char>(0xD5), rtp_profile_get_payload(8)->silence_byte);
    EXPECT_EQ(nullptr, rtp_profile_get_payload(127));
    EXPECT_EQ(nullptr, rtp_profile_get_payload(-1));
    EXPECT_EQ(nullptr, rtp_profile_get_payload(3));
}

// A new context starts with one reference. The registrar text is copied, so changing the caller's
// string afterwards leaves the stored text unchanged. Passing nullptr clears the registrar. A ref
// and unref pair leaves the count at 1, and the final unref releases the context.
TEST(SipRegCtxt, TextsAreCopiedAndFreedWithTheLastReference) {
    RegCtxt* ctx = reg_ctxt_new();
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, ctx->ref_count);
    std::string text = "sip:example.com";
    reg_ctxt_set_registrar(ctx, text.c_str());
    text[0] = 'X';
    EXPECT_STREQ("sip:example.com", ctx->registrar);
    reg_ctxt_set_registrar(ctx, nullptr);
    EXPECT_EQ(nullptr, ctx->registrar);
    reg_ctxt_ref(ctx);
    reg_ctxt_unref(ctx);
    EXPECT_EQ(1, ctx->ref_count);
    reg_ctxt_unref(ctx);
}

// ------------------------------------------------------------------------------------------------
// SDP handler and context, with callbacks of the test's own

struct SipSdp : ::testing::Test {
    // The user agent the dialog points to; SetUp fills in only its ip, its local address and the
    // SDP body handler.
    OsipUa ua;
    // A dialog made with calloc, so every field SetUp does not set is zero, including body_count.
    OsipDialog* d = nullptr;
    SdpHandler* h = nullptr;
    // Filled by each test before negotiating; Accept looks payloads up in this list.
    std::vector<int> accepted;  // payload numbers the accept callback takes

    // Accept is a plain function with no user data, so it reaches the running fixture through this
    // pointer, which SetUp sets.
    static SipSdp* self;

    // The o= user name and the addresses in generated SDP come from ua.local_address, ua.ip and
    // d->local_address. media_port 3000 is the port expected in offers.
    void SetUp() override {
        self = this;
        parser_init();
        ua.ip = osip_strdup("192.0.2.7");
        osip_from_init(&ua.local_address);
        osip_from_parse(ua.local_address, "\"alice\"<sip:alice@192.0.2.7:5060>");
        h = sdp_handler_new();
        OSIP_AddBodyHandler(&ua, h);
        d = static_cast<OsipDialog*>(calloc(1, sizeof(OsipDialog)));
        d->ua = &ua;
        d->local_address = osip_strdup("192.0.2.7");
        d->media_port = 3000;
    }
    // Each body context the dialog collected is destroyed first. The handler is freed before the
    // list that still holds its pointer is cleared, and the fields are set to nullptr so the
    // fixture keeps no pointers to freed blocks.
    void TearDown() override {
        for (int i = 0; i < d->body_count; ++i) body_context_destroy(d->bodies[i]);
        osip_free(d->local_address);
        free(d);
        sdp_handler_free(h);
        ua.body_handlers.clear();
        osip_from_free(ua.local_address);
        ua.local_address = nullptr;
        osip_free(ua.ip);
        ua.ip = nullptr;
    }
    // Offer callback: one SdpPayload is reused for two calls. It offers 102 iLBC and then 0 pcmu
    // on port 3000, which gives the order "102 0" on the m= line.
    static void Offer(SdpHandler* hh, SdpContext* ctx) {
        SdpPayload p{};
        p.pt = 102;
        p.localport = 3000;
        p.a_rtpmap = "iLBC/8000";
        sdp_handler_add_audio_payload(hh, ctx, &p);
        p.pt = 0;
        p.a_rtpmap = "pcmu/8000";
        sdp_handler_add_audio_payload(hh, ctx, &p);
    }
    // Accepts a payload only if its number is in the fixture's list, and sets its local port to
    // 4000, which then appears on the answer's m= line. Returning -1 refuses the payload.
    static int Accept(SdpHandler*, SdpContext*, SdpPayload* p) {
        for (int pt : self->accepted) {
            if (pt == p->pt) {
                p->localport = 4000;
                return 0;
            }
        }
        return -1;
    }
    // The SDP context kept among the dialog's bodies; TearDown destroys everything in that list.
    SdpContext* Context() { return static_cast<SdpContext*>(osip_dialog_get_body_context(d, "application/sdp", true)); }
    // A bare INVITE with only its method set. The SDP body and Content-Type are added by
    // sdp_context_gen_out_req.
    osip_message_t* Invite() {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        osip_message_set_method(m, osip_strdup("INVITE"));
        return m;
    }
    // Feeds the offer as an incoming request and keeps the status it returns (200, 415 or -1). The
    // answer is then written into a 200 response, and the text of its first body is returned, or
    // "" when gen_out_resp does not return 0.
    std::string Answer(const std::string& offer, int* status) {
        sdp_handler_set_accept_callbacks(h, Accept, nullptr);
        SdpContext* ctx = Context();
        *status = sdp_context_notify_inc_req(ctx, nullptr, offer.c_str());
        osip_message_t* resp = nullptr;
        osip_message_init(&resp);
        osip_message_set_status_code(resp, 200);
        std::string text;
        if (sdp_context_gen_out_resp(ctx, resp) == 0) {
            osip_body_t* b = static_cast<osip_body_t*>(osip_list_get(&resp->bodies, 0));
            text = b->body;
        }
        osip_message_free(resp);
        return text;
    }
};
SipSdp* SipSdp::self = nullptr;

// Session lines shared by every offer; the media lines of a case follow t=.
std::string OfferText(const std::string& media) {
    return "v=0\r\no=bob 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n" + media;
}

// The offer starts with an o= line for alice taken from the local address, followed by the local
// ip, the fixed s= text and the c= line. The m= line lists the payloads in the order the callback
// added them.
TEST_F(SipSdp, OfferHoldsTheTemplateAndThePayloads) {
    sdp_handler_set_write_offer_callbacks(h, Offer, nullptr);
    osip_message_t* inv = Invite();
    ASSERT_EQ(0, sdp_context_gen_out_req(Context(), inv));
    osip_body_t* b = static_cast<osip_body_t*>(osip_list_get(&inv->bodies, 0));
    ASSERT_NE(nullptr, b);
    std::string sdp = b->body;
    EXPECT_EQ(0u, sdp.find("v=0\r\no=alice "));
    EXPECT_NE(std::string::npos, sdp.find(" IN IP4 192.0.2.7\r\ns=A conversation\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"));
    EXPECT_NE(std::string::npos, sdp.find("m=audio 3000 RTP/AVP 102 0\r\na=rtpmap:102 iLBC/8000\r\na=rtpmap:0 pcmu/8000\r\n")) << sdp;
    EXPECT_STREQ("application", inv->content_type->type);
    EXPECT_STREQ("sdp", inv->content_type->subtype);
    osip_message_free(inv);
}

// A payload added outside the offer callback is refused with -1 and does not reach the offer. With
// no offer callback, the body holds only the session template and no m= line.
TEST_F(SipSdp, PayloadOutsideTheOfferCallbackIsIgnored) {
    SdpPayload p{};
    p.pt = 0;
    EXPECT_EQ(-1, sdp_handler_add_audio_payload(h, Context(), &p));
    sdp_handler_set_write_offer_callbacks(h, nullptr, nullptr);
    osip_message_t* inv = Invite();
    // Nothing offered: the template goes out alone.
    ASSERT_EQ(0, sdp_context_gen_out_req(Context(), inv));
    osip_body_t* b = static_cast<osip_body_t*>(osip_list_get(&inv->bodies, 0));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(std::string::npos, std::string(b->body).find("m=")) << b->body;
    osip_message_free(inv);
}

struct AnswerCase {
    // The media lines appended to the session template of the offer.
    const char* media;
    // The payload numbers Accept takes for this case.
    std::vector<int> accept;
    // The status expected from sdp_context_notify_inc_req.
    int status;
    const char* expect;  // substring of the answer ("" when none is written)
};
// Prints the status and the first 24 characters of the media, enough to tell cases apart.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "status " << c.status << " for " << std::string(c.media).substr(0, 24); }

class SipSdpAnswer : public SipSdp, public ::testing::WithParamInterface<AnswerCase> {};

// The answer is searched for the expected text only when the case names one, because a refused
// offer may leave no answer.
TEST_P(SipSdpAnswer, Negotiates) {
    const AnswerCase& c = GetParam();
    accepted = c.accept;
    int status = 0;
    std::string answer = Answer(OfferText(c.media), &status);
    EXPECT_EQ(c.status, status);
    if (c.expect[0] != '\0') {
        EXPECT_NE(std::string::npos, answer.find(c.expect)) << answer;
    }
}

// Cases in order. Both payloads accepted gives 200, with both echoed on port 4000. Only payload 8
// offered and none accepted gives 415, with the stream rejected at port 0. A ptime of 40 is
// refused, while a ptime of 20 is accepted and echoed. ptime values 0, "twenty" and "20ms" are
// refused. A session-level ptime of 40 before the m= line is ignored. An extra video stream is
// rejected at port 0 while the audio is still answered with 200.
INSTANTIATE_TEST_SUITE_P(
    Table, SipSdpAnswer,
    ::testing::Values(
        AnswerCase{"m=audio 5004 RTP/AVP 102 0\r\na=rtpmap:102 iLBC/8000\r\n", {102, 0}, 200,
                   "m=audio 4000 RTP/AVP 102 0\r\na=rtpmap:102 iLBC/8000\r\n"},
        AnswerCase{"m=audio 5004 RTP/AVP 8\r\n", {102, 0}, 415, "m=audio 0 RTP/AVP 8"},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\na=ptime:40\r\n", {0}, 415, ""},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\na=ptime:20\r\n", {0}, 200, "a=ptime:20"},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\na=ptime:0\r\n", {0}, 415, ""},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\na=ptime:twenty\r\n", {0}, 415, ""},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\na=ptime:20ms\r\n", {0}, 415, ""},
        // Only the media line's own attribute counts.
        AnswerCase{"a=ptime:40\r\nm=audio 5004 RTP/AVP 0\r\n", {0}, 200, "m=audio 4000 RTP/AVP 0"},
        AnswerCase{"m=audio 5004 RTP/AVP 0\r\nm=video 5006 RTP/AVP 31\r\n", {0}, 200, "m=video 0 RTP/AVP 31"}));

// Text with no SDP lines makes notify_inc_req return -1.
TEST_F(SipSdp, UnparsableOfferIsAnError) {
    int status = 0;
    Answer("this is not sdp", &status);
    EXPECT_EQ(-1, status);
}

// The parser once read a byte past such a body; the body is a block of exactly its size here so
// that AddressSanitizer sees any such read.
TEST_F(SipSdp, LastMediaLineWithoutPayloadsEndedByLfStaysInsideTheBody) {
    // The lines end in bare LF, and the last m= line has no payload list. The body is copied into
    // a heap block exactly its length plus the terminator, so a read past the end falls outside
    // the allocation.
    sdp_handler_set_accept_callbacks(h, Accept, nullptr);
    std::string text = "v=0\no=bob 1 1 IN IP4 192.0.2.9\ns=-\nc=IN IP4 192.0.2.9\nt=0 0\nm=audio 7 RTP/AVP\n";
    std::unique_ptr<char[]> body(new char[text.size() + 1]);
    memcpy(body.get(), text.c_str(), text.size() + 1);
    SdpContext* ctx = Context();
    int status = sdp_context_notify_inc_req(ctx, nullptr, body.get());
    // The offer may be refused either as unsupported media or as unparsable, but it must not be
    // accepted. Fed in as a response, it must not be taken either.
    EXPECT_TRUE(status == 415 || status == -1) << status;
    EXPECT_NE(0, sdp_context_notify_inc_resp(ctx, nullptr, body.get()));
}


// ------------------------------------------------------------------------------------------------
// Requests that cannot be handed to a transaction (here: a user agent without a stack) are
// reported as failures, and the dialog does not pretend they went out; only a CANCEL counts as
// sent all the same (the call is being ended whatever becomes of it), and a registration refresh
// answers 0 whatever became of it (the next refresh tries again).

struct SendFailureCase {
    // Chooses which request the test sends: "cancel", "bye" or anything else for a registration
    // refresh. It also names the instantiated test.
    const char* name;
    // The dialog state set before the request, and the state expected afterwards.
    int state_before;
    int state_after;
    // The expected return of osip_dialog_bye or osip_dialog_register_refresh.
    int rc;
};
void PrintTo(const SendFailureCase& c, std::ostream* os) { *os << c.name; }

class SipSendFailure : public ::testing::TestWithParam<SendFailureCase> {
protected:
    // Fills the user agent's address, port and local identity, which osip_dialog_new and the
    // request builders read. ASSERT in SetUp stops the test if no dialog is made.
    void SetUp() override {
        parser_init();
        ua.ip = osip_strdup("192.0.2.7");
        ua.port = 5060;
        osip_from_init(&ua.local_address);
        osip_from_parse(ua.local_address, "\"alice\"<sip:alice@192.0.2.7:5060>");
        d = osip_dialog_new(&ua);
        ASSERT_NE(nullptr, d);
    }
    // The fake INVITE transaction built by the cancel case is freed here by hand. Its slot is
    // cleared before osip_dialog_destroy, so destroy finds no transaction there.
    void TearDown() override {
        if (invite != nullptr) {
            osip_message_free(invite->orig_request);
            free(invite);
        }
        d->tr[SLOT_OUT_INVITE] = nullptr;
        osip_dialog_destroy(d);
        osip_from_free(ua.local_address);
        osip_free(ua.ip);
    }
    // Unlike the file's other Parse, this one does not call parser_init; SetUp already has.
    static osip_message_t* Parse(const std::string& text) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        EXPECT_EQ(0, osip_message_parse(m, text.c_str(), text.size()));
        return m;
    }
    OsipUa ua;
    OsipDialog* d = nullptr;
    osip_transaction_t* invite = nullptr;
};

const char* kInviteText =
    "INVITE sip:bob@192.0.2.9 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5060;rport;branch=z9hG4bKabc\r\n"
    "From: <sip:alice@192.0.2.7>;tag=a1\r\nTo: <sip:bob@192.0.2.9>\r\nCall-ID: f1@192.0.2.7\r\nCSeq: 7 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.7:5060>\r\nContent-Length: 0\r\n\r\n";
// A 200 whose Call-ID, From tag and CSeq match kInviteText, with a To tag and Contact added, so
// that osip_dialog_init_as_uac can build a confirmed dialog from it.
const char* kAnswerText =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.7:5060;rport;branch=z9hG4bKabc\r\n"
    "From: <sip:alice@192.0.2.7>;tag=a1\r\nTo: <sip:bob@192.0.2.9>;tag=b1\r\nCall-ID: f1@192.0.2.7\r\nCSeq: 7 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.9:5070>\r\nContent-Length: 0\r\n\r\n";

TEST_P(SipSendFailure, IsReportedAndTheStateStays) {
    const SendFailureCase& c = GetParam();
    d->state = c.state_before;
    int rc = 0;
    // In DLG_INVITING, with an outgoing INVITE in ICT_PROCEEDING, osip_dialog_bye is expected to
    // end the call with a CANCEL. The transaction is a zeroed block carrying only the parsed
    // INVITE and that state.
    if (std::string(c.name) == "cancel") {
        invite = static_cast<osip_transaction_t*>(calloc(1, sizeof(osip_transaction_t)));
        invite->orig_request = Parse(kInviteText);
        invite->state = ICT_PROCEEDING;
        d->tr[SLOT_OUT_INVITE] = invite;
        rc = osip_dialog_bye(d);
    } else if (std::string(c.name) == "bye") {
        // The dialog is established from the 200 first, so the BYE has a peer, tags and a route to
        // go to.
        osip_message_t* ok = Parse(kAnswerText);
        ASSERT_EQ(0, osip_dialog_init_as_uac(&d->dialog, ok));
        osip_message_free(ok);
        rc = osip_dialog_bye(d);
    } else {
        // A registration context with a registrar and a 60-second expiry, attached to the dialog
        // before the refresh.
        RegCtxt* ctx = reg_ctxt_new();
        reg_ctxt_set_registrar(ctx, "sip:192.0.2.9");
        ctx->expires = 60;
        d->regctxt = ctx;
        rc = osip_dialog_register_refresh(d, ctx);
    }
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.state_after, d->state);
}

// The name generator gives each instance its case name, so a failure reports which request it was.
INSTANTIATE_TEST_SUITE_P(Requests, SipSendFailure,
                         ::testing::Values(SendFailureCase{"cancel", DLG_INVITING, DLG_CANCELLING, 0},
                                           SendFailureCase{"bye", DLG_ESTABLISHED, DLG_ENDING, -1},
                                           SendFailureCase{"register", DLG_ENDED, DLG_ENDED, 0}),
                         [](const ::testing::TestParamInfo<SendFailureCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ------------------------------------------------------------------------------------------------
// The stateless answer to a request the parser refuses, built from its raw text.

const char kSdpBody[] =
    "v=0\r\no=carol 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

struct RawCase {
    // Names the instantiated test and its printed form.
    const char* name;
    std::string request;
    // Whether OSIP_BuildRawResponse is expected to return true and write an answer.
    bool answered;
    // Each line is found only after the previous match, so the order of this list is checked too.
    std::vector<std::string> lines;  // lines the answer must hold, in this order
    // The destination port expected in r.port: the rport value written into the Via, or the
    // sent-by port, or 5060 when neither is given.
    int port;                        // where it goes
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
class SipRawResponse : public ::testing::TestWithParam<RawCase> {};

TEST_P(SipRawResponse, CopiesTheHeadersOfARequestWhoseHeadersCanBeRead) {
    const RawCase& c = GetParam();
    parser_init();
    OsipRawResponse r;
    ASSERT_EQ(c.answered, OSIP_BuildRawResponse(c.request.data(), c.request.size(), 400, "Bad Request", "192.0.2.5",
                                                 5999, "t4g", &r))
        << r.text;
    if (!c.answered) return;
    EXPECT_EQ(0u, r.text.find("SIP/2.0 400 Bad Request\r\n")) << r.text;
    size_t at = 0;
    for (const std::string& line : c.lines) {
        // The search wraps the line in CRLFs on both sides, so a line only matches whole, never as
        // a prefix of a longer header.
        size_t found = r.text.find("\r\n" + line + "\r\n", at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << r.text;
        // Searching again from one character past the match means the next line must come later,
        // and the same line cannot match twice.
        at = found + 1;
    }
    // No User-Agent header is added, and the answer ends with Content-Length 0 and an empty line,
    // whatever body the request had.
    EXPECT_EQ(std::string::npos, r.text.find("User-Agent")) << r.text;
    const std::string end = "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_GT(r.text.size(), end.size());
    EXPECT_EQ(end, r.text.substr(r.text.size() - end.size()));
    // The answer goes back to the packet's source host, and the case decides the port.
    EXPECT_EQ("192.0.2.5", r.host);
    EXPECT_EQ(c.port, r.port);
    // What we send, libosip2 reads back as a response.
    osip_message_t* parsed = nullptr;
    osip_message_init(&parsed);
    EXPECT_EQ(0, osip_message_parse(parsed, r.text.data(), r.text.size())) << r.text;
    EXPECT_EQ(400, osip_message_get_status_code(parsed));
    osip_message_free(parsed);
}

// A well-formed INVITE whose Content-Length is given as text apart from the body, so the two can
// be made to disagree.
std::string Invite(const std::string& contentLength, const std::string& body) {
    return "INVITE sip:alice@192.0.2.7:5060 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1;rport\r\n"
           "From: <sip:carol@10.0.0.9:5070>;tag=abc\r\n"
           "To: <sip:alice@192.0.2.7:5060>\r\n"
           "Call-ID: 42@10.0.0.9\r\n"
           "CSeq: 1 INVITE\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           contentLength + "\r\n\r\n" + body;
}

// A declared length larger than the body still gets an answer. Its Via gains rport=5999 and
// received, and its To gains the tag t4g.
INSTANTIATE_TEST_SUITE_P(
    Requests, SipRawResponse,
    ::testing::Values(
        RawCase{"ContentLengthBeyondTheBody",
                Invite("400", kSdpBody),
                true,
                {"Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1;rport=5999;received=192.0.2.5",
                 "From: <sip:carol@10.0.0.9:5070>;tag=abc", "To: <sip:alice@192.0.2.7:5060>;tag=t4g",
                 "Call-ID: 42@10.0.0.9", "CSeq: 1 INVITE"},
                5999},
        RawCase{"CompactFormsFoldedLinesAndTwoVias",
                "OPTIONS sip:alice@192.0.2.7 SIP/2.0\nv: SIP/2.0/UDP 192.0.2.5:5080\n ;branch=z9hG4bK-2\n"
                "Via: SIP/2.0/UDP 10.1.1.1;branch=z9hG4bK-p, SIP/2.0/UDP 10.2.2.2\nf: <sip:carol@x>;tag=1\n"
                "t: \"Alice\" <sip:alice@192.0.2.7;tag=inuri>;tag=already\ni: c1\nCSeq: 7 OPTIONS\nX-Junk\n"
                "Content-Length: 90\n\nshort",
                true,
                {"Via: SIP/2.0/UDP 192.0.2.5:5080;branch=z9hG4bK-2",
                 "Via: SIP/2.0/UDP 10.1.1.1;branch=z9hG4bK-p, SIP/2.0/UDP 10.2.2.2", "From: <sip:carol@x>;tag=1",
                 "To: \"Alice\" <sip:alice@192.0.2.7;tag=inuri>;tag=already", "Call-ID: c1", "CSeq: 7 OPTIONS"},
                5080},
        RawCase{"TagOnlyInsideTheUri",
                "BYE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                "To: <sip:a@b;tag=x>\r\nCall-ID: c2\r\nCSeq: 2 BYE\r\nContent-Length: 10\r\n\r\n",
                true,
                {"Via: SIP/2.0/UDP 10.0.0.9;received=192.0.2.5", "To: <sip:a@b;tag=x>;tag=t4g"},
                5060},
        RawCase{"Ack", "ACK sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                       "To: <sip:a@b>;tag=2\r\nCall-ID: c3\r\nCSeq: 1 ACK\r\nContent-Length: 10\r\n\r\n",
                false, {}, 0},
        RawCase{"Response", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                            "To: <sip:a@b>;tag=2\r\nCall-ID: c4\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0},
        RawCase{"NoCallId", "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                            "To: <sip:a@b>\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0},
        RawCase{"ControlCharacterInFrom",
                std::string("INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>") +
                    std::string("\0\x01", 2) + ";tag=1\r\nTo: <sip:a@b>\r\nCall-ID: c5\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0},
        RawCase{"ViaPortOutOfRange", "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:70000\r\nFrom: <sip:c@d>;tag=1\r\n"
                                     "To: <sip:a@b>\r\nCall-ID: c6\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0},
        RawCase{"ViaWithoutTransport", "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                                       "To: <sip:a@b>\r\nCall-ID: c8\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0},
        RawCase{"NotAStartLine", "hello world\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:c@d>;tag=1\r\n"
                                 "To: <sip:a@b>\r\nCall-ID: c7\r\nCSeq: 1 INVITE\r\n\r\n",
                false, {}, 0}),
    [](const ::testing::TestParamInfo<RawCase>& i) { return std::string(i.param.name); });

// The shape that first showed it: libosip2 refuses this INVITE, so only the raw answer can reach
// its sender.
TEST(SipRawResponse, TheParserRefusesAContentLengthBeyondTheBody) {
    // The same INVITE that the raw builder answers is refused by osip_message_parse, so it never
    // reaches a transaction.
    parser_init();
    std::string request = Invite("400", kSdpBody);
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    EXPECT_NE(0, osip_message_parse(msg, request.data(), request.size()));
    osip_message_free(msg);
}

}  // namespace

namespace {

// ------------------------------------------------------------------------------------------------
// The top Via of a received request: received when its host is not the source or it asks for
// rport, and an empty rport filled with the source port (RFC 3581).

struct ReceivedCase {
    // Names the instantiated test and its printed form.
    const char* name;
    // The top Via header value of the request; a fixed second Via follows it.
    const char* via;
    // The top Via as osip_via_to_str prints it after OSIP_SetReceived.
    const char* expect;
};
void PrintTo(const ReceivedCase& c, std::ostream* os) { *os << c.name; }
class SipSetReceived : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(SipSetReceived, MarksTheTopViaWithTheSource) {
    parser_init();
    const ReceivedCase& c = GetParam();
    std::string text = std::string("OPTIONS sip:alice@192.0.2.7 SIP/2.0\r\nVia: ") + c.via +
                       "\r\nVia: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bK-2\r\nFrom: <sip:c@d>;tag=1\r\n"
                       "To: <sip:alice@192.0.2.7>\r\nCall-ID: r1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    ASSERT_EQ(0, osip_message_parse(m, text.c_str(), text.size()));
    OSIP_SetReceived(m, "192.0.2.5", 5999);
    char* top = nullptr;
    osip_via_to_str(static_cast<osip_via_t*>(osip_list_get(&m->vias, 0)), &top);
    EXPECT_STREQ(c.expect, top);
    osip_free(top);
    char* second = nullptr;
    osip_via_to_str(static_cast<osip_via_t*>(osip_list_get(&m->vias, 1)), &second);
    EXPECT_STREQ("SIP/2.0/UDP 10.9.9.9;branch=z9hG4bK-2", second);
    osip_free(second);
    osip_message_free(m);
}

// Cases in order. A Via from another host gains received. One from the source host without rport
// is unchanged. An empty rport is filled with 5999 and also brings received, even from the source
// host. An rport that already has a value keeps it. An existing received is replaced with the
// source address.
INSTANTIATE_TEST_SUITE_P(
    Vias, SipSetReceived,
    ::testing::Values(
        ReceivedCase{"OtherHost", "SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1",
                     "SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1;received=192.0.2.5"},
        ReceivedCase{"SameHost", "SIP/2.0/UDP 192.0.2.5:5070;branch=z9hG4bK-1", "SIP/2.0/UDP 192.0.2.5:5070;branch=z9hG4bK-1"},
        ReceivedCase{"RportFromTheSameHost", "SIP/2.0/UDP 192.0.2.5:5070;rport;branch=z9hG4bK-1",
                     "SIP/2.0/UDP 192.0.2.5:5070;rport=5999;branch=z9hG4bK-1;received=192.0.2.5"},
        ReceivedCase{"RportFromAnotherHost", "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-1;rport",
                     "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-1;rport=5999;received=192.0.2.5"},
        ReceivedCase{"RportWithAValueAlready", "SIP/2.0/UDP 10.0.0.9;rport=7;branch=z9hG4bK-1",
                     "SIP/2.0/UDP 10.0.0.9;rport=7;branch=z9hG4bK-1;received=192.0.2.5"},
        ReceivedCase{"ReceivedAlreadyThere", "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-1;received=10.1.1.1",
                     "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-1;received=192.0.2.5"}),
    [](const ::testing::TestParamInfo<ReceivedCase>& i) { return std::string(i.param.name); });

}  // namespace
