/*
 * Checks that format_http_date writes a Unix time as an IMF-fixdate in GMT. It also checks that
 * parse_http_date reads the IMF-fixdate, RFC 850 and asctime forms of the same instant. Parsing
 * refuses a missing zone, an unknown month, a one-digit day, an out-of-range hour and trailing
 * text.
 */
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

namespace mirla::http {
namespace {

constexpr std::time_t kExample = 784111777;

TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(format_http_date(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeFormsAndRefusesOthers) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kExample);
  // In the asctime form a one-digit day is padded with a space, not a zero.
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), kExample);
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

}  // namespace
}  // namespace mirla::http
