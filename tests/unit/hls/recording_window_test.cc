/*
 * Checks parse_window against a table of query strings, each paired with the Window it must give,
 * or with no value when the query is refused. The cases fix the rules. Pieces are applied left to
 * right, so a later start_time or end_time overrides an earlier one. A duration is added to
 * whatever start is set when it is read, and the sum saturates at the top of uint64_t. Unknown
 * names are skipped, but a malformed value for a known name fails the whole query.
 */
#include "hls/recording_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mirla::hls::recording {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

TEST(RecordingWindowTest, AppliesThePiecesInQueryOrder) {
  struct Case {
    std::string query;
    std::optional<Window> window;
  };
  // Order decides the result. In "duration=10&start_time=5" the end becomes 0 + 10 = 10 before the
  // start moves to 5. In "start_time=5&end_time=100&duration=10" the end 100 is replaced by 5 + 10
  // = 15.
  const Case cases[] = {
      {"", Window{0, 0}},
      {"start_time=5", Window{5, 0}},
      {"start_time=5&end_time=9", Window{5, 9}},
      {"end_time=9&start_time=5", Window{5, 9}},
      {"start_time=5&duration=10", Window{5, 15}},
      {"duration=10&start_time=5", Window{5, 10}},  // counted from 0
      {"start_time=5&duration=10&start_time=7", Window{7, 15}},
      {"start_time=5&end_time=100&duration=10", Window{5, 15}},
      {"start_time=5&duration=10&end_time=100", Window{5, 100}},
      {"start_time=1&duration=18446744073709551615", Window{1, kMax}},  // saturates
      {"start_time=18446744073709551615&duration=1", Window{kMax, kMax}},
      {"start_time=007", Window{7, 0}},
      {"start_time=5=junk&end_time=9=", Window{5, 9}},
      {"a&start_time=5&&x=abc&end_time=9&y", Window{5, 9}},
      {"start_timex=abc&xstart_time=abc&START_TIME=abc&start_time%3D1", Window{0, 0}},  // other names
      {"start_time", std::nullopt},
      {"duration", std::nullopt},
      {"start_time=", std::nullopt},
      {"start_time==5", std::nullopt},
      {"start_time=start_time=5", std::nullopt},  // a repeated name is not dropped
      {"start_time=abc", std::nullopt},
      {"start_time=+1", std::nullopt},
      {"start_time=-1", std::nullopt},
      {"start_time= 1", std::nullopt},
      {"start_time=1 ", std::nullopt},
      {"start_time=0x10", std::nullopt},
      {"end_time=%31", std::nullopt},  // no percent-decoding
      {"start_time=18446744073709551616", std::nullopt},
      {"start_time=5&end_time=x", std::nullopt},  // a bad later piece spoils it all
  };
  for (const auto& c : cases) {
    const auto got = parse_window(c.query);
    // On a mismatch, the failing query and the window actually returned are printed, as start..end
    // or "nothing".
    EXPECT_EQ(got, c.window) << c.query << " gave "
                             << (got ? std::to_string(got->start_ms) + ".." + std::to_string(got->end_ms) : "nothing");
  }
}

}  // namespace
}  // namespace mirla::hls::recording
