/*
 * Tests the small string helpers of hls/util through their edge cases: md5_hex against fixed
 * digests, constant_time_equal on equal, differing and unequal-length inputs, split_pieces,
 * strip_repeated_prefix and ascii_lower.
 */
#include "hls/util.h"

#include <gtest/gtest.h>

namespace mirla::hls {
namespace {

TEST(Md5HexTest, MatchesRfc1321Vectors) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // The string_view carries an explicit length of 3, so the NUL byte and the "b" after it are part
  // of the hashed input.
  EXPECT_NE(md5_hex(std::string_view("a\0b", 3)), md5_hex("a"));  // embedded NUL is hashed, not a terminator
}

TEST(ConstantTimeEqualTest, ComparesSizeThenBytes) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

TEST(SplitPiecesTest, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_pieces("", '&'), V{""});
  EXPECT_EQ(split_pieces("a", '&'), V{"a"});
  // A trailing separator gives a trailing empty piece, so the three separators here give four
  // pieces.
  EXPECT_EQ(split_pieces("a&&b&", '&'), (V{"a", "", "b", ""}));
}

TEST(StripRepeatedPrefixTest, RemovesEveryLeadingRepetition) {
  EXPECT_EQ(strip_repeated_prefix("sid=ab", "sid="), "ab");
  // Leading copies are removed one after another. A copy further inside, as in "ab=sid=", is kept.
  EXPECT_EQ(strip_repeated_prefix("sid=sid=ab", "sid="), "ab");
  EXPECT_EQ(strip_repeated_prefix("sid=", "sid="), "");
  EXPECT_EQ(strip_repeated_prefix("ab=sid=", "sid="), "ab=sid=");
  EXPECT_EQ(strip_repeated_prefix("x", ""), "x");
}

TEST(AsciiLowerTest, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("65ABCDEF-Zz"), "65abcdef-zz");
  // Bytes above 0x7F pass through unchanged, even when together they spell a letter.
  EXPECT_EQ(ascii_lower("\xC3\x84"), "\xC3\x84");
}

}  // namespace
}  // namespace mirla::hls
