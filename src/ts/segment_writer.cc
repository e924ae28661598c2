/*
 * Builds one segment body into the caller's string: it reserves from segment_size_bound, writes
 * PAT and PMT, then either interleaves each video sample's packet group with the audio frames up
 * to the next sample's decode time, or writes audio groups alone. Audio is dropped when mp4a is
 * null or no ADTS header can be made from it. One continuity counter and one audio state run
 * across the whole segment.
 */
#include "ts/segment_writer.h"

#include <optional>

#include "base/byte_writer.h"
#include "ts/adts.h"
#include "ts/audio.h"
#include "ts/common.h"
#include "ts/video.h"

namespace mirla::ts {
namespace {

// One AES block, the padding an in-place cipher may append.
constexpr size_t kCipherPadding = 16;

std::optional<audio::AudioTrack> audio_track_of(const SegmentInput& in) {
  if (in.mp4a == nullptr) return std::nullopt;
  auto fixed = ts::make_header_fixed28bit(*in.mp4a);
  if (!fixed) return std::nullopt;
  return audio::AudioTrack{*fixed, in.audio_timescale};
}

// Room for the whole segment, and for the cipher's padding so that
// encrypting in place does not reallocate; then the program tables.
void write_segment_head(const SegmentInput& in, std::span<const uint8_t> pmt, ByteWriter& w) {
  w.reserve(segment_size_bound(in) + kCipherPadding);
  w.write_bytes(make_pat());
  w.write_bytes(pmt);
}

}  // namespace

size_t segment_size_bound(const SegmentInput& in) {
  const video::VideoTrack track{in.avc1, in.video_timescale};
  // Two packets for PAT and PMT. The audio bound is added whenever mp4a is set, even when no ADTS
  // header can be made, which only enlarges the bound.
  size_t size = 2 * kPacketSize;
  for (size_t j = 0; j < in.video.size(); ++j) size += video::video_group_size(track, in.video[j], j == 0);
  if (in.mp4a != nullptr) size += audio::audio_size_bound(in.audio);
  return size;
}

SegmentInfo write_ts_segment(const SegmentInput& in, std::string& out) {
  const std::optional<audio::AudioTrack> audio_track = audio_track_of(in);
  SegmentInfo info;
  info.has_audio = audio_track.has_value();

  ByteWriter w(out);
  write_segment_head(in, make_pmt(info.has_audio), w);

  const video::VideoTrack video_track{in.avc1, in.video_timescale};
  ContinuityCounter video_counter;
  audio::AudioGroupState audio_state;
  // Without a usable audio track this span is empty, so the loop writes video groups only.
  std::span<const mp4::Sample> audio_left = audio_track ? in.audio : std::span<const mp4::Sample>{};

  for (size_t j = 0; j < in.video.size(); ++j) {
    video::write_video_group(video_track, in.video[j], j == 0, video_counter, w);
    if (audio_left.empty()) continue;
    std::optional<uint64_t> window_end;
    // The last sample leaves window_end unset, so it takes every remaining frame.
    if (j + 1 < in.video.size()) window_end = video::decode_time_90khz(in.video[j + 1], in.video_timescale);
    const size_t count = audio::frames_in_window(*audio_track, audio_left, window_end);
    audio::write_audio_group(*audio_track, audio_left.first(count), audio_state, w);
    audio_left = audio_left.subspan(count);
  }
  info.skipped_audio_frames = audio_state.skipped_frames;
  w.finish();
  return info;
}

SegmentInfo write_audio_ts_segment(const SegmentInput& in, std::string& out) {
  const std::optional<audio::AudioTrack> audio_track = audio_track_of(in);
  SegmentInfo info;
  info.has_audio = audio_track.has_value();

  ByteWriter w(out);
  write_segment_head(in, make_audio_only_pmt(), w);
  if (audio_track) info.skipped_audio_frames = audio::write_audio_only_groups(*audio_track, in.audio, w);
  w.finish();
  return info;
}

}  // namespace mirla::ts
