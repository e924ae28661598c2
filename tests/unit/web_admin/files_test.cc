// The media browser: paging, the path rules, file details and the signed
// playback address.

#include "web_admin/files.h"

#include <regex>

#include "admin_fixture.h"
#include "core/config.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AdminTest;
using testing::app_json;
using testing::write_file;

// Builds n entries named f0, f1 and so on. The first field is set on every seventh entry, so the
// compared lists carry both values.
std::vector<VideoFile> entries(int n) {
  std::vector<VideoFile> out;
  for (int i = 0; i < n; ++i) out.push_back({i % 7 == 0, "f" + std::to_string(i)});
  return out;
}

TEST(FilterFiles, PagesOfTwenty) {
  struct Case {
    int count;
    uint16_t requested;
    uint16_t page;
    uint16_t total_page;
    int first;  // index of the first entry delivered
    int size;
  };
  // Each row is count, requested page, returned page, total pages, first index and size. A request
  // beyond the last page is clamped to it: 45 entries make 3 pages, and asking for page 9 or 65535
  // gives page 3 with entries 40 to 44. Page 0 is accepted only when there is at most one page: 20
  // entries come back whole as page 0 of 1, and no entries as page 0 of 0.
  const Case cases[] = {
      {45, 1, 1, 3, 0, 20},  {45, 2, 2, 3, 20, 20}, {45, 3, 3, 3, 40, 5}, {45, 9, 3, 3, 40, 5},
      {45, 65535, 3, 3, 40, 5}, {0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},   {1, 1, 1, 1, 0, 1},
      {20, 1, 1, 1, 0, 20},  {20, 0, 0, 1, 0, 20},  {20, 5, 1, 1, 0, 20}, {21, 1, 1, 2, 0, 20},
      {21, 2, 2, 2, 20, 1},  {40, 7, 2, 2, 20, 20},
  };
  for (const auto& c : cases) {
    auto all = entries(c.count);
    auto page = filter_files(all, c.requested);
    ASSERT_TRUE(page) << c.count << " " << c.requested;
    EXPECT_EQ(page->page, c.page) << c.count << " " << c.requested;
    EXPECT_EQ(page->total_page, c.total_page) << c.count << " " << c.requested;
    EXPECT_EQ(page->total_count, c.count);
    EXPECT_EQ(page->list, std::vector<VideoFile>(all.begin() + c.first, all.begin() + c.first + c.size))
        << c.count << " " << c.requested;
  }
  // Page 0 of a directory of several pages names no entries.
  EXPECT_FALSE(filter_files(entries(21), 0));
}

TEST(FilterFiles, CountsAreBoundedBySixteenBits) {
  // Counts are held in 16 bits, so 70000 entries count as 65535. That gives ceil(65535 / 20) =
  // 3277 pages, and the last page holds 65535 - 3276 × 20 = 15 entries ending at f65534.
  auto page = filter_files(entries(70000), 65535);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_count, 65535);
  EXPECT_EQ(page->total_page, 3277);
  EXPECT_EQ(page->page, 3277);
  ASSERT_EQ(page->list.size(), 15u);
  EXPECT_EQ(page->list.back().name, "f65534");
}

TEST(HlsUrl, MediaPathFromDirAndFile) {
  const auto now = std::chrono::system_clock::from_time_t(1700000000);
  const std::string base = "http://0.0.0.0:8080/";
  struct Case {
    const char* dir;
    const char* file;
    const char* url;
  };
  // Backslashes in the directory become slashes. Repeated slashes are kept rather than collapsed,
  // as the last two rows show.
  const Case cases[] = {
      {"", "a.mp4", "http://0.0.0.0:8080/vod/a.mp4/playlist.m3u8"},
      {"/films", "a.mp4", "http://0.0.0.0:8080/vod/films/a.mp4/playlist.m3u8"},
      {"\\sub\\x", "a.mp4", "http://0.0.0.0:8080/vod/sub/x/a.mp4/playlist.m3u8"},
      {"//", "a.mp4", "http://0.0.0.0:8080/vod//a.mp4/playlist.m3u8"},
      {"/a/b/", "c.mp4", "http://0.0.0.0:8080/vod/a/b//c.mp4/playlist.m3u8"},
  };
  // With protection off, the key and clock play no part and no query string is added.
  for (const auto& c : cases) EXPECT_EQ(make_hls_url(base, "vod", c.dir, c.file, false, "key", now), c.url) << c.dir;
}

TEST(HlsUrl, TokenIsTheMd5OfKeyAppPathAndExpiry) {
  // RFC 1321 test values, the text split over the four parts.
  EXPECT_EQ(hls_token("", "", "", ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hls_token("a", "b", "", "c"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hls_token("message ", "digest", "", ""), "f96b697d7cb7938d525a2f31aaf161d0");

  // The expiry is the clock plus 3600 seconds, 1700003600, written as lowercase hex without a
  // prefix.
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // + 3600 = 0x6553ff10
  // The signed path is films/a.mp4, without the leading slash. The same expiry text goes into both
  // the token and the zemraExpiredTime parameter.
  EXPECT_EQ(make_hls_url("http://h:1/", "vod", "/films", "a.mp4", true, "k", now),
            "http://h:1/vod/films/a.mp4/playlist.m3u8?zemraSecurityToken=" +
                hls_token("k", "vod", "films/a.mp4", "6553ff10") + "&zemraExpiredTime=6553ff10");
}

TEST(ConfinedPath, NoParentComponentInAnyPosition) {
  // A .. inside a longer component, as in ..a or a.., is allowed. Only a whole .. between
  // separators is refused.
  for (std::string_view ok : {"", "/", "/films", "/a/b.c", "/..a", "/a..", "/...", "a", "\\x\\y"})
    EXPECT_TRUE(is_confined_path(ok)) << ok;
  // Both slash and backslash split components, so mixed forms such as /x/..\y are caught too.
  for (std::string_view bad : {"..", "/..", "../x", "/a/../b", "/a/..", "\\..", "\\..\\x", "/x/..\\y", "..\\",
                               "/a\\..", "/../.."})
    EXPECT_FALSE(is_confined_path(bad)) << bad;
  // An embedded NUL makes the path fail even though no component is .. here.
  EXPECT_FALSE(is_confined_path(std::string_view("/a\0b", 4)));
}

class FilesTest : public AdminTest {
 protected:
  // Storage is an absolute directory under the temporary root. vod is put straight into the
  // registry with shared key k and token protection off, so the handlers find it without reading
  // conf.
  FilesTest() {
    storage_ = path("media");
    fs::create_directories(storage_);
    AppConf conf = *parse_app_conf(app_json("20240601000000", storage_.string()));
    conf.security.shared_key = "k";
    apps_.insert("vod", conf);
  }

  // Calls the listing handler for vod with the given page text and directory, checks the status
  // (200 unless given) and returns the parsed body.
  json::Value list(std::string_view page, std::string dir, unsigned status = 200) {
    http::Response res = files::list(state_, "vod", page, DirInfo{std::move(dir)});
    EXPECT_EQ(res.result_int(), status) << res.body();
    return json::Value::parse(res.body());
  }

  fs::path storage_;
};

TEST_F(FilesTest, ListsOnePageInListingOrder) {
  for (int i = 0; i < 45; ++i) write_file(storage_ / "many" / ("f" + std::to_string(i) + ".mp4"), "x");
  json::Value first = list("1", "/many");
  json::Value last = list("3", "/many");
  json::Value beyond = list("9", "/many");
  EXPECT_EQ(first["list"].size(), 20u);
  EXPECT_EQ(last["list"].size(), 5u);
  // Page 9 of 3 returns exactly the page 3 reply, page field included.
  EXPECT_EQ(beyond, last);
  EXPECT_EQ(last["page"], 3);
  EXPECT_EQ(last["total_page"], 3);
  EXPECT_EQ(last["total_count"], 45);
  EXPECT_EQ(last["relative_path"], "/many");
  EXPECT_EQ(last["sep"], "/");

  // Every name once over the three pages, in the order the directory gives.
  std::vector<std::string> listed, direct;
  for (const auto& p : {"1", "2", "3"}) {
    const json::Value page = list(p, "/many");
    for (const auto& e : page["list"]) listed.push_back(e["name"]);
  }
  for (const auto& e : fs::directory_iterator(storage_ / "many")) direct.push_back(e.path().filename());
  // The pages follow directory iteration order, not sorted names, so the expected order is read
  // with a directory_iterator over the same directory.
  EXPECT_EQ(listed, direct);
}

TEST_F(FilesTest, EntriesOfEveryKindAndExactReply) {
  fs::create_directories(storage_ / "films");
  fs::create_directory_symlink(storage_ / "films", storage_ / "link");
  write_file(storage_ / "notes.txt", "x");
  write_file(storage_ / "bad\xff.mp4", "x");  // no JSON text can carry this name

  http::Response res = files::list(state_, "vod", "1", DirInfo{""});
  EXPECT_EQ(res.result_int(), 200u);
  auto body = json::Value::parse(res.body());
  // Four entries exist but the count is 3: the name no JSON text can carry is dropped from both
  // the list and the count.
  EXPECT_EQ(body["total_count"], 3);
  std::map<std::string, bool> kinds;
  for (const auto& e : body["list"]) kinds[e["name"]] = e["is_directory"];
  EXPECT_EQ(kinds, (std::map<std::string, bool>{{"films", true}, {"link", true}, {"notes.txt", false}}));
  // Only the start is fixed, because the order of list entries comes from the directory.
  EXPECT_TRUE(res.body().starts_with(
      R"({"code":200,"page":1,"total_page":1,"total_count":3,"relative_path":"","sep":"/","list":[{"is_directory":)"))
      << res.body();

  // An empty directory gives page 0 of 0 with an empty list.
  EXPECT_EQ(files::list(state_, "vod", "1", DirInfo{"/films"}).body(),
            R"({"code":200,"page":0,"total_page":0,"total_count":0,"relative_path":"/films","sep":"/","list":[]})");
}

TEST_F(FilesTest, ListingRefusals) {
  write_file(path("secret/passwd"), "x");
  for (int i = 0; i < 21; ++i) write_file(storage_ / "many" / std::to_string(i), "x");
  const char* kNoList = R"({"code":404,"message":"can not read file list from the directory"})";
  struct Case {
    const char* page;
    std::string dir;
  };
  // One reply covers two kinds of refusal. The first is a dir with a .. component, a nonempty dir
  // not starting with a slash, or an embedded NUL. The second is a page that is not a plain
  // integer from 1 to 65535, or 0 when the 21 entries of many make two pages.
  const Case refused[] = {
      {"1", "/.."}, {"1", "/../.."}, {"1", "/../secret"}, {"1", "/many/../../secret"}, {"1", "\\.."},
      {"1", "/many\\..\\.."}, {"1", ".."}, {"1", "x"}, {"1", "-secret"}, {"1", std::string("/many\0/..", 9)},
      {"x", "/many"}, {"-1", "/many"}, {"65536", "/many"}, {"", "/many"}, {"1.0", "/many"}, {"0", "/many"},
  };
  for (const auto& c : refused) {
    http::Response res = files::list(state_, "vod", c.page, DirInfo{c.dir});
    EXPECT_EQ(res.body(), kNoList) << c.page << " " << c.dir;
  }
  // None of these refusals is logged, so they are rejected before the directory is read.
  EXPECT_TRUE(log_.records().empty());

  // A confined path that does not exist gets the same reply but logs the system's error text.
  EXPECT_EQ(files::list(state_, "vod", "1", DirInfo{"/absent"}).body(), kNoList);
  EXPECT_EQ(log_.records(),
            std::vector<std::string>{" - ERROR - mirla::web_admin::files - No such file or directory"});

  log_.clear();
  // Unknown names and names that are not one plain component all get the app-not-found reply. The
  // first log line is the WARN for none.
  for (std::string_view name : {"none", "..", "a/b"}) {
    EXPECT_EQ(files::list(state_, name, "1", DirInfo{""}).body(),
              R"({"code":404,"message":"can not get app info,maybe it is not exist"})");
  }
  EXPECT_EQ(log_.records()[0],
            " - WARN - mirla::web_admin::files - can not get app info,maybe it is not exist : none");
}

TEST_F(FilesTest, DetailWithTimesAndAddress) {
  write_file(storage_ / "films" / "a.mp4", "12345");
  // FileDir takes the file name first, then the directory.
  http::Response res = files::detail(state_, "vod", FileDir{"a.mp4", "/films"});
  ASSERT_EQ(res.result_int(), 200u) << res.body();
  auto body = json::Value::parse(res.body());
  EXPECT_EQ(body["size"], 5);
  // mtime is formatted in local time, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(body["mtime"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << body["mtime"];
  const std::string birth = body["birth_time"];
  // birth_time is accepted either empty or in the same shape as mtime.
  EXPECT_TRUE(birth.empty() || std::regex_match(birth, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << birth;
  EXPECT_EQ(body["url"], "http://127.0.0.1:8080/vod/films/a.mp4/playlist.m3u8");
  EXPECT_TRUE(res.body().starts_with(R"({"code":200,"size":5,"mtime":")")) << res.body();

  // With token protection the address is signed, an hour ahead of the clock.
  AppConf conf = apps_.find("vod")->conf;
  conf.security.token_protect = true;
  apps_.replace("vod", conf);
  body = json::Value::parse(files::detail(state_, "vod", FileDir{"a.mp4", "/films"}).body());
  EXPECT_EQ(body["url"], make_hls_url(state_.streaming_base_url, "vod", "/films", "a.mp4", true, "k", now_));
  // The fixture clock now_ plus 3600 seconds is 1709622428, which is 65e6c49c in hex.
  EXPECT_NE(body["url"].get<std::string>().find("&zemraExpiredTime=65e6c49c"), std::string::npos) << body["url"];
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(FilesTest, DetailRefusals) {
  write_file(path("secret"), "x");
  const char* kNoDetail = R"({"code":500,"message":"can not get file detail"})";
  // A .. reached through either field, a bare .. as the file name, or a NUL inside it is refused
  // with the detail error and no log line.
  const FileDir refused[] = {{"../secret", ""}, {"secret", ".."}, {"secret", "/.."}, {"x", "\\..\\.."},
                             {"..", ""},        {std::string("a\0", 2), ""}};
  for (const auto& body : refused) EXPECT_EQ(files::detail(state_, "vod", body).body(), kNoDetail) << body.file;
  EXPECT_TRUE(log_.records().empty());

  // A missing file within bounds reaches the metadata call, which logs its error text.
  EXPECT_EQ(files::detail(state_, "vod", FileDir{"absent.mp4", ""}).body(), kNoDetail);
  EXPECT_EQ(log_.records(), std::vector<std::string>{
                                " - ERROR - mirla::web_admin::files - meet exception when get the metadata of a file: "
                                "No such file or directory (os error 2, kind: not found)"});

  log_.clear();
  EXPECT_EQ(files::detail(state_, "none", FileDir{"a.mp4", ""}).body(),
            R"({"code":404,"message":"can not get app info,maybe it is not exist"})");
  EXPECT_EQ(log_.records(), std::vector<std::string>{
                                " - WARN - mirla::web_admin::files - an not get app info,maybe it is not exist : none"});
}

}  // namespace
}  // namespace mirla::web_admin
