#include "hls/recording_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "hls/recording_names.h"

namespace mirla::hls::recording {
namespace {

constexpr int64_t kMsPerHour = 3'600'000;

// Names carry four-digit years, so every recorded instant lies before the
// year 10000. Window values beyond this cap select exactly what the cap
// selects, and the cap keeps the time arithmetic and the C library's
// conversions in range.
constexpr int64_t kMaxWindowMs = 1'000'000'000'000'000;  // about the year 33658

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

}  // namespace

std::optional<std::vector<RecordedFile>> find_recorded_files(const std::string& recording_dir, const Window& window) {
  const int64_t window_start = static_cast<int64_t>(std::min<uint64_t>(window.start_ms, kMaxWindowMs));
  const int64_t window_end = static_cast<int64_t>(std::min<uint64_t>(window.end_ms, kMaxWindowMs));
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
  if (!listed) return std::nullopt;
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
  return files;
}

}  // namespace mirla::hls::recording
