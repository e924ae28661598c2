// The version, the streaming server's address in conf/server.json, and the
// console pages.

#include "admin_fixture.h"
#include "core/config.h"
#include "web_admin/static_file.h"
#include "web_admin/tcp_port.h"
#include "web_admin/version.h"

namespace mirla::web_admin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AdminTest;
using testing::FailingWrites;
using testing::read_text;
using testing::write_file;

// StartTime takes a clock function, and the captured time is moved forward before the first read,
// so the expected start_time 1700000005 shows the start is fixed at the first version::read, not
// at construction; the second read an hour later returns the same value.
TEST(Version, StartTimeIsTheFirstRequestsAndStaysFixed) {
  auto now = std::chrono::system_clock::from_time_t(1700000000);
  StartTime start_time([&now] { return now; });
  now += 5s;
  EXPECT_EQ(version::read(start_time).body(), R"({"code":200,"data":{"version":"1.0.0","start_time":1700000005}})");
  now += 1h;
  EXPECT_EQ(version::read(start_time).body(), R"({"code":200,"data":{"version":"1.0.0","start_time":1700000005}})");
}

// Writes conf/server.json with a web and an hls entry plus an extra top-level "comment" member, so
// saves can be checked for what they keep and what they drop.
class TcpPortTest : public AdminTest {
 protected:
  TcpPortTest() {
    write_file(path("conf/server.json"),
               R"({"server":{"web":{"ip_addr":"127.0.0.1","port":8081},"hls":{"ip_addr":"0.0.0.0","port":8080}},)"
               R"("comment":"kept out"})");
  }
};

TEST_F(TcpPortTest, ReadAndSaveRoundTrip) {
  // read reports only the hls entry, under the key "http"; the web entry is not part of the reply.
  EXPECT_EQ(tcp_port::read(state_).body(), R"({"code":200,"data":{"http":{"ip_addr":"0.0.0.0","port":8080}}})");

  http::Response saved = tcp_port::save(state_, HttpTcpPort{TcpPort{"0.0.0.0", 9000}});
  EXPECT_EQ(saved.body(), R"({"code":200,"message":"save tcp port success"})");
  // After save the file is rewritten with two-space indentation, hls now listed before web, the
  // web entry unchanged, the hls port set to 9000, and the top-level "comment" member gone.
  EXPECT_EQ(read_text(path("conf/server.json")),
            "{\n  \"server\": {\n    \"hls\": {\n      \"ip_addr\": \"0.0.0.0\",\n      \"port\": 9000\n    },\n"
            "    \"web\": {\n      \"ip_addr\": \"127.0.0.1\",\n      \"port\": 8081\n    }\n  }\n}");
  // A read after the save shows the new port, so read takes its data from the file.
  EXPECT_EQ(tcp_port::read(state_).body(), R"({"code":200,"data":{"http":{"ip_addr":"0.0.0.0","port":9000}}})");
  EXPECT_EQ(log_.records(),
            std::vector<std::string>{" - INFO - mirla::web_admin::tcp_port - save server setting success!"});
}

TEST_F(TcpPortTest, Failures) {
  // Truncated JSON makes both read and save answer 500, each logging one error, and the save
  // leaves the broken file as it was.
  write_file(path("conf/server.json"), R"({"server": {"hls": )");
  EXPECT_EQ(tcp_port::read(state_).body(), R"({"code":500,"message":"can not get tcp port info"})");
  EXPECT_EQ(tcp_port::save(state_, HttpTcpPort{TcpPort{"0.0.0.0", 9000}}).body(),
            R"({"code":500,"message":"save tcp port fail"})");
  auto records = log_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].starts_with(
      " - ERROR - mirla::web_admin::tcp_port - meet exception when parse server config file: "))
      << records[0];
  EXPECT_NE(records[0].find("line 1 column"), std::string::npos) << records[0];
  EXPECT_TRUE(records[1].starts_with(" - ERROR - mirla::web_admin::tcp_port - meet exception parse server config file: "))
      << records[1];
  EXPECT_EQ(read_text(path("conf/server.json")), R"({"server": {"hls": )");

  log_.clear();
  // With the file missing, both calls still answer 500 but log nothing, unlike the parse failure
  // above.
  fs::remove(path("conf/server.json"));
  EXPECT_EQ(tcp_port::read(state_).result_int(), 500u);
  EXPECT_EQ(tcp_port::save(state_, HttpTcpPort{TcpPort{"0.0.0.0", 9000}}).result_int(), 500u);
  EXPECT_TRUE(log_.records().empty());

  write_file(path("conf/server.json"), R"({"server":{"web":{"ip_addr":"a","port":1},"hls":{"ip_addr":"b","port":2}}})");
  {
    // FailingWrites makes file writes fail while it is in scope; the save answers 500, logs one
    // error, and the file still holds the old hls port 2.
    FailingWrites full_disk;
    EXPECT_EQ(tcp_port::save(state_, HttpTcpPort{TcpPort{"0.0.0.0", 9000}}).result_int(), 500u);
  }
  EXPECT_EQ(log_.records(), std::vector<std::string>{
                                " - ERROR - mirla::web_admin::tcp_port - meet exception when save server setting to "
                                "the file: File too large (os error 27, kind: other)"});
  EXPECT_NE(read_text(path("conf/server.json")).find(R"("port":2)"), std::string::npos);
}

// Creates the two HTML pages and two text files; the zh file ends with a newline, which resources
// copies into its reply unchanged.
class PagesTest : public AdminTest {
 protected:
  PagesTest() {
    write_file(path("static/login.html"), "<login>");
    write_file(path("static/index.html"), "<main>");
    write_file(path("conf/text_zh.json"), "{\"a\":\"b\"}\n");
    write_file(path("conf/text_en.json"), "{\"a\":\"english\"}");
  }
};

TEST_F(PagesTest, LoginPageRemembersTheLanguage) {
  http::Session session;
  // With no language given, index serves the login page with no Content-Type header and leaves the
  // session unchanged; resources then serves the zh text.
  http::Response res = static_file::index(state_, MainInfo{}, session);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "<login>");
  EXPECT_EQ(res.find(http::Field::content_type), res.end());
  EXPECT_FALSE(session.changed());
  // The resource text is embedded raw, not re-serialised, so its trailing newline sits just before
  // the closing brace.
  EXPECT_EQ(static_file::resources(state_, session).body(), "{\"code\":200,\"resource\":{\"a\":\"b\"}\n}");

  // Passing "en" stores it in the session under "language"; the English reply then carries
  // Content-Type application/json.
  static_file::index(state_, MainInfo{"en"}, session);
  EXPECT_EQ(session.get_string("language"), "en");
  http::Response text = static_file::resources(state_, session);
  EXPECT_EQ(text.body(), R"({"code":200,"resource":{"a":"english"}})");
  EXPECT_EQ(text[http::Field::content_type], "application/json");

  // After each of "fr", "ZH" and the empty string, resources keeps serving the English text; only
  // "zh" below switches back.
  for (const char* language : {"fr", "ZH", ""}) {
    static_file::index(state_, MainInfo{language}, session);
    EXPECT_NE(static_file::resources(state_, session).body().find("english"), std::string::npos) << language;
  }
  static_file::index(state_, MainInfo{"zh"}, session);
  EXPECT_EQ(static_file::resources(state_, session).body().find("english"), std::string::npos);
}

TEST_F(PagesTest, MainPageOnlyWithALogin) {
  http::Session anonymous;
  // A session without a "user" entry gets a 302 to "/" with an empty body.
  http::Response away = static_file::main_page(state_, anonymous);
  EXPECT_EQ(away.result_int(), 302u);
  EXPECT_EQ(away[http::Field::location], "/");
  EXPECT_EQ(away.body(), "");

  http::Session admin;
  admin.insert("user", "admin");
  // Once "user" is set, the main page is served, again without a Content-Type header.
  http::Response page = static_file::main_page(state_, admin);
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page.body(), "<main>");
  EXPECT_EQ(page.find(http::Field::content_type), page.end());
}

// With the pages and the zh file removed, index still answers 200 but with body "internal error",
// while main_page and resources answer 500; none of these failures is logged.
TEST_F(PagesTest, UnreadableFiles) {
  fs::remove(path("static/login.html"));
  fs::remove(path("static/index.html"));
  fs::remove(path("conf/text_zh.json"));
  http::Session session;
  http::Response login = static_file::index(state_, MainInfo{}, session);
  EXPECT_EQ(login.result_int(), 200u);
  EXPECT_EQ(login.body(), "internal error");
  session.insert("user", "admin");
  EXPECT_EQ(static_file::main_page(state_, session).result_int(), 500u);
  EXPECT_EQ(static_file::resources(state_, session).result_int(), 500u);
  EXPECT_EQ(static_file::resources(state_, session).body(), "internal error");
  EXPECT_TRUE(log_.records().empty());
}

}  // namespace
}  // namespace mirla::web_admin
