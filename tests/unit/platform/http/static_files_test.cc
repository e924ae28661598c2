/*
 * Checks StaticFiles::serve against a real directory tree built in a fresh temporary folder for
 * each test. The tests cover which paths map to files inside the root, the Content-Type and
 * Last-Modified those files get, and the 304 answer to If-Modified-Since. SetUp adds three
 * symlinks: one to a file inside the root and two that lead out of it. It also pins index.html's
 * modification time to kModified so dates compare exactly. TearDown removes the whole base folder.
 */
#include "platform/http/static_files.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/http/http_date.h"

namespace mirla::http {
namespace {

namespace fs = std::filesystem;

// Seconds since the epoch, written into index.html's modification time in SetUp.
constexpr std::time_t kModified = 1700000000;

// base/
//   secret.txt              outside the root
//   static/ index.html css/site.css logo.PNG font.woff2 blob.xyz empty/
//           link_out -> ../secret.txt   link_in -> index.html   dir_out -> ..
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mirla-static-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "static";
    fs::create_directories(root_ / "css");
    fs::create_directories(root_ / "empty");
    write(base_ / "secret.txt", "secret");
    write(root_ / "index.html", "<html></html>");
    write(root_ / "css" / "site.css", "body{}");
    write(root_ / "logo.PNG", "png");
    write(root_ / "font.woff2", "woff2");
    write(root_ / "blob.xyz", "blob");
    // link_in stays inside the root and is served. link_out and dir_out resolve outside it and
    // must give 404.
    fs::create_symlink("../secret.txt", root_ / "link_out");
    fs::create_symlink("index.html", root_ / "link_in");
    fs::create_symlink("..", root_ / "dir_out");
    // utimes sets both access and modification time. Zero microseconds lets the whole-second HTTP
    // date match exactly.
    timeval times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimes((root_ / "index.html").c_str(), times), 0);
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // Serves one GET for path, with If-Modified-Since only when given, through a StaticFiles rooted
  // at root_ and built for this call.
  Response get(std::string_view path, const char* if_modified_since = nullptr) {
    Request req;
    req.method(Verb::get);
    if (if_modified_since) req.set(Field::if_modified_since, if_modified_since);
    return StaticFiles(root_.string()).serve(req, path);
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypeAndLastModified) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  // Empty segments and '.' collapse, and %63 decodes to 'c'. Extension case is ignored, as with
  // "PNG". An unknown extension gets application/octet-stream, and link_in is typed by its own
  // name, which has no extension, not by its target's.
  const Case cases[] = {
      {"/index.html", "<html></html>", "text/html; charset=utf-8"},
      {"/css/site.css", "body{}", "text/css; charset=utf-8"},
      {"/css//./site.css", "body{}", "text/css; charset=utf-8"},
      {"/%63ss/site.css", "body{}", "text/css; charset=utf-8"},
      {"/logo.PNG", "png", "image/png"},
      {"/font.woff2", "woff2", "font/woff2"},
      {"/blob.xyz", "blob", "application/octet-stream"},
      {"/link_in", "<html></html>", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    Response res = get(c.path);
    EXPECT_EQ(res.result_int(), 200u) << c.path;
    EXPECT_EQ(res.body(), c.body) << c.path;
    EXPECT_EQ(res[Field::content_type], c.type) << c.path;
    EXPECT_FALSE(res[Field::last_modified].empty()) << c.path;
  }
  EXPECT_EQ(get("/index.html")[Field::last_modified], format_http_date(kModified));
}

TEST_F(StaticFilesTest, NothingOutsideTheRootAndNoDirectories) {
  // Directories, missing files, plain or encoded "..", encoded slashes, symlinks leading out, an
  // embedded NUL, a bad escape and a trailing slash after a file all give the same empty 404.
  for (const char* path : {"/", "", "/css", "/css/", "/empty", "/missing.txt", "/../secret.txt",
                           "/css/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                           "/css%2f..%2f..%2fsecret.txt", "/link_out", "/dir_out/secret.txt",
                           "/index.html%00.png", "/%zz", "/index.html/"}) {
    Response res = get(path);
    EXPECT_EQ(res.result_int(), 404u) << path;
    EXPECT_TRUE(res.body().empty()) << path;
  }
}

TEST_F(StaticFilesTest, IfModifiedSinceNotOlderThanTheFileGives304) {
  std::string at = format_http_date(kModified);
  std::string later = format_http_date(kModified + 60);
  std::string earlier = format_http_date(kModified - 1);

  // A date equal to or later than the file's time gives 304 with Last-Modified still set. One
  // second earlier, or a date that does not parse, gives the full 200.
  Response same = get("/index.html", at.c_str());
  EXPECT_EQ(same.result_int(), 304u);
  EXPECT_TRUE(same.body().empty());
  EXPECT_EQ(same[Field::last_modified], at);
  EXPECT_EQ(get("/index.html", later.c_str()).result_int(), 304u);
  EXPECT_EQ(get("/index.html", earlier.c_str()).result_int(), 200u);
  EXPECT_EQ(get("/index.html", "not a date").result_int(), 200u);
}

TEST(ContentType, ByExtension) {
  // "JS" shows the extension is matched regardless of case.
  EXPECT_EQ(content_type_for("a/b/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("x.json"), "application/json");
  EXPECT_EQ(content_type_for("x.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("favicon.ico"), "image/x-icon");
  EXPECT_EQ(content_type_for("photo.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for("notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_for("Makefile"), "application/octet-stream");
  // Only a dot after the last '/' counts, so "file" has no extension even though its directory
  // name has a dot.
  EXPECT_EQ(content_type_for("dir.d/file"), "application/octet-stream");
}

}  // namespace
}  // namespace mirla::http
