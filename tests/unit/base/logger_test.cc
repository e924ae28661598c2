/*
 * Tests the process-wide logger: RFC 3339 timestamps in the local offset, the five-field line
 * format, init_log sending INFO and above to the access file and WARN and above to the error file,
 * dropped-line counting with a rate-limited report on standard error, reopening files after
 * rotation, and RateLimit. Each test that calls init_log points it at its own temporary directory.
 * ScopedTz and StderrCapture change process state for their scope and put it back.
 */
#include "base/logger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirla::log {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

class ScopedTz {
 public:
  // Remembers whether TZ was set and its value; tzset makes the C library reread TZ so local-time
  // conversion uses the new zone.
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // TZ is unset again if it was not set before, leaving the environment as it was.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

system_clock::time_point at(long long seconds, long long nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

TEST(FormatRfc3339, UsesTheFewestFractionDigitsAndTheLocalOffset) {
  // POSIX TZ "CST-8" is 8 hours east of UTC, so 00:30:15Z prints as 08:30:15+08:00.
  ScopedTz tz("CST-8");
  const long long t = 1654561815;  // 2022-06-07T00:30:15Z
  EXPECT_EQ(format_rfc3339(at(t, 0)), "2022-06-07T08:30:15+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123000000)), "2022-06-07T08:30:15.123+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123456000)), "2022-06-07T08:30:15.123456+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123456789)), "2022-06-07T08:30:15.123456789+08:00");
  // 100000 ns is 0.000100 s: fractions come in groups of 3, 6 or 9 digits, not trimmed to the last
  // nonzero digit.
  EXPECT_EQ(format_rfc3339(at(t, 100000)), "2022-06-07T08:30:15.000100+08:00");
}

TEST(FormatRfc3339, ZeroAndNegativeOffsets) {
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(format_rfc3339(at(0, 0)), "1970-01-01T00:00:00+00:00");
  }
  {
    // "NST+3:30" is 3.5 hours west, so 00:30:15.005Z becomes 21:00:15.005 the previous day.
    ScopedTz tz("NST+3:30");
    EXPECT_EQ(format_rfc3339(at(1654561815, 5000000)), "2022-06-06T21:00:15.005-03:30");
  }
}

TEST(FormatLine, FiveFieldsSeparatedByDashes) {
  ScopedTz tz("UTC0");
  EXPECT_EQ(format_line(at(1654561815, 0), Level::Warn, "mirla::hls::media", "a\nb"),
            "2022-06-07T00:30:15+00:00 - WARN - mirla::hls::media - a\nb\n");
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One process-wide logger: the file outputs are installed once per test binary.
TEST(InitLog, FiltersRecordsIntoTheTwoFilesAndAppends) {
  testing::TempDir dir;
  auto logs = dir.path() / "a" / "logs";
  std::filesystem::create_directories(logs);
  { std::ofstream(logs / "vod-access.log") << "old line\n"; }

  ASSERT_TRUE(init_log(logs.string()));
  info("mirla", "started {}", 1);
  warn("mirla::hls::media", "careful");
  error("mirla", "broken");
  debug("mirla", "hidden {}", 2);

  std::string access = slurp(logs / "vod-access.log");
  std::string errors = slurp(logs / "vod-error.log");
  // The pre-existing line must still open the file, showing init_log appends rather than
  // truncates.
  EXPECT_EQ(access.rfind("old line\n", 0), 0u);
  EXPECT_NE(access.find(" - INFO - mirla - started 1\n"), std::string::npos);
  EXPECT_NE(access.find(" - WARN - mirla::hls::media - careful\n"), std::string::npos);
  EXPECT_NE(access.find(" - ERROR - mirla - broken\n"), std::string::npos);
  EXPECT_EQ(access.find("hidden"), std::string::npos);
  EXPECT_EQ(errors.find("started"), std::string::npos);
  EXPECT_NE(errors.find(" - WARN - mirla::hls::media - careful\n"), std::string::npos);
  EXPECT_NE(errors.find(" - ERROR - mirla - broken\n"), std::string::npos);

  // The same WARN line, time included, in both files.
  auto line_of = [](const std::string& text, const std::string& needle) {
    auto end = text.find(needle);
    auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
  };
  EXPECT_EQ(line_of(access, "careful"), line_of(errors, "careful"));
}

TEST(InitLog, ReportsADirectoryThatCannotBeCreated) {
  testing::TempDir dir;
  // A regular file where a directory is needed makes creating the log directory fail.
  auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  auto failed = init_log((blocker / "logs").string());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

// Standard error into a file for the object's lifetime.
class StderrCapture {
 public:
  // stdio is flushed first so earlier buffered output does not end up in the file; dup keeps the
  // original stderr for restore.
  explicit StderrCapture(const std::filesystem::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    // Restoring first stops further writes to the file before it is read.
    restore();
    return slurp(path_);
  }

 private:
  void restore() {
    // Resetting saved_ to -1 makes restore run once, whether through text() or the destructor.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

// Throws on every record, standing in for an output that cannot be written.
class ThrowingSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override { throw std::runtime_error("disk full"); }
  void flush_() override {}
};

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Advancing by one counts overlapping occurrences too.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The whole drop story in one process-wide sequence: the report is limited
// per minute across every output, so its count only adds up within one test.
TEST(LogWrite, FailedWritesDropWholeLinesAndAreReportedOnceAMinute) {
  testing::TempDir dir;
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(init_log(logs.string()));
  StderrCapture stderr_file(dir.path() / "stderr");
  // dropped_records is cumulative for the process, so counts are checked relative to this value.
  const uint64_t before = dropped_records();

  // An output that throws loses the line; the others still get it.
  auto failing = std::make_shared<ThrowingSink>();
  add_sink(failing);
  info("mirla", "one");
  remove_sink(failing);
  EXPECT_EQ(dropped_records(), before + 1);
  EXPECT_NE(slurp(logs / "vod-access.log").find(" - INFO - mirla - one\n"), std::string::npos);

  // A file-size limit stands in for a full disk: the line crossing it is cut
  // short by the kernel and must be taken back whole.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto size = std::filesystem::file_size(logs / "vod-access.log");
  // Only 10 bytes of room, so the next access line is written partly and then fails.
  rlimit small{static_cast<rlim_t>(size + 10), old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_NO_THROW(info("mirla", "this line does not fit"));
  EXPECT_NO_THROW(warn("mirla", "nor this one"));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  // Which files overflow decides the exact count, so only a lower bound is checked.
  EXPECT_GE(dropped_records(), before + 3);
  info("mirla", "room again");

  std::string access = slurp(logs / "vod-access.log");
  EXPECT_EQ(access.find("fit"), std::string::npos) << access;
  // Nothing of the failed lines in front of the next one.
  std::string added = access.substr(size);
  EXPECT_TRUE(std::regex_match(added, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d - INFO - mirla - room again\n)")))
      << added;

  // Three drops, one report: the first at once, the rest held for a minute.
  std::string reported = stderr_file.text();
  EXPECT_EQ(count_of(reported, "log lines could not be written"), 1u) << reported;
  EXPECT_NE(reported.find("mirla: 1 log lines could not be written (disk full)\n"), std::string::npos) << reported;
}

TEST(LogFiles, ReopenRecreatesRenamedAndDeletedFiles) {
  testing::TempDir dir;
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(init_log(logs.string()));
  warn("mirla", "before rotation");
  // Renaming one file and deleting the other mimics rotation; reopen_files must create both again
  // under their own names.
  std::filesystem::rename(logs / "vod-access.log", logs / "vod-access.log.1");
  std::filesystem::remove(logs / "vod-error.log");

  ASSERT_TRUE(reopen_files());
  warn("mirla", "after rotation");

  std::string rotated = slurp(logs / "vod-access.log.1");
  EXPECT_NE(rotated.find("before rotation"), std::string::npos);
  EXPECT_EQ(rotated.find("after rotation"), std::string::npos);
  for (auto name : {"vod-access.log", "vod-error.log"}) {
    std::string text = slurp(logs / name);
    EXPECT_EQ(text.find("before rotation"), std::string::npos) << name;
    EXPECT_NE(text.find(" - WARN - mirla - after rotation\n"), std::string::npos) << name;
  }
}

// Allows the first call, then refuses until a full period after the last allowed time: t0 + 1500ms
// is refused because the period restarted at t0 + 1s.
TEST(RateLimit, LetsOneEventThroughPerPeriod) {
  using namespace std::chrono_literals;
  RateLimit limit(1s);
  // A fixed time point on the limiter's clock; the test never reads a real clock.
  const RateLimit::Clock::time_point t0{123s};
  EXPECT_TRUE(limit.allow(t0));
  EXPECT_FALSE(limit.allow(t0));
  EXPECT_FALSE(limit.allow(t0 + 999ms));
  EXPECT_TRUE(limit.allow(t0 + 1s));
  EXPECT_FALSE(limit.allow(t0 + 1500ms));
  EXPECT_TRUE(limit.allow(t0 + 10s));
}

}  // namespace
}  // namespace mirla::log
