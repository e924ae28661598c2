#include "hls/recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "base/file_util.h"
#include "base/utf8.h"
#include "hls/playlist_text.h"
#include "base/logger.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::playlist";
constexpr std::string_view kInvalidUrl = "invalid url";
constexpr std::string_view kNoContent = "There are no any nvr content in the directory";

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerDay = 86'400'000;

// Names carry four-digit years, so every recorded instant lies before the
// year 10000. Window values beyond this cap select exactly what the cap
// selects, and the cap keeps the time arithmetic and the C library's
// conversions in range.
constexpr int64_t kMaxWindowMs = 1'000'000'000'000'000;  // about the year 33658

// ---------------------------------------------------------------- map file

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> mapped_dir(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos || line.substr(0, first_space) != key) return std::nullopt;

  // Several spaces may separate the fields: empty pieces do not count.
  std::optional<std::string_view> dir;
  std::string_view rest = line.substr(first_space + 1);
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view piece = rest.substr(0, space);
    if (!piece.empty()) {
      if (dir) return std::nullopt;  // three or more fields
      dir = piece;
    }
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (!dir) return std::nullopt;
  return std::string(*dir);
}

// ---------------------------------------------------------------- query

struct Window {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Pieces apply in query order, so a "duration" before "start_time" counts from 0.
std::optional<Window> parse_window(std::string_view query) {
  Window window;
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name == "start_time" || name == "end_time" || name == "duration") {
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view value = piece.substr(eq + 1);
      value = value.substr(0, value.find('='));  // text after a second "=" is ignored
      const auto number = parse_u64(value);
      if (!number) return std::nullopt;
      if (name == "start_time") {
        window.start_ms = *number;
      } else if (name == "end_time") {
        window.end_ms = *number;
      } else {
        // Saturate: a wrapped sum would turn a huge window into an empty one.
        window.end_ms = *number > UINT64_MAX - window.start_ms ? UINT64_MAX : window.start_ms + *number;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return window;
}

// ---------------------------------------------------------------- local time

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

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int ms = 0;
  int64_t ms_of_day() const { return ((hour * 60 + minute) * 60 + second) * int64_t{1000} + ms; }
};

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

// The instant (ms) at which the local hour holding `instant_ms` began: the
// instant minus the minutes, seconds and milliseconds the local clock shows
// past the hour. At a daylight-saving change this is the hour start on the
// same side of the change as the instant: in a repeated hour, the start of the
// occurrence that holds the instant; in the hour after a skipped one, the
// instant of the jump (03:00 CEST, not the missing 02:00 CET).
int64_t local_hour_start_ms(int64_t instant_ms) {
  const time_t t = static_cast<time_t>(instant_ms / 1000);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return instant_ms;
  return instant_ms - ((tm.tm_min * int64_t{60} + tm.tm_sec) * 1000 + instant_ms % 1000);
}

// ---------------------------------------------------------------- names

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

// "20220601_101530_250": the recording's start as ms since 1970.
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

struct HourDir {
  Date date;
  int64_t start_ms = 0;
};

// "20220601_1000": the hour directory's date and its start as ms since 1970.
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

struct SegmentTimes {
  TimeOfDay start;
  TimeOfDay end;
};

// "101530_250_101540_250.ts": start and end times of day.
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

// Wall-clock length; a file whose end reads earlier than its start crossed midnight.
int64_t segment_duration_ms(const SegmentTimes& s) {
  const int64_t length = s.end.ms_of_day() - s.start.ms_of_day();
  return length < 0 ? length + kMsPerDay : length;
}

struct SegmentSpan {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Start and end instants on the hour directory's date. An end earlier in the
// day than the start lies on the next day, as the duration rule has it; read
// on the same date it would lie before the start and the file would drop out
// of every window but a whole-day one.
std::optional<SegmentSpan> segment_span(const Date& date, const SegmentTimes& s) {
  const int64_t day_wall = days_from_civil(date.year, date.month, date.day) * kSecondsPerDay;
  const int64_t end_day_wall = s.end.ms_of_day() < s.start.ms_of_day() ? day_wall + kSecondsPerDay : day_wall;
  const auto start = local_to_instant(day_wall + s.start.ms_of_day() / 1000);
  const auto end = local_to_instant(end_day_wall + s.end.ms_of_day() / 1000);
  if (!start || !end) return std::nullopt;
  return SegmentSpan{*start * 1000 + s.start.ms, *end * 1000 + s.end.ms};
}

// ---------------------------------------------------------------- listing

// Whether an entry is a directory, from the listing's own type when it has
// one; symbolic links and unknown types are followed with a stat.
bool is_directory(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  struct stat st {};
  return fstatat(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Calls fn(name, is_dir) for each entry except "." and "..", where is_dir()
// answers lazily so that entries with malformed names cost no stat. False
// when the directory cannot be opened.
template <typename Fn>
bool for_each_entry(const std::string& path, Fn&& fn) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    fn(name, [&] { return is_directory(dir, *entry); });
  }
  closedir(dir);
  return true;
}

// ---------------------------------------------------------------- playlist

struct RecordedFile {
  std::string path;
  int64_t duration_ms = 0;
};

// The log message "record_file_list : [...]", paths quoted and escaped.
std::string file_list_message(const std::vector<RecordedFile>& files) {
  size_t size = 32;
  for (const auto& f : files) size += f.path.size() + 4;
  std::string out;
  out.reserve(size);
  out += "record_file_list : [";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : files[i].path) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string uri_of(std::string_view path, std::string_view recording_dir) {
  std::string uri(path.substr(std::min(recording_dir.size(), path.size())));
  std::replace(uri.begin(), uri.end(), '\\', '/');
  if (!uri.empty() && uri.front() == '/') uri.erase(0, 1);
  return uri;
}

std::string playlist_text(const std::vector<RecordedFile>& files, std::string_view recording_dir) {
  int64_t longest_ms = 0;
  for (const auto& f : files) longest_ms = std::max(longest_ms, f.duration_ms);
  const double target = std::ceil(static_cast<double>(longest_ms) / 1000.0);

  size_t size = 128;
  for (const auto& f : files) size += f.path.size() + 32;
  std::string out;
  out.reserve(size);
  out += "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:";
  out += format_duration(target);
  out += "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  for (const auto& f : files) {
    out += "#EXTINF:";
    out += format_duration(static_cast<double>(f.duration_ms) / 1000.0);
    out += ",\r\n";
    out += uri_of(f.path, recording_dir);
    out += "\r\n";
  }
  out += "#EXT-X-ENDLIST";
  return out;
}

HandlerReply reply_404(std::string_view text) { return HandlerReply{std::string(text), 404, false}; }

bool has_dot_dot_component(std::string_view path) {
  for (;;) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Only regular files: a FIFO or device in the tree must not block or stream.
// The type is checked on the descriptor that is then read.
std::optional<std::string> read_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        bytes.reset();
        break;
      }
      if (n == 0) break;
      bytes->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::optional<std::string> find_recording_dir(std::string_view stream_key, std::string_view map_path) {
  const auto text = read_file(std::string(map_path));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  for (;;) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto dir = mapped_dir(line, stream_key)) return dir;
    if (newline == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(newline + 1);
  }
}

HandlerReply build_recording_playlist(const std::string& recording_dir, std::string_view query) {
  const auto window = parse_window(query);
  if (!window) return reply_404(kInvalidUrl);
  const int64_t window_start = static_cast<int64_t>(std::min<uint64_t>(window->start_ms, kMaxWindowMs));
  const int64_t window_end = static_cast<int64_t>(std::min<uint64_t>(window->end_ms, kMaxWindowMs));
  const int64_t lower_hour = local_hour_start_ms(window_start) - kMsPerHour;
  const int64_t upper_hour = local_hour_start_ms(window_end);

  // Recordings that start inside the window, and the last one that started
  // before it (it may still be running when the window opens).
  std::vector<std::string> recordings;
  std::optional<std::pair<int64_t, std::string>> latest_earlier;
  const bool listed = for_each_entry(recording_dir, [&](std::string_view name, auto is_dir) {
    const auto start = parse_recording_name(name);
    if (!start || !is_dir()) return;
    if (*start < window_start) {
      if (!latest_earlier || *start > latest_earlier->first) latest_earlier.emplace(*start, name);
    } else if (*start <= window_end) {
      recordings.emplace_back(name);
    }
  });
  if (!listed) return reply_404(kNoContent);
  if (latest_earlier) recordings.push_back(std::move(latest_earlier->second));

  struct KeptHour {
    std::string path;
    Date date;
  };
  std::vector<KeptHour> hours;
  for (const auto& recording : recordings) {
    const std::string recording_path = recording_dir + "/" + recording;
    for_each_entry(recording_path, [&](std::string_view name, auto is_dir) {
      const auto hour = parse_hour_name(name);
      if (!hour || hour->start_ms < lower_hour || hour->start_ms > upper_hour || !is_dir()) return;
      hours.push_back(KeptHour{recording_path + "/" + std::string(name), hour->date});
    });
  }

  std::vector<RecordedFile> files;
  for (const auto& hour : hours) {
    for_each_entry(hour.path, [&](std::string_view name, auto is_dir) {
      const auto times = parse_segment_name(name);
      if (!times) return;
      const auto span = segment_span(hour.date, *times);
      if (!span || span->start_ms >= window_end || span->end_ms <= window_start || is_dir()) return;
      files.push_back(RecordedFile{hour.path + "/" + std::string(name), segment_duration_ms(*times)});
    });
  }

  std::sort(files.begin(), files.end(), [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
  log::write(log::Level::Info, kTarget, file_list_message(files));
  if (files.empty()) return reply_404(kNoContent);
  return HandlerReply{playlist_text(files, recording_dir), 200, false};
}

std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path) {
  const auto recording_dir = find_recording_dir(stream_key, map_path);
  if (!recording_dir) return std::nullopt;
  if (!path.starts_with('/') || !path.substr(1).starts_with(stream_key)) return std::nullopt;
  const std::string_view below = path.substr(1 + stream_key.size());
  // The endpoints refuse ".." already; this keeps the file inside the tree regardless.
  if (!below.starts_with('/') || has_dot_dot_component(below)) return std::nullopt;
  auto bytes = read_regular_file(*recording_dir + std::string(below));
  if (!bytes) return std::nullopt;
  return HandlerReply{std::move(*bytes), 200, false};
}

}  // namespace mirla::hls
