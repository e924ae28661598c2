/*
 * Tests the recorded-footage endpoints. find_recording_dir reads a map file of "key directory"
 * lines; build_recording_playlist walks a three-level tree of recording, hour and segment names
 * written in local time and lists the segment files overlapping a query window;
 * serve_recorded_file returns one mapped file's bytes. The RecordingTree fixture builds trees
 * under a temporary directory, and ScopedTimeZone pins TZ so names are read in a known zone, a
 * daylight-saving zone included. The recording name parsers are tested directly as well.
 */
#include "hls/recording.h"
#include "hls/recording_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirla::hls {
namespace {

namespace fs = std::filesystem;

// The exact 404 body returned when nothing is selected or the root cannot be listed; it is
// compared byte for byte.
constexpr const char* kNoContent = "There are no any nvr content in the directory";
// A POSIX TZ string: CET one hour east of UTC, with CEST from the last Sunday of March at 02:00 to
// the last Sunday of October at 03:00.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process's time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value from getenv may be overwritten by the next setenv, so it is copied into old_
    // before set runs.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~ScopedTimeZone() {
    if (old_) {
      set(old_->c_str());
    } else {
      unsetenv("TZ");
      // tzset must follow every change of TZ so that local-time conversions read the new zone
      // rather than a cached one.
      tzset();
    }
  }
  static void set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Milliseconds since 1970 of a UTC date and time.
uint64_t utc_ms(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says, so the expected instants here do not depend
  // on the zone under test.
  return static_cast<uint64_t>(timegm(&tm)) * 1000 + static_cast<uint64_t>(ms);
}

std::string window(uint64_t start, uint64_t end) {
  return "start_time=" + std::to_string(start) + "&end_time=" + std::to_string(end);
}

class RecordingTree : public ::testing::Test {
 protected:
  // The "rec" directory does not exist until add_file or add_dir creates it, so a test that adds
  // nothing sees a missing root.
  std::string root() const { return (tmp_.path() / "rec").string(); }

  // Creates a file (and its directories) below the recording directory.
  void add_file(const std::string& relative, const std::string& content = "") {
    const fs::path path = fs::path(root()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void add_dir(const std::string& relative) { fs::create_directories(fs::path(root()) / relative); }

  std::string write_map(const std::string& text) {
    const std::string path = (tmp_.path() / "nvr.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The kept paths of the record_file_list line, relative to the recording directory.
  static std::vector<std::string> listed(const HandlerReply& reply) {
    std::vector<std::string> uris;
    // Each URI line follows an EXTINF line ending in ",\r\n", so the text from there to the next
    // CRLF is taken; a non-200 reply yields an empty list.
    if (reply.status != 200) return uris;
    size_t pos = 0;
    const std::string& body = reply.body;
    while ((pos = body.find(",\r\n", pos)) != std::string::npos) {
      pos += 3;
      uris.push_back(body.substr(pos, body.find("\r\n", pos) - pos));
    }
    return uris;
  }

  testing::TempDir tmp_;
};

// --------------------------------------------------------------- map file

struct MapCase {
  const char* name;
  const char* map;
  std::optional<std::string> dir;
};

// Lines are trimmed of spaces and tabs at both ends, '#' starts a comment, runs of spaces separate
// fields, and a line must have exactly two fields. The key must match exactly, the first match
// wins, and tabs and a trailing slash inside the path are kept.
TEST_F(RecordingTree, MapLinesFollowTheFieldRules) {
  const MapCase cases[] = {
      {"one space", "cam/door /srv/rec/door\n", "/srv/rec/door"},
      {"two spaces", "cam/door  /srv/rec/door\n", "/srv/rec/door"},
      {"three fields skipped, later line used", "cam/door /a /b\ncam/door /srv/c\n", "/srv/c"},
      {"first mapping line wins", "cam/door /first\ncam/door /second\n", "/first"},
      {"comment", "#cam/door /srv/x\n", std::nullopt},
      {"comment after trimming", "  # cam/door /srv/x\ncam/door /srv/y", "/srv/y"},
      {"tab does not separate", "cam/door\t/srv/x\n", std::nullopt},
      {"tab inside the path is kept", "cam/door /srv/x\t/y\n", "/srv/x\t/y"},
      {"CRLF", "other /o\r\ncam/door /srv/x\r\n", "/srv/x"},
      {"trimmed at both ends", " \t cam/door /srv/x \t \n", "/srv/x"},
      {"trailing slash kept", "cam/door /srv/rec/\n", "/srv/rec/"},
      {"case-sensitive key", "Cam/door /srv/x\n", std::nullopt},
      {"key is a prefix only", "cam/doorbell /srv/x\n", std::nullopt},
      {"key alone", "cam/door\ncam/door \n", std::nullopt},
      {"no final newline", "a/b /x\ncam/door /srv/y", "/srv/y"},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_recording_dir("cam/door", write_map(c.map)), c.dir) << c.name;
  }
}

TEST_F(RecordingTree, MissingMapMapsNothing) {
  EXPECT_EQ(find_recording_dir("cam/door", (tmp_.path() / "absent.txt").string()), std::nullopt);
  // The default location is relative to the working directory.
  testing::ScopedChdir chdir(tmp_.path());
  EXPECT_EQ(find_recording_dir("cam/door"), std::nullopt);
  fs::create_directories(tmp_.path() / "conf");
  std::ofstream(tmp_.path() / "conf/nvr.txt") << "cam/door rec\n";
  EXPECT_EQ(find_recording_dir("cam/door"), "rec");
}

// --------------------------------------------------------------- playlist

struct ZoneCase {
  const char* tz;
  int utc_offset_hours;
};

TEST_F(RecordingTree, WritesThePlaylistInLocalTime) {
  add_file("20220601_100000_000/20220601_1000/100000_000_100009_960.ts");
  add_file("20220601_100000_000/20220601_1000/100009_960_100020_460.ts");
  // Each EXTINF is end minus start read from the file name: 10:00:09.960 minus 10:00:00.000 gives
  // 9.96 s and 10:00:20.460 minus 10:00:09.960 gives 10.5 s, so the target is 10.5 rounded up to
  // 11.
  const std::string expected =
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:3\r\n"
      "#EXT-X-TARGETDURATION:11\r\n"
      "#EXT-X-MEDIA-SEQUENCE:0\r\n"
      "#EXTINF:9.96,\r\n"
      "20220601_100000_000/20220601_1000/100000_000_100009_960.ts\r\n"
      "#EXTINF:10.5,\r\n"
      "20220601_100000_000/20220601_1000/100009_960_100020_460.ts\r\n"
      "#EXT-X-ENDLIST";

  for (const ZoneCase zone : {ZoneCase{"UTC0", 0}, ZoneCase{"CST-8", 8}}) {
    ScopedTimeZone tz(zone.tz);
    // CST-8 means UTC+8, so 10:00 local is 02:00 UTC; subtracting the offset makes the window
    // start at 10:00 local in each zone.
    const uint64_t start = utc_ms(2022, 6, 1, 10, 0, 0) - zone.utc_offset_hours * 3'600'000ull;
    testing::LogCapture log;
    const HandlerReply reply = build_recording_playlist(root(), window(start, start + 30'000));
    EXPECT_EQ(reply.status, 200) << zone.tz;
    // Recording playlists are not marked no_cache.
    EXPECT_FALSE(reply.no_cache);
    EXPECT_EQ(reply.body, expected) << zone.tz;
    // One INFO record lists the kept files as full paths joined to the root, in the same order as
    // the playlist.
    EXPECT_EQ(log.records(), std::vector<std::string>{
                                 " - INFO - mirla::hls::playlist - record_file_list : [\"" + root() +
                                 "/20220601_100000_000/20220601_1000/100000_000_100009_960.ts\", \"" + root() +
                                 "/20220601_100000_000/20220601_1000/100009_960_100020_460.ts\"]"})
        << zone.tz;
  }
}

TEST_F(RecordingTree, SelectsRecordingsHoursAndOverlappingFiles) {
  ScopedTimeZone tz("UTC0");
  // An older recording than the latest earlier one is not scanned.
  add_file("20220601_080000_000/20220601_0900/095950_000_100010_000.ts");
  // The latest earlier recording is scanned; its hour directory of the hour
  // before the window's is too, but its files still have to overlap.
  add_file("20220601_093000_000/20220601_0900/095950_000_100000_000.ts");  // ends at the window start
  add_file("20220601_093000_000/20220601_0900/095955_000_100005_000.ts");
  // The file name claims 08:00 to 11:00, yet the 08:00 hour is rejected, so hour bounds are
  // applied before any file is looked at.
  add_file("20220601_093000_000/20220601_0800/080000_000_110000_000.ts");  // hour below the lower bound
  // A recording inside the window.
  add_file("20220601_100500_000/20220601_1000/100500_000_100510_000.ts");
  // File overlap is half-open: a file ending exactly at the window start, or starting exactly at
  // its end, is left out.
  add_file("20220601_100500_000/20220601_1000/101000_000_101010_000.ts");  // starts at the window end
  add_file("20220601_100500_000/20220601_1100/100955_000_101005_000.ts");  // hour above the upper bound
  // A recording after the window.
  add_file("20220601_101500_000/20220601_1000/100900_000_100910_000.ts");

  const HandlerReply reply =
      build_recording_playlist(root(), window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 10, 0)));
  EXPECT_EQ(listed(reply), (std::vector<std::string>{
                               "20220601_093000_000/20220601_0900/095955_000_100005_000.ts",
                               "20220601_100500_000/20220601_1000/100500_000_100510_000.ts",
                           }));
}

TEST_F(RecordingTree, SortsByBytesAndEscapesTheLogList) {
  ScopedTimeZone tz("UTC0");
  add_file("20220601_100000_000/20220601_1000/100010_000_100020_000.ts");
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts");
  // Bytes are compared as unsigned: '.' (0x2E) sorts before '_' (0x5F), and '"' (0x22) before the
  // 0xC3 lead byte, so this order holds.
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000_\"q\\.ts");
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000_\xc3\xa9.ts");
  testing::LogCapture log;
  const HandlerReply reply =
      build_recording_playlist(root(), window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 11, 0, 0)));
  const std::string dir = "20220601_100000_000/20220601_1000/";
  // Backslashes turn into "/" in the URIs.
  EXPECT_EQ(listed(reply), (std::vector<std::string>{
                               dir + "100000_000_100010_000.ts",
                               dir + "100000_000_100010_000_\"q/.ts",
                               dir + "100000_000_100010_000_\xc3\xa9.ts",
                               dir + "100010_000_100020_000.ts",
                           }));
  const std::string full = root() + "/" + dir;
  // In the log the quote and the backslash are escaped as \" and \\, and the backslash stays as it
  // is in the file name, while the two UTF-8 bytes pass through unescaped.
  EXPECT_EQ(log.records().at(0), " - INFO - mirla::hls::playlist - record_file_list : [\"" + full +
                                     "100000_000_100010_000.ts\", \"" + full +
                                     "100000_000_100010_000_\\\"q\\\\.ts\", \"" + full +
                                     "100000_000_100010_000_\xc3\xa9.ts\", \"" + full + "100010_000_100020_000.ts\"]");
}

struct QueryCase {
  std::string query;
  int status;
  const char* body;
};

TEST_F(RecordingTree, ParsesTheQueryInOrder) {
  ScopedTimeZone tz("UTC0");
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts");
  const std::string start = std::to_string(utc_ms(2022, 6, 1, 10, 0, 0));
  // Parameters are read in order: duration sets the end from the start known so far, so a duration
  // given first counts from 0, and without either the end stays 0. An empty, signed, non-digit,
  // missing or too-large value gives "invalid url", while text after the digits from a second '='
  // is accepted.
  const QueryCase cases[] = {
      {"start_time=" + start + "&duration=60000", 200, nullptr},
      {"duration=60000&start_time=" + start, 404, kNoContent},  // the end counted from 0
      {"start_time=" + start, 404, kNoContent},                 // the end stays 0
      {"start_time=" + start + "=junk&duration=60000=1", 200, nullptr},
      {"x&start_time=" + start + "&other=1&&duration=60000", 200, nullptr},
      {"start_time=" + start + "&duration=18446744073709551615", 200, nullptr},  // no wrap-around
      {"start_time=" + start + "&end_time=18446744073709551615", 200, nullptr},
      {"start_time=abc", 404, "invalid url"},
      {"start_time", 404, "invalid url"},
      {"start_time=" + start + "&duration", 404, "invalid url"},
      {"end_time=", 404, "invalid url"},
      {"start_time=+1", 404, "invalid url"},
      {"start_time=-1", 404, "invalid url"},
      {"start_time=18446744073709551616", 404, "invalid url"},
      {"", 404, kNoContent},
  };
  for (const auto& c : cases) {
    const HandlerReply reply = build_recording_playlist(root(), c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.query;
    }
  }
}

TEST_F(RecordingTree, InvalidQueryAndUnlistableRootLogNothing) {
  ScopedTimeZone tz("UTC0");
  testing::LogCapture log;
  // A query that does not parse is refused before any scan, and a missing root is reported as no
  // content; neither writes a log record.
  EXPECT_EQ(build_recording_playlist(root(), "start_time=abc").body, "invalid url");
  const HandlerReply missing = build_recording_playlist(root() + "/absent", window(0, utc_ms(2030, 1, 1, 0, 0, 0)));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, kNoContent);
  EXPECT_TRUE(log.records().empty());

  add_dir("20220601_100000_000/20220601_1000");
  // A listable root with an empty hour directory logs an empty list and then answers with the same
  // 404 body.
  EXPECT_EQ(build_recording_playlist(root(), window(0, utc_ms(2030, 1, 1, 0, 0, 0))).body, kNoContent);
  EXPECT_EQ(log.records(),
            std::vector<std::string>{" - INFO - mirla::hls::playlist - record_file_list : []"});
}

TEST_F(RecordingTree, DurationsComeFromTheNames) {
  ScopedTimeZone tz("UTC0");
  add_file("20220601_230000_000/20220601_2300/235955_000_000005_000.ts");
  // The file crosses midnight: its end lies on the next day, so a window
  // inside its last seconds before midnight still finds it.
  const HandlerReply crossing = build_recording_playlist(
      root(), window(utc_ms(2022, 6, 1, 23, 59, 58), utc_ms(2022, 6, 1, 23, 59, 59)));
  // The file runs from 23:59:55 to 00:00:05, so the names give 10 s and the target is exactly 10.
  EXPECT_NE(crossing.body.find("#EXT-X-TARGETDURATION:10\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n#EXTINF:10,\r\n"),
            std::string::npos)
      << crossing.body;
  // ... and so does a window just after midnight.
  EXPECT_EQ(listed(build_recording_playlist(
                root(), window(utc_ms(2022, 6, 2, 0, 0, 1), utc_ms(2022, 6, 2, 0, 0, 2)))),
            std::vector<std::string>{"20220601_230000_000/20220601_2300/235955_000_000005_000.ts"});

  // A zero-length file at 10:00:00 is still listed, since its instant lies inside the window from
  // 09:59 to 10:01.
  add_file("20220602_100000_000/20220602_1000/100000_000_100000_000.ts");
  add_file("20220602_100000_000/20220602_1000/100000_000_100000_001.ts");
  const HandlerReply tiny = build_recording_playlist(
      root(), window(utc_ms(2022, 6, 2, 9, 59, 0), utc_ms(2022, 6, 2, 10, 1, 0)));
  // 1 ms rounds the target up to 1.
  EXPECT_EQ(tiny.body,
            "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:1\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n"
            "#EXTINF:0,\r\n20220602_100000_000/20220602_1000/100000_000_100000_000.ts\r\n"
            "#EXTINF:0.001,\r\n20220602_100000_000/20220602_1000/100000_000_100000_001.ts\r\n#EXT-X-ENDLIST");
}

TEST_F(RecordingTree, SkipsMalformedNames) {
  ScopedTimeZone tz("UTC0");
  const std::string good_file = "100000_000_100010_000.ts";
  // Level 1: each would be selected if its name were well formed.
  for (const char* bad : {"2022060x_100000_000", "20221301_100000_000", "20220631_100000_000",
                          "20220601_240000_000", "20220601_106000_000", "20220601_100060_000",
                          "20220601_10000_000", "20220601_1000"}) {
    // The bad names cover a non-digit, month 13, day 31 in a 30-day month, hour 24, minute 60,
    // second 60, a short field and the shorter hour-name form.
    add_file(std::string(bad) + "/20220601_1000/" + good_file);
  }
  // A regular file carrying a valid recording name is not entered.
  add_file("20220601_100000_001", "a file, not a directory");
  // Positions 9 and 16 are not read.
  const std::string rec = "20220601T100000.000";
  // Level 2 in a good recording.
  for (const char* bad : {"20220601_10000", "20220601_100", "20220601_1060", "20220601_2400",
                          "20220601_10x0", "20220600_1000"}) {
    add_file(rec + "/" + bad + "/" + good_file);
  }
  // A regular file in place of an hour directory is skipped.
  add_file(rec + "/20220601-1001", "");  // a file where an hour directory would be
  // Level 3 in a good hour directory.
  const std::string hour = rec + "/20220601_1000/";
  add_file(hour + good_file);
  for (const std::string bad : {"10a000_000_100010_000.ts", "100000_000_106010_000.ts", "240000_000_100010_000.ts",
                                "100000_000_100010_00", "100000_000_100010_000\xff.ts",
                                "100000_000_100010_000\n.ts", "100000_0x0_100010_000.ts"}) {
    // Among the bad segment names: a non-digit, minute 60, hour 24, a short millisecond field, and
    // extra bytes before ".ts", which shows the name may only end with ".ts" or with nothing.
    add_file(hour + bad);
  }
  // A directory carrying a valid segment name is not listed.
  add_dir(hour + "100000_000_100010_001.ts");  // a directory where a file would be

  const HandlerReply reply =
      build_recording_playlist(root(), window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 30, 0)));
  EXPECT_EQ(listed(reply), std::vector<std::string>{hour + good_file});
}

TEST_F(RecordingTree, SkipsDirectoriesThatCannotBeListed) {
  // The root user bypasses permission checks, so an unreadable directory could not be produced.
  if (geteuid() == 0) GTEST_SKIP() << "root reads directories regardless of their mode";
  ScopedTimeZone tz("UTC0");
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts");
  add_file("20220601_100000_000/20220601_1001/100100_000_100110_000.ts");
  add_file("20220601_101000_000/20220601_1010/101000_000_101010_000.ts");
  fs::permissions(root() + "/20220601_100000_000/20220601_1001", fs::perms::none);
  fs::permissions(root() + "/20220601_101000_000", fs::perms::none);
  const HandlerReply reply =
      build_recording_playlist(root(), window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 30, 0)));
  // Modes are restored straight after the call, before any assertion, so the temporary directory
  // can still be removed.
  fs::permissions(root() + "/20220601_100000_000/20220601_1001", fs::perms::owner_all);
  fs::permissions(root() + "/20220601_101000_000", fs::perms::owner_all);
  // The unreadable hour directory and the unreadable recording are skipped, and the rest is still
  // listed.
  EXPECT_EQ(listed(reply), std::vector<std::string>{"20220601_100000_000/20220601_1000/100000_000_100010_000.ts"});
}

TEST_F(RecordingTree, FollowsSymbolicLinks) {
  ScopedTimeZone tz("UTC0");
  add_file("store/20220601_1000/100000_000_100010_000.ts");
  // The link's own name supplies the recording start, and the URI is built from the link name, not
  // from its target.
  fs::create_directory_symlink(root() + "/store", root() + "/20220601_100000_000");
  const HandlerReply reply =
      build_recording_playlist(root(), window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 30, 0)));
  EXPECT_EQ(listed(reply), std::vector<std::string>{"20220601_100000_000/20220601_1000/100000_000_100010_000.ts"});
}

TEST_F(RecordingTree, TrailingSlashInTheMapGivesRelativeUris) {
  ScopedTimeZone tz("UTC0");
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts");
  const auto dir = find_recording_dir("cam/door", write_map("cam/door " + root() + "/\n"));
  ASSERT_TRUE(dir);
  const HandlerReply reply =
      build_recording_playlist(*dir, window(utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 30, 0)));
  // URIs are cut relative to the mapped directory whether or not its path ends in '/'.
  EXPECT_EQ(listed(reply), std::vector<std::string>{"20220601_100000_000/20220601_1000/100000_000_100010_000.ts"});
}

// --------------------------------------------------------------- names

// Read in UTC; the zone's part is covered by the daylight-saving tests.
TEST(RecordingNamesTest, RecordingAndHourNames) {
  ScopedTimeZone tz("UTC0");
  struct Case {
    std::string name;
    std::optional<uint64_t> start;
  };
  const Case recordings[] = {
      {"20220601_101530_250", utc_ms(2022, 6, 1, 10, 15, 30, 250)},
      {"20220601T101530.250", utc_ms(2022, 6, 1, 10, 15, 30, 250)},  // positions 9 and 16 not read
      {"20220601_101530_250 copy", utc_ms(2022, 6, 1, 10, 15, 30, 250)},
      {"20221231_235959_999", utc_ms(2022, 12, 31, 23, 59, 59, 999)},
      {"20240229_000000_000", utc_ms(2024, 2, 29, 0, 0, 0)},
      {"20000229_000000_000", utc_ms(2000, 2, 29, 0, 0, 0)},
      {"20230229_000000_000", std::nullopt},
      {"21000229_000000_000", std::nullopt},
      {"20220431_000000_000", std::nullopt},
      {"20220001_000000_000", std::nullopt},
      {"20220601_101530_25", std::nullopt},
      {"20220601_101530_2x0", std::nullopt},
      {"20220601_101530_250\x7f", std::nullopt},
  };
  for (const auto& c : recordings) {
    const auto got = recording::parse_recording_name(c.name);
    EXPECT_EQ(got ? std::optional<uint64_t>(*got) : std::nullopt, c.start) << c.name;
  }

  const Case hours[] = {
      {"20220601_1000", utc_ms(2022, 6, 1, 10, 0, 0)},
      {"20220601-1000", utc_ms(2022, 6, 1, 10, 0, 0)},  // position 9 not read
      {"20220601_1059", utc_ms(2022, 6, 1, 10, 59, 0)},
      {"20240229_2300", utc_ms(2024, 2, 29, 23, 0, 0)},
      {"20230229_2300", std::nullopt},
      {"20220601_1000 ", std::nullopt},  // exactly 13 characters
      {"20220601_100", std::nullopt},
      {"20220601_2400", std::nullopt},
  };
  for (const auto& c : hours) {
    const auto got = recording::parse_hour_name(c.name);
    EXPECT_EQ(got ? std::optional<uint64_t>(got->start_ms) : std::nullopt, c.start) << c.name;
    if (got) {
      // The parsed date must equal the first eight characters of the name, read as year, month and
      // day.
      EXPECT_EQ(got->date.year * 10000 + got->date.month * 100 + got->date.day, std::stoi(c.name.substr(0, 8)))
          << c.name;
    }
  }
}

TEST(RecordingNamesTest, SegmentNamesGiveDurationAndSpan) {
  ScopedTimeZone tz("UTC0");
  const recording::Date june_first{2022, 6, 1};
  struct Case {
    const char* name;
    std::optional<int64_t> duration_ms;
    uint64_t start = 0;
    uint64_t end = 0;
  };
  const Case cases[] = {
      {"101530_250_101540_750.ts", 10'500, utc_ms(2022, 6, 1, 10, 15, 30, 250), utc_ms(2022, 6, 1, 10, 15, 40, 750)},
      {"101530_250_101540_750", 10'500, utc_ms(2022, 6, 1, 10, 15, 30, 250), utc_ms(2022, 6, 1, 10, 15, 40, 750)},
      // Positions 7, 11 and 18 are not read.
      {"101530x250y101540z750", 10'500, utc_ms(2022, 6, 1, 10, 15, 30, 250), utc_ms(2022, 6, 1, 10, 15, 40, 750)},
      {"100000_000_100000_000.ts", 0, utc_ms(2022, 6, 1, 10, 0, 0), utc_ms(2022, 6, 1, 10, 0, 0)},
      // Across midnight: the end lies on the next day.
      {"235955_000_000005_000.ts", 10'000, utc_ms(2022, 6, 1, 23, 59, 55), utc_ms(2022, 6, 2, 0, 0, 5)},
      {"000000_001_000000_000.ts", 86'399'999, utc_ms(2022, 6, 1, 0, 0, 0, 1), utc_ms(2022, 6, 2, 0, 0, 0)},
      {"101530_250_101540_75", std::nullopt},
      {"101530_250_241540_750.ts", std::nullopt},
      {"101560_250_101540_750.ts", std::nullopt},
      {"10153a_250_101540_750.ts", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto times = recording::parse_segment_name(c.name);
    ASSERT_EQ(times.has_value(), c.duration_ms.has_value()) << c.name;
    if (!times) continue;
    EXPECT_EQ(recording::segment_duration_ms(*times), *c.duration_ms) << c.name;
    // The span needs the hour directory's date, since a segment name carries times only; it is an
    // optional, and it is expected to be present for each valid name here.
    const auto span = recording::segment_span(june_first, *times);
    ASSERT_TRUE(span) << c.name;
    EXPECT_EQ(span->start_ms, static_cast<int64_t>(c.start)) << c.name;
    EXPECT_EQ(span->end_ms, static_cast<int64_t>(c.end)) << c.name;
  }
}

// --------------------------------------------------------------- daylight saving

TEST_F(RecordingTree, SkipsLocalTimesMissingOrRepeatedAtChanges) {
  ScopedTimeZone tz(kCet);
  // 2022-03-27: 02:00 CET jumps to 03:00 CEST. 2022-10-30: 03:00 CEST falls back to 02:00 CET.
  add_file("20220327_000000_000/20220327_0100/015955_000_030005_000.ts");  // spans the jump
  add_file("20220327_000000_000/20220327_0100/023000_000_023010_000.ts");  // missing times
  add_file("20220327_000000_000/20220327_0200/015000_000_015010_000.ts");  // missing hour
  // A recording whose start falls in the missing hour is skipped as a whole.
  add_file("20220327_023000_000/20220327_0100/010000_000_010010_000.ts");  // missing recording start
  add_file("20221030_000000_000/20221030_0100/015000_000_015010_000.ts");
  add_file("20221030_000000_000/20221030_0100/023000_000_023010_000.ts");  // repeated times
  add_file("20221030_000000_000/20221030_0200/015000_000_015010_000.ts");  // repeated hour
  // Times that occur twice cannot be placed on one instant, so files, hours and recording starts
  // that fall in the repeated hour are all skipped.
  add_file("20221030_023000_000/20221030_0300/030000_000_030010_000.ts");  // repeated recording start
  add_file("20221030_000000_000/20221030_0300/030000_000_030010_000.ts");

  const HandlerReply spring = build_recording_playlist(
      root(), window(utc_ms(2022, 3, 26, 23, 0, 0), utc_ms(2022, 3, 27, 3, 0, 0)));
  EXPECT_EQ(listed(spring), std::vector<std::string>{"20220327_000000_000/20220327_0100/015955_000_030005_000.ts"});
  // The duration is read on the wall clock, jump included.
  EXPECT_NE(spring.body.find("#EXTINF:3610,"), std::string::npos);

  const HandlerReply autumn = build_recording_playlist(
      root(), window(utc_ms(2022, 10, 29, 22, 0, 0), utc_ms(2022, 10, 30, 4, 0, 0)));
  EXPECT_EQ(listed(autumn), (std::vector<std::string>{"20221030_000000_000/20221030_0100/015000_000_015010_000.ts",
                                                      "20221030_000000_000/20221030_0300/030000_000_030010_000.ts"}));
}

// The hour bounds take the start of the local hour on the same side of the
// change as the window instant.
TEST_F(RecordingTree, HourBoundsInARepeatedHourFollowTheOccurrence) {
  ScopedTimeZone tz(kCet);
  // 01:59 CEST (23:59 UTC) to 03:01 CET (02:01 UTC), in the 01:00 CEST hour (23:00 UTC).
  add_file("20221030_000000_000/20221030_0100/015900_000_030100_000.ts");
  // 03:00 CET is 02:00 UTC, inside the window that ends at 02:10 UTC, so this file is listed in
  // both cases.
  add_file("20221030_000000_000/20221030_0300/030000_000_030010_000.ts");  // 02:00 UTC
  const uint64_t end = utc_ms(2022, 10, 30, 2, 10, 0);

  // 02:30 CEST, the first 02:30: its hour began at 00:00 UTC, so 01:00 CEST is scanned.
  EXPECT_EQ(listed(build_recording_playlist(root(), window(utc_ms(2022, 10, 30, 0, 30, 0), end))),
            (std::vector<std::string>{"20221030_000000_000/20221030_0100/015900_000_030100_000.ts",
                                      "20221030_000000_000/20221030_0300/030000_000_030010_000.ts"}));
  // 02:30 CET, the second 02:30: its hour began at 01:00 UTC, one hour later.
  EXPECT_EQ(listed(build_recording_playlist(root(), window(utc_ms(2022, 10, 30, 1, 30, 0), end))),
            std::vector<std::string>{"20221030_000000_000/20221030_0300/030000_000_030010_000.ts"});
}

// --------------------------------------------------------------- recorded files

TEST_F(RecordingTree, ServesRecordedFilesByteForByte) {
  // The bytes include a NUL, a CR LF pair and 0xFF, so any text handling or truncation of the body
  // would change the result.
  const std::string bytes("\x47\x40\x00\x10\r\n\0\xff tail", 13);
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts", bytes);
  const std::string segment = "/cam/door/20220601_100000_000/20220601_1000/100000_000_100010_000.ts";
  // The mapped directory is tried both with and without a trailing slash.
  for (const std::string& dir : {root(), root() + "/"}) {
    const std::string map = write_map("cam/door " + dir + "\n");
    // The request path is "/" plus the key plus "/" plus the file's path relative to the mapped
    // directory.
    const auto reply = serve_recorded_file(segment, "cam/door", map);
    ASSERT_TRUE(reply) << dir;
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->no_cache);
    EXPECT_EQ(reply->body, bytes);
  }
}

TEST_F(RecordingTree, RefusesOtherRecordedPaths) {
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts", "ts");
  std::ofstream(tmp_.path() / "secret.ts") << "secret";
  ASSERT_EQ(mkfifo((root() + "/fifo.ts").c_str(), 0600), 0);
  const std::string map = write_map("cam/door " + root() + "\n");

  const char* paths[] = {
      "/cam/door/../secret.ts",
      "/cam/door/20220601_100000_000/../../secret.ts",
      "/cam/door/..",
      "/cam/door/20220601_100000_000/20220601_1000/missing.ts",
      "/cam/door/20220601_100000_000/20220601_1000",  // a directory
      "/cam/door/fifo.ts",                            // would block on open without O_NONBLOCK
      "/cam/doorbell/20220601_100000_000/20220601_1000/100000_000_100010_000.ts",
      "cam/door/20220601_100000_000/20220601_1000/100000_000_100010_000.ts",
  };
  // Refused here: a ".." that climbs out of the mapped directory, a bare "..", a missing file, a
  // directory, a FIFO, a key that merely starts with the mapped key, and a path without a leading
  // '/'.
  for (const char* path : paths) EXPECT_EQ(serve_recorded_file(path, "cam/door", map), std::nullopt) << path;
  // An unmapped key, or no map at all, leaves the request to the media endpoint.
  const char* ok = "/cam/gate/20220601_100000_000/20220601_1000/100000_000_100010_000.ts";
  // An unmapped key, or no map file at all, gives nullopt, so the caller can go on to the media
  // endpoint.
  EXPECT_EQ(serve_recorded_file(ok, "cam/gate", map), std::nullopt);
  EXPECT_EQ(serve_recorded_file(ok, "cam/gate", (tmp_.path() / "absent").string()), std::nullopt);
}

// Every way out of serving closes the file it opened.
TEST_F(RecordingTree, ServingLeavesNoDescriptorOpen) {
  add_file("20220601_100000_000/20220601_1000/100000_000_100010_000.ts", "ts");
  ASSERT_EQ(mkfifo((root() + "/fifo.ts").c_str(), 0600), 0);
  const std::string map = write_map("cam/door " + root() + "\n");
  auto open_descriptors = [] {
    // Counts the entries of /proc/self/fd; the iterator's own descriptor is open during both
    // counts, so it cancels out.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_descriptors();
  // Three rounds of one success and two refusals would each leave descriptors behind if any path
  // leaked, so a leak would show as a growing count.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(serve_recorded_file("/cam/door/20220601_100000_000/20220601_1000/100000_000_100010_000.ts",
                                    "cam/door", map));
    EXPECT_FALSE(serve_recorded_file("/cam/door/fifo.ts", "cam/door", map));
    EXPECT_FALSE(serve_recorded_file("/cam/door/20220601_100000_000", "cam/door", map));
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace mirla::hls
