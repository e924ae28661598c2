/*
 * Checks the query-string layer in three steps that build on each other: percent_decode on raw
 * text, QueryParams::parse splitting a query into ordered name and value pairs, and
 * read_query_record filling a struct from those pairs. Listing has one required string, one u32
 * and one optional member, so each branch of the record reader has a case.
 */
#include "platform/http/query_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirla::http {
namespace {

struct Listing {
  std::string dir;
  uint32_t page = 0;
  std::optional<std::string> language;
};

}  // namespace
}  // namespace mirla::http

// Lists the Listing members read_query_record fills and the query names it reads them from. The
// specialisation sits outside the anonymous namespace, which is why that namespace is closed and
// reopened around it.
template <>
struct mirla::json::RecordTraits<mirla::http::Listing> {
  static constexpr auto fields = std::make_tuple(Field{"dir", &mirla::http::Listing::dir},
                                                 Field{"page", &mirla::http::Listing::page},
                                                 Field{"language", &mirla::http::Listing::language});
};

namespace mirla::http {
namespace {

TEST(PercentDecode, StrictAboutBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%2Fb%2e%2E"), "a/b..");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // '+' stays literal unless the second argument asks for form-style decoding.
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  // %00 decodes to a real NUL, so the result is one byte long, not empty.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  // Each of these has a '%' without two hex digits after it, and the decoder fails rather than
  // passing the text through.
  for (const char* bad : {"%", "%2", "%zz", "a%g1"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(QueryParams, DecodesItemsInOrder) {
  // The empty piece between "&&" is skipped, which leaves five items: a, b, flag, a, bad. Here '+'
  // becomes a space, and a bad escape keeps its raw text instead of dropping the item.
  auto q = QueryParams::parse("a=1&&b=x%20y+z&flag&a=2&bad=%zz");
  ASSERT_EQ(q.items().size(), 5u);
  // find returns the first of the two "a" items.
  EXPECT_EQ(*q.find("a"), "1");
  EXPECT_EQ(q.count("a"), 2u);
  EXPECT_EQ(*q.find("b"), "x y z");
  EXPECT_EQ(*q.find("flag"), "");
  EXPECT_EQ(*q.find("bad"), "%zz");
  EXPECT_EQ(q.find("missing"), nullptr);
}

TEST(QueryRecord, ReadsListedMembers) {
  // The unlisted "extra" is ignored, and dir's %2F is decoded before it is stored.
  auto full = read_query_record<Listing>(QueryParams::parse("page=3&dir=a%2Fb&language=en&extra=1"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->dir, "a/b");
  EXPECT_EQ(full->page, 3u);
  EXPECT_EQ(full->language, "en");

  // An empty dir is still a valid string, and the absent optional stays nullopt.
  auto without_optional = read_query_record<Listing>(QueryParams::parse("page=0&dir="));
  ASSERT_TRUE(without_optional) << without_optional.error();
  EXPECT_FALSE(without_optional->language);
}

TEST(QueryRecord, RefusesWhatDoesNotFit) {
  struct Case {
    const char* query;
    const char* message;
  };
  // Every page value that is not a plain decimal in u32 range fails: letters, a sign, 4294967296
  // (one past the u32 maximum) and empty text.
  const Case cases[] = {
      {"page=1", "missing field `dir`"},
      {"dir=a&page=1&dir=b", "duplicate field `dir`"},
      {"dir=a&page=x", "invalid value for `page`: expected u32"},
      {"dir=a&page=-1", "invalid value for `page`: expected u32"},
      {"dir=a&page=4294967296", "invalid value for `page`: expected u32"},
      {"dir=a&page=", "invalid value for `page`: expected u32"},
  };
  for (const auto& c : cases) {
    auto r = read_query_record<Listing>(QueryParams::parse(c.query));
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(), c.message) << c.query;
  }
}

}  // namespace
}  // namespace mirla::http
