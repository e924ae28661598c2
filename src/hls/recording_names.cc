#include "hls/recording_names.h"

#include <algorithm>
#include <ctime>

#include "base/utf8.h"

namespace mirla::hls::recording {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool valid_date(const Date& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

bool valid_time(const TimeOfDay& t) { return t.hour <= 23 && t.minute <= 59 && t.second <= 59; }

// Seconds since 1970 of the local wall-clock reading, as if the zone were UTC.
int64_t wall_seconds(const Date& d, const TimeOfDay& t) {
  return days_from_civil(d.year, d.month, d.day) * kSecondsPerDay + (t.hour * 60 + t.minute) * 60 + t.second;
}

std::optional<int64_t> utc_offset_at(int64_t instant) {
  const time_t t = static_cast<time_t>(instant);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

// The instant (seconds since 1970) at which the local clock shows `wall`, when
// it shows it exactly once. A reading skipped or repeated by a change of the
// zone's offset has no single instant. The candidate offsets are those in
// force two days either side, which straddle any change near the reading; a
// candidate counts when the offset in force at its instant is the candidate
// itself. Unlike mktime with tm_isdst, this also sees changes of the standard
// offset.
std::optional<int64_t> local_to_instant(int64_t wall) {
  const auto before = utc_offset_at(wall - 2 * kSecondsPerDay);
  const auto after = utc_offset_at(wall + 2 * kSecondsPerDay);
  if (!before || !after) return std::nullopt;
  std::optional<int64_t> found;
  for (const int64_t offset : {*before, *after}) {
    const int64_t instant = wall - offset;
    if (utc_offset_at(instant) != offset) continue;
    if (found && *found != instant) return std::nullopt;  // repeated reading
    found = instant;
    if (*before == *after) break;
  }
  return found;
}

// Control characters would break the playlist and log lines; such names are
// never requestable anyway (the dispatcher's patterns and HTTP paths exclude
// them), so they are skipped with the malformed ones.
bool plain_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The decimal number at 1-based `pos`, `len` characters long, all digits.
bool read_number(std::string_view name, size_t pos, size_t len, int& out) {
  int value = 0;
  for (size_t i = pos - 1; i < pos - 1 + len; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::optional<int64_t> parse_recording_name(std::string_view name) {
  if (name.size() < 19 || !plain_name(name)) return std::nullopt;
  Date d;
  TimeOfDay t;
  if (!read_number(name, 1, 4, d.year) || !read_number(name, 5, 2, d.month) || !read_number(name, 7, 2, d.day) ||
      !read_number(name, 10, 2, t.hour) || !read_number(name, 12, 2, t.minute) ||
      !read_number(name, 14, 2, t.second) || !read_number(name, 17, 3, t.ms))
    return std::nullopt;
  if (!valid_date(d) || !valid_time(t)) return std::nullopt;
  const auto instant = local_to_instant(wall_seconds(d, t));
  if (!instant) return std::nullopt;
  return *instant * 1000 + t.ms;
}

std::optional<HourDir> parse_hour_name(std::string_view name) {
  if (name.size() != 13 || !plain_name(name)) return std::nullopt;
  HourDir hour;
  TimeOfDay t;
  if (!read_number(name, 1, 4, hour.date.year) || !read_number(name, 5, 2, hour.date.month) ||
      !read_number(name, 7, 2, hour.date.day) || !read_number(name, 10, 2, t.hour) ||
      !read_number(name, 12, 2, t.minute))
    return std::nullopt;
  if (!valid_date(hour.date) || !valid_time(t)) return std::nullopt;
  const auto instant = local_to_instant(wall_seconds(hour.date, t));
  if (!instant) return std::nullopt;
  hour.start_ms = *instant * 1000;
  return hour;
}

std::optional<SegmentTimes> parse_segment_name(std::string_view name) {
  if (name.size() < 21 || !plain_name(name)) return std::nullopt;
  SegmentTimes s;
  if (!read_number(name, 1, 2, s.start.hour) || !read_number(name, 3, 2, s.start.minute) ||
      !read_number(name, 5, 2, s.start.second) || !read_number(name, 8, 3, s.start.ms) ||
      !read_number(name, 12, 2, s.end.hour) || !read_number(name, 14, 2, s.end.minute) ||
      !read_number(name, 16, 2, s.end.second) || !read_number(name, 19, 3, s.end.ms))
    return std::nullopt;
  if (!valid_time(s.start) || !valid_time(s.end)) return std::nullopt;
  return s;
}

int64_t segment_duration_ms(const SegmentTimes& s) {
  const int64_t length = s.end.ms_of_day() - s.start.ms_of_day();
  return length < 0 ? length + kMsPerDay : length;
}

// Read on the same date, an end past midnight would lie before the start and
// the file would drop out of every window but a whole-day one.
std::optional<SegmentSpan> segment_span(const Date& date, const SegmentTimes& s) {
  const int64_t day_wall = days_from_civil(date.year, date.month, date.day) * kSecondsPerDay;
  const int64_t end_day_wall = s.end.ms_of_day() < s.start.ms_of_day() ? day_wall + kSecondsPerDay : day_wall;
  const auto start = local_to_instant(day_wall + s.start.ms_of_day() / 1000);
  const auto end = local_to_instant(end_day_wall + s.end.ms_of_day() / 1000);
  if (!start || !end) return std::nullopt;
  return SegmentSpan{*start * 1000 + s.start.ms, *end * 1000 + s.end.ms};
}

// The instant minus the minutes, seconds and milliseconds the local clock
// shows past the hour. In a repeated hour this is the start of the occurrence
// that holds the instant; in the hour after a skipped one, the instant of the
// jump (03:00 CEST, not the missing 02:00 CET).
int64_t local_hour_start_ms(int64_t instant_ms) {
  const time_t t = static_cast<time_t>(instant_ms / 1000);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return instant_ms;
  return instant_ms - ((tm.tm_min * int64_t{60} + tm.tm_sec) * 1000 + instant_ms % 1000);
}

}  // namespace mirla::hls::recording
