/*
 * Checks the sample entry parsers. parse_mp4a turns an mp4a body into the codec text, channel
 * count, sample rate and an optional AudioSpecificConfig, and finds the esds either among the
 * direct children or inside a wave box. parse_avc1 takes the first SPS, the first PPS and the NAL
 * length size from avcC. parse_audio_specific_config is also tested on its own, as the source of
 * the fields an ADTS header carries. Bodies come from the shared builder, and a few records are
 * written by hand to place a fault at one exact byte.
 */
#include "mp4/codec.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/mp4_builder.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
using testing::mp4::be32;
using testing::mp4::box;
using testing::mp4::cat;
namespace b = testing::mp4;

// The result is dereferenced, so every body given here must still parse as an mp4a; a faulty esds
// only shortens or empties the codec text.
std::string codec_of(const Bytes& esds_payload) {
  return parse_mp4a(b::mp4a_body(2, 44100, box("esds", esds_payload)))->codec;
}

// The codec text is the hex object type followed by the audio object type from the
// decoder-specific information. It ends in x when that information is missing or has another tag,
// and it is empty when the ES or decoder config descriptor cannot be read. Both size encodings
// must give the same text, so sizes written with 80 continuation bytes are followed to their last
// byte.
TEST(ParseMp4a, CodecTextFromTheDescriptors) {
  // 03 19 00 01 00 | 04 11 40 15 + eleven bytes | 05 02 12 10
  const Bytes single = cat({be32(0), {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15}, Bytes(11, 0),
                            {0x05, 0x02, 0x12, 0x10}});
  // The same with 4-byte sizes (80 80 80 xx) for each descriptor.
  const Bytes four = cat({be32(0), {0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x01, 0x00},
                          {0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15}, Bytes(11, 0),
                          {0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10}});
  struct Case {
    const char* name;
    Bytes esds;
    std::string codec;
  } cases[] = {
      {"single-byte sizes", single, "mp4a.40.2"},
      {"four-byte sizes", four, "mp4a.40.2"},
      {"object type 6B", b::esds(0x6B, 0x12), "mp4a.6B.2"},
      {"object type 0A", b::esds(0x0A, 0x2B), "mp4a.0A.5"},
      {"specific info tag not 5", cat({Bytes(single.begin(), single.end() - 4), {0x06, 0x02, 0x12, 0x10}}),
       "mp4a.40.x"},
      {"specific info of zero bytes at the end", cat({Bytes(single.begin(), single.end() - 2)}), "mp4a.40.x"},
      {"wrong ES tag", cat({be32(0), {0x05}, Bytes(30, 0)}), ""},
      {"wrong decoder config tag", cat({be32(0), {0x03, 0x19, 0x00, 0x01, 0x00, 0x05}, Bytes(30, 0)}), ""},
      {"cut before the object type", cat({be32(0), {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11}}), ""},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(codec_of(c.esds), c.codec) << c.name;
}

TEST(ParseMp4a, FixedFieldsWithOrWithoutEsds) {
  // With a btrt child and no esds, the fixed fields are still read and the codec text stays empty.
  auto no_esds = parse_mp4a(b::mp4a_body(1, 48000, box("btrt", Bytes(12, 0))));
  ASSERT_TRUE(no_esds);
  EXPECT_EQ(*no_esds, (Mp4a{"", 1, 48000}));
  EXPECT_EQ(parse_mp4a(b::mp4a_body(2, 8000, {})).value().sample_rate, 8000);
  // 26 zero bytes are the shortest body that parses; one byte fewer is refused.
  EXPECT_TRUE(parse_mp4a(Bytes(26, 0)));
  EXPECT_FALSE(parse_mp4a(Bytes(25, 0)));
}

// Each row gives either a whole config or nullopt: a reserved frequency index, or bytes ending
// inside a field, refuse the whole config rather than giving part of it. For the HE-AAC rows the
// expected fields are those of the AAC LC core, and an explicit rate is mapped to the nearest
// index.
TEST(AudioSpecificConfig, TheFieldsAnAdtsHeaderCarries) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<AudioSpecificConfig> config;
  } cases[] = {
      {"AAC LC, 44.1 kHz, stereo", {0x12, 0x10}, AudioSpecificConfig{2, 4, 2}},
      {"AAC LC, 44.1 kHz, mono", {0x12, 0x08}, AudioSpecificConfig{2, 4, 1}},
      {"AAC LC, 48 kHz, 5.1", {0x11, 0xB0}, AudioSpecificConfig{2, 3, 6}},
      {"AAC LC, 48 kHz, 7.1", {0x11, 0xB8}, AudioSpecificConfig{2, 3, 7}},
      {"AAC LC, 88.2 kHz", {0x10, 0x90}, AudioSpecificConfig{2, 1, 2}},
      {"AAC LC, 96 kHz", {0x10, 0x10}, AudioSpecificConfig{2, 0, 2}},
      {"HE-AAC: the core, AAC LC at 24 kHz", {0x2B, 0x11, 0x88}, AudioSpecificConfig{2, 6, 2}},
      {"HE-AAC v2: the core, AAC LC at 24 kHz", {0xEB, 0x09, 0x88}, AudioSpecificConfig{2, 6, 1}},
      {"explicit 37800 Hz: the nearest index, 44.1 kHz", {0x17, 0x80, 0x49, 0xD4, 0x10}, AudioSpecificConfig{2, 4, 2}},
      {"escaped object type 42", {0xF9, 0x46, 0x40}, AudioSpecificConfig{42, 3, 2}},
      {"layout in a program config element", {0x12, 0x00}, AudioSpecificConfig{2, 4, 0}},
      {"reserved frequency index", {0x16, 0x90}, std::nullopt},
      {"cut inside the channel configuration", {0x12}, std::nullopt},
      {"HE-AAC cut before the core object type", {0x2B, 0x11}, std::nullopt},
      {"explicit rate cut short", {0x17, 0x80, 0x49}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_audio_specific_config(c.bytes), c.config) << c.name;
}

TEST(ParseMp4a, ConfigurationFromTheAudioSpecificConfig) {
  auto five_one = parse_mp4a(b::mp4a_body(2, 48000, box("esds", b::esds_with(0x40, {0x11, 0xB0}))));
  ASSERT_TRUE(five_one);
  // Mp4a fields run codec text, channel count, sample rate, then config.
  EXPECT_EQ(*five_one, (Mp4a{"mp4a.40.2", 2, 48000, AudioSpecificConfig{2, 3, 6}}));
  // Without decoder-specific information there is no configuration.
  EXPECT_EQ(parse_mp4a(b::mp4a_body(2, 44100, box("esds", b::esds_with(0x6B, {}))))->config, std::nullopt);
  // A first byte alone gives the codec text but no configuration.
  auto one_byte = parse_mp4a(b::mp4a_body(2, 44100, box("esds", b::esds_with(0x40, {0x12}))));
  EXPECT_EQ(one_byte->codec, "mp4a.40.2");
  EXPECT_EQ(one_byte->config, std::nullopt);
}

TEST(ParseMp4a, EveryVersionOfTheSoundEntryFindsItsEsds) {
  const Bytes esds = box("esds", b::esds_with(0x40, {0x12, 0x08}));
  const Bytes wave = box("wave", cat({box("frma", b::text("mp4a")), box("mp4a", be32(0)), esds, Bytes(8, 0)}));
  const Mp4a mono{"mp4a.40.2", 1, 44100, AudioSpecificConfig{2, 4, 1}};
  // ISO's version 1 entry: the version 0 fields, then its children.
  Bytes iso_v1 = b::mp4a_body(1, 44100, esds);
  // Byte 9 is the low byte of the entry's version field. Setting it to 1 makes a version 1 entry
  // that still has only the version 0 fields before its children, so the parser must not read it
  // with the longer QuickTime layout.
  iso_v1[9] = 1;
  Bytes version_2_cut = b::quicktime_sound_body(2, 2, 44100, {});
  // Cut at 40 bytes, inside the version 2 fields. The row below expects the entry to parse with 3
  // channels and rate 1, not the builder's 2 and 44100.
  version_2_cut.resize(40);
  // In the 96 kHz row the rate does not fit 16 bits, so sample_rate is expected as 0, while the
  // esds still supplies its config.
  struct Case {
    const char* name;
    Bytes body;
    Mp4a mp4a;
  } cases[] = {
      {"version 0, esds", b::mp4a_body(1, 44100, esds), mono},
      {"version 0, esds in wave", b::mp4a_body(1, 44100, wave), mono},
      {"QuickTime version 1, esds in wave (ffmpeg -f mov, qtmux)", b::quicktime_sound_body(1, 1, 44100, wave), mono},
      {"QuickTime version 1, esds", b::quicktime_sound_body(1, 1, 44100, cat({box("chan", Bytes(12, 0)), esds})), mono},
      {"ISO version 1", iso_v1, mono},
      {"QuickTime version 2, esds in wave", b::quicktime_sound_body(2, 1, 44100, wave), mono},
      {"QuickTime version 2 at 96 kHz: no 16-bit rate", b::quicktime_sound_body(2, 2, 96000, esds),
       Mp4a{"mp4a.40.2", 2, 0, AudioSpecificConfig{2, 4, 1}}},
      {"version 1 without esds", b::quicktime_sound_body(1, 2, 44100, box("chan", Bytes(12, 0))), Mp4a{"", 2, 44100}},
      {"version 2 cut inside its fields", version_2_cut, Mp4a{"", 3, 1}},
  };
  for (const Case& c : cases) {
    auto mp4a = parse_mp4a(c.body);
    // ASSERT stops the loop at the first body that fails to parse, naming its case.
    ASSERT_TRUE(mp4a) << c.name;
    EXPECT_EQ(*mp4a, c.mp4a) << c.name;
  }
}

TEST(ParseAvc1, FirstParameterSetsAndLengthSize) {
  const Bytes sps1 = {0x67, 1}, sps2 = {0x67, 2}, pps1 = {0x68, 1}, pps2 = {0x68, 2};
  // Two SPS and two PPS are present, but only the first of each is kept; the pasp and btrt boxes
  // around avcC are stepped over.
  auto two_each = parse_avc1(b::avc1_body(cat({box("pasp", Bytes(8, 0)), b::avcc({sps1, sps2}, {pps1, pps2}),
                                               box("btrt", Bytes(12, 0))})));
  ASSERT_TRUE(two_each);
  EXPECT_EQ(*two_each, (Avc1{sps1, pps1, 4}));

  // The NAL length size is the low two bits of the byte plus one: 0xFF gives 3 + 1 = 4, 0xFD gives
  // 1 + 1 = 2, and 0xFC gives 0 + 1 = 1.
  for (auto [byte, size] : {std::pair{0xFF, 4}, {0xFD, 2}, {0xFC, 1}}) {
    auto avc1 = parse_avc1(b::avc1_body(b::avcc({sps1}, {pps1}, static_cast<uint8_t>(byte))));
    EXPECT_EQ(avc1->nal_length_size, size) << byte;
  }
}

TEST(ParseAvc1, FailsWithoutParameterSetsOrOnShortInput) {
  const Bytes sps = {0x67, 1}, pps = {0x68, 1};
  Bytes cut_pps = b::avcc({sps}, {pps});
  // Dropping the last byte leaves the PPS shorter than its declared length.
  cut_pps.resize(cut_pps.size() - 1);
  // The avcC box keeps its declared size but its bytes stop early: the scan
  // of the entry ends there.
  Bytes truncated_sps_length = box("avcC", {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x40, 0x00, 0x67});
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"no avcC", b::avc1_body(box("pasp", Bytes(8, 0)))},
      {"no SPS", b::avc1_body(b::avcc({}, {pps}))},
      {"no PPS", b::avc1_body(b::avcc({sps}, {}))},
      {"avcC cut inside the PPS", b::avc1_body(cut_pps)},
      {"SPS length past the record", b::avc1_body(truncated_sps_length)},
      {"child of size 0 before avcC", b::avc1_body(cat({b::box_with_size(0, "pasp", {}), b::avcc({sps}, {pps})}))},
      {"fixed part too short", Bytes(75, 0)},
      {"fixed part only", Bytes(78, 0)},
  };
  // A size-0 child before avcC ends the walk, so avcC is never reached. 75 bytes fall short of the
  // 78-byte fixed part, and the fixed part alone has no avcC.
  for (const Case& c : cases) EXPECT_FALSE(parse_avc1(c.body)) << c.name;
}

}  // namespace
}  // namespace mirla::mp4
