/*
 * Tests how server and application settings are read, written and kept. It covers
 * `read_server_conf` and its two error kinds, `write_root_conf` round trips, `AppRegistry`
 * scanning the `conf` directory or loading one application on demand, `InstallRoot` path building
 * and the optional movie cache budget. Every filesystem test works inside its own
 * `testing::TempDir`, and the helpers `write` and `kApp` create the files each test needs.
 * Registry tests build an `AppRegistry` over an `InstallRoot` and then call `load_all`,
 * `find_or_load`, `insert` or `replace` on it.
 */
#include "core/config.h"

#include "core/address_list.h"
#include "core/app_registry.h"
#include "core/install_root.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "support/temp_dir.h"

namespace mirla {
namespace {

constexpr const char* kApp = R"({"created":"20220601101530","storage_dir":"media",
  "hls":{"segment_duration":10000,"cross_domain":false,"cdn_origin":false,"version":3},
  "security":{"ip_white_list":"","ip_black_list":"","token_protect":false,"shared_key":"","callback_url":""}})";

// Parent directories are created first so a test can place a file deep in a fresh temporary tree;
// the temporary ofstream is flushed and closed at the end of the statement.
void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Reading fails in two ways: kUnreadable when the file cannot be read as text (missing, or bytes
// that are not valid UTF-8), and kInvalid when the JSON parses but does not have the required
// shape.
TEST(ServerConf, DistinguishesUnreadableFromInvalid) {
  testing::TempDir dir;
  EXPECT_EQ(read_server_conf(dir.path() / "missing.json").error(), ServerConfError::kUnreadable);
  write(dir.path() / "latin1.json", "{\"server\": \"\xe9\"}");
  EXPECT_EQ(read_server_conf(dir.path() / "latin1.json").error(), ServerConfError::kUnreadable);
  // Only the "hls" port is present and "web" is missing, so the text parses but is rejected as
  // invalid.
  write(dir.path() / "bad.json", R"({"server":{"hls":{"ip_addr":"a","port":1}}})");
  EXPECT_EQ(read_server_conf(dir.path() / "bad.json").error(), ServerConfError::kInvalid);
  // An extra top-level "comment" member is tolerated, and so are an empty address and port 0.
  write(dir.path() / "good.json",
        R"({"comment":"x","server":{"hls":{"ip_addr":"","port":0},"web":{"ip_addr":"a","port":1}}})");
  EXPECT_TRUE(read_server_conf(dir.path() / "good.json"));
}

TEST(ServerConf, WrittenFileReadsBackEqual) {
  testing::TempDir dir;
  // No movie cache budget is set, so the written file must leave that member out.
  RootConf conf{ServerConf{TcpPort{"0.0.0.0", 8080}, TcpPort{"127.0.0.1", 8081}}, std::nullopt};
  std::string path = dir.path() / "server.json";
  ASSERT_TRUE(write_root_conf(path, conf));
  // Writing over a file that already exists must also succeed.
  ASSERT_TRUE(write_root_conf(path, conf));  // replacing an existing file
  EXPECT_EQ(read_server_conf(path).value(), conf);
  std::string text = read_file(path).value();
  // rfind(..., 0) == 0 is a starts-with test: output is pretty-printed with two-space indentation,
  // "server" comes first, then "hls", then "ip_addr".
  EXPECT_EQ(text.rfind("{\n  \"server\": {\n    \"hls\": {\n      \"ip_addr\"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
}

// Scanning loads every directory under conf that holds a parseable application.json. Broken files,
// empty directories and plain files are skipped without making the whole load fail.
TEST(LoadApplications, LoadsValidAppDirectoriesAndSkipsTheRest) {
  testing::TempDir dir;
  auto conf = dir.path() / "conf";
  write(conf / "vod" / "application.json", kApp);
  write(conf / "broken" / "application.json", "{");
  std::filesystem::create_directories(conf / "empty");
  write(conf / "application.json", kApp);  // the template is a plain file, never an app
  // A symlink to a directory is followed, so "linked" loads as a second application from the same
  // file.
  std::filesystem::create_directory_symlink(conf / "vod", conf / "linked");

  AppRegistry table{InstallRoot(dir.path().string())};
  table.load_all();
  // The names come back sorted; "broken" and "empty" are absent.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"linked", "vod"}));
  EXPECT_EQ(table.find("vod")->conf.hls.segment_duration, 10000u);
  EXPECT_FALSE(table.find("broken"));

  // A root with no conf directory leaves the registry empty instead of failing.
  AppRegistry none{InstallRoot((dir.path() / "no-such-dir").string())};
  none.load_all();
  EXPECT_TRUE(none.names().empty());
}

// replace changes only names that are already present; it never inserts. insert and replace both
// rebuild the parsed white and black lists from the new settings.
TEST(AppRegistry, ReplaceOnlyTouchesPresentNamesAndReparsesTheLists) {
  AppRegistry table{InstallRoot("/nonexistent")};
  AppConf a;
  a.storage_dir = "a";
  EXPECT_FALSE(table.replace("x", a));
  EXPECT_FALSE(table.contains("x"));
  table.insert("x", a);
  // Empty lists serve every address.
  EXPECT_TRUE(check_remote_ip("10.0.0.1", table.find("x")->white_list, table.find("x")->black_list));
  a.storage_dir = "b";
  a.security.ip_black_list = "10.0.0.*";
  EXPECT_TRUE(table.replace("x", a));
  EXPECT_EQ(table.find("x")->conf.storage_dir, "b");
  EXPECT_FALSE(check_remote_ip("10.0.0.1", table.find("x")->white_list, table.find("x")->black_list));
}

// find_or_load tells why it failed. There is no directory at first, then a directory without a
// file (unreadable), then "{}" (invalid), and only a complete file loads and is kept.
TEST(AppRegistry, LoadsOnDemandAndTellsWhyItCannot) {
  testing::TempDir dir;
  auto conf = dir.path() / "conf";
  AppRegistry table{InstallRoot(dir.path().string())};
  EXPECT_EQ(table.find_or_load("late").error().kind, AppLoadError::kNoDirectory);
  // The error path names the application's directory under conf.
  EXPECT_EQ(table.find_or_load("late").error().path, (conf / "late").string());

  std::filesystem::create_directories(conf / "late");
  EXPECT_EQ(table.find_or_load("late").error().kind, AppLoadError::kUnreadable);
  write(conf / "late" / "application.json", "{}");
  auto invalid = table.find_or_load("late");
  EXPECT_EQ(invalid.error().kind, AppLoadError::kInvalid);
  // The detail text begins with the parser's message naming the first missing field and its line.
  EXPECT_EQ(invalid.error().detail.rfind("missing field `created` at line 1", 0), 0u) << invalid.error().detail;

  write(conf / "late" / "application.json", kApp);
  auto loaded = table.find_or_load("late");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->conf.storage_dir, "media");
  EXPECT_TRUE(table.contains("late"));
}

// InstallRoot joins its paths under conf and logs. A default or "." root gives bare relative names
// without a "./" prefix, and a trailing slash on the root is not doubled.
TEST(InstallRoot, PathsReadAsRelativeNamesBelowTheWorkingDirectory) {
  // A key file sits under conf/<app>/keys/ at the media's own relative path with ".key" appended.
  EXPECT_EQ(InstallRoot().key_file("vod", "movies/a.mp4"), "conf/vod/keys/movies/a.mp4.key");
  EXPECT_EQ(InstallRoot(".").app_file("vod"), "conf/vod/application.json");
  EXPECT_EQ(InstallRoot("/srv/mirla").recording_map_file(), "/srv/mirla/conf/nvr.txt");
  EXPECT_EQ(InstallRoot("/srv/mirla/").logs_dir(), "/srv/mirla/logs");
}

// movie_cache_mib may be absent; it must fit an unsigned value when present, and it is written
// only when set.
TEST(ServerConf, MovieCacheBudgetIsOptionalAndWrittenOnlyWhenSet) {
  testing::TempDir dir;
  write(dir.path() / "with.json",
        R"({"server":{"hls":{"ip_addr":"a","port":1},"web":{"ip_addr":"a","port":2}},"movie_cache_mib":64})");
  EXPECT_EQ(read_server_conf(dir.path() / "with.json")->movie_cache_mib, 64u);
  write(dir.path() / "negative.json",
        R"({"server":{"hls":{"ip_addr":"a","port":1},"web":{"ip_addr":"a","port":2}},"movie_cache_mib":-1})");
  // A negative budget is rejected as invalid instead of wrapping to a large unsigned number.
  EXPECT_EQ(read_server_conf(dir.path() / "negative.json").error(), ServerConfError::kInvalid);

  RootConf conf{ServerConf{TcpPort{"a", 1}, TcpPort{"a", 2}}, std::nullopt};
  // With movie_cache_mib unset, the compact form has no member for it at all.
  EXPECT_EQ(json::write_compact(conf), R"({"server":{"hls":{"ip_addr":"a","port":1},"web":{"ip_addr":"a","port":2}}})");
  conf.movie_cache_mib = 64;
  EXPECT_NE(json::write_compact(conf).find(R"("movie_cache_mib":64)"), std::string::npos);
}

}  // namespace
}  // namespace mirla
