/*
 * Formats and parses HTTP dates with fixed English day and month names, so the locale plays no
 * part. parse_http_date picks the format by where the first comma falls, then walks a string_view
 * through read_number, expect, read_month and read_clock. Each reader consumes what it matched and
 * fails on anything else. finish() range-checks the fields and converts them as UTC with timegm.
 */
#include "platform/http/http_date.h"

#include <array>
#include <cstdio>

namespace mirla::http {
namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> month_index(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (name == kMonths[i]) return static_cast<int>(i);
  return std::nullopt;
}

// Reads exactly `width` digits (leading blanks allowed when `blank_pad`).
bool read_number(std::string_view& s, size_t width, int* out, bool blank_pad = false) {
  if (s.size() < width) return false;
  int value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[i];
    // A blank counts only as padding before any nonzero digit and never in the last place, so " 6"
    // reads 6 while "6 " and "  " fail.
    if (c == ' ' && blank_pad && i + 1 < width && value == 0) continue;
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  s.remove_prefix(width);
  *out = value;
  return true;
}

bool expect(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

bool read_month(std::string_view& s, int* out) {
  if (s.size() < 3) return false;
  auto m = month_index(s.substr(0, 3));
  if (!m) return false;
  *out = *m;
  s.remove_prefix(3);
  return true;
}

bool read_clock(std::string_view& s, std::tm* tm) {
  return read_number(s, 2, &tm->tm_hour) && expect(s, ":") && read_number(s, 2, &tm->tm_min) && expect(s, ":") &&
         read_number(s, 2, &tm->tm_sec);
}

std::optional<std::time_t> finish(const std::tm& tm) {
  // The month needs no check because read_month only yields 0..11. Seconds up to 60 allow a leap
  // second, and a day past the month's end, such as 31 Feb, is normalized by timegm into the next
  // month.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return std::nullopt;
  std::tm copy = tm;
  return timegm(&copy);
}

}  // namespace

std::string format_http_date(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[40];
  // The % keeps the table indexes in range; the longest output, with a four-digit year, is 29
  // characters, well inside buf.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::tm tm{};
  int year = 0;
  size_t comma = text.find(',');
  // A comma at index 3 follows a three-letter weekday, and the weekday name itself is not
  // compared.
  if (comma == 3) {  // IMF-fixdate
    if (text.size() < 5 || text[4] != ' ') return std::nullopt;
    std::string_view s = text.substr(5);
    if (!read_number(s, 2, &tm.tm_mday) || !expect(s, " ") || !read_month(s, &tm.tm_mon) || !expect(s, " ") ||
        !read_number(s, 4, &year) || !expect(s, " ") || !read_clock(s, &tm) || s != " GMT")
      return std::nullopt;
    tm.tm_year = year - 1900;
    return finish(tm);
  }
  if (comma != std::string_view::npos) {  // RFC 850, two-digit year
    std::string_view s = text.substr(comma + 1);
    if (!expect(s, " ") || !read_number(s, 2, &tm.tm_mday) || !expect(s, "-") || !read_month(s, &tm.tm_mon) ||
        !expect(s, "-") || !read_number(s, 2, &year) || !expect(s, " ") || !read_clock(s, &tm) || s != " GMT")
      return std::nullopt;
    // Two-digit years below 70 are taken as 20xx: "05" gives 2005, "94" gives 1994.
    tm.tm_year = year < 70 ? year + 100 : year;
    return finish(tm);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() < 4 || text[3] != ' ') return std::nullopt;
  std::string_view s = text.substr(4);
  // The day is blank-padded here, as in "Nov  6", and nothing may follow the year.
  if (!read_month(s, &tm.tm_mon) || !expect(s, " ") || !read_number(s, 2, &tm.tm_mday, true) || !expect(s, " ") ||
      !read_clock(s, &tm) || !expect(s, " ") || !read_number(s, 4, &year) || !s.empty())
    return std::nullopt;
  tm.tm_year = year - 1900;
  return finish(tm);
}

}  // namespace mirla::http
