#include "core/config.h"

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

void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(SplitAddressList, CutsAtEveryCommaWithoutTrimming) {
  EXPECT_TRUE(split_address_list("").empty());
  EXPECT_EQ(split_address_list("10.0.0.1, 10.0.0.2"), (std::vector<std::string>{"10.0.0.1", " 10.0.0.2"}));
  EXPECT_EQ(split_address_list("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_address_list(","), (std::vector<std::string>{"", ""}));
}

TEST(ServerConf, DistinguishesUnreadableFromInvalid) {
  testing::TempDir dir;
  EXPECT_EQ(read_server_conf(dir.path() / "missing.json").error(), ServerConfError::kUnreadable);
  write(dir.path() / "latin1.json", "{\"server\": \"\xe9\"}");
  EXPECT_EQ(read_server_conf(dir.path() / "latin1.json").error(), ServerConfError::kUnreadable);
  write(dir.path() / "bad.json", R"({"server":{"hls":{"ip_addr":"a","port":1}}})");
  EXPECT_EQ(read_server_conf(dir.path() / "bad.json").error(), ServerConfError::kInvalid);
  write(dir.path() / "good.json",
        R"({"comment":"x","server":{"hls":{"ip_addr":"","port":0},"web":{"ip_addr":"a","port":1}}})");
  EXPECT_TRUE(read_server_conf(dir.path() / "good.json"));
}

TEST(ServerConf, WrittenFileReadsBackEqual) {
  testing::TempDir dir;
  RootConf conf{ServerConf{TcpPort{"0.0.0.0", 8080}, TcpPort{"127.0.0.1", 8081}}};
  std::string path = dir.path() / "server.json";
  ASSERT_TRUE(write_root_conf(path, conf));
  ASSERT_TRUE(write_root_conf(path, conf));  // replacing an existing file
  EXPECT_EQ(read_server_conf(path).value(), conf);
  std::string text = read_file(path).value();
  EXPECT_EQ(text.rfind("{\n  \"server\": {\n    \"hls\": {\n      \"ip_addr\"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
}

TEST(LoadApplications, LoadsValidAppDirectoriesAndSkipsTheRest) {
  testing::TempDir dir;
  auto conf = dir.path() / "conf";
  write(conf / "vod" / "application.json", kApp);
  write(conf / "broken" / "application.json", "{");
  std::filesystem::create_directories(conf / "empty");
  write(conf / "application.json", kApp);  // the template is a plain file, never an app
  std::filesystem::create_directory_symlink(conf / "vod", conf / "linked");

  AppConfTable table;
  load_applications(table, conf.string());
  EXPECT_EQ(table.names(), (std::vector<std::string>{"linked", "vod"}));
  EXPECT_EQ(table.find("vod")->hls.segment_duration, 10000u);
  EXPECT_FALSE(table.find("broken"));

  AppConfTable none;
  load_applications(none, (dir.path() / "no-such-dir").string());
  EXPECT_TRUE(none.names().empty());
}

TEST(AppConfTable, ReplaceOnlyTouchesPresentNames) {
  AppConfTable table;
  AppConf a;
  a.storage_dir = "a";
  EXPECT_FALSE(table.replace("x", a));
  EXPECT_FALSE(table.contains("x"));
  table.insert("x", a);
  a.storage_dir = "b";
  EXPECT_TRUE(table.replace("x", a));
  EXPECT_EQ(table.find("x")->storage_dir, "b");
}

TEST(KeyFile, PathKeepsTheMediaExtension) {
  EXPECT_EQ(key_file("vod", "movies/a.mp4"), "conf/vod/keys/movies/a.mp4.key");
}

}  // namespace
}  // namespace mirla
