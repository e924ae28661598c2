// Recording playlist latency over a month-long NVR tree: 30 daily recordings,
// 24 hour directories each, 360 ten-second files per hour (259,200 files).
// The tree is made once under $MIRLA_BENCH_MEDIA_DIR (or the temporary
// directory) and reused by later runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "hls/recording.h"

namespace {

namespace fs = std::filesystem;

// Ten-second files, 360 to an hour, cover 3,600 s, so each hour directory spans its whole hour and
// its last file ends on the next hour.
constexpr int kDays = 30;
constexpr int kHours = 24;
constexpr int kFilesPerHour = 360;
constexpr int64_t kFirstDayMs = 1'654'041'600'000;  // 2022-06-01 00:00:00 UTC

// An empty MIRLA_BENCH_MEDIA_DIR counts as unset; main and both benchmarks call this, so the tree
// that is built is the one that is read.
std::string tree_root() {
  const char* base = std::getenv("MIRLA_BENCH_MEDIA_DIR");
  const fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
  return (dir / "mirla-recording-tree").string();
}

// perror prints the errno left by the call just tested, so check must follow that call directly; a
// failure ends the run before any benchmark starts.
void check(bool ok, const std::string& what) {
  if (ok) return;
  std::perror(what.c_str());
  std::exit(1);
}

// Created with raw calls and reused: a marker file is written last, so an
// interrupted build is finished on the next run.
void make_tree(const std::string& root) {
  const std::string done = root + "/.complete";
  // The marker alone decides: when it exists, nothing is checked or made.
  if (access(done.c_str(), F_OK) == 0) return;
  fs::create_directories(root);
  char name[64];
  for (int day = 1; day <= kDays; ++day) {
    std::snprintf(name, sizeof name, "/202206%02d_000000_000", day);
    const std::string recording = root + name;
    // EEXIST is accepted so that a rerun after an interruption walks over the directories already
    // made.
    check(mkdir(recording.c_str(), 0755) == 0 || errno == EEXIST, recording);
    for (int hour = 0; hour < kHours; ++hour) {
      std::snprintf(name, sizeof name, "/202206%02d_%02d00", day, hour);
      const std::string hour_dir = recording + name;
      check(mkdir(hour_dir.c_str(), 0755) == 0 || errno == EEXIST, hour_dir);
      // Each hour's 360 files are made with openat against this one descriptor rather than by full
      // path.
      const int dir_fd = open(hour_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(dir_fd >= 0, hour_dir);
      for (int i = 0; i < kFilesPerHour; ++i) {
        const int start = i * 10;
        const int end = start + 10;
        // The last file of an hour ends at 3,600 s, on the next hour: for hour 23 and i = 359 the
        // name is 235950_000_000000_000.ts, since end % 3600 gives 0 minutes and end % 60 gives 0
        // seconds.
        const int end_hour = end == 3600 ? (hour + 1) % 24 : hour;
        std::snprintf(name, sizeof name, "%02d%02d%02d_000_%02d%02d%02d_000.ts", hour, start / 60, start % 60,
                      end_hour, end % 3600 / 60, end % 60);
        // Files are created empty and, without O_TRUNC, existing ones are left as they are; only
        // the names are made.
        const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        check(fd >= 0, hour_dir + "/" + name);
        close(fd);
      }
      close(dir_fd);
    }
  }
  // Written after every file and directory, so it exists only once the loops have run to the end.
  const int fd = open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  check(fd >= 0, done);
  close(fd);
}

std::string window(int64_t start_ms, int64_t length_ms) {
  return "start_time=" + std::to_string(start_ms) + "&duration=" + std::to_string(length_ms);
}

// Day 15, 10:00 to 11:00: 360 files.
void BM_OneHourWindow(benchmark::State& state) {
  const std::string root = tree_root();
  // 14 whole days of 86,400,000 ms after the first day, plus 10 hours of 3,600,000 ms, gives 10:00
  // of day 15.
  const std::string query = window(kFirstDayMs + 14 * 86'400'000LL + 10 * 3'600'000LL, 3'600'000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = mirla::hls::build_recording_playlist(root, query);
    if (reply.status != 200) state.SkipWithError("no playlist");
    // Every iteration asks for the same window, so the last body size stands for all of them.
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["playlist_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneHourWindow)->Unit(benchmark::kMillisecond);

// Day 15, a whole day: 8,640 files.
void BM_OneDayWindow(benchmark::State& state) {
  const std::string root = tree_root();
  const std::string query = window(kFirstDayMs + 14 * 86'400'000LL, 86'400'000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = mirla::hls::build_recording_playlist(root, query);
    if (reply.status != 200) state.SkipWithError("no playlist");
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["playlist_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneDayWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Fixed zone: the tree's names are read as UTC.
  setenv("TZ", "UTC0", 1);
  // tzset makes the C library read the new TZ before make_tree or any benchmark runs.
  tzset();
  make_tree(tree_root());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
