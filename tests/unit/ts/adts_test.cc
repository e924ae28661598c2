#include "ts/adts.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirla::ts {
namespace {

using Fixed = std::array<uint8_t, 4>;

struct FixedCase {
  const char* codec;
  uint16_t channels;
  uint16_t rate;
  Fixed expected;
};

TEST(AdtsFixedHeader, FromCodecTextRateAndChannels) {
  const std::vector<FixedCase> cases = {
      {"mp4a.40.2", 2, 44100, {0xFF, 0xF1, 0x50, 0x80}},   // LC, index 4, 2 channels
      {"mp4a.67.2", 2, 44100, {0xFF, 0xF9, 0x50, 0x80}},   // MPEG-2 identifier
      {"mp4a.40.29", 2, 48000, {0xFF, 0xF1, 0x4C, 0x80}},  // first digit only: LC
      {"mp4a.40.5", 2, 48000, {0xFF, 0xF1, 0x0C, 0x80}},   // (5 - 1) & 3 = 0
      {"mp4a.40.2", 1, 37800, {0xFF, 0xF1, 0x40, 0x40}},   // unknown rate: index 0
      {"mp4a.40.2", 6, 48000, {0xFF, 0xF1, 0x4D, 0x80}},   // channel configuration 6
      {"mp4a.40", 2, 44100, {0xFF, 0xF1, 0x10, 0x80}},     // no digit: object type 1
      {"mp4a.40.", 2, 44100, {0xFF, 0xF1, 0x10, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    auto fixed = make_header_fixed28bit({c.codec, c.channels, c.rate});
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(*fixed, c.expected);
  }
}

TEST(AdtsFixedHeader, FromTheAudioSpecificConfigWhenThereIsOne) {
  using mp4::AudioSpecificConfig;
  struct Case {
    const char* name;
    mp4::Mp4a mp4a;
    Fixed expected;
  } cases[] = {
      // The entry says 2 channels at 44.1 kHz; the configuration is what counts.
      {"mono", {"mp4a.40.2", 2, 44100, AudioSpecificConfig{2, 4, 1}}, {0xFF, 0xF1, 0x50, 0x40}},
      {"5.1", {"mp4a.40.2", 2, 48000, AudioSpecificConfig{2, 3, 6}}, {0xFF, 0xF1, 0x4D, 0x80}},
      {"88.2 kHz, the entry's rate 0", {"mp4a.40.2", 2, 0, AudioSpecificConfig{2, 1, 2}}, {0xFF, 0xF1, 0x44, 0x80}},
      {"96 kHz", {"mp4a.40.2", 2, 0, AudioSpecificConfig{2, 0, 2}}, {0xFF, 0xF1, 0x40, 0x80}},
      // HE-AAC: an AAC LC header at the core rate (24 kHz), whatever the digit.
      {"HE-AAC", {"mp4a.40.5", 2, 48000, AudioSpecificConfig{2, 6, 2}}, {0xFF, 0xF1, 0x58, 0x80}},
      {"HE-AAC v2", {"mp4a.40.29", 2, 48000, AudioSpecificConfig{2, 6, 1}}, {0xFF, 0xF1, 0x58, 0x40}},
      // Layout in a program config element: the entry's count.
      {"channel configuration 0", {"mp4a.40.2", 2, 44100, AudioSpecificConfig{2, 4, 0}}, {0xFF, 0xF1, 0x50, 0x80}},
      {"MPEG-2 AAC", {"mp4a.67.2", 1, 44100, AudioSpecificConfig{2, 4, 2}}, {0xFF, 0xF9, 0x50, 0x80}},
      // Agreeing with the entry: the same bytes as from the entry alone.
      {"stereo 44.1 kHz", {"mp4a.40.2", 2, 44100, AudioSpecificConfig{2, 4, 2}}, {0xFF, 0xF1, 0x50, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixed = make_header_fixed28bit(c.mp4a);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(*fixed, c.expected);
  }
  EXPECT_EQ(make_header_fixed28bit({"mp4a.40.2", 2, 44100, AudioSpecificConfig{2, 4, 2}}),
            make_header_fixed28bit({"mp4a.40.2", 2, 44100}));
}

TEST(AdtsFixedHeader, NoHeaderWithoutAnObjectType) {
  for (const char* codec : {"", "mp4a.4", "mp4a.40.x", "mp4a.40.-"}) {
    EXPECT_FALSE(make_header_fixed28bit({codec, 2, 44100}).has_value()) << codec;
  }
}

TEST(AdtsFrameHeader, CarriesFrameLength) {
  const Fixed fixed = {0xFF, 0xF1, 0x50, 0x80};
  auto h = make_adts_header(fixed, 364);
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()),
            (std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}));  // length 371
  // The largest frame: length 8191 sets all 13 bits.
  h = make_adts_header(fixed, kMaxAdtsFrameData);
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()),
            (std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}));
}

}  // namespace
}  // namespace mirla::ts
