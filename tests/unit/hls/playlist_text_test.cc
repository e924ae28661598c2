/*
 * Tests the two text helpers behind playlist headers and EXTINF lines. format_duration writes a
 * float or double length in seconds as the shortest digits that read back to the same value,
 * always in full with no exponent. target_duration picks the whole-second target from the
 * configured length in milliseconds and the planned segments.
 */
#include "hls/playlist_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace mirla::hls {
namespace {

TEST(FormatDuration, DoublesPrintShortestRoundTripWithoutExponent) {
  EXPECT_EQ(format_duration(10.0), "10");
  EXPECT_EQ(format_duration(4.5), "4.5");
  EXPECT_EQ(format_duration(9.96), "9.96");
  EXPECT_EQ(format_duration(0.0), "0");
  EXPECT_EQ(format_duration(86399.999), "86399.999");
  EXPECT_EQ(format_duration(1e20), "100000000000000000000");
  EXPECT_EQ(format_duration(1e-7), "0.0000001");
}

// These hold only if the float overload keeps float precision: 0.1f widened to double would need
// the digits 0.10000000149011612.
TEST(FormatDuration, FloatsUseTheFloatsOwnShortestDigits) {
  EXPECT_EQ(format_duration(40.0f / 30.0f), "1.3333334");
  EXPECT_EQ(format_duration(0.1f), "0.1");
  EXPECT_EQ(format_duration(10.0f), "10");
  EXPECT_EQ(format_duration(1e20f), "100000000000000000000");
}

TEST(FormatDuration, ExtremeValuesFitTheBuffer) {
  const std::string tiny = format_duration(std::numeric_limits<double>::denorm_min());
  // denorm_min, about 4.9e-324, has the single shortest digit 5, so its full form is "0.", 323
  // zeros and "5", 326 characters in all; double max has 309 integer digits.
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(format_duration(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(TargetDuration, TheConfiguredLengthOrTheLongestSegmentRoundedUp) {
  auto plan = [](std::initializer_list<float> durations) {
    std::vector<mp4::Segment> segments;
    for (float d : durations) segments.push_back(mp4::Segment{d, 0, 0, 0, 0});
    return segments;
  };
  struct Case {
    const char* name;
    uint32_t segment_duration_ms;
    std::vector<mp4::Segment> segments;
    uint64_t target;
  } cases[] = {
      {"segments as configured", 2000, plan({2, 2, 1.5f}), 2},
      {"whole seconds of the configured length", 2999, plan({2, 2}), 2},
      {"no segments", 4000, plan({}), 4},
      {"a segment running on to a late key frame", 4000, plan({10, 4, 6}), 10},
      {"a fraction above a whole second rounds up", 2000, plan({2, 2.04f}), 3},
      {"one key frame: the whole movie", 4000, plan({20.0000019f}), 21},
      {"below one second", 500, plan({0.04f, 0.04f}), 1},
  };
  // The target is the larger of the configured length floored to whole seconds (2999 ms gives 2)
  // and the longest segment rounded up: 2.04 gives 3, a float just above 20 gives 21, and 0.04 s
  // segments under a 500 ms length still give 1.
  for (const Case& c : cases) EXPECT_EQ(target_duration(c.segment_duration_ms, c.segments), c.target) << c.name;
}

}  // namespace
}  // namespace mirla::hls
