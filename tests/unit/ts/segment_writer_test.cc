#include "ts/segment_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/unique_fd.h"
#include "mp4/moov.h"
#include "mp4/segment.h"
#include "ts/common.h"
#include "ts/video.h"
#include "unit/ts/ts_packets.h"

namespace mirla::ts {
namespace {

using testing::join_pes;
using testing::Packet;
using testing::parse_pes_header;
using testing::Pes;
using testing::split_packets;

const mp4::Avc1 kAvc1{{0x67, 0x64, 0x00, 0x1F, 0xAC}, {0x68, 0xEB, 0xE3, 0xCB}, 4};
const mp4::Mp4a kAac{"mp4a.40.2", 2, 44100};

// A 2-second segment at 25 fps (timescale 12800, 512 ticks per frame) with
// B-frame style composition offsets, starting at `start_frame`, and the AAC
// frames at 44.1 kHz that cover the same time.
struct SyntheticSegment {
  std::vector<std::vector<uint8_t>> video_data, audio_data;
  std::vector<mp4::Sample> video, audio;

  explicit SyntheticSegment(uint32_t start_frame, size_t frames = 50) {
    video_data.reserve(frames);
    for (uint32_t i = 0; i < frames; ++i) {
      const size_t size = i == 0 ? 30000 : 3000 + 37 * i;  // key frame first
      std::vector<uint8_t> d;
      // Two NAL units: a small SEI-like one, then the slice.
      d.insert(d.end(), {0, 0, 0, 3, 0x06, static_cast<uint8_t>(i), 0x80});
      d.insert(d.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                         static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
      d.push_back(i == 0 ? 0x65 : 0x41);
      d.resize(d.size() + size - 1, static_cast<uint8_t>(i));
      video_data.push_back(std::move(d));
      const uint32_t frame = start_frame + i;
      const int32_t offset = (i % 3 == 0) ? 1024 : (i % 3 == 1 ? 1536 : 512);
      video.push_back({video_data.back(), frame, frame * 512, offset});
    }
    const uint64_t start = uint64_t{start_frame} * 512 * 44100 / 12800;
    const uint64_t end = (uint64_t{start_frame} + frames) * 512 * 44100 / 12800;
    const uint32_t first = static_cast<uint32_t>((start + 1023) / 1024);
    for (uint32_t k = first; uint64_t{k} * 1024 + 1024 <= end; ++k) audio_data.emplace_back(300 + k % 70, uint8_t(k));
    for (size_t n = 0; n < audio_data.size(); ++n) {
      audio.push_back({audio_data[n], first + static_cast<uint32_t>(n), (first + static_cast<uint32_t>(n)) * 1024, 0});
    }
  }

  SegmentInput input(const mp4::Mp4a* mp4a = &kAac) const {
    return {video, kAvc1, 12800, audio, mp4a, 44100};
  }
};

struct Body {
  std::string bytes;
  SegmentInfo info;
};

Body write(const SegmentInput& in) {
  Body b;
  b.info = write_ts_segment(in, b.bytes);
  return b;
}

std::vector<uint8_t> to_vector(const std::string& s) { return testing::bytes_of(s); }

// The ADTS frame payloads of an audio PES, in order.
std::vector<std::vector<uint8_t>> adts_payloads(const Pes& pes) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = parse_pes_header(pes.bytes).header_size;
  while (at + 7 <= pes.bytes.size()) {
    const size_t length = (pes.bytes[at + 3] & 0x03) << 11 | pes.bytes[at + 4] << 3 | pes.bytes[at + 5] >> 5;
    frames.emplace_back(pes.bytes.begin() + at + 7, pes.bytes.begin() + at + length);
    at += length;
  }
  EXPECT_EQ(at, pes.bytes.size());
  return frames;
}

TEST(WriteTsSegment, StructureIsValidAndComplete) {
  SyntheticSegment seg(250);  // a later segment of the movie
  Body b = write(seg.input());
  EXPECT_TRUE(b.info.has_audio);
  EXPECT_LE(b.bytes.size(), segment_size_bound(seg.input()));

  const auto body = to_vector(b.bytes);
  auto packets = split_packets(body);  // sizes, sync bytes
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 188),
            std::vector<uint8_t>(make_pat().begin(), make_pat().end()));
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 188, body.begin() + 376),
            std::vector<uint8_t>(make_pmt(true).begin(), make_pmt(true).end()));

  auto pes = join_pes(packets);  // continuity counters per PID
  std::vector<const Pes*> video, audio;
  for (const auto& p : pes) {
    ASSERT_TRUE(p.pid == kVideoPid || p.pid == kAudioPid) << p.pid;
    (p.pid == kVideoPid ? video : audio).push_back(&p);
    auto h = parse_pes_header(p.bytes);
    EXPECT_EQ(h.stream_id, p.pid == kVideoPid ? 0xE0 : 0xC0);
    if (h.packet_length != 0) {
      EXPECT_EQ(h.packet_length, p.bytes.size() - 6);
    }
  }
  ASSERT_EQ(video.size(), seg.video.size());

  // Every video PES holds its sample; only the first carries SPS and PPS.
  for (size_t i = 0; i < video.size(); ++i) {
    auto h = parse_pes_header(video[i]->bytes);
    EXPECT_EQ(h.dts, to_90khz(seg.video[i].decode_time, 12800));
    EXPECT_EQ(h.pts, to_90khz(uint64_t{seg.video[i].decode_time} + seg.video[i].composition_offset, 12800));
    const size_t parameter_sets = i == 0 ? 8 + kAvc1.sps.size() + kAvc1.pps.size() : 0;
    EXPECT_EQ(video[i]->bytes.size(), 19 + 6 + parameter_sets + seg.video[i].data.size()) << i;
    const uint8_t* payload = &video[i]->bytes[19];
    EXPECT_EQ(payload[4], 0x09);
    EXPECT_EQ(payload[10], i == 0 ? 0x67 : 0x06);
  }

  // Every audio frame once, in order.
  std::vector<std::vector<uint8_t>> frames;
  for (const Pes* p : audio) {
    auto f = adts_payloads(*p);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  EXPECT_EQ(frames, seg.audio_data);
}

TEST(WriteTsSegment, BodyIsInTimeOrder) {
  SyntheticSegment seg(100);
  Body b = write(seg.input());
  const auto body = to_vector(b.bytes);
  auto packets = split_packets(body);
  auto pes = join_pes(packets);
  // An audio PES follows the video PES whose interval holds its first frame.
  uint64_t window_start = 0, window_end = 0;
  size_t video_seen = 0;
  for (const auto& p : pes) {
    auto h = parse_pes_header(p.bytes);
    if (p.pid == kVideoPid) {
      window_start = h.dts;
      ++video_seen;
      window_end = video_seen < seg.video.size()
                       ? to_90khz(seg.video[video_seen].decode_time, 12800)
                       : UINT64_MAX;
    } else {
      ASSERT_GT(video_seen, 0u);
      EXPECT_GE(h.pts, window_start);
      EXPECT_LT(h.pts, window_end);
    }
  }
}

TEST(WriteTsSegment, ShiftedAudioGoesByItsPresentationTime) {
  // The composition shift of a movie with negative offsets moves the audio
  // as far as the pictures: here 2 frames, 1024 video ticks, 3528 at 44.1 kHz.
  SyntheticSegment seg(100);
  for (auto& v : seg.video) v.composition_offset += 1024 - 1536;  // offsets from -1024 on, shifted by 1024
  for (auto& a : seg.audio) a.composition_offset = 3528;
  Body b = write(seg.input());
  auto pes = join_pes(split_packets(to_vector(b.bytes)));
  uint64_t window_start = 0;
  size_t video_seen = 0, audio_frames = 0;
  for (const auto& p : pes) {
    auto h = parse_pes_header(p.bytes);
    if (p.pid == kVideoPid) {
      window_start = h.dts;
      EXPECT_GE(h.pts, h.dts);
      ++video_seen;
      continue;
    }
    EXPECT_EQ(h.pts, to_90khz(uint64_t{seg.audio[audio_frames].decode_time} + 3528, 44100));
    EXPECT_GE(h.pts, window_start);
    if (video_seen < seg.video.size()) {
      EXPECT_LT(h.pts, to_90khz(seg.video[video_seen].decode_time, 12800));
    }
    audio_frames += adts_payloads(p).size();
  }
  EXPECT_EQ(audio_frames, seg.audio.size());
}

// The first segment of movies as encoders wrote them, edit lists applied:
// the first picture (the lowest video PTS) and the sound sample its edit
// list presents first (its media time, after the AAC encoder delay) have
// the same PTS, within a tick of the track that was moved; the PTS of the
// sound's first frame lies within one AAC frame of the picture's; and the
// earliest time stamp of the segment is 0.
TEST(WriteTsSegment, EditListsStartPicturesAndSoundTogether) {
  struct Case {
    const char* file;
    uint32_t audio_media_time;  // the sound's edit, in its ticks (make_media.sh)
  } cases[] = {
      {"bframes.mp4", 1024},       // pictures from 1024 / 12800, sound from 1024 / 48000
      {"baseline.mp4", 1024},      // pictures from 0, sound from 1024 / 44100
      {"negative_cts.mp4", 1024},  // pictures from 0 with negative composition offsets
      {"long_gop.mp4", 1024},
      {"qt_gst.mp4", 0},           // pictures from 200 / 2500, sound from 0
      {"mp4mux_gst.mp4", 0},       // no shift in either track
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(MIRLA_TEST_MEDIA_DIR) + "/" + c.file;
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    const mp4::Mp4Meta meta = mp4::parse_meta_data(UniqueFd(::dup(fd.get()))).value();
    ASSERT_TRUE(meta.audio);
    const auto plan = mp4::plan_segments(meta, 2000);
    ASSERT_FALSE(plan.empty());
    std::string buffer;
    auto samples = mp4::read_segment_samples(fd.get(), meta, plan[0], buffer);
    ASSERT_TRUE(samples && samples->audio);
    const std::span<const mp4::Sample> audio = *samples->audio;
    const SegmentInput input{samples->video, meta.avc1, meta.timescale, audio, &meta.audio->mp4a,
                             meta.audio->timescale};
    Body b = write(input);
    uint64_t first_video_pts = UINT64_MAX, first_video_dts = UINT64_MAX, first_audio_pts = UINT64_MAX;
    for (const auto& p : join_pes(split_packets(to_vector(b.bytes)))) {
      const auto h = parse_pes_header(p.bytes);
      if (p.pid == kVideoPid) {
        first_video_pts = std::min(first_video_pts, h.pts);
        first_video_dts = std::min(first_video_dts, h.dts);
      } else if (first_audio_pts == UINT64_MAX) {
        first_audio_pts = h.pts;
      }
    }
    ASSERT_NE(first_audio_pts, UINT64_MAX);
    const uint64_t audio_start = first_audio_pts + to_90khz(c.audio_media_time, meta.audio->timescale);
    const uint64_t tick = 90000 / std::min(meta.timescale, meta.audio->timescale) + 1;
    EXPECT_LE(std::max(first_video_pts, audio_start) - std::min(first_video_pts, audio_start), tick)
        << first_video_pts << " " << audio_start;
    const uint64_t frame = to_90khz(1024, meta.audio->timescale) + 1;  // 90 kHz times are truncated
    EXPECT_LE(std::max(first_video_pts, first_audio_pts) - std::min(first_video_pts, first_audio_pts), frame);
    EXPECT_EQ(std::min(first_video_dts, first_audio_pts), 0u);
    EXPECT_LE(first_video_dts, first_video_pts);
  }
}

TEST(WriteTsSegment, WithoutAudioTrackIsVideoOnly) {
  SyntheticSegment seg(0, 5);
  Body b = write(seg.input(nullptr));
  EXPECT_FALSE(b.info.has_audio);
  const auto body = to_vector(b.bytes);
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 188, body.begin() + 376),
            std::vector<uint8_t>(make_pmt(false).begin(), make_pmt(false).end()));
  for (const auto& p : split_packets(body)) EXPECT_NE(p.pid, kAudioPid);
}

TEST(WriteTsSegment, UnusableCodecTextGivesVideoOnly) {
  SyntheticSegment seg(0, 5);
  for (const char* codec : {"", "mp4a.40.x"}) {
    const mp4::Mp4a mp4a{codec, 2, 44100};
    Body b = write(seg.input(&mp4a));
    EXPECT_FALSE(b.info.has_audio) << codec;
    const auto body = to_vector(b.bytes);
    EXPECT_EQ(body[188 + 7], 0x37) << codec;  // PMT section_length without audio
    for (const auto& p : split_packets(body)) EXPECT_NE(p.pid, kAudioPid);
  }
}

TEST(WriteTsSegment, AudioTrackWithoutFramesInSegment) {
  SyntheticSegment seg(0, 3);
  SegmentInput in = seg.input();
  in.audio = {};
  Body b = write(in);
  EXPECT_TRUE(b.info.has_audio);
  EXPECT_EQ(b.bytes.size(), 188u * 2 + [&] {
    size_t n = 0;
    for (size_t j = 0; j < seg.video.size(); ++j) n += video::video_group_size({kAvc1, 12800}, seg.video[j], j == 0);
    return n;
  }());
}

TEST(WriteTsSegment, NoVideoGivesTablesOnly) {
  SyntheticSegment seg(0, 3);
  SegmentInput in = seg.input();
  in.video = {};
  Body b = write(in);
  EXPECT_EQ(b.bytes.size(), 2 * 188u);
}

TEST(WriteAudioTsSegment, SoundAloneCarriesThePcrInShortPesPackets) {
  // 4 s of AAC at 44.1 kHz from frame 500 on, sizes varying.
  std::vector<std::vector<uint8_t>> data;
  std::vector<mp4::Sample> frames;
  for (uint32_t k = 500; k < 500 + 173; ++k) data.emplace_back(150 + k % 90, static_cast<uint8_t>(k));
  for (uint32_t n = 0; n < data.size(); ++n) frames.push_back({data[n], 500 + n, (500 + n) * 1024, 0});
  const SegmentInput in{{}, kAvc1, 0, frames, &kAac, 44100};
  std::string out;
  const SegmentInfo info = write_audio_ts_segment(in, out);
  EXPECT_TRUE(info.has_audio);
  EXPECT_LE(out.size(), segment_size_bound(in));

  const auto body = to_vector(out);
  auto packets = split_packets(body);
  EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 188),
            std::vector<uint8_t>(make_pat().begin(), make_pat().end()));
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 188, body.begin() + 376),
            std::vector<uint8_t>(make_audio_only_pmt().begin(), make_audio_only_pmt().end()));
  std::vector<std::vector<uint8_t>> sent;
  uint64_t last_pcr = 0;
  size_t pes_count = 0;
  for (const auto& p : join_pes(packets)) {
    ASSERT_EQ(p.pid, kAudioPid);
    auto h = parse_pes_header(p.bytes);
    const auto f = adts_payloads(p);
    // Each PES spans at most 50 ms from its first frame (44.1 kHz frames: 2 or 3).
    EXPECT_GE(f.size(), 2u);
    EXPECT_LE(f.size(), 3u);
    const size_t first = sent.size();
    EXPECT_EQ(h.pts, to_90khz(frames[first].decode_time, 44100));
    sent.insert(sent.end(), f.begin(), f.end());
    ++pes_count;
    // The first packet of each PES: adaptation field with the PCR, the PTS at 27 MHz.
    const Packet* first_packet = nullptr;
    size_t seen = 0;
    for (const auto& packet : packets) {
      if (packet.pid == kAudioPid && packet.unit_start && seen++ == pes_count - 1) first_packet = &packet;
    }
    ASSERT_NE(first_packet, nullptr);
    const std::vector<uint8_t>& a = first_packet->adaptation;
    ASSERT_GE(a.size(), 7u);
    EXPECT_EQ(a[0], pes_count == 1 ? 0xD0 : 0x10);  // discontinuity and random access first
    const uint64_t base = uint64_t{a[1]} << 25 | a[2] << 17 | a[3] << 9 | a[4] << 1 | a[5] >> 7;
    const uint64_t pcr = base * 300 + ((a[5] & 1) << 8 | a[6]);
    EXPECT_EQ(pcr, to_27mhz(frames[first].decode_time, 44100));
    EXPECT_LT(pcr - last_pcr, pes_count == 1 ? UINT64_MAX : 27000000u / 10);  // within 100 ms
    last_pcr = pcr;
  }
  EXPECT_EQ(sent, data);  // every frame once, in order

  // A codec text without an ADTS header: the tables alone.
  const mp4::Mp4a unusable{"mp4a.40.x", 2, 44100};
  std::string tables;
  EXPECT_FALSE(write_audio_ts_segment({{}, kAvc1, 0, frames, &unusable, 44100}, tables).has_audio);
  EXPECT_EQ(tables.size(), 2 * 188u);
}

TEST(WriteTsSegment, ReservesRoomForCipherPaddingAndAppends) {
  SyntheticSegment seg(0, 10);
  std::string out = "xyz";
  write_ts_segment(seg.input(), out);
  EXPECT_EQ(out.substr(0, 3), "xyz");
  EXPECT_EQ((out.size() - 3) % 188, 0u);
  EXPECT_GE(out.capacity(), out.size() + 16);
  // A reused buffer produces the same bytes.
  std::string again = std::move(out);
  again.clear();
  write_ts_segment(seg.input(), again);
  Body fresh = write(seg.input());
  EXPECT_EQ(again, fresh.bytes);
}

}  // namespace
}  // namespace mirla::ts
