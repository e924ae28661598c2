// Audience ranking from the session table.

#include "web_admin/statistic.h"

#include "admin_fixture.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;

// Pads an expected ranking to kTopFiles entries with the placeholder {"---", 0}, the form
// rank_audience returns when fewer files were watched.
std::vector<FileAudience> top(std::vector<FileAudience> counted) {
  counted.resize(kTopFiles, FileAudience{"---", 0});
  return counted;
}

TEST(RankAudience, PerApplicationAndServerWide) {
  const std::vector<SessionAudience> sessions = {
      {"vod", "a"}, {"live", "a"}, {"vod", "b"}, {"vod", "a"}, {"live", "a"}, {"vod", "a"},
  };
  // Of the six sessions, vod has a three times and b once, and live has a twice; std::nullopt
  // counts every application, giving a 5 and b 1.
  EXPECT_EQ(rank_audience(sessions, "vod"), (HlsAudience{4, top({{"a", 3}, {"b", 1}})}));
  EXPECT_EQ(rank_audience(sessions, "live"), (HlsAudience{2, top({{"a", 2}})}));
  EXPECT_EQ(rank_audience(sessions, std::nullopt), (HlsAudience{6, top({{"a", 5}, {"b", 1}})}));
  EXPECT_EQ(rank_audience(sessions, "none"), (HlsAudience{0, top({})}));
  // Unknown names and names differing only in case match no session, giving zero and all
  // placeholders, the same as an empty session list.
  EXPECT_EQ(rank_audience(sessions, "VOD"), (HlsAudience{0, top({})}));  // names compare byte for byte
  EXPECT_EQ(rank_audience({}, std::nullopt), (HlsAudience{0, top({})}));
}

TEST(RankAudience, TenMostWatchedWithTiesInOrderOfFirstAppearance) {
  // p0..p11 seen in that order; p5 and p9 have three sessions, p2 two, the
  // rest one each.
  std::vector<SessionAudience> sessions;
  for (int i = 0; i < 12; ++i) sessions.push_back({"vod", "p" + std::to_string(i)});
  for (const char* extra : {"p9", "p5", "p2", "p9", "p5"}) sessions.push_back({"vod", extra});
  // 17 sessions over 12 files: p5 comes before p9 because it appears first, then p2, then the
  // single-session files in order p0, p1, p3, p4, p6, p7, p8; p10 and p11 fall outside the ten.
  HlsAudience ranked = rank_audience(sessions, std::nullopt);
  EXPECT_EQ(ranked.number, 17u);
  EXPECT_EQ(ranked.top10, (std::vector<FileAudience>{{"p5", 3}, {"p9", 3}, {"p2", 2}, {"p0", 1}, {"p1", 1},
                                                      {"p3", 1}, {"p4", 1}, {"p6", 1}, {"p7", 1}, {"p8", 1}}));
}

class StatisticTest : public AdminTest {};

TEST_F(StatisticTest, RepliesFromTheLiveTable) {
  // Ten placeholder entries, the reply while no session is open.
  const char* empty_top = R"([{"file_name":"---","number":0},{"file_name":"---","number":0},)"
                          R"({"file_name":"---","number":0},{"file_name":"---","number":0},)"
                          R"({"file_name":"---","number":0},{"file_name":"---","number":0},)"
                          R"({"file_name":"---","number":0},{"file_name":"---","number":0},)"
                          R"({"file_name":"---","number":0},{"file_name":"---","number":0}])";
  EXPECT_EQ(server_statistic(state_).body(), std::string(R"({"code":200,"data":{"hls":{"number":0,"top10":)") +
                                                 empty_top + "}}}");
  // Two sessions on the same file in different applications: vod's statistic counts one, the
  // server statistic counts two for that file.
  sessions_.open("s1", M3u8Session{"vod", "films/a.mp4", "", SessionClock::now()});
  sessions_.open("s2", M3u8Session{"live", "films/a.mp4", "", SessionClock::now()});
  http::Response res = app_statistic(state_, "vod");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_TRUE(res.body().starts_with(
      R"({"code":200,"data":{"hls":{"number":1,"top10":[{"file_name":"films/a.mp4","number":1},{"file_name":"---")"))
      << res.body();
  EXPECT_TRUE(server_statistic(state_).body().starts_with(
      R"({"code":200,"data":{"hls":{"number":2,"top10":[{"file_name":"films/a.mp4","number":2},)"));
}

}  // namespace
}  // namespace mirla::web_admin
