/*
 * Tests the query-string splitter QueryParams and the lookups built on it. QueryParams cuts the
 * raw query at each '&' and then each piece at its first '=', giving a name and an optional value
 * as views into the query, with no decoding. first_query_value and last_query_value return the
 * first or last valued occurrence of a name, dropping a repeated "name=" at the start of the
 * value, and session_id_of reads "sid" that way with an empty fallback.
 */
#include "hls/query_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirla::hls {
namespace {

using Pieces = std::vector<QueryParam>;
// kNone marks a piece without any '=', which is distinct from a piece with an empty value.
constexpr std::nullopt_t kNone = std::nullopt;

Pieces pieces_of(std::string_view query) {
  Pieces out;
  for (const QueryParam param : QueryParams(query)) out.push_back(param);
  return out;
}

std::string describe(const Pieces& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    out += "[" + std::string(p.name);
    if (p.value) out += "=" + std::string(*p.value);
    out += "]";
  }
  return out;
}

TEST(QueryParamsTest, CutsAtEveryAmpersandThenAtTheFirstEquals) {
  struct Case {
    std::string query;
    Pieces pieces;
  };
  const Case cases[] = {
      {"", {{"", kNone}}},
      {"a", {{"a", kNone}}},
      {"a=", {{"a", ""}}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"=x", {{"", "x"}}},
      {"&", {{"", kNone}, {"", kNone}}},
      {"a&&b=", {{"a", kNone}, {"", kNone}, {"b", ""}}},
      {"a=1&", {{"a", "1"}, {"", kNone}}},
      // Raw bytes: no percent-decoding, "+" is no space, "?" and ";" separate nothing.
      {"%61=%26+b", {{"%61", "%26+b"}}},
      {"a=1;b=2?c", {{"a", "1;b=2?c"}}},
      {std::string("a=\0b&c", 6), {{"a", std::string_view("\0b", 2)}, {"c", kNone}}},
  };
  for (const auto& c : cases) {
    const Pieces got = pieces_of(c.query);
    EXPECT_EQ(got, c.pieces) << "query \"" << c.query << "\" gave " << describe(got);
  }
}

TEST(QueryParamsTest, ViewsPointIntoTheQuery) {
  const std::string query = "ab=cd&ef";
  const Pieces pieces = pieces_of(query);
  ASSERT_EQ(pieces.size(), 2u);
  // Pointer identity shows no copies are made: "cd" starts at offset 3 and "ef" at offset 6 of the
  // query's own buffer.
  EXPECT_EQ(pieces[0].name.data(), query.data());
  EXPECT_EQ(pieces[0].value->data(), query.data() + 3);
  EXPECT_EQ(pieces[1].name.data(), query.data() + 6);
}

// The endpoints' lookups: the session id takes the first value, the token
// parameters the last. Both drop "name=" repeated at the start of a value.
TEST(QueryParamsTest, FirstAndLastValueOfAName) {
  struct Case {
    std::string query;
    std::optional<std::string> first;
    std::optional<std::string> last;
  };
  const Case cases[] = {
      {"sid=ab", "ab", "ab"},
      {"x=1&sid=ab&y", "ab", "ab"},
      {"sid=ab&sid=cd", "ab", "cd"},
      {"sid=&sid=cd", "", "cd"},                  // an empty value counts
      {"sid=ab&sid=", "ab", ""},
      {"sid&sid=cd&sid", "cd", "cd"},             // the bare name is no value
      {"sid=sid=ab", "ab", "ab"},                 // repeated prefix
      {"sid=sid=sid=", "", ""},
      {"sid=sidab", "sidab", "sidab"},            // "sid" without "=" stays
      {"sid=ab=sid=cd", "ab=sid=cd", "ab=sid=cd"},  // only at the start
      {"sid=a%26b+c", "a%26b+c", "a%26b+c"},     // raw
      {"sid==ab", "=ab", "=ab"},
      {"sidx=1&xsid=2&a=sid=3&SID=4", kNone, kNone},
      {"sid", kNone, kNone},
      {"", kNone, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_query_value(c.query, "sid"), c.first) << c.query;
    EXPECT_EQ(last_query_value(c.query, "sid"), c.last) << c.query;
  }
}

TEST(QueryParamsTest, SessionIdIsTheFirstSidOrEmpty) {
  struct Case {
    const char* query;
    const char* sid;
  };
  const Case cases[] = {
      {"sid=ab", "ab"},
      {"sid=ab&sid=cd", "ab"},
      {"sid=&sid=cd", ""},  // the empty first one wins: the endpoint then refuses
      {"t=1&sid=sid=ab", "ab"},
      {"sid", ""},
      {"", ""},
  };
  // Where the lookups return an empty optional, session_id_of returns "", so an absent sid and an
  // empty sid read the same to the caller.
  for (const auto& c : cases) EXPECT_EQ(session_id_of(c.query), c.sid) << c.query;
}

TEST(QueryParamsTest, TensOfThousandsOfPieces) {
  std::string query(50'000, '&');
  query += "sid=first&sid=last";
  // The first value is still found after 50,000 empty pieces.
  EXPECT_EQ(first_query_value(query, "sid"), "first");
  EXPECT_EQ(last_query_value(query, "sid"), "last");
  // 50,001 ampersands in all, the one between the two sids included, give 50,002 pieces.
  EXPECT_EQ(std::distance(QueryParams(query).begin(), QueryParams(query).end()), 50'002);
}

}  // namespace
}  // namespace mirla::hls
