#include "hls/playlist_text.h"

#include <gtest/gtest.h>

#include <limits>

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

TEST(FormatDuration, FloatsUseTheFloatsOwnShortestDigits) {
  EXPECT_EQ(format_duration(40.0f / 30.0f), "1.3333334");
  EXPECT_EQ(format_duration(0.1f), "0.1");
  EXPECT_EQ(format_duration(10.0f), "10");
  EXPECT_EQ(format_duration(1e20f), "100000000000000000000");
}

TEST(FormatDuration, ExtremeValuesFitTheBuffer) {
  const std::string tiny = format_duration(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(format_duration(std::numeric_limits<double>::max()).size(), 309u);
}

}  // namespace
}  // namespace mirla::hls
