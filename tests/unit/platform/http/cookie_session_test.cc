/*
 * Tests SessionCookie, which seals a JSON object of session entries into a cookie value under a
 * 64-byte key and opens it again, and Session, the entry set a handler reads and edits. load finds
 * a request's "id" cookie and opens it into a Session. store writes Set-Cookie only when the
 * session has changed. A purged session gets a deletion cookie unless entries were added after the
 * purge. A value not sealed by the same key, or one that is not an object, opens as an empty
 * object rather than failing.
 */
#include "platform/http/cookie_session.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace mirla::http {
namespace {

// Keys filled with different bytes differ, so a value sealed under one cannot be opened under the
// other.
std::array<uint8_t, 64> key_of(uint8_t fill) {
  std::array<uint8_t, 64> key{};
  key.fill(fill);
  return key;
}

json::Value sample_entries() {
  json::Value v = json::Value::object();
  v["user"] = "admin";
  v["language"] = "en";
  return v;
}

Request with_cookie(const std::string& header) {
  Request req;
  req.set(Field::cookie, header);
  return req;
}

TEST(SessionCookie, SealedEntriesOpenAgainInOrder) {
  SessionCookie cookie(key_of(1));
  std::string value = cookie.seal(sample_entries());
  EXPECT_EQ(cookie.open(value), sample_entries());
  // Entry order survives the round trip: the first key is still "user", as it was inserted.
  EXPECT_EQ(cookie.open(value).begin().key(), "user");
  // A fresh nonce per seal: the same state never gives the same cookie.
  EXPECT_NE(cookie.seal(sample_entries()), value);
  // The value holds only letters, digits, '-' and '_', with no '=' padding, so it can go into a
  // cookie as it is.
  EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(SessionCookie, AnythingNotSealedByThisKeyIsAnEmptySession) {
  SessionCookie cookie(key_of(1));
  SessionCookie other(key_of(2));
  std::string good = cookie.seal(sample_entries());
  std::string tampered = good;
  // Changes one character inside the value, so authentication fails even though the length and
  // alphabet stay valid.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  std::string truncated = good.substr(0, good.size() - 4);

  const json::Value empty = json::Value::object();
  EXPECT_EQ(other.open(good), empty);
  EXPECT_EQ(cookie.open(tampered), empty);
  EXPECT_EQ(cookie.open(truncated), empty);
  for (const char* malformed : {"", "abc", "not base64!", "====", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_EQ(cookie.open(malformed), empty) << malformed;
  // A very long value also opens as empty instead of failing.
  EXPECT_EQ(cookie.open(std::string(100000, 'A')), empty);
  // Authentic, but not an object.
  EXPECT_EQ(cookie.open(cookie.seal(json::Value::array({1, 2}))), empty);
}

TEST(SessionCookie, LoadsFromTheRequestAndStoresOnlyChanges) {
  SessionCookie cookie(key_of(1));
  std::string value = cookie.seal(sample_entries());

  // The id cookie is picked out from among other cookies in the same header.
  Session loaded = cookie.load(with_cookie("theme=dark; id=" + value + "; other=1"));
  EXPECT_EQ(loaded.get_string("user"), "admin");
  EXPECT_TRUE(cookie.load(Request()).entries().empty());
  EXPECT_TRUE(cookie.load(with_cookie("id=garbage")).entries().empty());

  Response untouched;
  cookie.store(loaded, untouched);
  // Loading alone does not mark the session as changed, so no Set-Cookie goes out.
  EXPECT_EQ(untouched.find(Field::set_cookie), untouched.end());

  loaded.insert("user", "root");
  Response changed;
  cookie.store(loaded, changed);
  std::string header(changed[Field::set_cookie]);
  ASSERT_TRUE(header.starts_with("id="));
  EXPECT_TRUE(header.ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax")) << header;
  // With neither Expires nor Max-Age, the cookie lasts only for the browser session.
  EXPECT_EQ(header.find("Expires"), std::string::npos);
  EXPECT_EQ(header.find("Max-Age"), std::string::npos);
  // The sealed value lies between "id=" (3 characters) and the first ';'.
  std::string sealed = header.substr(3, header.find(';') - 3);
  EXPECT_EQ(cookie.load(with_cookie("id=" + sealed)).get_string("user"), "root");
}

TEST(SessionCookie, PurgeDeletesTheCookieUnlessRefilled) {
  SessionCookie cookie(key_of(1));
  Session session(sample_entries());
  session.purge();
  EXPECT_TRUE(session.entries().empty());
  Response purged;
  cookie.store(session, purged);
  std::string header(purged[Field::set_cookie]);
  // The deletion cookie carries an empty value and Max-Age=0.
  EXPECT_TRUE(header.starts_with("id=;")) << header;
  EXPECT_NE(header.find("Max-Age=0"), std::string::npos);

  session.insert("language", "zh");
  Response refilled;
  cookie.store(session, refilled);
  std::string value(refilled[Field::set_cookie]);
  value = value.substr(3, value.find(';') - 3);
  // Only the entry added after the purge is left; the purged "user" entry does not come back.
  EXPECT_EQ(cookie.open(value), json::Value({{"language", "zh"}}));
}

TEST(Session, ReadsFailSoftly) {
  json::Value entries = json::Value::object();
  entries["user"] = 5;
  Session session(entries);
  // An entry of the wrong type reads as no string instead of throwing, while get still finds it.
  EXPECT_FALSE(session.get_string("user"));
  EXPECT_NE(session.get("user"), nullptr);
  EXPECT_EQ(session.get("missing"), nullptr);
  session.remove("missing");
  // Removing a missing key is not a change; removing a present one is.
  EXPECT_FALSE(session.changed());
  session.remove("user");
  EXPECT_TRUE(session.changed());
}

TEST(SessionCookie, RandomKeysDiffer) {
  auto a = SessionCookie::with_random_key();
  auto b = SessionCookie::with_random_key();
  // Two random keys differ, so a value sealed under one opens as empty under the other.
  EXPECT_EQ(b.open(a.seal(sample_entries())), json::Value::object());
}

}  // namespace
}  // namespace mirla::http
