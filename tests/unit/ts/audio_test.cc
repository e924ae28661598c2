#include "ts/audio.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/reference/ts_model.h"
#include "unit/ts/ts_packets.h"

namespace mirla::ts::audio {
namespace {

using testing::join_pes;
using testing::parse_pes_header;
using testing::split_packets;
using mirla::testing::reference::AudioPacketGroup;

const AudioTrack k48k{{0xFF, 0xF1, 0x4C, 0x80}, 48000};

// Frames of 1024 samples at 48 kHz (1920 ticks at 90 kHz); frame k holds
// bytes of value k so that its place in the output can be checked.
struct Frames {
  std::vector<std::vector<uint8_t>> data;
  std::vector<mp4::Sample> samples;
};

Frames make_frames(size_t count, size_t size, uint32_t first_time = 0) {
  Frames f;
  f.data.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    f.data.emplace_back(size, static_cast<uint8_t>(k));
    f.samples.push_back({f.data.back(), static_cast<uint32_t>(k), first_time + static_cast<uint32_t>(k) * 1024, 0});
  }
  return f;
}

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<AudioPacketGroup> groups;
};

Built build(std::span<const uint64_t> windows, std::span<const mp4::Sample> frames, const AudioTrack& track = k48k) {
  Built b;
  std::string out;
  {
    ByteWriter w(out);
    b.groups = mirla::testing::reference::write_audio_groups(track, windows, frames, w);
  }
  b.bytes = testing::bytes_of(out);
  return b;
}

// The frames of one PES payload as (first data byte, size) pairs, checking
// every ADTS header on the way.
std::vector<std::pair<uint8_t, size_t>> adts_frames(const std::vector<uint8_t>& pes) {
  std::vector<std::pair<uint8_t, size_t>> frames;
  size_t at = 14;
  while (at < pes.size()) {
    EXPECT_EQ(pes[at], 0xFF);
    EXPECT_EQ(pes[at + 1] & 0xF6, 0xF0);
    const size_t length = (pes[at + 3] & 0x03) << 11 | pes[at + 4] << 3 | pes[at + 5] >> 5;
    EXPECT_GE(length, 7u);
    frames.emplace_back(pes[at + 7], length - 7);
    at += length;
  }
  EXPECT_EQ(at, pes.size());
  return frames;
}

std::vector<uint64_t> windows_every(uint64_t step, size_t count) {
  std::vector<uint64_t> w;
  for (size_t i = 0; i < count; ++i) w.push_back(i * step);
  return w;
}

TEST(AudioGroups, VideoAt25FpsWithAudioAt48k) {
  const auto windows = windows_every(3600, 10);  // 0.4 s of video
  Frames f = make_frames(21, 300);               // 21 x 1920 ticks = 0.448 s
  Built b = build(windows, f.samples);
  auto packets = split_packets(b.bytes);
  auto pes = join_pes(packets);
  ASSERT_EQ(pes.size(), b.groups.size());

  size_t next_frame = 0;
  for (size_t g = 0; g < b.groups.size(); ++g) {
    SCOPED_TRACE(g);
    const auto& group = b.groups[g];
    EXPECT_EQ(group.window, g);  // every window receives a frame at these rates
    EXPECT_EQ(group.group.timestamp, windows[g]);
    auto frames = adts_frames(pes[g].bytes);
    ASSERT_FALSE(frames.empty());
    if (g + 1 < b.groups.size()) {
      EXPECT_LE(frames.size(), 2u);
    }
    // The PES carries its first frame's time, which lies in the window.
    const uint64_t first_time = frames[0].first * 1920;
    EXPECT_EQ(parse_pes_header(pes[g].bytes).pts, first_time);
    EXPECT_GE(first_time, windows[g]);
    for (auto [k, size] : frames) {
      EXPECT_EQ(k, next_frame++);
      EXPECT_EQ(size, 300u);
    }
  }
  EXPECT_EQ(next_frame, 21u);  // the last window took the late frames too
  EXPECT_EQ(packets[pes[0].first_packet].adaptation[0], 0xC0);
  EXPECT_EQ(packets[pes[1].first_packet].adaptation[0], 0x00);
}

TEST(AudioGroups, EmptyWindowsKeepTheirPlace) {
  // 60 fps video (1500 ticks): more windows than frames, some stay empty.
  const auto windows = windows_every(1500, 8);
  Frames f = make_frames(6, 100);
  Built b = build(windows, f.samples);
  std::vector<size_t> windows_with_audio;
  for (const auto& g : b.groups) {
    windows_with_audio.push_back(g.window);
    EXPECT_EQ(g.group.timestamp, windows[g.window]);
  }
  // Frames at 0, 1920, 3840, 5760, 7680, 9600 fall into windows 0, 1, 2, 3, 5, 6.
  EXPECT_EQ(windows_with_audio, (std::vector<size_t>{0, 1, 2, 3, 5, 6}));
  auto pes = join_pes(split_packets(b.bytes));
  size_t total = 0;
  for (const auto& p : pes) total += adts_frames(p.bytes).size();
  EXPECT_EQ(total, 6u);
}

TEST(AudioGroups, EarlyFramesGoToTheFirstWindow) {
  // Video starts at 1 s; two frames lie slightly before it (planner rounding).
  const std::vector<uint64_t> windows = {90000, 93600, 97200};
  Frames f = make_frames(5, 50, 48000 - 2048);
  Built b = build(windows, f.samples);
  ASSERT_FALSE(b.groups.empty());
  EXPECT_EQ(b.groups[0].window, 0u);
  auto pes = join_pes(split_packets(b.bytes));
  auto first = adts_frames(pes[0].bytes);
  ASSERT_EQ(first.size(), 4u);  // two early frames and the two inside the window
  EXPECT_EQ(parse_pes_header(pes[0].bytes).pts, 90000u - 3840);
  size_t total = 0;
  for (const auto& p : pes) total += adts_frames(p.bytes).size();
  EXPECT_EQ(total, 5u);
}

TEST(AudioGroups, NoWindowsNoGroups) {
  Frames f = make_frames(3, 50);
  Built b = build({}, f.samples);
  EXPECT_TRUE(b.groups.empty());
  EXPECT_TRUE(b.bytes.empty());
}

TEST(AudioGroups, FirstPacketLayout) {
  // One frame of 100 bytes: PES of 14 + 107 = 121 bytes, 61 stuffing bytes.
  const std::vector<uint64_t> windows = {0};
  Frames f = make_frames(1, 100);
  Built b = build(windows, f.samples);
  ASSERT_EQ(b.bytes.size(), 188u);
  EXPECT_EQ((std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + 6)),
            (std::vector<uint8_t>{0x47, 0x41, 0x01, 0x31, 62, 0xC0}));
  for (size_t i = 6; i < 67; ++i) ASSERT_EQ(b.bytes[i], 0xFF) << i;
  EXPECT_EQ((std::vector<uint8_t>(b.bytes.begin() + 67, b.bytes.begin() + 71)),
            (std::vector<uint8_t>{0, 0, 1, 0xC0}));

  // A PES of 182 bytes or more: adaptation field of flags only.
  Frames big = make_frames(1, 500);
  b = build(windows, big.samples);
  EXPECT_EQ(b.bytes[4], 1);
  EXPECT_EQ(b.bytes[5], 0xC0);
  EXPECT_EQ((std::vector<uint8_t>(b.bytes.begin() + 6, b.bytes.begin() + 10)),
            (std::vector<uint8_t>{0, 0, 1, 0xC0}));
}

TEST(AudioGroups, SkipsFramesAdtsCannotFrame) {
  const std::vector<uint64_t> windows = {0};
  Frames f = make_frames(3, 8184);  // the largest frame ADTS can carry
  f.data[1].resize(8185);
  f.samples[1].data = f.data[1];
  std::string out;
  AudioGroupState state;
  {
    ByteWriter w(out);
    write_audio_group(k48k, f.samples, state, w);
  }
  EXPECT_EQ(state.skipped_frames, 1u);
  // The gap ends the PES: the frame after it gets its own time stamp.
  auto pes = join_pes(split_packets(testing::bytes_of(out)));
  ASSERT_EQ(pes.size(), 2u);
  EXPECT_EQ(adts_frames(pes[0].bytes), (std::vector<std::pair<uint8_t, size_t>>{{0, 8184}}));
  EXPECT_EQ(adts_frames(pes[1].bytes), (std::vector<std::pair<uint8_t, size_t>>{{2, 8184}}));
  EXPECT_EQ(parse_pes_header(pes[1].bytes).pts, 2 * 1920u);
}

TEST(AudioGroups, SplitsPesAtTheLengthLimit) {
  // One window of 20 frames of 4000 bytes: 80140 bytes do not fit one PES.
  const std::vector<uint64_t> windows = {0};
  Frames f = make_frames(20, 4000);
  Built b = build(windows, f.samples);
  ASSERT_EQ(b.groups.size(), 1u);
  auto packets = split_packets(b.bytes);
  auto pes = join_pes(packets);
  ASSERT_EQ(pes.size(), 2u);
  size_t next = 0;
  for (const auto& p : pes) {
    auto h = parse_pes_header(p.bytes);
    EXPECT_EQ(h.packet_length, p.bytes.size() - 6);
    auto frames = adts_frames(p.bytes);
    EXPECT_EQ(h.pts, frames[0].first * 1920u);
    for (auto [k, size] : frames) EXPECT_EQ(k, next++);
  }
  EXPECT_EQ(next, 20u);
  EXPECT_EQ(packets[pes[1].first_packet].adaptation[0], 0x00);
  EXPECT_LE(b.bytes.size(), audio_size_bound(f.samples));
}

TEST(AudioGroups, SizeBoundHoldsForOneFramePerPes) {
  // The worst case for the bound: every frame in its own window.
  const auto windows = windows_every(1920, 30);
  for (size_t size : {0, 1, 167, 168, 169, 350, 5000}) {
    Frames f = make_frames(30, size);
    Built b = build(windows, f.samples);
    EXPECT_LE(b.bytes.size(), audio_size_bound(f.samples)) << size;
  }
}

}  // namespace
}  // namespace mirla::ts::audio
