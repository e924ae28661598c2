// Reading and saving one application's settings, and the refresh of the
// streaming side's entry that follows a save.

#include "web_admin/setting.h"

#include "admin_fixture.h"
#include "core/config.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;
using testing::FailingWrites;
using testing::app_json;
using testing::read_text;
using testing::snapshot;
using testing::write_file;

// New values for the eight members save accepts; the file is later compared against a copy with
// exactly these changed.
const Setting kChanged{.cdn_origin = true,
                       .storage_dir = "/srv/films",
                       .segment_duration = 4000,
                       .ip_white_list = "10.0.0.1,10.0.0.*",
                       .ip_black_list = "1.2.3.4",
                       .token_protect = true,
                       .shared_key = "s3cret",
                       .callback_url = "http://127.0.0.1:9/cb"};

class SettingTest : public AdminTest {
 protected:
  // Each test starts with conf/vod/application.json built by app_json with the created stamp
  // "20240601000000".
  SettingTest() { write_file(path("conf/vod/application.json"), app_json("20240601000000")); }
};

TEST_F(SettingTest, ReadGivesTheFileAsStored) {
  http::Response res = setting::read(state_, "vod");
  EXPECT_EQ(res.result_int(), 200u);
  // read returns the stored configuration reserialised compactly under "data", with members in the
  // order created, storage_dir, hls, as the next check shows.
  EXPECT_EQ(res.body(), R"({"code":200,"data":)" + json::write_compact(*parse_app_conf(app_json("20240601000000"))) +
                            "}");
  EXPECT_NE(res.body().find(R"("data":{"created":"20240601000000","storage_dir":"media","hls":{)"),
            std::string::npos);

  // A name with no matching directory answers 404, and so does any name that is ".", "..", empty,
  // or contains a slash or backslash.
  EXPECT_EQ(setting::read(state_, "none").body(), R"({"code":404,"message":"the app name refered is not exist"})");
  for (std::string_view bad : {"..", ".", "a/b", "vod\\..", ""})
    EXPECT_EQ(setting::read(state_, bad).result_int(), 404u) << bad;

  // A file lacking required members fails to parse into an AppConf and gives 500, as does a
  // missing file; neither case is logged.
  write_file(path("conf/vod/application.json"), R"({"created":"1"})");
  EXPECT_EQ(setting::read(state_, "vod").body(), R"({"code":500,"message":"get app setting fail"})");
  fs::remove(path("conf/vod/application.json"));
  EXPECT_EQ(setting::read(state_, "vod").result_int(), 500u);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(SettingTest, SaveChangesExactlyTheEightMembersAndRefreshesTheTable) {
  // Holding vod in the table lets the test check that save refreshes the in-memory entry as well
  // as the file.
  apps_.insert("vod", *parse_app_conf(app_json("20240601000000")));

  http::Response res = setting::save(state_, "vod", kChanged);
  EXPECT_EQ(res.body(), R"({"code":200,"message":"save app setting success"})");

  AppConf expected = *parse_app_conf(app_json("20240601000000"));
  expected.storage_dir = "/srv/films";
  expected.hls.cdn_origin = true;
  expected.hls.segment_duration = 4000;
  // The five security values in the order white list, black list, token protect, shared key,
  // callback url.
  expected.security = {"10.0.0.1,10.0.0.*", "1.2.3.4", true, "s3cret", "http://127.0.0.1:9/cb"};
  // created, cross_domain and version are the file's.
  EXPECT_EQ(read_text(path("conf/vod/application.json")), json::write_indented(expected));
  ASSERT_TRUE(apps_.find("vod"));
  EXPECT_EQ(apps_.find("vod")->conf, expected);
  EXPECT_TRUE(apps_.find("vod")->white_list.any_matches("10.0.0.7"));  // address lists parsed anew
  EXPECT_EQ(log_.records(), std::vector<std::string>{
                                " - INFO - mirla::web_admin::setting - modify application setting success : vod"});
}

TEST_F(SettingTest, SaveOfAnApplicationTheTableDoesNotHoldChangesOnlyTheFile) {
  EXPECT_EQ(setting::save(state_, "vod", kChanged).result_int(), 200u);
  // With no table entry, save still writes the file but does not add the application to the table.
  EXPECT_FALSE(apps_.contains("vod"));
  EXPECT_NE(read_text(path("conf/vod/application.json")).find("\"shared_key\": \"s3cret\""), std::string::npos);
}

TEST_F(SettingTest, SaveFailures) {
  apps_.insert("vod", *parse_app_conf(app_json("20240601000000")));
  // Snapshot of the whole directory; the invalid names, including the missing "none", must leave
  // it unchanged and log nothing.
  const auto before = snapshot(dir_.path());
  for (std::string_view bad : {"..", "a/b", "a\\b", "", "none"})
    EXPECT_EQ(setting::save(state_, bad, kChanged).body(), R"({"code":500,"message":"save app setting fail"})")
        << bad;
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_TRUE(log_.records().empty());

  {
    // With writes failing, the file and the table entry keep their old values (storage_dir still
    // "media"), and two errors are logged.
    FailingWrites full_disk;
    EXPECT_EQ(setting::save(state_, "vod", kChanged).result_int(), 500u);
  }
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_EQ(apps_.find("vod")->conf.storage_dir, "media");
  EXPECT_EQ(log_.records(), (std::vector<std::string>{
                                " - ERROR - mirla::web_admin::setting - modify application setting fail : vod",
                                " - ERROR - mirla::web_admin::setting - File too large",
                            }));

  log_.clear();
  // A file whose created is an integer fails to parse; save logs the application name, then the
  // parser's message, and leaves the file as it was.
  write_file(path("conf/vod/application.json"), "{\"created\": 5}");
  EXPECT_EQ(setting::save(state_, "vod", kChanged).result_int(), 500u);
  ASSERT_EQ(log_.records().size(), 2u);
  EXPECT_EQ(log_.records()[0], " - ERROR - mirla::web_admin::setting - parse app config fail vod");
  EXPECT_TRUE(log_.records()[1].starts_with(" - ERROR - mirla::web_admin::setting - invalid type: integer `5`"))
      << log_.records()[1];
  EXPECT_EQ(read_text(path("conf/vod/application.json")), "{\"created\": 5}");
}

// reload_app_conf keeps the old entry when the file does not parse, replaces it when it does, and
// does not add a name the table lacks.
TEST_F(SettingTest, ReloadKeepsTheOldEntryWhenTheFileFails) {
  apps_.insert("vod", *parse_app_conf(app_json("20240601000000")));
  write_file(path("conf/vod/application.json"), "{");
  reload_app_conf(state_, "vod");
  EXPECT_EQ(apps_.find("vod")->conf.created, "20240601000000");

  write_file(path("conf/vod/application.json"), app_json("20250101000000"));
  reload_app_conf(state_, "vod");
  EXPECT_EQ(apps_.find("vod")->conf.created, "20250101000000");

  write_file(path("conf/other/application.json"), app_json("1"));
  reload_app_conf(state_, "other");
  EXPECT_FALSE(apps_.contains("other"));
}

}  // namespace
}  // namespace mirla::web_admin
