/*
 * Tests the HLS dispatcher. `classify_path` sorts a request path into a `UrlKind` by patterns
 * anchored at the path's end. `make_request_view` splits a target into path, query and a rebuilt
 * URL. `dispatch` calls the playlist or segment endpoint and turns its `HandlerReply` into a Beast
 * response. `DispatchTest` supplies stub endpoints that record each call and return a chosen
 * reply, so the tests can check which endpoint ran, the headers, cache control, content type,
 * failure shape and log lines.
 */
#include "hls/dispatcher.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace mirla::hls {
namespace {

// One path and the kind it must be classified as.
struct ClassifyCase {
  const char* path;
  UrlKind kind;
};

TEST(ClassifyPath, MatchesThePatternsAnywhereButOnlyAtTheEnd) {
  // Paths are matched as UTF-8: word and digit classes accept non-ASCII letters and digits, while
  // a byte that is not valid UTF-8 matches neither. A recorded segment needs four
  // underscore-joined digit runs in its file name; three are not enough.
  const ClassifyCase cases[] = {
      {"/app1/playlist.m3u8", UrlKind::kPlaylist},
      {"/vod/films/a.mp4/playlist.m3u8", UrlKind::kPlaylist},
      {"/playlist.m3u8", UrlKind::kInvalid},  // a word character must precede the "/"
      {"/a-b/playlist.m3u8", UrlKind::kPlaylist},
      {"/a-/playlist.m3u8", UrlKind::kInvalid},
      {"/app1/dir/media_12.ts", UrlKind::kMediaSegment},
      {"/app1/movie/media_7.tsx", UrlKind::kInvalid},
      {"/app1/movie/media_7Xts", UrlKind::kMediaSegment},  // "." is any character
      {"/app1/movie/media_.ts", UrlKind::kInvalid},
      {"/cam/door/20220601_101530_250/20220601_1000/101530_250_101540_250.ts", UrlKind::kRecordedSegment},
      {"/cam/door/x/1_2_3.ts", UrlKind::kInvalid},
      {"/vod/caf\xc3\xa9/playlist.m3u8", UrlKind::kPlaylist},        // Unicode \w
      {"/vod/\xd9\xa3/media_\xd9\xa3.ts", UrlKind::kMediaSegment},  // Arabic-Indic digit is \d
      {"/vod/\xff\xfe/playlist.m3u8", UrlKind::kInvalid},           // invalid UTF-8 is no word character
      {"/vod/\xff""a/playlist.m3u8", UrlKind::kPlaylist},
      {"/vod/a.mp4/playlist.m3u8\n", UrlKind::kInvalid},  // "$" is the very end
      {"/", UrlKind::kInvalid},
  };
  // Each path is classified alone, with no query.
  for (const auto& c : cases) EXPECT_EQ(classify_path(c.path), c.kind) << c.path;
}

TEST(RequestView, SplitsAtTheFirstQuestionMark) {
  // Only the first "?" splits; later ones stay in the query.
  auto v = make_request_view("/app1/dir/media_12.ts?sid=abc?x", "10.0.0.1");
  EXPECT_EQ(v.path, "/app1/dir/media_12.ts");
  EXPECT_EQ(v.query, "sid=abc?x");
  EXPECT_EQ(v.url, "/app1/dir/media_12.ts?sid=abc?x");

  // A "?" with nothing after it is dropped from the rebuilt URL.
  auto bare = make_request_view("/a/playlist.m3u8?", "");
  EXPECT_EQ(bare.query, "");
  EXPECT_EQ(bare.url, "/a/playlist.m3u8");  // no "?" for an empty query

  // An empty path becomes "/".
  EXPECT_EQ(make_request_view("?q=1", "").path, "/");
}

class DispatchTest : public ::testing::Test {
 protected:
  // Both stubs return the same reply, so only the call log shows which endpoint ran. The client
  // address is always 1.2.3.4.
  http::Response run(const std::string& target, HandlerReply reply) {
    Endpoints endpoints{
        [&](std::string path, std::string query, std::string ip) {
          calls.push_back("m3u8 " + path + " " + query + " " + ip);
          return reply;
        },
        [&](std::string path, std::string query, std::string ip) {
          calls.push_back("media " + path + " " + query + " " + ip);
          return reply;
        },
    };
    return dispatch(make_request_view(target, "1.2.3.4"), 11, endpoints);
  }

  // The fields come back in the order the response holds them, so order and absence can both be
  // checked.
  static std::vector<std::pair<std::string, std::string>> headers(const http::Response& res) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : res) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
  }

  std::vector<std::string> calls;
  testing::LogCapture log;
};

TEST_F(DispatchTest, SegmentSuccessCarriesTheHeaderSetInOrder) {
  auto res = run("/app1/dir/media_12.ts?sid=abc", {"TS", 200, true});
  // The endpoint receives the query without its "?", and the address as given.
  ASSERT_EQ(calls, std::vector<std::string>{"media /app1/dir/media_12.ts sid=abc 1.2.3.4"});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "TS");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept-Ranges", "bytes"},
      {"Connection", "Keep-Alive"},
      {"Access-Control-Expose-Headers", "Date, Server, Content-Type, Content-Length"},
      {"Cache-Control", "no-cache"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Methods", "OPTIONS, GET, POST, HEAD"},
      {"Access-Control-Allow-Headers", "Content-Type, User-Agent, If-Modified-Since, Cache-Control, Range"},
      {"Content-Type", "video/MP2T"},
  };
  // The whole field list is compared, so an added, missing or reordered header fails.
  EXPECT_EQ(headers(res), expected);
  EXPECT_TRUE(log.contains(" - INFO - mirla::hls::dispatcher - new request from : 1.2.3.4, url = "
                           "/app1/dir/media_12.ts?sid=abc\n"));
}

struct CacheCase {
  const char* target;
  bool no_cache;
  const char* cache_control;
  const char* content_type;
};

// Media segments get no-cache when the reply asks for it and one hour otherwise. Recorded segments
// always get one hour. Playlists get no-cache or one second.
TEST_F(DispatchTest, CacheControlFollowsPatternAndFlag) {
  const CacheCase cases[] = {
      {"/a/b.mp4/media_1.ts", true, "no-cache", "video/MP2T"},
      {"/a/b.mp4/media_1.ts", false, "max-age=3600", "video/MP2T"},
      {"/c/d/x/1_2_3_4.ts", true, "max-age=3600", "video/MP2T"},
      {"/c/d/x/1_2_3_4.ts", false, "max-age=3600", "video/MP2T"},
      {"/a/b.mp4/playlist.m3u8", true, "no-cache", "application/vnd.apple.mpegurl"},
      {"/a/b.mp4/playlist.m3u8", false, "max-age=1", "application/vnd.apple.mpegurl"},
  };
  for (const auto& c : cases) {
    auto res = run(c.target, {"x", 200, c.no_cache});
    EXPECT_EQ(res[boost::beast::http::field::cache_control], c.cache_control) << c.target;
    EXPECT_EQ(res[boost::beast::http::field::content_type], c.content_type) << c.target;
  }
}

// A failing reply keeps its status but gets none of the success headers. A segment failure also
// loses its body, while a playlist failure keeps its text.
TEST_F(DispatchTest, FailuresKeepStatusWithoutTheHeaderSet) {
  auto media = run("/a/b.mp4/media_1.ts", {"ignored", 404, true});
  EXPECT_EQ(media.result_int(), 404);
  EXPECT_EQ(media.body(), "");  // segment failures have no body
  EXPECT_TRUE(headers(media).empty());

  auto playlist = run("/a/b.mp4/playlist.m3u8", {"invalid request", 403, true});
  EXPECT_EQ(playlist.result_int(), 403);
  EXPECT_EQ(playlist.body(), "invalid request");
  EXPECT_TRUE(headers(playlist).empty());
}

TEST_F(DispatchTest, UnmatchedPathIs404InvalidUrlAndLogged) {
  // The query holds "playlist.m3u8", but only the path is classified.
  auto res = run("/nothing/here?playlist.m3u8", {"", 200, true});
  EXPECT_TRUE(calls.empty());  // the query never makes a path match
  EXPECT_EQ(res.result_int(), 404);
  EXPECT_EQ(res.body(), "invalid url");
  // The warning quotes the full URL, query included.
  EXPECT_TRUE(log.contains(" - WARN - mirla::hls::dispatcher - the url is invalid : /nothing/here?playlist.m3u8\n"));
}

}  // namespace
}  // namespace mirla::hls
