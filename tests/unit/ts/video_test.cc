#include "ts/video.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/reference/ts_model.h"
#include "ts/pes.h"
#include "unit/ts/ts_packets.h"

namespace mirla::ts::video {
namespace {

using testing::join_pes;
using testing::parse_pes_header;
using testing::split_packets;
using mirla::testing::reference::PacketGroup;

const mp4::Avc1 kAvc1{{0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE, 0x3C, 0x80}, 4};

// One sample holding a single NAL unit (4-byte length) of `nal_size` bytes.
std::vector<uint8_t> sample_bytes(size_t nal_size, uint8_t fill = 0x41) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(nal_size >> 24), static_cast<uint8_t>(nal_size >> 16),
                            static_cast<uint8_t>(nal_size >> 8), static_cast<uint8_t>(nal_size)};
  b.resize(4 + nal_size, fill);
  return b;
}

// The NAL size that makes a PES of `pes_size` bytes for a sample that is
// not the first of its segment: PES header, delimiter, start code.
size_t nal_for_pes(size_t pes_size) { return pes_size - 19 - 6 - 4; }

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<PacketGroup> groups;
};

Built build(std::span<const mp4::Sample> samples, uint32_t timescale = 90000) {
  Built b;
  std::string out;
  {
    ByteWriter w(out);
    b.groups = mirla::testing::reference::write_video_groups({kAvc1, timescale}, samples, w);
  }
  b.bytes = testing::bytes_of(out);
  return b;
}

// Two samples; the second one's group is the one examined, so the first
// packet carries flags 0x10 and no parameter sets.
std::vector<uint8_t> second_group(size_t pes_size) {
  const auto first = sample_bytes(10);
  const auto second = sample_bytes(nal_for_pes(pes_size));
  const mp4::Sample samples[] = {{first, 0, 0, 0}, {second, 1, 3600, 0}};
  Built b = build(samples);
  return {b.bytes.begin() + b.groups[1].offset, b.bytes.begin() + b.groups[1].offset + b.groups[1].size};
}

TEST(VideoGroup, ShortPesFitsOnePacketBehindStuffing) {
  const auto g = second_group(100);
  ASSERT_EQ(g.size(), 188u);
  EXPECT_EQ((std::vector<uint8_t>(g.begin(), g.begin() + 6)),
            (std::vector<uint8_t>{0x47, 0x41, 0x00, 0x32, 83, 0x10}));  // counter 2: second packet of the list
  for (size_t i = 12; i < 88; ++i) ASSERT_EQ(g[i], 0xFF) << i;
  EXPECT_EQ((std::vector<uint8_t>(g.begin() + 88, g.begin() + 92)), (std::vector<uint8_t>{0, 0, 1, 0xE0}));
}

TEST(VideoGroup, PesOf176And177Bytes) {
  auto g = second_group(176);
  ASSERT_EQ(g.size(), 188u);
  EXPECT_EQ(g[4], 7);
  EXPECT_EQ((std::vector<uint8_t>(g.begin() + 12, g.begin() + 16)), (std::vector<uint8_t>{0, 0, 1, 0xE0}));

  g = second_group(177);
  ASSERT_EQ(g.size(), 2 * 188u);
  EXPECT_EQ(g[4], 7);
  const uint8_t* second = &g[188];
  EXPECT_EQ(second[1], 0x01);  // no unit start
  EXPECT_EQ(second[3], 0x33);  // adaptation + payload, counter 3
  EXPECT_EQ(second[4], 182);
  EXPECT_EQ(second[5], 0x00);
  for (size_t i = 6; i < 187; ++i) ASSERT_EQ(second[i], 0xFF) << i;
  EXPECT_EQ(second[187], 0x41);  // the last NAL byte
}

TEST(VideoGroup, ThousandBytePesSplitsWithCounters) {
  const auto data = sample_bytes(nal_for_pes(1000));
  const mp4::Sample samples[] = {{data, 7, 0, 0}};
  // The first sample of a segment also carries SPS and PPS: 16 more bytes.
  const auto shorter = sample_bytes(nal_for_pes(1000) - 16);
  const mp4::Sample first[] = {{shorter, 7, 0, 0}};
  Built b = build(first);
  auto packets = split_packets(b.bytes);
  ASSERT_EQ(packets.size(), 6u);
  const size_t payloads[] = {176, 184, 184, 184, 184, 88};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(packets[i].counter, i + 1);
    EXPECT_EQ(packets[i].payload.size(), payloads[i]);
    EXPECT_EQ(packets[i].unit_start, i == 0);
  }
  EXPECT_EQ(packets[0].adaptation[0], 0xD0);
  EXPECT_EQ(video_group_size({kAvc1, 90000}, samples[0], false), 6 * 188u);
  EXPECT_EQ(video_group_size({kAvc1, 90000}, first[0], true), 6 * 188u);
}

TEST(VideoGroup, CounterWrapsAcrossGroups) {
  std::vector<std::vector<uint8_t>> data(5, sample_bytes(nal_for_pes(1000)));
  std::vector<mp4::Sample> samples;
  for (uint32_t i = 0; i < 5; ++i) samples.push_back({data[i], i, i * 3600, 0});
  Built b = build(samples);
  // join_pes checks 1..15, 0, 1, ... over the 30 packets.
  auto pes = join_pes(split_packets(b.bytes));
  EXPECT_EQ(pes.size(), 5u);
}

TEST(VideoGroup, PcrFromDecodeTime) {
  const auto data = sample_bytes(20);
  const mp4::Sample samples[] = {{data, 0, 0, 0}, {data, 1, 1001, 0}};
  Built b = build(samples, 30000);
  EXPECT_EQ((std::vector<uint8_t>(b.bytes.begin() + 6, b.bytes.begin() + 12)),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}));
  // t27 = 900900: base 3003, extension 0.
  const uint8_t* second = &b.bytes[b.groups[1].offset];
  EXPECT_EQ((std::vector<uint8_t>(second + 6, second + 12)),
            (std::vector<uint8_t>{0x00, 0x00, 0x05, 0xDD, 0xFE, 0x00}));
  EXPECT_EQ(b.groups[1].timestamp, 3003u);
}

TEST(VideoGroup, PcrCarriesTheExtension) {
  // 1 tick at 27 MHz: base 0, extension 1; 301 ticks: base 1, extension 1.
  const auto data = sample_bytes(20);
  const mp4::Sample samples[] = {{data, 0, 1, 0}, {data, 1, 301, 0}};
  Built b = build(samples, 27000000);
  EXPECT_EQ((std::vector<uint8_t>(b.bytes.begin() + 6, b.bytes.begin() + 12)),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x7E, 0x01}));
  const uint8_t* second = &b.bytes[b.groups[1].offset];
  EXPECT_EQ((std::vector<uint8_t>(second + 6, second + 12)),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0xFE, 0x01}));
}

TEST(VideoGroup, SegmentStartAndIdrPicturesCarryParameterSets) {
  // A later segment (the first sample is not the movie's sample 0) whose
  // first picture is an IDR, then a non-IDR slice, then another IDR.
  const auto idr = sample_bytes(30, 0x65);
  const auto slice = sample_bytes(30, 0x41);
  const mp4::Sample samples[] = {{idr, 50, 180000, 0}, {slice, 51, 183600, 0}, {idr, 52, 187200, 0}};
  Built b = build(samples);
  auto pes = join_pes(split_packets(b.bytes));
  ASSERT_EQ(pes.size(), 3u);
  auto payload = [&](size_t i) { return std::vector<uint8_t>(pes[i].bytes.begin() + 19, pes[i].bytes.end()); };
  std::vector<uint8_t> with_sets = {0, 0, 0, 1, 0x09, 0xF0,              // delimiter
                                    0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E,  // SPS
                                    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,  // PPS
                                    0, 0, 0, 1};
  with_sets.insert(with_sets.end(), 30, 0x65);
  EXPECT_EQ(payload(0), with_sets);
  EXPECT_EQ(payload(2), with_sets);
  std::vector<uint8_t> plain = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1};
  plain.insert(plain.end(), 30, 0x41);
  EXPECT_EQ(payload(1), plain);
  // Flags: random access on the segment's first group only.
  auto packets = split_packets(b.bytes);
  EXPECT_EQ(packets[pes[0].first_packet].adaptation[0], 0xD0);
  EXPECT_EQ(packets[pes[1].first_packet].adaptation[0], 0x10);
}

TEST(VideoGroup, FirstPictureOfASegmentCarriesParameterSetsEvenWithoutIdr) {
  const auto slice = sample_bytes(30, 0x41);
  const mp4::Sample samples[] = {{slice, 7, 0, 0}};
  Built b = build(samples);
  auto pes = join_pes(split_packets(b.bytes));
  ASSERT_EQ(pes.size(), 1u);
  std::vector<uint8_t> start(pes[0].bytes.begin() + 19, pes[0].bytes.begin() + 19 + 11);
  EXPECT_EQ(start, (std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}));
}

TEST(VideoGroup, PresentationTimeAddsCompositionOffset) {
  const auto data = sample_bytes(40);
  // Timescale 25 fps x 512: decode times 0, 512, 1024 with offsets 1024, -512, 0.
  const mp4::Sample samples[] = {{data, 0, 0, 1024}, {data, 1, 512, -512}, {data, 2, 1024, 0}};
  Built b = build(samples, 12800);
  auto pes = join_pes(split_packets(b.bytes));
  ASSERT_EQ(pes.size(), 3u);
  const uint64_t expected_pts[] = {7200, 3600, 7200};
  const uint64_t expected_dts[] = {0, 3600, 7200};
  for (size_t i = 0; i < 3; ++i) {
    auto h = parse_pes_header(pes[i].bytes);
    EXPECT_EQ(h.pts, expected_pts[i]) << i;
    EXPECT_EQ(h.dts, expected_dts[i]) << i;
    EXPECT_EQ(b.groups[i].timestamp, expected_dts[i]);  // groups ordered by decode time
  }
}

TEST(VideoGroup, WithoutOffsetsPtsEqualsDts) {
  const auto data = sample_bytes(40);
  const mp4::Sample samples[] = {{data, 0, 0, 0}, {data, 1, 3000, 0}};
  Built b = build(samples, 30000);
  auto pes = join_pes(split_packets(b.bytes));
  auto h = parse_pes_header(pes[1].bytes);
  EXPECT_EQ(h.pts, 9000u);
  EXPECT_EQ(h.dts, 9000u);
  EXPECT_EQ(h.packet_length, pes[1].bytes.size() - 6);
}

TEST(VideoGroup, LargePesIsUnbounded) {
  const auto data = sample_bytes(70000);
  const mp4::Sample samples[] = {{data, 0, 0, 0}};
  Built b = build(samples);
  auto pes = join_pes(split_packets(b.bytes));
  ASSERT_EQ(pes.size(), 1u);
  EXPECT_EQ(parse_pes_header(pes[0].bytes).packet_length, 0);
  EXPECT_EQ(pes[0].bytes.size(), 19u + 6 + 16 + 4 + 70000);
}

TEST(VideoGroup, TruncatedSampleKeepsPacketsWhole) {
  // A second NAL whose length runs past the sample: only the first is sent.
  std::vector<uint8_t> data = sample_bytes(50);
  data.insert(data.end(), {0x00, 0x00, 0x10, 0x00, 0x41, 0x41});
  const mp4::Sample samples[] = {{data, 0, 0, 0}};
  Built b = build(samples);
  auto pes = join_pes(split_packets(b.bytes));
  ASSERT_EQ(pes.size(), 1u);
  EXPECT_EQ(pes[0].bytes.size(), 19u + 6 + 16 + 4 + 50);
}

}  // namespace
}  // namespace mirla::ts::video
