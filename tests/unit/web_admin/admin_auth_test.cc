// The password file, login and logout, the API guard and the failed-login
// throttle.

#include "web_admin/admin_auth.h"

#include <crypt.h>

#include <memory>

#include "admin_fixture.h"

namespace mirla::web_admin {
namespace {

using namespace std::chrono_literals;
using testing::AdminTest;
using testing::write_file;

// Each case pairs raw file text with the list parse_password_file should return. A line that is
// shorter than three bytes after trimming is skipped, as is one starting with '#'. A file that is
// not UTF-8 yields no lines at all. A name may appear on several lines, and each occurrence is
// returned separately.
TEST(PasswordFile, LineRules) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<PasswordLine> lines;
  };
  const std::vector<Case> cases = {
      {"name and two passwords", "admin one two\n", {{"admin", {"one", "two"}}}},
      {"name only", "admin\n", {{"admin", {}}}},
      {"comment, also with a valid-looking pair", "# admin secret\n  #admin secret\n", {}},
      {"short lines are skipped, trimmed first", "ab\n  ab  \n\t\u3000a\n", {}},
      {"three bytes are enough", "a b\n", {{"a", {"b"}}}},
      {"carriage return before line feed", "admin secret\r\nroot pw\r\n", {{"admin", {"secret"}}, {"root", {"pw"}}}},
      {"leading and trailing blanks and tabs", " \t admin  \t secret \t \n", {{"admin", {"secret"}}}},
      {"Unicode white space splits and trims",
       "\u3000admin\u00a0secret\u2003other\u2028\n",
       {{"admin", {"secret", "other"}}}},
      {"a name on several lines", "admin a\nadmin b\n", {{"admin", {"a"}}, {"admin", {"b"}}}},
      {"no final line feed, empty lines between", "\n\nadmin x\n\nroot y", {{"admin", {"x"}}, {"root", {"y"}}}},
      {"only one carriage return is dropped", "admin pw\r\r\n", {{"admin", {"pw"}}}},
      {"not UTF-8: nothing", "admin \xff\xfe\n", {}},
  };
  // The case description goes into the failure message, so a mismatch names the rule that broke.
  for (const auto& c : cases) EXPECT_EQ(parse_password_file(c.text), c.lines) << c.what;
}

class AuthTest : public AdminTest {
 protected:
  // Asks auth about one login/password pair against the password file that the fixture's root_
  // reports. Tests write conf/admin.password before calling this.
  bool check(const std::string& login, const std::string& password) {
    return auth(root_.password_file(), login, password);
  }
};

TEST_F(AuthTest, ExactPairsFromTheFile) {
  // The file mixes a comment, a tab-separated line ending in CRLF, a name with no password, a
  // two-byte line and a repeated name. So each rule in LineRules is exercised through auth.
  write_file(path("conf/admin.password"),
             "# operators\n"
             "admin secret other\n"
             "  root\tpw\r\n"
             "lonely\n"
             "# admin commented\n"
             "xy\n"
             "admin third\n");
  struct Case {
    const char* login;
    const char* password;
    bool ok;
  };
  // A pair matches only when it is exact and case-sensitive, and any word on any of the name's
  // lines counts. "lonely" has no password, so neither "" nor its own name works. "pw\r" fails
  // because the carriage return is stripped from the file. "secret other" fails because a password
  // is one word, not a joined line.
  const Case cases[] = {
      {"admin", "secret", true},     {"admin", "other", true},       {"admin", "third", true},
      {"admin", "Secret", false},    {"Admin", "secret", false},     {"root", "pw", true},
      {"root", "pw\r", false},       {"lonely", "", false},          {"lonely", "lonely", false},
      {"admin", "commented", false}, {"#", "admin", false},          {"admin", "", false},
      {"xy", "", false},             {"admin", "secret other", false}, {"nobody", "secret", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.login, c.password), c.ok) << c.login << " / " << c.password;
}

// With no file, nobody is accepted. The second write puts 0xC3 followed by 0x28 in the file, which
// is invalid UTF-8. Even the otherwise valid admin/secret pair is then refused, because the whole
// file counts as empty.
TEST_F(AuthTest, MissingOrNonUtf8FileAcceptsNobody) {
  EXPECT_FALSE(check("admin", "secret"));
  write_file(path("conf/admin.password"), "admin secret \xc3\x28\n");
  EXPECT_FALSE(check("admin", "secret"));
}

// Generates a salt for the method named by prefix (nullptr picks libcrypt's default) and hashes
// the password with crypt_r. It returns an empty string when either step fails, including when
// crypt_r reports failure with a result starting with '*'.
std::string crypt_hash(const char* prefix, const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) return {};
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  return hash && hash[0] != '*' ? hash : "";
}

TEST_F(AuthTest, CryptHashesStandForTheirPasswords) {
  const std::string yescrypt = crypt_hash(nullptr, "correct horse");  // libcrypt's default method
  const std::string sha512 = crypt_hash("$6$", "battery staple");
  // If hashing failed, crypt_hash returns "", and the checks below would test nothing. That is why
  // these are ASSERTs.
  ASSERT_TRUE(yescrypt.starts_with("$")) << yescrypt;
  ASSERT_TRUE(sha512.starts_with("$6$")) << sha512;
  write_file(path("conf/admin.password"), "admin " + yescrypt + " plain\nroot " + sha512 + "\nodd $notahash\n");

  EXPECT_TRUE(check("admin", "correct horse"));
  EXPECT_TRUE(check("admin", "plain"));  // plain and hashed words mix on one line
  EXPECT_TRUE(check("root", "battery staple"));
  EXPECT_FALSE(check("admin", "correct horsE"));
  EXPECT_FALSE(check("admin", yescrypt));  // the hash itself is no password
  // The password has an embedded NUL followed by 'x', 16 bytes in all. Its C-string prefix is the
  // right password, yet the whole byte string must not match.
  EXPECT_FALSE(check("root", std::string("battery staple\0x", 16)));
  EXPECT_FALSE(check("odd", "$notahash"));  // a "$" word is only ever a hash
  EXPECT_FALSE(check("odd", ""));
}

class LoginTest : public AdminTest {
 protected:
  // Every login test starts from a file that accepts only admin/secret.
  LoginTest() { write_file(path("conf/admin.password"), "admin secret\n"); }
};

// On success, login replies 200 with JSON, no delay, and stores the name under "user". On failure
// it replies 401 and leaves the session unchanged, so get_user_name reports an empty name. Neither
// outcome writes to the log.
TEST_F(LoginTest, SuccessStoresTheNameFailureLeavesTheSessionAlone) {
  http::Session session;
  LoginReply ok = login(state_, User{"admin", "secret"}, session, "10.0.0.1");
  EXPECT_EQ(ok.response.result_int(), 200u);
  EXPECT_EQ(ok.response.body(), R"({"code":200,"message":"login success"})");
  EXPECT_EQ(ok.response[http::Field::content_type], "application/json");
  EXPECT_EQ(ok.delay, 0ms);
  EXPECT_EQ(session.get_string("user"), "admin");
  EXPECT_EQ(get_user_name(session).body(), R"({"code":200,"user_name":"admin"})");

  http::Session other;
  LoginReply bad = login(state_, User{"admin", "SECRET"}, other, "10.0.0.1");
  EXPECT_EQ(bad.response.result_int(), 401u);
  EXPECT_EQ(bad.response.body(), R"({"code":401,"message":"login name or password is not correct"})");
  EXPECT_FALSE(other.changed());
  EXPECT_EQ(get_user_name(other).body(), R"({"code":200,"user_name":""})");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LoginTest, LogoutEmptiesTheSessionAndGoesHome) {
  http::Session session;
  session.insert("user", "admin");
  session.insert("language", "en");
  // Logout clears every session entry, not just "user", and redirects to "/" with an empty body.
  http::Response res = logout(session);
  EXPECT_EQ(res.result_int(), 302u);
  EXPECT_EQ(res[http::Field::location], "/");
  EXPECT_EQ(res.body(), "");
  EXPECT_TRUE(session.entries().empty());
  EXPECT_FALSE(logged_in(session));
}

// Failures are counted per client address. The first five are free, then the delays are 1 s and 2
// s. A correct pair is never delayed but does not reset the count, so the next guess waits 4 s.
TEST_F(LoginTest, GuessingIsSlowedPerAddressAndACorrectPairIsNever) {
  auto attempt = [&](const char* password, const char* client) {
    http::Session session;
    return login(state_, User{"admin", password}, session, client);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("guess", "10.0.0.9").delay, 0ms) << i;
  EXPECT_EQ(attempt("guess", "10.0.0.9").delay, 1000ms);
  EXPECT_EQ(attempt("guess", "10.0.0.9").delay, 2000ms);
  EXPECT_EQ(attempt("guess", "10.0.0.8").delay, 0ms);  // another address is not affected

  LoginReply right = attempt("secret", "10.0.0.9");
  EXPECT_EQ(right.response.result_int(), 200u);
  EXPECT_EQ(right.delay, 0ms);
  EXPECT_EQ(attempt("guess", "10.0.0.9").delay, 4000ms);  // only a quiet minute ends the slowing
}

TEST(LoginThrottle, DelaysDoubleToTheCapAndAQuietMinuteResets) {
  LoginThrottle throttle;
  // Starting an hour past the clock's zero keeps every time used here well after that zero point.
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  struct Step {
    std::chrono::seconds at;
    std::chrono::milliseconds delay;
  };
  // The delay doubles from 1 s after the fifth failure and stays at 8 s. At 79 s the gap since 20
  // s is 59 s, which is not enough. At 139 s the gap is 60 s, and the count starts over.
  const Step steps[] = {
      {0s, 0ms},     {1s, 0ms},     {2s, 0ms},     {3s, 0ms},     {4s, 0ms},      // five free failures
      {5s, 1000ms},  {6s, 2000ms},  {8s, 4000ms},  {12s, 8000ms}, {20s, 8000ms},  // then 1, 2, 4, 8, 8 s
      {79s, 8000ms},                                                              // 59 s quiet is not enough
      {139s, 0ms},   {140s, 0ms},   {141s, 0ms},   {142s, 0ms},   {143s, 0ms},    // a quiet minute: free again
      {144s, 1000ms},
  };
  for (const auto& s : steps) EXPECT_EQ(throttle.failed("a", t0 + s.at), s.delay) << s.at.count();
}

TEST(LoginThrottle, OnlyFiveFailuresWithinAMinuteCount) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  // One failure every 20 s: never five within a minute, never quiet for one.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(throttle.failed("a", t0 + i * 20s), 0ms) << i;
  // Quicker ones: slowed as soon as the last five (180, 200, 220, 221 and
  // 222 s) lie within a minute.
  EXPECT_EQ(throttle.failed("a", t0 + 221s), 0ms);
  EXPECT_EQ(throttle.failed("a", t0 + 222s), 0ms);
  // At 222 s the last five failures (180 to 222 s) lie within a minute, so the sixth, at 223 s, is
  // delayed. At 221 s the last five span 160 to 221 s, which is 61 s, so none of them is slowed.
  EXPECT_EQ(throttle.failed("a", t0 + 223s), 1000ms);
}

TEST(LoginThrottle, TableIsBoundedAndForgetsTheStalestFirst) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  // "first" fails five times before any other client, which makes it the stalest entry.
  for (int i = 0; i < 5; ++i) throttle.failed("first", t0 + std::chrono::milliseconds(i));
  for (size_t i = 0; i < LoginThrottle::kMaxClients; ++i)
    throttle.failed("client-" + std::to_string(i), t0 + 1s + std::chrono::milliseconds(i));
  EXPECT_EQ(throttle.size(), LoginThrottle::kMaxClients);
  // "first" failed longest ago and was dropped to make room: it starts afresh.
  EXPECT_EQ(throttle.failed("first", t0 + 10s), 0ms);
  EXPECT_EQ(throttle.size(), LoginThrottle::kMaxClients);
  // Once everyone has been quiet for a minute, room is made by dropping them all.
  throttle.failed("late", t0 + 5min);
  EXPECT_EQ(throttle.size(), 1u);
}

TEST(ApiGuard, RefusesWithoutLoginAndRunsTheHandlerWithOne) {
  std::array<uint8_t, 64> key{};
  auto cookie = std::make_shared<const http::SessionCookie>(key);
  int runs = 0;
  http::Router router;
  // api_guard wraps the handler. Runs counts how often the wrapped handler is actually reached.
  router.sessions(cookie).get("/apps", api_guard([&runs](http::RouteContext&) {
    ++runs;
    return http::make_response(200, "listed");
  }));
  auto request = [&](const std::string& cookie_header) {
    http::RequestContext c;
    c.request.method(http::Verb::get);
    c.request.target("/apps");
    c.request.version(11);
    if (!cookie_header.empty()) c.request.set(http::Field::cookie, cookie_header);
    return router.handle(c);
  };

  // Without a cookie the guard answers 401 with JSON and never calls the handler.
  http::Response refused = request("");
  EXPECT_EQ(refused.result_int(), 401u);
  EXPECT_EQ(refused.body(), R"({"code":401,"message":"please login first"})");
  EXPECT_EQ(runs, 0);

  // Seals the entries with the same cookie object the router was given, so the router can open
  // them. The result is sent as the "id" cookie.
  auto sealed = [&](json::Value entries) { return std::string("id=") + cookie->seal(entries); };
  // Only a string "user" entry counts as logged in. A numeric "user", a session without "user" and
  // an unsealed value are all refused.
  EXPECT_EQ(request(sealed({{"user", 5}})).result_int(), 401u);  // not a string: not logged in
  EXPECT_EQ(request(sealed({{"language", "en"}})).result_int(), 401u);
  EXPECT_EQ(request("id=forged").result_int(), 401u);
  EXPECT_EQ(runs, 0);

  http::Response allowed = request(sealed({{"user", "admin"}}));
  EXPECT_EQ(allowed.body(), "listed");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace mirla::web_admin
