// Listing, creating and deleting applications on a temporary conf directory.

#include "web_admin/apps.h"

#include "admin_fixture.h"
#include "core/config.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;
using testing::FailingWrites;
using testing::app_json;
using testing::read_text;
using testing::snapshot;
using testing::write_file;

// Each test starts with conf/application.json holding an empty created time. add_app copies this
// file as the template for new applications, and the listing must skip it because it is a plain
// file.
class AppsTest : public AdminTest {
 protected:
  AppsTest() { write_file(path("conf/application.json"), app_json("")); }
};

TEST_F(AppsTest, ListsParsableApplicationsOldestFirst) {
  write_file(path("conf/vod/application.json"), app_json("20240601000000"));
  write_file(path("conf/live/application.json"), app_json("20230601000000"));
  write_file(path("conf/same1/application.json"), app_json("20240601000000"));
  // This file lacks storage_dir, so it fails to parse and is left out. conf/empty has no
  // application.json and server.json is a plain file, so neither is listed either. The symlink to
  // live is listed under its own name, which makes four applications.
  write_file(path("conf/broken/application.json"), R"({"created":"20200101000000"})");
  fs::create_directories(path("conf/empty"));
  write_file(path("conf/server.json"), "{}");
  fs::create_directory_symlink(path("conf/live"), path("conf/linked"));

  http::Response res = get_app_list(state_);
  ASSERT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::Field::content_type], "application/json");
  auto body = json::Value::parse(res.body());
  EXPECT_EQ(body["code"], 200);
  ASSERT_EQ(body["list"].size(), 4u) << res.body();
  // Entries are ordered by created, oldest first. live and linked share the older time and vod and
  // same1 the newer, so the order within each pair is not fixed and the names are compared as a
  // set.
  EXPECT_EQ(body["list"][0]["created"], "20230601000000");
  EXPECT_EQ(body["list"][1]["created"], "20230601000000");
  EXPECT_EQ(body["list"][2]["created"], "20240601000000");
  EXPECT_EQ(body["list"][3]["created"], "20240601000000");
  std::set<std::string> names;
  for (const auto& entry : body["list"]) names.insert(entry["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"live", "linked", "same1", "vod"}));
  // The text check pins the key order of the reply: code before list, and name first in each
  // entry.
  EXPECT_TRUE(res.body().starts_with(R"({"code":200,"list":[{"name":")")) << res.body();

  // One ERROR line per listing for the file that does not parse.
  ASSERT_EQ(log_.records().size(), 1u);
  EXPECT_TRUE(log_.records()[0].starts_with(
      " - ERROR - mirla::web_admin::apps - parse app config fail missing field `storage_dir` at line 1"))
      << log_.records()[0];
}

// Removing conf makes the directory read fail. The reply is then a 404 whose body is the system's
// error text, not JSON.
TEST_F(AppsTest, ListingRefusedByTheSystemGivesItsText) {
  fs::remove_all(path("conf"));
  http::Response res = get_app_list(state_);
  EXPECT_EQ(res.result_int(), 404u);
  EXPECT_EQ(res.body(), "No such file or directory");
}

TEST_F(AppsTest, CreatesFromTheTemplateOnce) {
  http::Response res = add_app(state_, AppName{"new"});
  EXPECT_EQ(res.body(), R"({"code":200,"message":"add app success"})");
  EXPECT_EQ(res.result_int(), 200u);

  AppConf expected = *parse_app_conf(app_json(""));
  // created comes from the fixture's fixed wall clock as a fourteen-character compact local time.
  // The expected file is the template with only that field changed, written indented.
  expected.created = compact_local_time(now_);
  ASSERT_EQ(expected.created.size(), 14u);
  EXPECT_EQ(read_text(path("conf/new/application.json")), json::write_indented(expected));
  EXPECT_FALSE(apps_.contains("new"));  // the streaming side loads it on its first request
  EXPECT_EQ(log_.records(),
            std::vector<std::string>{" - INFO - mirla::web_admin::apps - creat new application success : new"});
  EXPECT_NE(get_app_list(state_).body().find(R"({"name":"new","created":")" + expected.created + "\"}"),
            std::string::npos);

  // The second add must fail before writing anything, and the snapshot shows that no file under
  // conf changed.
  const auto before = snapshot(path("conf"));
  http::Response again = add_app(state_, AppName{"new"});
  EXPECT_EQ(again.result_int(), 500u);
  EXPECT_EQ(again.body(), R"({"code":500,"message":"Application is already exist!"})");
  EXPECT_EQ(snapshot(path("conf")), before);
}

TEST_F(AppsTest, CreationFailures) {
  // No template: the directory stays behind and a later attempt reuses it.
  fs::remove(path("conf/application.json"));
  EXPECT_EQ(add_app(state_, AppName{"a"}).body(), R"({"code":500,"message":"add app fail"})");
  // The directory is made before the template is read, so it survives the failure.
  EXPECT_TRUE(fs::is_directory(path("conf/a")));
  write_file(path("conf/application.json"), "{not json");
  EXPECT_EQ(add_app(state_, AppName{"a"}).result_int(), 500u);
  write_file(path("conf/application.json"), app_json(""));
  // With a valid template the leftover directory is reused, so a directory without
  // application.json does not count as an existing application.
  EXPECT_EQ(add_app(state_, AppName{"a"}).result_int(), 200u);

  // A name taken by a plain file of conf is no directory to create.
  write_file(path("conf/server.json"), "{}");
  // server.json already exists as a file, so a directory of that name cannot be made, and the file
  // keeps its content.
  EXPECT_EQ(add_app(state_, AppName{"server.json"}).body(), R"({"code":500,"message":"add app fail"})");
  EXPECT_EQ(read_text(path("conf/server.json")), "{}");
  EXPECT_EQ(log_.records().size(), 1u);  // only the success above

  // A write that fails is logged with the system's text.
  {
    // For this scope the file-size limit is zero, so writing the new application.json fails with
    // EFBIG, whose system text is "File too large".
    FailingWrites full_disk;
    EXPECT_EQ(add_app(state_, AppName{"b"}).body(), R"({"code":500,"message":"add app fail"})");
  }
  EXPECT_EQ(log_.records().back(),
            " - ERROR - mirla::web_admin::apps - create new application fail : b , File too large");
  // No partial application.json is left behind after the failed write.
  EXPECT_FALSE(fs::exists(path("conf/b/application.json")));
}

TEST_F(AppsTest, DeletesTheDirectoryWithEverythingBelowIt) {
  write_file(path("conf/vod/application.json"), app_json("20240601000000"));
  write_file(path("conf/vod/keys/films/a.mp4.key"), "{}");
  // The application is also placed in the registry, to show that delete leaves the registry alone.
  apps_.insert("vod", *parse_app_conf(app_json("20240601000000")));

  http::Response res = delete_app(state_, "vod");
  EXPECT_EQ(res.body(), R"({"code":200,"message":"delete app success"})");
  EXPECT_FALSE(fs::exists(path("conf/vod")));
  EXPECT_TRUE(apps_.contains("vod"));  // served until the next start
  EXPECT_EQ(log_.records(),
            std::vector<std::string>{" - INFO - mirla::web_admin::apps - delete application success : vod"});

  log_.clear();
  // Deleting a name that does not exist fails and logs two ERROR lines: first the name, then the
  // system text.
  EXPECT_EQ(delete_app(state_, "none").body(), R"({"code":500,"message":"delete app fail"})");
  EXPECT_EQ(log_.records(), (std::vector<std::string>{
                                " - ERROR - mirla::web_admin::apps - delete application fail : none",
                                " - ERROR - mirla::web_admin::apps - No such file or directory",
                            }));
}

TEST_F(AppsTest, DeleteNeverRemovesPlainFilesOrWhatALinkPointsTo) {
  write_file(path("conf/server.json"), "{}");
  write_file(path("conf/admin.password"), "admin secret\n");
  write_file(path("elsewhere/application.json"), app_json("1"));
  fs::create_directory_symlink(path("elsewhere"), path("conf/linked"));

  // Plain files directly under conf, the template included, are refused by delete and left in
  // place.
  EXPECT_EQ(delete_app(state_, "server.json").result_int(), 500u);
  EXPECT_EQ(delete_app(state_, "admin.password").result_int(), 500u);
  EXPECT_EQ(delete_app(state_, "application.json").result_int(), 500u);
  EXPECT_TRUE(fs::exists(path("conf/server.json")));
  EXPECT_TRUE(fs::exists(path("conf/admin.password")));
  EXPECT_TRUE(fs::exists(path("conf/application.json")));

  // A symlink named like an application is removed as a link. symlink_status checks that the link
  // itself is gone, while the directory and file it pointed to remain.
  EXPECT_EQ(delete_app(state_, "linked").result_int(), 200u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("conf/linked"))));
  EXPECT_TRUE(fs::exists(path("elsewhere/application.json")));
}

TEST_F(AppsTest, BadNamesTouchNothing) {
  write_file(path("conf/vod/application.json"), app_json("20240601000000"));
  write_file(path("outside/application.json"), app_json("1"));
  // The snapshot covers the whole temporary root, so a name that reached outside conf, such as
  // ../outside, would show up as a change.
  const auto before = snapshot(dir_.path());
  // The last name is five bytes with an embedded NUL, and its first three bytes name the existing
  // vod.
  const std::string names[] = {"", ".", "..", "a/b", "../outside", "a\\b", "..\\outside", "/tmp",
                               std::string("vod\0x", 5)};
  for (const auto& name : names) {
    EXPECT_EQ(add_app(state_, AppName{name}).body(), R"({"code":500,"message":"add app fail"})") << name;
    EXPECT_EQ(delete_app(state_, name).body(), R"({"code":500,"message":"delete app fail"})") << name;
  }
  EXPECT_EQ(snapshot(dir_.path()), before);
  // Each bad name is refused before any file system step, so nothing is logged either.
  EXPECT_TRUE(log_.records().empty());
}

TEST(AppNameRule, OnePlainComponent) {
  EXPECT_TRUE(is_app_name("vod"));
  EXPECT_TRUE(is_app_name("my app"));
  // Only the exact components . and .. are refused. Other all-dot names, leading dots and spaces
  // pass.
  EXPECT_TRUE(is_app_name("..."));
  EXPECT_TRUE(is_app_name(".hidden"));
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "/", "\\"}) EXPECT_FALSE(is_app_name(bad)) << bad;
  // A NUL byte anywhere fails the rule, hence the explicit length of three.
  EXPECT_FALSE(is_app_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace mirla::web_admin
