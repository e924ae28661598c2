#include "base/logger.h"

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirla::log {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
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
  ScopedTz tz("CST-8");
  const long long t = 1654561815;  // 2022-06-07T00:30:15Z
  EXPECT_EQ(format_rfc3339(at(t, 0)), "2022-06-07T08:30:15+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123000000)), "2022-06-07T08:30:15.123+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123456000)), "2022-06-07T08:30:15.123456+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 123456789)), "2022-06-07T08:30:15.123456789+08:00");
  EXPECT_EQ(format_rfc3339(at(t, 100000)), "2022-06-07T08:30:15.000100+08:00");
}

TEST(FormatRfc3339, ZeroAndNegativeOffsets) {
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(format_rfc3339(at(0, 0)), "1970-01-01T00:00:00+00:00");
  }
  {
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
  auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  auto failed = init_log((blocker / "logs").string());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace mirla::log
