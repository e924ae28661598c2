/*
 * Tests the two access checks of hls/validator. check_token gets queries built by token_for and
 * query_with, checked against a fixed kNow. It must take the last expiry piece and the last token
 * piece, and recompute an MD5 over the key, the application, the media path and the lower-cased
 * expiry text. The token must match that digest exactly. A hexadecimal expiry before now is
 * refused and logged as a WARN with the excess. callback is run against a StubHttpServer that
 * replays a canned response. It must POST a compact JSON body holding url and ip, take only a
 * final 2xx status as consent and log other statuses. It must not follow redirects and must give
 * up within kCallbackTimeout. LogCapture gathers the log lines of each case.
 */
#include "hls/validator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hls/util.h"
#include "support/log_capture.h"
#include "support/stub_http_server.h"

namespace mirla::hls {
namespace {

using namespace std::chrono_literals;
using mirla::testing::LogCapture;

// -------------------------------------------------------------------- token

constexpr std::string_view kKey = "s3cret";
constexpr std::string_view kApp = "vod";
constexpr std::string_view kMedia = "films/a.mp4";
// Expiries in the queries are read as hexadecimal seconds and compared with this instant. For
// example, "65000010" lies 0x10 = 16 seconds after it.
const auto kNow = std::chrono::system_clock::time_point(0x65000000s);

// The expiry text is concatenated exactly as passed in. A caller must therefore pass the text the
// validator signs, which is the lower-cased form whenever the query uses upper case.
std::string token_for(std::string_view expiry_as_signed) {
  return md5_hex(std::string(kKey) + std::string(kApp) + std::string(kMedia) + std::string(expiry_as_signed));
}

// Always puts the expiry piece first. Other orders and extra pieces are built by hand in the
// cases.
std::string query_with(std::string_view expiry, std::string_view token) {
  return "zemraExpiredTime=" + std::string(expiry) + "&zemraSecurityToken=" + std::string(token);
}

TEST(CheckTokenTest, AcceptsOnlyAMatchingUnexpiredToken) {
  const std::string good = token_for("65000010");
  std::string upper_token = good;
  for (char& c : upper_token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards the upper-case case: if the digest held no hex letter, upper-casing would change
  // nothing and the case would prove nothing.
  ASSERT_NE(upper_token, good);

  struct Case {
    std::string name;
    std::string query;
    bool valid;
  };
  // Expiry text that is not hexadecimal, overflows 64 bits, or is only a sign sets no time limit,
  // but it must still be signed. An empty piece clears an earlier value. A bare name with no "="
  // leaves the earlier value in place. Names must match whole and in exact case. A repeated
  // "name=" prefix is stripped before the value is read.
  const Case cases[] = {
      {"valid", query_with("65000010", good), true},
      {"pieces in either order", "zemraSecurityToken=" + good + "&zemraExpiredTime=65000010", true},
      {"other parameters around", "a=1&zemraExpiredTime=65000010&&b=&zemraSecurityToken=" + good + "&c", true},
      {"expiry equal to now", query_with("65000000", token_for("65000000")), true},
      {"upper-case expiry, digest over lower case", query_with("650000FF", token_for("650000ff")), true},
      {"upper-case expiry, digest over upper case", query_with("650000FF", token_for("650000FF")), false},
      {"signed positive expiry", query_with("+65000010", token_for("+65000010")), true},
      {"expiry not hexadecimal: no time limit", query_with("Never", token_for("never")), true},
      {"expiry beyond 64 bits: no time limit", query_with("8000000000000000", token_for("8000000000000000")),
       true},
      {"sign alone: no time limit", query_with("-", token_for("-")), true},
      {"token in upper case", query_with("65000010", upper_token), false},
      {"token with a space", query_with("65000010", good + " "), false},
      {"token percent-encoded is not decoded", query_with("65000010", good.substr(0, 31) + "%3" + good.back()),
       false},
      {"wrong digest", query_with("65000011", good), false},
      {"token missing", "zemraExpiredTime=65000010", false},
      {"expiry missing", "zemraSecurityToken=" + good, false},
      {"token empty", query_with("65000010", ""), false},
      {"expiry empty", query_with("", token_for("")), false},
      {"empty query", "", false},
      {"prefix not at the start", "x=zemraExpiredTime=65000010&x=zemraSecurityToken=" + good, false},
      {"last token wins", "zemraSecurityToken=bad&" + query_with("65000010", good), true},
      {"last token wins, bad last", query_with("65000010", good) + "&zemraSecurityToken=bad", false},
      {"last expiry wins", "zemraExpiredTime=1&" + query_with("65000010", good), true},
      {"empty later token overrides", query_with("65000010", good) + "&zemraSecurityToken=", false},
      {"prefix repeated", "zemraExpiredTime=zemraExpiredTime=65000010&zemraSecurityToken=zemraSecurityToken=" + good,
       true},
      // Names match whole and byte for byte; a bare name carries no value.
      {"bare token name later is no value", query_with("65000010", good) + "&zemraSecurityToken", true},
      {"bare expiry name later is no value", query_with("65000010", good) + "&zemraExpiredTime", true},
      {"longer name is another parameter", query_with("65000010", good) + "&zemraSecurityTokenX=bad", true},
      {"name in other case is another parameter", "zemraExpiredTime=65000010&ZemraSecurityToken=" + good, false},
      {"name percent-encoded is not decoded", "zemraExpiredTime=65000010&zemra%53ecurityToken=" + good, false},
      {"expiry keeps the text after a second =", query_with("65000010=x", token_for("65000010=x")), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_token(kApp, kMedia, kKey, c.query, kNow), c.valid) << c.name << ": " << c.query;

  // Each call changes one of application, media path or key. Since all three enter the digest, the
  // same query fails each time.
  EXPECT_FALSE(check_token("live", kMedia, kKey, query_with("65000010", good), kNow));
  EXPECT_FALSE(check_token(kApp, "films/b.mp4", kKey, query_with("65000010", good), kNow));
  EXPECT_FALSE(check_token(kApp, kMedia, "other", query_with("65000010", good), kNow));
}

TEST(CheckTokenTest, ExpiredTokenIsRefusedAndLoggedWithTheExcess) {
  struct Case {
    std::string expiry;
    std::string excess;
  };
  // The excess is now minus the expiry. With "-1" it is 0x65000000 + 1. With the most negative
  // expiry it is 0x65000000 + 2^63, which no longer fits a signed 64-bit value yet must print
  // exactly.
  const Case cases[] = {
      {"64ffffff", "1"},
      {"64FFFFF0", "16"},
      {"-1", std::to_string(0x65000000 + 1)},
      // The most negative expiry: the excess still prints exactly.
      {"-8000000000000000", std::to_string(0x65000000ULL + 0x8000000000000000ULL)},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The token is computed over the lower-cased expiry so the digest matches, which leaves the
    // expiry as the only reason for refusal.
    const std::string query = query_with(c.expiry, token_for(ascii_lower(c.expiry)));
    EXPECT_FALSE(check_token(kApp, kMedia, kKey, query, kNow)) << c.expiry;
    // The whole log line is compared: level, logger name, the excess and the raw query.
    EXPECT_EQ(log.records(), std::vector<std::string>{" - WARN - mirla::hls::validator - token is expired, "
                                                       "exccess time " +
                                                       c.excess + " , " + query});
  }
}

// A wrong digest and a missing token are refused without a log line. Only expiry produces one.
TEST(CheckTokenTest, OtherRefusalsLogNothing) {
  LogCapture log;
  EXPECT_FALSE(check_token(kApp, kMedia, kKey, query_with("65000010", "0"), kNow));
  EXPECT_FALSE(check_token(kApp, kMedia, kKey, "zemraExpiredTime=1", kNow));
  EXPECT_TRUE(log.records().empty());
}

// Twenty thousand empty pieces come before the real ones, and the last-wins scan still finds the
// real values.
TEST(CheckTokenTest, ThousandsOfPiecesAreHandled) {
  std::string query;
  for (int i = 0; i < 20000; ++i) query += "&";
  query += query_with("65000010", token_for("65000010"));
  EXPECT_TRUE(check_token(kApp, kMedia, kKey, query, kNow));
}

// ---------------------------------------------------------------- call-back

using mirla::testing::StubHttpServer;

// Returns everything after the first blank line, or an empty string when the request has no end of
// headers.
std::string body_of(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

TEST(CallbackTest, OnlyA2xxStatusAllowsAndOthersAreLogged) {
  struct Case {
    std::string response;
    bool allowed;
    std::string logged;  // empty: nothing logged
  };
  // The cases show three things. An interim 100 is skipped, and the 204 after it decides. A 299
  // still counts as 2xx. An HTTP/1.0 body that runs until close is accepted.
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, ""},
      {"HTTP/1.1 299 Whatever\r\nContent-Length: 0\r\n\r\n", true, ""},
      {"HTTP/1.0 200 OK\r\n\r\nbody until close", true, ""},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, "403"},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops", false, "500"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", true, ""},
  };
  for (const auto& c : cases) {
    StubHttpServer server(c.response);
    LogCapture log;
    EXPECT_EQ(callback(server.url(), "/vod/a.mp4/playlist.m3u8?", "10.0.0.1"), c.allowed) << c.response;
    const std::vector<std::string> expected_log =
        c.logged.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{" - WARN - mirla::hls::validator - call back response : "
                                                    "status code : " +
                                                    c.logged};
    EXPECT_EQ(log.records(), expected_log) << c.response;
  }
}

TEST(CallbackTest, PostsCompactJsonWithTheContentTypeHeader) {
  StubHttpServer server("HTTP/1.1 204 No Content\r\n\r\n");
  // The URL holds a space, double quotes, a backslash and non-ASCII UTF-8, all of which must come
  // through the JSON escaping unchanged.
  const std::string url = "/vod/films/a \"b\"\\.mp4/playlist.m3u8?zemraExpiredTime=1&x=\xC3\xA9";
  ASSERT_TRUE(callback(server.url("/auth/check"), url, "::1"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("POST /auth/check HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nContent-type: application/json\r\n"), std::string::npos) << request;
  const std::string body = body_of(request);
  const auto posted = nlohmann::json::parse(body);
  EXPECT_EQ(posted, (nlohmann::json{{"url", url}, {"ip", "::1"}}));
  // Equality with nlohmann's dump() with no indent pins the body to the compact form, with no
  // extra whitespace.
  EXPECT_EQ(body, posted.dump()) << "written compactly";
}

TEST(CallbackTest, InvalidUtf8InTheUrlIsReplacedNotFatal) {
  StubHttpServer server("HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_TRUE(callback(server.url(), "/vod/\xff\xfe.mp4/playlist.m3u8?", "10.0.0.1"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Each of the two invalid bytes is replaced by a three-byte sequence, and the request is still
  // sent.
  EXPECT_EQ(nlohmann::json::parse(body_of(requests[0]))["url"], "/vod/\xEF\xBF\xBD\xEF\xBF\xBD.mp4/playlist.m3u8?");
}

TEST(CallbackTest, RedirectIsARefusalAndIsNotFollowed) {
  StubHttpServer target("HTTP/1.1 204 No Content\r\n\r\n");
  StubHttpServer server("HTTP/1.1 302 Found\r\nLocation: " + target.url() + "\r\nContent-Length: 0\r\n\r\n");
  LogCapture log;
  EXPECT_FALSE(callback(server.url(), "/vod/a.mp4/playlist.m3u8?", "10.0.0.1"));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());
  // Besides refusing, callback makes exactly one request, leaves the Location target uncontacted
  // and logs the 302 status.
  EXPECT_TRUE(log.contains("call back response : status code : 302"));
}

TEST(CallbackTest, StatusDecidesWithoutWaitingForTheBody) {
  // Headers promise a large body that never comes: the answer is known
  // from the status line, so the call does not sit out the time limit.
  StubHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(callback(server.url(), "/vod/a.mp4/playlist.m3u8?", "10.0.0.1"));
  // Finishing under the time limit shows the 200 was acted on without reading the promised million
  // bytes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kCallbackTimeout);
}

TEST(CallbackTest, SilentServerIsRefusedAtTheTimeLimit) {
  StubHttpServer server("");  // reads the request, never answers
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(callback(server.url(), "/vod/a.mp4/playlist.m3u8?", "10.0.0.1"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound allows 100 ms of early wake-up. The upper bound allows 3 s of scheduling
  // slack.
  EXPECT_GE(elapsed, kCallbackTimeout - 100ms);
  EXPECT_LT(elapsed, kCallbackTimeout + 3s);
  EXPECT_EQ(server.requests().size(), 1u);
  // A timeout is refused silently. Only a received non-2xx status is logged.
  EXPECT_TRUE(log.records().empty());
}

TEST(CallbackTest, UnusableTargetsAreRefused) {
  // A port nobody listens on: bind one, then free it.
  std::string closed_port_url;
  {
    // The stub server frees its port when it goes out of scope, leaving a URL on which nothing
    // listens.
    StubHttpServer gone("HTTP/1.1 204 No Content\r\n\r\n");
    closed_port_url = gone.url();
  }
  const std::string urls[] = {
      closed_port_url,
      "not a url",
      "",
      "file:///etc/hostname",  // only http and https are spoken
      "ftp://127.0.0.1/auth",
  };
  for (const auto& url : urls) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(callback(url, "/vod/a.mp4/playlist.m3u8?", "10.0.0.1")) << url;
    // Every unusable target must fail quickly, not by waiting out the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCallbackTimeout) << url;
  }

  // A NUL byte would cut the URL short; the shortened URL is never called.
  StubHttpServer live("HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_FALSE(callback(live.url() + std::string(1, '\0') + "x", "/vod/a.mp4/playlist.m3u8?", "10.0.0.1"));
  EXPECT_TRUE(live.requests().empty());
}

}  // namespace
}  // namespace mirla::hls
