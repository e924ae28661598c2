/*
 * Checks finish_response. It takes a handler's Response, an Exchange (HTTP version, HEAD flag,
 * whether the client wants the connection kept) and a clock value. It sets Content-Length, Date
 * and Connection, trims the body where needed, and returns whether the connection stays open.
 * Passing kNow in keeps the Date header predictable. names() reads header names in iteration
 * order, so tests can check where each header ends up.
 */
#include "platform/http/response_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirla::http {
namespace {

constexpr std::time_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Collects header names in the order the Response iterates them.
std::vector<std::string> names(const Response& res) {
  std::vector<std::string> out;
  for (const auto& f : res) out.emplace_back(f.name_string());
  return out;
}

TEST(ResponseRules, ContentLengthAndDateFollowTheHandlersHeadersInOrder) {
  Response res = make_response(200, "abc");
  res.set("Zeta", "1");
  res.set(Field::connection, "Keep-Alive");
  res.set("Alpha", "2");
  // Headers the handler set keep their places, and Content-Length and Date are appended after
  // them. Content-Length is "3" because the body is "abc".
  EXPECT_TRUE(finish_response(res, Exchange{}, kNow));
  EXPECT_EQ(names(res), (std::vector<std::string>{"Zeta", "Connection", "Alpha", "Content-Length", "Date"}));
  EXPECT_EQ(res[Field::content_length], "3");
  EXPECT_EQ(res[Field::date], "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(res[Field::connection], "Keep-Alive");
}

TEST(ResponseRules, ContentLengthIsKeptWhenRightAndMendedInPlaceWhenWrong) {
  Response right = make_response(200, "abc");
  // A correct Content-Length set first stays at the front instead of moving behind "After".
  right.set(Field::content_length, "3");
  right.set("After", "x");
  finish_response(right, Exchange{}, kNow);
  EXPECT_EQ(names(right).front(), "Content-Length");

  Response wrong = make_response(200, "abc");
  wrong.set(Field::content_length, "10");
  wrong.set("After", "x");
  // A wrong Content-Length is rewritten to the real 3 at its own position, and Transfer-Encoding
  // is removed, so the two do not appear together.
  wrong.set(Field::transfer_encoding, "chunked");
  finish_response(wrong, Exchange{}, kNow);
  EXPECT_EQ(names(wrong).front(), "Content-Length");
  EXPECT_EQ(wrong[Field::content_length], "3");
  EXPECT_EQ(wrong.find(Field::transfer_encoding), wrong.end());
}

TEST(ResponseRules, HeadKeepsTheLengthAndDropsTheBody) {
  Response built = make_response(200, "hello");
  // The Exchange here is version 11, HEAD, keep-alive. Content-Length still reports the 5 bytes of
  // "hello" even though the body is cleared.
  finish_response(built, Exchange{11, true, true}, kNow);
  EXPECT_EQ(built[Field::content_length], "5");
  EXPECT_TRUE(built.body().empty());

  // A handler may state the length of a body it did not build for HEAD.
  Response stated = make_response(200);
  // With an empty body, the stated length is not overwritten with 0.
  stated.set(Field::content_length, "1000");
  finish_response(stated, Exchange{11, true, true}, kNow);
  EXPECT_EQ(stated[Field::content_length], "1000");
}

TEST(ResponseRules, BodilessStatusesCarryNoBody) {
  // 304 and 204 lose both the body and any Content-Length, whether the handler set one or not.
  Response not_modified = make_response(304, "stray");
  finish_response(not_modified, Exchange{}, kNow);
  EXPECT_TRUE(not_modified.body().empty());
  EXPECT_EQ(not_modified.find(Field::content_length), not_modified.end());

  Response no_content = make_response(204, "stray");
  no_content.set(Field::content_length, "5");
  finish_response(no_content, Exchange{}, kNow);
  EXPECT_TRUE(no_content.body().empty());
  EXPECT_EQ(no_content.find(Field::content_length), no_content.end());
}

TEST(ResponseRules, KeepAliveDecision) {
  struct Case {
    const char* name;
    unsigned version;
    bool request_keep_alive;
    const char* handler_connection;  // null: none set
    bool keep;
    const char* connection;          // expected header, null: absent
  };
  // The table shows these rules. A client's close beats a handler's keep-alive, and a handler's
  // close beats the client. HTTP/1.1 stays open by default with no header. HTTP/1.0 stays open
  // only if the client asks, and then gets an explicit keep-alive header in the handler's spelling
  // if the handler set one.
  const Case cases[] = {
      {"1.1 default", 11, true, nullptr, true, nullptr},
      {"1.1 client close", 11, false, nullptr, false, "close"},
      {"1.1 client close over handler keep-alive", 11, false, "Keep-Alive", false, "close"},
      {"1.1 handler close", 11, true, "close", false, "close"},
      {"1.0 default", 10, false, nullptr, false, "close"},
      {"1.0 keep-alive", 10, true, nullptr, true, "keep-alive"},
      {"1.0 keep-alive, handler's spelling", 10, true, "Keep-Alive", true, "Keep-Alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = make_response(200);
    if (c.handler_connection) res.set(Field::connection, c.handler_connection);
    EXPECT_EQ(finish_response(res, Exchange{c.version, false, c.request_keep_alive}, kNow), c.keep);
    // The response takes the request's HTTP version.
    EXPECT_EQ(res.version(), c.version);
    if (c.connection) {
      EXPECT_EQ(res[Field::connection], c.connection);
    } else {
      EXPECT_EQ(res.find(Field::connection), res.end());
    }
  }
}

}  // namespace
}  // namespace mirla::http
