// SPDX-License-Identifier: BSD-3-Clause
// The RADIUS packet layer and the module's configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <security/pam_appl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "base/signals.h"
#include "base/unique_fd.h"
#include "pam/radius_attrs.h"
#include "platform/pam_env.h"
#include "radius/accounting.h"
#include "radius/client.h"
#include "radius/config.h"
#include "radius/dynauth.h"
#include "radius/hold_down.h"
#include "radius/packet.h"
#include "radius/probe.h"
#include "tests/radius_reply.h"
#include "tests/unit/log_capture.h"
#include "tools/dsdae/config.h"

// The OpenSSL calls of the packet layer, wrapped at link time so a test can
// make one of them fail as a FIPS-only or broken provider would.
namespace {
std::string failing_call;
bool fails(const char *call) { return failing_call == call; }
}  // namespace

extern "C" {
EVP_MD_CTX *__real_EVP_MD_CTX_new();
int __real_EVP_DigestInit_ex(EVP_MD_CTX *, const EVP_MD *, ENGINE *);
int __real_EVP_DigestUpdate(EVP_MD_CTX *, const void *, size_t);
int __real_EVP_DigestFinal_ex(EVP_MD_CTX *, unsigned char *, unsigned int *);
unsigned char *__real_HMAC(const EVP_MD *, const void *, int, const unsigned char *, size_t, unsigned char *,
                           unsigned int *);
int __real_RAND_bytes(unsigned char *, int);

EVP_MD_CTX *__wrap_EVP_MD_CTX_new() { return fails("EVP_MD_CTX_new") ? nullptr : __real_EVP_MD_CTX_new(); }
int __wrap_EVP_DigestInit_ex(EVP_MD_CTX *c, const EVP_MD *t, ENGINE *e) {
    return fails("EVP_DigestInit_ex") ? 0 : __real_EVP_DigestInit_ex(c, t, e);
}
int __wrap_EVP_DigestUpdate(EVP_MD_CTX *c, const void *d, size_t n) {
    return fails("EVP_DigestUpdate") ? 0 : __real_EVP_DigestUpdate(c, d, n);
}
int __wrap_EVP_DigestFinal_ex(EVP_MD_CTX *c, unsigned char *md, unsigned int *n) {
    return fails("EVP_DigestFinal_ex") ? 0 : __real_EVP_DigestFinal_ex(c, md, n);
}
unsigned char *__wrap_HMAC(const EVP_MD *m, const void *k, int kl, const unsigned char *d, size_t n,
                           unsigned char *md, unsigned int *ml) {
    return fails("HMAC") ? nullptr : __real_HMAC(m, k, kl, d, n, md, ml);
}
int __wrap_RAND_bytes(unsigned char *b, int n) {
    if (fails("RAND_bytes")) return 0;
    if (failing_call == "constant RAND_bytes") return std::memset(b, 0x2a, static_cast<std::size_t>(n)), 1;
    return __real_RAND_bytes(b, n);
}
}

namespace {

using radius::reply_check;
using radius_test::reply_shape;

radius::authenticator from_hex(const char *hex) {
    radius::authenticator a{};
    for (std::size_t i = 0; i < a.size(); ++i) std::sscanf(hex + 2 * i, "%2hhx", &a[i]);
    return a;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    return pam_env::encode_hex(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

const radius::authenticator kAuth = from_hex("0102030405060708090a0b0c0d0e0f10");

TEST(RadiusPacket, HidesPasswordsAsTheRfcExample) {
    // RFC 2865 section 7.1: "arctangent", secret "xyzzy5461".
    auto auth = from_hex("0f403f9473978057bd83d5cb98f4227a");
    auto hidden = radius::hide_password("arctangent", "xyzzy5461", auth);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(pam_env::encode_hex(*hidden), "0dbe708d93d413ce3196e43f782a0aee");
    auto long_one = radius::hide_password(std::string(40, 'x'), "s", auth);
    ASSERT_TRUE(long_one);
    EXPECT_EQ(long_one->size(), 48u);
    EXPECT_TRUE(radius::hide_password(std::string(128, 'x'), "s", auth));
    EXPECT_FALSE(radius::hide_password(std::string(129, 'x'), "s", auth));
}

// A request and its reply written out byte by byte: an integer written in
// host order, or a digest over the wrong bytes, fails on any CPU.
TEST(RadiusPacket, KnownAnswerRequestAndReply) {
    radius::packet p;
    p.code = radius::access_request;
    p.identifier = 0x2a;
    p.auth = from_hex("00112233445566778899aabbccddeeff");
    p.add(radius::user_name, "bob");
    p.add_u32(radius::nas_port, 0x01020304);
    auto bytes = radius::encode_access_request(p, "secret");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex(*bytes),
              "012a0031"  // code, identifier, length 49
              "00112233445566778899aabbccddeeff"
              "0105626f62"        // User-Name "bob"
              "050601020304"      // NAS-Port, big-endian
              "5012" "79efe305f1949e0fdc242c70642510d0");  // Message-Authenticator, HMAC-MD5 computed apart
    // The server's answer, computed apart from this code (Framed-MTU 1500).
    const char *reply_hex =
        "022a002c" "0df8ab35cb910b523b396c49100fb5de"
        "0c06000005dc" "5012" "5206e1b3e8ade3cc69a99b86ae449265";
    std::vector<uint8_t> reply(std::strlen(reply_hex) / 2);
    for (std::size_t i = 0; i < reply.size(); ++i) std::sscanf(reply_hex + 2 * i, "%2hhx", &reply[i]);
    radius::reply_expectation want{0x2a, p.auth, false, true};
    radius::packet decoded;
    ASSERT_EQ(radius::check_reply(reply.data(), reply.size(), want, "secret", &decoded), reply_check::ok);
    EXPECT_EQ(decoded.first(radius::framed_mtu), std::string("\0\0\x05\xdc", 4));
    EXPECT_EQ(hex(radius_test::reply(radius::access_accept, 0x2a, p.auth,
                                     {{radius::framed_mtu, std::string("\0\0\x05\xdc", 4)}}, "secret")),
              reply_hex);
}

// A tty too long for NAS-Port-Id is left out of every request and said once
// per process, not at every request; the longest that fits is sent.
TEST(RadiusPacket, TtyTooLongForNasPortIdIsToldOnce) {
    pam_handle_t *pamh = nullptr;
    const pam_conv conv{nullptr, nullptr};
    ASSERT_EQ(pam_start("dsppp-unit", "u", &conv, &pamh), PAM_SUCCESS);
    radius::config c;
    sockaddr_storage local{};
    logged.clear();
    for (std::size_t size : {radius::kMaxAttrValue + 1, radius::kMaxAttrValue + 1, radius::kMaxAttrValue}) {
        ASSERT_EQ(pam_set_item(pamh, PAM_TTY, std::string(size, 't').c_str()), PAM_SUCCESS);
        radius::packet p;
        ASSERT_TRUE(radius::add_user_attributes(pam_request::read(pamh), c, local, p));
        EXPECT_EQ(p.first(radius::nas_port_id).has_value(), size <= radius::kMaxAttrValue) << size;
    }
    int told = 0;
    for (const auto &[priority, text] : logged) told += text.find("NAS-Port-Id not sent") != std::string::npos;
    EXPECT_EQ(told, 1);
    pam_end(pamh, PAM_SUCCESS);
}

// Microsoft's DNS attributes inside Vendor-Specific: found among other
// sub-attributes; every length that runs past its attribute ends the search.
TEST(RadiusPacket, VendorAttributesAreReadWithinTheirBounds) {
    const std::string ms("\x00\x00\x01\x37", 4), other_vendor("\x00\x00\x00\x09", 4);
    const std::string dns1("\x1c\x06\xc6\x33\x64\x35", 6), dns2("\x1d\x06\xc6\x33\x64\x36", 6);
    struct row {
        const char *what;
        std::vector<std::string> vsas;
        std::optional<std::string> primary;
    };
    const row rows[] = {
        {"one sub-attribute", {ms + dns1}, std::string("\xc6\x33\x64\x35", 4)},
        {"after another one", {ms + dns2 + dns1}, std::string("\xc6\x33\x64\x35", 4)},
        {"in a second attribute", {ms + dns2, ms + dns1}, std::string("\xc6\x33\x64\x35", 4)},
        {"another vendor's", {other_vendor + dns1}, std::nullopt},
        {"a sub-attribute longer than its attribute", {ms + std::string("\x1c\x09\xc6\x33\x64\x35", 6)}, std::nullopt},
        {"a zero length before it", {ms + std::string("\x1d\x00", 2) + dns1}, std::nullopt},
        {"no room for a sub-attribute", {ms + "\x1c"}, std::nullopt},
        {"only a vendor id", {ms}, std::nullopt},
    };
    for (const row &r : rows) {
        radius::packet p;
        for (const auto &v : r.vsas) p.add(radius::vendor_specific, v);
        EXPECT_EQ(radius::microsoft_attribute(p, radius::kMsPrimaryDnsType), r.primary) << r.what;
    }
}

// The attributes a reply grants, read from bytes written out one by one: a
// value taken in host order shows on any CPU.
TEST(RadiusPacket, AcceptAttributesAreReadInNetworkOrder) {
    const uint8_t accept[] = {
        0x02, 0x01, 0x00, 0x2a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x08, 0x06, 0x0a, 0x00, 0x00, 0x0c,                     // Framed-IP-Address 10.0.0.12
        0x1b, 0x06, 0x00, 0x00, 0x0e, 0x10,                     // Session-Timeout 3600
        0x60, 0x0a, 0x02, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x01,  // Framed-Interface-Id
    };
    auto decoded = radius::decode(accept, sizeof accept);
    ASSERT_TRUE(decoded);
    pam_handle_t *pamh = nullptr;
    const pam_conv conv{nullptr, nullptr};
    ASSERT_EQ(pam_start("dsppp-unit", "u", &conv, &pamh), PAM_SUCCESS);
    radius::apply_accept(pamh, *decoded);
    EXPECT_STREQ(pam_getenv(pamh, pam_env::kFramedIpAddress), "167772172");
    EXPECT_STREQ(pam_getenv(pamh, pam_env::kSessionTimeout), "3600");
    EXPECT_STREQ(pam_getenv(pamh, pam_env::kFramedInterfaceId), "::200:ff:fe00:1");
    pam_end(pamh, PAM_SUCCESS);
}

// Returns a reply whose Message-Authenticator is wrong under a recomputed,
// valid Response Authenticator: what a forger who has the secret but gets
// the HMAC wrong, or a broken server, would send.
std::vector<uint8_t> forged_ma(uint8_t code, uint8_t id, const radius::authenticator &request_auth,
                               const std::vector<radius::attribute> &attrs) {
    auto r = radius_test::reply(code, id, request_auth, attrs, "s3cret");
    r[r.size() - 1] ^= 1;
    std::copy(request_auth.begin(), request_auth.end(), r.begin() + radius::kAuthOffset);
    auto digest = radius_test::must(radius::md5({std::string_view(reinterpret_cast<char *>(r.data()), r.size()), "s3cret"}));
    std::copy(digest.begin(), digest.end(), r.begin() + radius::kAuthOffset);
    return r;
}

TEST(RadiusPacket, RepliesAreCheckedPieceByPiece) {
    std::vector<radius::attribute> attrs = {{radius::framed_mtu, std::string("\0\0\x05\xdc", 4)}};
    struct row {
        const char *what;
        std::vector<uint8_t> reply;
        uint8_t id;
        const char *secret;
        bool accounting, require_ma;
        reply_check verdict;
    };
    auto access = [&](reply_shape shape) { return radius_test::reply(radius::access_accept, 9, kAuth, attrs, "s3cret", shape); };
    auto acct = [&](reply_shape shape) { return radius_test::reply(radius::accounting_response, 9, kAuth, {}, "s3cret", shape); };
    const row rows[] = {
        {"signed reply", access({}), 9, "s3cret", false, true, reply_check::ok},
        {"another identifier", access({}), 10, "s3cret", false, true, reply_check::wrong_identifier},
        {"another secret", access({}), 9, "other", false, true, reply_check::bad_authenticator},
        {"unsigned, required", access({false}), 9, "s3cret", false, true, reply_check::missing_message_authenticator},
        {"unsigned, not required", access({false}), 9, "s3cret", false, false, reply_check::ok},
        {"forged signature", forged_ma(radius::access_accept, 9, kAuth, attrs), 9, "s3cret", false, true,
         reply_check::bad_message_authenticator},
        {"8-octet signature", access({true, false, 8}), 9, "s3cret", false, false,
         reply_check::malformed_message_authenticator},
        {"two signatures", access({true, false, 16, 2}), 9, "s3cret", false, false,
         reply_check::malformed_message_authenticator},
        {"accounting, signed over zero octets", acct({true, true}), 9, "s3cret", true, false, reply_check::ok},
        {"accounting, signed over the request's authenticator", acct({true, false}), 9, "s3cret", true, false,
         reply_check::bad_message_authenticator},
        {"accounting, unsigned", acct({false}), 9, "s3cret", true, false, reply_check::ok},
    };
    for (const row &r : rows) {
        radius::reply_expectation want{r.id, kAuth, r.accounting, r.require_ma};
        EXPECT_EQ(radius::check_reply(r.reply.data(), r.reply.size(), want, r.secret), r.verdict) << r.what;
    }
}

TEST(RadiusPacket, DecodeChecksEveryLengthAgainstTheEnd) {
    auto good = radius_test::reply(radius::access_accept, 1, kAuth, {{radius::class_, "abc"}}, "s");
    EXPECT_TRUE(radius::decode(good.data(), good.size()));
    EXPECT_FALSE(radius::decode(good.data(), 19));  // shorter than a header
    EXPECT_FALSE(radius::decode(good.data(), good.size() - 1));  // length field past the data
    auto past_end = good;
    past_end[radius::kHeaderSize + 1] = 200;  // first attribute runs past the packet
    EXPECT_FALSE(radius::decode(past_end.data(), past_end.size()));
    auto zero_len = good;
    zero_len[radius::kHeaderSize + 1] = 0;
    EXPECT_FALSE(radius::decode(zero_len.data(), zero_len.size()));
    auto trailing = good;
    trailing.push_back(0xee);  // bytes past the packet's length are ignored
    EXPECT_TRUE(radius::decode(trailing.data(), trailing.size()));
    radius::packet p;
    EXPECT_FALSE(p.add(radius::class_, std::string(254, 'x')));
}

// Without MD5 every expected authenticator used to stay zero: a forged
// zero reply passed and passwords went out unhidden. Now each failing call
// stops the request or the check, and the log names the call.
TEST(RadiusPacket, CryptoFailuresFailClosed) {
    auto signed_reply = radius_test::reply(radius::access_accept, 9, kAuth, {}, "s3cret");
    radius::reply_expectation want{9, kAuth, false, true};
    radius::packet access;
    access.code = radius::access_request;
    radius::packet accounting;
    accounting.code = radius::accounting_request;
    struct row {
        const char *call;
        bool breaks_md5, breaks_hmac;
    };
    for (row r : {row{"EVP_MD_CTX_new", true, false}, row{"EVP_DigestInit_ex", true, false},
                  row{"EVP_DigestUpdate", true, false}, row{"EVP_DigestFinal_ex", true, false},
                  row{"HMAC", false, true}}) {
        logged.clear();
        failing_call = r.call;
        EXPECT_EQ(!radius::encode_accounting_request(accounting, "s3cret"), r.breaks_md5) << r.call;
        EXPECT_EQ(!radius::hide_password("pw", "s3cret", kAuth), r.breaks_md5) << r.call;
        EXPECT_EQ(!radius::encode_access_request(access, "s3cret"), r.breaks_hmac) << r.call;
        EXPECT_EQ(radius::check_reply(signed_reply.data(), signed_reply.size(), want, "s3cret"),
                  reply_check::crypto_failure)
            << r.call;
        failing_call.clear();
        EXPECT_TRUE(logged_contains(LOG_ERR, std::string("pam_dsradius: ") + r.call)) << r.call;
        EXPECT_TRUE(logged_contains(LOG_ERR, "no request is sent and no reply trusted")) << r.call;
    }
    EXPECT_EQ(radius::check_reply(signed_reply.data(), signed_reply.size(), want, "s3cret"), reply_check::ok);
}

TEST(RadiusPacket, FailedRandomnessHasNoFallback) {
    logged.clear();
    uint8_t bytes[16] = {};
    failing_call = "RAND_bytes";
    EXPECT_FALSE(radius::random_bytes(bytes, sizeof bytes));
    failing_call.clear();
    EXPECT_TRUE(logged_contains(LOG_ERR, "pam_dsradius: RAND_bytes failed"));
    EXPECT_TRUE(radius::random_bytes(bytes, sizeof bytes));
}

// An accounting try differs from the one before (Acct-Delay-Time counts
// from the event), so it must not reuse an identifier (RFC 5080 section
// 2.2.1), however the random bytes fall; its Event-Timestamp stays the
// event's, though the tries span more than a second.
TEST(RadiusExchange, AccountingTriesKeepTheirEventAndNeverShareAnIdentifier) {
    int quiet = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // takes requests, answers none
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr *>(&at), &len), 0);
    radius::config c;
    c.hold_down_s = 0;
    radius::server &s = c.servers.emplace_back();
    s.address = "127.0.0.1";
    s.acct_port = ntohs(at.sin_port);
    s.timeout_ms = 400;
    s.retries = 3;
    const radius::accounting_event event{radius::kAcctStop, "0123", radius::event_time_now() - 5};
    std::vector<uint8_t> identifiers;
    std::vector<uint32_t> stamps, delays;
    auto u32 = [](const std::optional<std::string> &v) {
        uint32_t n = 0;
        for (unsigned char b : v.value_or("")) n = n << 8 | b;
        return n;
    };
    auto build = [&](const radius::server &, const sockaddr_storage &, uint8_t id,
                     unsigned delay) -> std::optional<radius::request_bytes> {
        radius::packet p;
        p.code = radius::accounting_request;
        p.identifier = id;
        radius::add_accounting_event(event, delay, p);
        identifiers.push_back(id);
        stamps.push_back(u32(p.first(radius::event_timestamp)));
        delays.push_back(u32(p.first(radius::acct_delay_time)));
        auto bytes = radius::encode_accounting_request(p, "k");
        if (!bytes) return std::nullopt;
        return radius::request_bytes{std::move(*bytes), p.auth};
    };
    failing_call = "constant RAND_bytes";
    auto result = radius::exchange(c, radius::service::accounting, build);
    failing_call.clear();
    close(quiet);
    EXPECT_EQ(result.how, radius::outcome::no_answer);
    EXPECT_EQ(identifiers.size(), 4u);
    EXPECT_EQ(std::set<uint8_t>(identifiers.begin(), identifiers.end()).size(), 4u);
    EXPECT_EQ(stamps, std::vector<uint32_t>(4, event.when));
    EXPECT_GE(delays.front(), 5u);                // the event was 5 s before the first try
    EXPECT_GE(delays.back(), delays.front() + 1);  // the last try is 1.2 s after the first
}

// A TLS server may close before we write: the write must fail with EPIPE,
// never kill the daemon the module lives in, and leave no SIGPIPE pending.
TEST(RadiusTls, WritesToAClosedConnectionDoNotKill) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    {
        base::sigpipe_held held;
        errno = 0;
        EXPECT_LT(write(pair[0], "x", 1), 0);
        EXPECT_EQ(errno, EPIPE);
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    close(pair[0]);
}

// A Disconnect-Request as radclient 3.2.1 sent it ("s3cret"): User-Name
// alice, Acct-Session-Id 0a1b, Event-Timestamp 1796654152, a
// Message-Authenticator and Proxy-State 0x7071, captured on the wire.
const char *const kRadclientDisconnect =
    "2862003d93f8d6a46af99dd9d7bb1defdbde93a70107616c6963652c063061316237066b16c448"
    "5012a120ed3ac3318f7ac37f5a95988fafeb21047071";
constexpr int64_t kRadclientStamp = 1796654152;

std::vector<uint8_t> dynauth_request(uint8_t code, const std::vector<radius::attribute> &attrs, int mas = 1) {
    return radius_test::dynauth_request(code, 7, attrs, "s3cret", mas);
}

using radius::u32_bytes;

// Every check a Disconnect-Request must pass (RFC 5176 sections 2.3, 3.5, 6.3).
TEST(RadiusDynauth, RequestsAreCheckedAsTheRfcSays) {
    std::vector<uint8_t> captured(std::strlen(kRadclientDisconnect) / 2);
    for (std::size_t i = 0; i < captured.size(); ++i) std::sscanf(kRadclientDisconnect + 2 * i, "%2hhx", &captured[i]);
    using radius::dynauth_check;
    const radius::attribute stamp{radius::event_timestamp, u32_bytes(kRadclientStamp)};
    const radius::attribute user{radius::user_name, "alice"};
    auto tampered = captured;
    tampered[radius::kHeaderSize + 2] ^= 1;  // one letter of the user name
    struct row {
        const char *what;
        std::vector<uint8_t> request;
        radius::dynauth_rules rules;
        int64_t now;
        dynauth_check verdict;
    };
    const row rows[] = {
        {"radclient's request", captured, {}, kRadclientStamp, dynauth_check::ok},
        {"...a byte changed", tampered, {}, kRadclientStamp, dynauth_check::bad_authenticator},
        {"...300 s later", captured, {}, kRadclientStamp + 300, dynauth_check::ok},
        {"...301 s later", captured, {}, kRadclientStamp + 301, dynauth_check::stale_event_timestamp},
        {"...301 s early (from the future)", captured, {}, kRadclientStamp - 301, dynauth_check::stale_event_timestamp},
        {"no Message-Authenticator", dynauth_request(radius::disconnect_request, {user, stamp}, 0), {}, kRadclientStamp,
         dynauth_check::missing_message_authenticator},
        {"...when not required", dynauth_request(radius::disconnect_request, {user, stamp}, 0), {false, true, 300},
         kRadclientStamp, dynauth_check::ok},
        {"two of them", dynauth_request(radius::disconnect_request, {user, stamp}, 2), {false, true, 300},
         kRadclientStamp, dynauth_check::malformed_message_authenticator},
        {"no Event-Timestamp", dynauth_request(radius::disconnect_request, {user}), {}, kRadclientStamp,
         dynauth_check::missing_event_timestamp},
        {"...when not required", dynauth_request(radius::disconnect_request, {user}), {true, false, 300}, 0,
         dynauth_check::ok},
        {"a CoA-Request", dynauth_request(radius::coa_request, {user, stamp}), {}, kRadclientStamp, dynauth_check::ok},
        {"an Access-Request", dynauth_request(radius::access_request, {user, stamp}), {}, kRadclientStamp,
         dynauth_check::not_a_request},
    };
    for (const row &r : rows) {
        radius::packet p;
        EXPECT_EQ(radius::check_dynauth_request(r.request.data(), r.request.size(), "s3cret", r.rules, r.now, &p), r.verdict)
            << r.what;
    }
    auto bad_ma = dynauth_request(radius::disconnect_request, {user, stamp});
    bad_ma[bad_ma.size() - 1] ^= 1;  // and the Request Authenticator recomputed over it
    std::fill(bad_ma.begin() + radius::kAuthOffset, bad_ma.begin() + radius::kHeaderSize, 0);
    auto digest = radius_test::must(radius::md5({std::string_view(reinterpret_cast<char *>(bad_ma.data()), bad_ma.size()), "s3cret"}));
    std::copy(digest.begin(), digest.end(), bad_ma.begin() + radius::kAuthOffset);
    EXPECT_EQ(radius::check_dynauth_request(bad_ma.data(), bad_ma.size(), "s3cret", {}, kRadclientStamp, nullptr),
              dynauth_check::bad_message_authenticator);
    EXPECT_EQ(radius::check_dynauth_request(captured.data(), captured.size(), "other", {}, kRadclientStamp, nullptr),
              dynauth_check::bad_authenticator);
}

// What a Disconnect-Request names, which Error-Cause it earns, and the
// signed reply that carries its Proxy-State back.
TEST(RadiusDynauth, SessionsNamedAndRepliesSigned) {
    radius::config nas;
    nas.nas_identifier = "dsppp-test";
    sockaddr_storage local{};
    local.ss_family = AF_INET;
    reinterpret_cast<sockaddr_in &>(local).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string loopback("\x7f\0\0\x01", 4), other("\xc0\0\x02\x01", 4);
    using A = radius::attribute;
    struct row {
        const char *what;
        std::vector<A> attrs;
        uint32_t cause;
    };
    const row rows[] = {
        {"the session id and the user", {{radius::acct_session_id, "0a1b"}, {radius::user_name, "alice"}}, 0},
        {"our NAS-IP-Address (the address it came to)", {{radius::nas_ip_address, loopback}, {radius::nas_port, u32_bytes(1)}}, 0},
        {"another NAS-IP-Address", {{radius::nas_ip_address, other}, {radius::user_name, "alice"}}, radius::kNasIdentificationMismatch},
        {"another NAS-Identifier", {{radius::nas_identifier, "nas-b"}, {radius::user_name, "alice"}}, radius::kNasIdentificationMismatch},
        {"no session named", {{radius::nas_identifier, "dsppp-test"}}, radius::kMissingAttribute},
        {"a User-Password", {{radius::user_name, "alice"}, {radius::user_password, "x"}}, radius::kUnsupportedAttribute},
        {"a Framed-IP-Address of 3 octets", {{radius::framed_ip_address, "abc"}}, radius::kUnsupportedAttribute},
    };
    for (const row &r : rows) {
        radius::packet request;
        request.attributes = r.attrs;
        radius::session_selector named;
        EXPECT_EQ(radius::read_disconnect(request, nas, local, named), r.cause) << r.what;
    }
    radius::packet request;
    request.attributes = {{radius::framed_ip_address, std::string("\x0a\0\0\x02", 4)}, {radius::nas_port_id, "/dev/ttyS0"}};
    radius::session_selector named;
    ASSERT_EQ(radius::read_disconnect(request, nas, local, named), 0u);
    EXPECT_EQ(named.framed_ip, "10.0.0.2");
    EXPECT_EQ(named.nas_port_id, "/dev/ttyS0");
    EXPECT_FALSE(named.user);

    request.code = radius::disconnect_request;
    request.identifier = 7;
    request.auth = kAuth;
    request.attributes = {{radius::proxy_state, "a"}, {radius::user_name, "u"}, {radius::proxy_state, "b"}};
    for (uint32_t cause : {0u, radius::kSessionContextNotFound}) {
        auto bytes = radius::dynauth_reply(request, cause, "s3cret");
        ASSERT_TRUE(bytes);
        radius::packet reply;
        radius::reply_expectation want{7, kAuth, false, true};
        ASSERT_EQ(radius::check_reply(bytes->data(), bytes->size(), want, "s3cret", &reply), reply_check::ok) << cause;
        EXPECT_EQ(reply.code, cause ? radius::disconnect_nak : radius::disconnect_ack);
        EXPECT_EQ(reply.first(radius::error_cause), cause ? std::optional(u32_bytes(cause)) : std::nullopt);
        std::vector<std::string> states;
        for (const A &a : reply.attributes)
            if (a.type == radius::proxy_state) states.push_back(a.value);
        EXPECT_EQ(states, (std::vector<std::string>{"a", "b"}));
    }
    request.code = radius::coa_request;
    auto nak = radius::dynauth_reply(request, radius::kUnsupportedService, "s3cret");
    ASSERT_TRUE(nak);
    EXPECT_EQ((*nak)[0], radius::coa_nak);
}

struct RadiusFiles : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char templ[] = "/tmp/dsradius-conf-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
        logged.clear();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string &name, const std::string &content, mode_t mode = 0600) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(RadiusFiles, ConfigurationParsesAndRefuses) {
    std::string secret = file("secret", "s3cret-sixteen-b\n");
    std::string error;
    auto c = radius::parse_config("# servers\nserver 127.0.0.1 auth-port 18121 acct-port 18131 secret-file " +
                                      secret + " timeout 1 status-server retries 0\nserver ::1 secret-file " + secret +
                                      "\nnas-identifier dsppp\nnas-ip-address 192.0.2.1\n"
                                      "nas-ipv6-address 2001:db8::1\n"
                                      "require-message-authenticator no\ntotal-timeout 5\nstatus-interval 3\n",
                                  error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->servers.size(), 2u);
    EXPECT_EQ(c->hold_down_s, radius::kDefaultHoldDown);
    EXPECT_EQ(c->servers[0].auth_port, 18121u);
    EXPECT_EQ(c->servers[0].timeout_ms, 1000u);
    EXPECT_EQ(c->servers[0].retries, 0u);
    EXPECT_TRUE(c->servers[0].status_server);  // the option without a value, amid the others
    EXPECT_FALSE(c->servers[1].status_server);
    EXPECT_EQ(c->status_interval_s, 3u);
    EXPECT_EQ(std::string_view(c->servers[0].secret), "s3cret-sixteen-b");
    EXPECT_EQ(c->servers[1].auth_port, 1812u);
    EXPECT_TRUE(c->nas_ipv6.has_value());
    EXPECT_FALSE(c->require_message_authenticator);
    EXPECT_EQ(c->total_timeout_ms, 5000u);

    std::string key = file("key", "-----BEGIN PRIVATE KEY-----\n");
    std::string ca = file("ca", "CA PEM\n", 0644), cert = file("cert", "CERT PEM\n", 0444);
    c = radius::parse_config("server ::1 tls ca-file " + ca + " cert-file " + cert + " key-file " + key +
                                 " name radius.test timeout 3\nhold-down 0\n",
                             error);
    ASSERT_TRUE(c) << error;
    const radius::server &tls = c->servers[0];
    EXPECT_EQ(tls.via, radius::transport::tls);
    EXPECT_EQ(tls.auth_port, radius::kDefaultTlsPort);
    EXPECT_EQ(std::string_view(tls.secret), "radsec");  // RFC 6614 section 2.3
    EXPECT_EQ(std::string_view(tls.key), "-----BEGIN PRIVATE KEY-----\n");
    EXPECT_EQ(tls.name, "radius.test");
    EXPECT_EQ(tls.ca_pem, "CA PEM\n");  // read once, here: never reopened by path
    EXPECT_EQ(tls.cert_pem, "CERT PEM\n");
    EXPECT_EQ(c->hold_down_s, 0u);

    struct bad { std::string text, message; };
    for (const bad &b : {bad{"", "no server configured"},
                         bad{"server example.org secret-file " + secret, "bad server address \"example.org\""},
                         bad{"server 127.0.0.1", "needs a secret-file"},
                         bad{"server 127.0.0.1 secret-file " + secret + " timeout 0", "bad timeout \"0\""},
                         bad{"server 127.0.0.1 secret-file " + secret + " auth-port 70000", "bad auth-port"},
                         bad{"server 127.0.0.1 secret-file /nonexistent", "cannot be opened"},
                         bad{"nas-ipv6-address 192.0.2.1", "bad nas-ipv6-address"},
                         bad{"server ::1 tls ca-file /ca cert-file /cert", "needs a ca-file, a cert-file and a key-file"},
                         bad{"server ::1 tls secret-file " + secret, "unknown server option \"secret-file\""},
                         bad{"server ::1 tls ca-file /ca cert-file /c key-file " + dir + "/nokey",
                             "key file \"" + dir + "/nokey\" cannot be opened"},
                         bad{"server ::1 tls ca-file " + file("ca-w", "", 0664) + " cert-file " + cert +
                                 " key-file " + key,
                             "ca-w\" may be written by group or others; refusing it"},
                         bad{"server ::1 tls ca-file " + ca + " cert-file " + file("cert-w", "", 0646) +
                                 " key-file " + key,
                             "cert-w\" may be written by group or others"},
                         bad{"hold-down -1", "bad hold-down"},
                         bad{"status-interval 0", "bad status-interval \"0\""},
                         bad{"nas-identifier " + std::string(254, 'n'), "nas-identifier of 254 bytes; at most 253"},
                         bad{"colour blue", "unknown or incomplete directive"}}) {
        error.clear();
        EXPECT_FALSE(radius::parse_config(b.text, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

TEST_F(RadiusFiles, DsdaeConfigurationParsesAndRefuses) {
    std::string secret = file("secret", "s3cret-sixteen-b\n");
    std::string error;
    auto c = dsdae::parse_config("listen 127.0.0.1\nlisten ::1 port 13799\nclient 192.0.2.7 secret-file " + secret +
                                     "\nnas-identifier dsppp\nnas-ip-address 192.0.2.1\nrequire-event-timestamp no\n"
                                     "event-window 60\nuser daemon\n",
                                 error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->listens.size(), 2u);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in &>(c->listens[0].where).sin_port), dsdae::kDefaultPort);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 &>(c->listens[1].where).sin6_port), 13799);
    EXPECT_EQ(c->listens[1].port, 13799u);
    EXPECT_EQ(c->nas.nas_identifier, "dsppp");  // pam_dsradius's parser
    EXPECT_TRUE(c->nas.nas_ip);
    EXPECT_TRUE(c->rules.require_message_authenticator);
    EXPECT_FALSE(c->rules.require_event_timestamp);
    EXPECT_EQ(c->rules.event_window_s, 60u);
    EXPECT_EQ(c->user, "daemon");
    sockaddr_storage from{};
    radius::server_sockaddr("192.0.2.7", 40000, from);
    ASSERT_NE(dsdae::find_client(*c, from), nullptr);  // any source port
    EXPECT_EQ(std::string_view(dsdae::find_client(*c, from)->secret), "s3cret-sixteen-b");
    radius::server_sockaddr("192.0.2.8", 40000, from);
    EXPECT_EQ(dsdae::find_client(*c, from), nullptr);
    radius::server_sockaddr("::ffff:192.0.2.7", 40000, from);
    EXPECT_EQ(dsdae::find_client(*c, from), nullptr);  // a mapped address is another

    const std::string base = "listen 127.0.0.1\nclient 127.0.0.1 secret-file " + secret + "\n";
    struct bad { std::string text, message; };
    for (const bad &b : {bad{"client 127.0.0.1 secret-file " + secret, "no listen address configured"},
                         bad{"listen 127.0.0.1", "no client configured"},
                         bad{"listen localhost\n", "bad listen address \"localhost\""},
                         bad{base + "listen 127.0.0.1 port 0", "bad port \"0\""},
                         bad{base + "listen 127.0.0.1 port 65536", "bad port \"65536\""},
                         bad{base + "client 127.0.0.1 secret-file " + secret, "client \"127.0.0.1\" given twice"},
                         bad{base + "client 10.0.0.1 secret-file " + file("loose", "s3cret\n", 0644),
                             "may be read or written by group or others"},
                         bad{base + "client 10.0.0.1", "unknown or incomplete directive"},
                         bad{base + "nas-ip-address 10.0.0", "bad nas-ip-address \"10.0.0\""},
                         bad{base + "require-event-timestamp maybe", "expected yes or no, got \"maybe\""},
                         bad{base + "event-window 0", "bad event-window \"0\""},
                         bad{base + "event-window 86401", "bad event-window \"86401\""}}) {
        error.clear();
        EXPECT_FALSE(dsdae::parse_config(b.text, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

TEST_F(RadiusFiles, SecretFilesAreCheckedOnTheOpenDescriptor) {
    struct row {
        const char *what, *content;
        mode_t mode;
        const char *secret_or_error;
    };
    const row rows[] = {
        {"LF ends the secret", "sixteen-byte-key\n", 0600, "sixteen-byte-key"},
        {"CR LF too", "sixteen-byte-key\r\n", 0600, "sixteen-byte-key"},
        {"only the first line", "sixteen-byte-key\nsecond\n", 0400, "sixteen-byte-key"},
        {"readable by the group", "sixteen-byte-key\n", 0640, "may be read or written by group or others"},
        {"writable by others", "sixteen-byte-key\n", 0602, "may be read or written by group or others"},
        {"empty", "\n", 0600, "holds no usable secret"},
        {"longer than 128 bytes", "", 0600, "holds no usable secret"},
    };
    for (const row &r : rows) {
        std::string content = *r.content ? r.content : std::string(129, 'k') + "\n";
        std::string error;
        auto secret = radius::read_secret(file("s", content, r.mode), error);
        if (secret)
            EXPECT_EQ(std::string_view(*secret), r.secret_or_error) << r.what;
        else
            EXPECT_NE(error.find(r.secret_or_error), std::string::npos) << r.what << ": " << error;
    }

    std::string error;
    EXPECT_TRUE(radius::read_secret(file("short", "tiny\n"), error));
    EXPECT_TRUE(logged_contains(LOG_WARNING, "is 4 bytes; RFC 2865 recommends at least 16"));

    std::string foreign = file("foreign", "sixteen-byte-key\n");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(radius::read_secret(foreign, error));
    EXPECT_NE(error.find("belongs to uid 65534, not to root"), std::string::npos) << error;

    // Neither a FIFO (which would block an open) nor a directory is a secret.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(radius::read_secret(fifo, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(radius::read_secret(dir, error));
}

// The failover memory, as the next transaction sees it. Servers A and B are
// configured in that order (hold-down 30). Each row plants a state (marks
// `ahead` seconds from now, or a file spoiled as another user could), may
// record a change, then reads which servers are dead and which are asked.
TEST_F(RadiusFiles, HoldDownMemory) {
    constexpr unsigned kHoldDown = 30;
    constexpr int64_t kNow = 1000, kNone = INT64_MIN;
    radius::config c;
    c.servers.resize(2);
    c.servers[0].address = "192.0.2.7";
    c.servers[1].address = "2001:db8::7";
    c.servers[1].via = radius::transport::tls;
    c.servers[1].auth_port = radius::kDefaultTlsPort;
    const radius::server_key a{"udp", "192.0.2.7", c.servers[0].auth_port}, b{"tls", "2001:db8::7", c.servers[1].auth_port};
    const std::string state = dir + "/state";
    enum class change { none, a_answered, b_failed };
    struct row {
        const char *what;
        int64_t a_ahead, b_ahead;  // the planted marks; kNone for none
        const char *spoil;         // how another user spoiled the state, "" for not at all
        change recorded_change;
        bool lock_busy;
        std::vector<radius::server_key> dead;
        std::vector<std::size_t> asked;
        bool a_probed = false;  // A has `status-server`: its mark ends only by an answer
    };
    const row rows[] = {
        {"nothing marked", kNone, kNone, "", change::none, false, {}, {0, 1}},
        {"A marked for the hold-down", kHoldDown, kNone, "", change::none, false, {a}, {1}},
        {"A with half of it left", kHoldDown / 2, kNone, "", change::none, false, {a}, {1}},
        {"A's mark ended this second", 0, kNone, "", change::none, false, {}, {0, 1}},
        {"A's mark ended long ago, B failed now", -500, kNone, "", change::b_failed, false, {b}, {0}},
        {"A answered again", kHoldDown, kNone, "", change::a_answered, false, {}, {0, 1}},
        {"every server marked: all are asked anyway", kHoldDown, 5, "", change::none, false, {a, b}, {0, 1}},
        {"lock busy: B's failure is not recorded, A's mark stays", kHoldDown, kNone, "", change::b_failed, true, {a}, {1}},
        {"A one second further than a hold-down reaches", kHoldDown + 1, kNone, "", change::none, false, {}, {0, 1}},
        {"A 10^7 s ahead (planted), dropped at B's write", 10000000, kNone, "", change::b_failed, false, {b}, {0}},
        {"A from an earlier boot whose clock was an hour ahead", 3600 + kHoldDown, kNone, "", change::none, false,
         {}, {0, 1}},
        {"a damaged state file", kHoldDown, kNone, "garbage", change::none, false, {}, {0, 1}},
        {"an oversized state file", kHoldDown, kNone, "oversize", change::none, false, {}, {0, 1}},
        {"another user's state file", kHoldDown, kNone, "foreign", change::none, false, {}, {0, 1}},
        {"a directory others may write", kHoldDown, kNone, "open dir", change::none, false, {}, {0, 1}},
        {"A probed: its mark outlives its hold-down", -500, kNone, "", change::b_failed, false, {a, b}, {0, 1}, true},
        {"A probed: its mark ends when it answers", -500, kNone, "", change::a_answered, false, {}, {0, 1}, true},
        {"A probed: 10^7 s ahead is still not ours", 10000000, kNone, "", change::none, false, {}, {0, 1}, true},
    };
    for (const row &r : rows) {
        std::filesystem::remove_all(state);
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        const std::string_view spoil = r.spoil;
        std::string text = "dsppp-radius-servers 1\n";
        if (r.a_ahead != kNone) text += "udp 192.0.2.7 1812 " + std::to_string(kNow + r.a_ahead) + "\n";
        if (r.b_ahead != kNone) text += "tls 2001:db8::7 2083 " + std::to_string(kNow + r.b_ahead) + "\n";
        if (spoil == "garbage") text += "garbage\n";
        while (spoil == "oversize" && text.size() <= 64 * 1024) text += "udp 192.0.2.7 1812 1001\n";
        file("state/radius-servers", text);
        if (spoil == "foreign") {
            ASSERT_EQ(chown((state + "/radius-servers").c_str(), 65534, 0), 0);
        }
        if (spoil == "open dir") {
            ASSERT_EQ(chmod(state.c_str(), 0777), 0);
        }
        base::unique_fd holder;
        if (r.lock_busy) {
            holder = base::unique_fd(open((state + "/radius-servers.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
        }
        logged.clear();
        const radius::mark_rules rules{kHoldDown, r.a_probed ? std::vector{a} : std::vector<radius::server_key>{}};
        if (r.recorded_change != change::none) {
            bool failed = r.recorded_change == change::b_failed;
            radius::server_change sc{failed ? b : a, failed, failed ? kNow + kHoldDown : 0};
            EXPECT_EQ(radius::record_changes(state, {sc}, kNow, rules), !r.lock_busy) << r.what;
        }
        EXPECT_EQ(logged_contains(LOG_WARNING, "is busy; not recorded this time"), r.lock_busy) << r.what;
        auto dead = radius::dead_servers(state, kNow, rules);
        EXPECT_EQ(dead, r.dead) << r.what;
        EXPECT_EQ(radius::servers_to_ask(dead, c, radius::service::authentication), r.asked) << r.what;
        // A write keeps exactly the marks a reader heeds.
        if (r.recorded_change != change::none && !r.lock_busy) {
            EXPECT_EQ(radius::dead_servers(state, kNow, {1u << 30, rules.sticky}), r.dead) << r.what;
        }
    }
}

// Status-Server probes: one per server per interval for the whole device,
// whichever process asks; a time recorded ahead of now is not believed.
TEST_F(RadiusFiles, ProbesAreClaimedOncePerInterval) {
    constexpr unsigned kInterval = 10;
    constexpr int64_t kNow = 1000;
    const radius::server_key a{"udp", "192.0.2.7", 1812};
    const radius::mark_rules rules{30, {a}};
    const std::string state = dir + "/state";
    struct row {
        const char *what;
        std::optional<int64_t> probed_ago;  // the planted probe time, seconds before now
        bool claimed;
    };
    const row rows[] = {
        {"never probed", std::nullopt, true},
        {"probed 5 s ago by another port", 5, false},
        {"probed an interval ago", kInterval, true},
        {"a probe time planted 10^6 s ahead", -1000000, true},
    };
    for (const row &r : rows) {
        std::filesystem::remove_all(state);
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        std::string text = "dsppp-radius-servers 1\nudp 192.0.2.7 1812 900\n";
        if (r.probed_ago) text += "probe udp 192.0.2.7 1812 " + std::to_string(kNow - *r.probed_ago) + "\n";
        file("state/radius-servers", text);
        EXPECT_EQ(radius::claim_probe(state, a, kNow, kInterval, rules), r.claimed) << r.what;
        // A second process within the interval: no second probe; the mark stays.
        EXPECT_FALSE(radius::claim_probe(state, a, kNow + 1, kInterval, rules)) << r.what;
        EXPECT_EQ(radius::dead_servers(state, kNow + 1, rules), std::vector{a}) << r.what;
    }
}

// A probe carries a fresh identifier and authenticator and a valid
// Message-Authenticator; only a correctly signed answer of the right kind
// from the port probed counts (FreeRADIUS's carries no Message-Authenticator;
// one that is there must be right).
TEST(RadiusProbe, BuiltFreshAndAnsweredOnlyAsRfc5997Says) {
    radius::config c;
    radius::server s;
    s.address = "192.0.2.7";
    s.secret.assign("s3cret");
    sockaddr_storage local{};
    auto first = radius::status_server_request(c, s, local), second = radius::status_server_request(c, s, local);
    ASSERT_TRUE(first && second);
    auto probe = radius::decode(first->bytes.data(), first->bytes.size());
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->code, radius::status_server);
    EXPECT_NE(first->auth, second->auth);
    auto ma = probe->first(radius::message_authenticator);
    ASSERT_TRUE(ma);
    std::vector<uint8_t> zeroed = first->bytes;
    std::fill(zeroed.end() - radius::kMessageAuthenticatorSize, zeroed.end(), 0);
    auto mac = radius_test::must(radius::hmac_md5("s3cret", zeroed.data(), zeroed.size()));
    EXPECT_EQ(*ma, std::string(mac.begin(), mac.end()));

    radius::probe p;
    p.identifier = probe->identifier;
    p.auth = first->auth;
    using radius::service;
    auto answer = [&](uint8_t code, radius_test::reply_shape shape = {}) {
        return radius_test::reply(code, p.identifier, p.auth, {}, "s3cret", shape);
    };
    auto forged = answer(radius::access_accept);
    forged[radius::kAuthOffset] ^= 1;
    struct row {
        const char *what;
        service probed;
        std::vector<uint8_t> reply;
        bool counts;
    };
    const row rows[] = {
        {"Access-Accept from the auth port", service::authentication, answer(radius::access_accept), true},
        {"Accounting-Response from the acct port", service::accounting, answer(radius::accounting_response), true},
        {"Accounting-Response from the auth port", service::authentication, answer(radius::accounting_response), false},
        {"Access-Accept from the acct port", service::accounting, answer(radius::access_accept), false},
        {"Access-Reject", service::authentication, answer(radius::access_reject), false},
        {"a bad Response Authenticator", service::authentication, forged, false},
        {"no Message-Authenticator (as FreeRADIUS answers)", service::authentication,
         answer(radius::access_accept, {false}), true},
        {"a wrong Message-Authenticator", service::authentication, forged_ma(radius::access_accept, p.identifier, p.auth, {}),
         false},
        {"another identifier", service::authentication,
         radius_test::reply(radius::access_accept, p.identifier + 1, p.auth, {}, "s3cret"), false},
    };
    for (const row &r : rows) EXPECT_EQ(radius::answers_probe(s, r.probed, p, r.reply.data(), r.reply.size()), r.counts) << r.what;
}

}  // namespace
