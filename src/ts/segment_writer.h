#pragma once

// One whole media segment body: PAT, PMT, then each video group followed by
// the audio of its frame interval.

#include <cstdint>
#include <span>
#include <string>

#include "mp4/avdata.h"
#include "mp4/codec.h"

namespace mirla::ts {

/// The samples of one segment and their tracks' configuration. The samples
/// are views into the caller's read buffer and must be in decode order.
struct SegmentInput {
  std::span<const mp4::Sample> video;
  const mp4::Avc1& avc1;
  uint32_t video_timescale = 0;
  std::span<const mp4::Sample> audio;  // empty without audio
  const mp4::Mp4a* mp4a = nullptr;     // null when the movie has no audio track
  uint32_t audio_timescale = 0;
};

/// What write_ts_segment made of the input.
struct SegmentInfo {
  /// The segment declares and carries audio: the movie has an audio track
  /// whose codec text yields an ADTS header. A track without a usable
  /// codec text is left out (video only, PMT without audio).
  bool has_audio = false;
  /// Audio frames left out because ADTS cannot frame them (8185+ bytes).
  uint32_t skipped_audio_frames = 0;
};

/// Upper bound of the bytes write_ts_segment or write_audio_ts_segment
/// appends for `in`.
size_t segment_size_bound(const SegmentInput& in);

/// Appends the transport-stream body of one segment to `out` (normally an
/// empty buffer reused from a pool): PAT, PMT, then for each video sample j
/// its packet group followed by the audio frames of its interval (from its
/// decode time to the next sample's; frames before the first sample's time
/// go with the first, the last sample's interval takes all remaining frames).
/// The body is in non-decreasing time order, every audio frame (that ADTS can
/// frame) is sent once, and each segment starts with SPS and PPS so that it
/// decodes on its own. Capacity for the body plus one AES block of padding is
/// reserved before writing, so in-place encryption does not reallocate.
/// A segment without video samples holds PAT and PMT only.
SegmentInfo write_ts_segment(const SegmentInput& in, std::string& out);

/// Appends the body of one segment of a movie without video (a podcast, a
/// radio archive): PAT, a PMT listing the audio stream alone (its PID is the
/// PCR PID), then the audio frames in PES packets of about 50 ms, the first
/// packet of each carrying the PCR. `in.video` is not used. Without a codec
/// text that yields an ADTS header the body is PAT and PMT alone (has_audio
/// false). Reserves as write_ts_segment does.
SegmentInfo write_audio_ts_segment(const SegmentInput& in, std::string& out);

}  // namespace mirla::ts
