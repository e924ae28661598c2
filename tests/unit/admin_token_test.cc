// The playback addresses the console hands out carry a token the streaming
// side accepts: the signing in web_admin and the check in hls agree.

#include <gtest/gtest.h>

#include <string>

#include "hls/validator.h"
#include "web_admin/files.h"

namespace mirla {
namespace {

using namespace std::chrono_literals;

// The query and the media path of an address, as the playlist endpoint
// takes them from the request.
struct Split {
  std::string media_path;
  std::string query;
};
Split split(const std::string& url, const std::string& base, const std::string& app) {
  const std::string rest = url.substr(base.size() + app.size() + 1);
  const size_t question = rest.find('?');
  const std::string path = rest.substr(0, question);
  return {path.substr(0, path.size() - std::string("/playlist.m3u8").size()),
          question == std::string::npos ? "" : rest.substr(question + 1)};
}

TEST(AdminToken, SignedAddressesPassTheStreamingCheckUntilTheyExpire) {
  const std::string base = "http://127.0.0.1:8080/";
  const auto now = std::chrono::system_clock::from_time_t(1700000000);
  struct Case {
    const char* dir;
    const char* file;
    const char* key;
  };
  const Case cases[] = {
      {"", "a.mp4", "k"},
      {"/films/2024", "b.mp4", "s3cret"},
      {"\\sub\\x", "c d.mp4", "ключ"},
      {"", "e.mp4", ""},
  };
  for (const auto& c : cases) {
    const std::string url = web_admin::make_hls_url(base, "vod", c.dir, c.file, true, c.key, now);
    const Split parts = split(url, base, "vod");
    EXPECT_TRUE(hls::check_token("vod", parts.media_path, c.key, parts.query, now)) << url;
    EXPECT_TRUE(hls::check_token("vod", parts.media_path, c.key, parts.query, now + 3600s)) << url;
    EXPECT_FALSE(hls::check_token("vod", parts.media_path, c.key, parts.query, now + 3601s)) << url;
    EXPECT_FALSE(hls::check_token("live", parts.media_path, c.key, parts.query, now)) << url;
    EXPECT_FALSE(hls::check_token("vod", parts.media_path, std::string(c.key) + "x", parts.query, now)) << url;
  }
}

}  // namespace
}  // namespace mirla
