#pragma once

// Segment planning: the division of a movie into HLS segments.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/moov.h"
#include "mp4/table.h"

namespace mirla::mp4 {

/// One media segment: a range of video samples starting at a sync sample
/// and a range of audio samples. A range with last + 1 == first (u32,
/// wrapping) is empty.
struct Segment {
  float duration = 0;        // seconds
  uint32_t first_video = 0;
  uint32_t last_video = 0;   // inclusive
  uint32_t first_audio = 0;
  uint32_t last_audio = 0;   // inclusive
  bool operator==(const Segment&) const = default;
};

/// Plans the segments of a movie for a target length of `segment_duration`
/// milliseconds (whole seconds count). Each segment starts at a sync sample
/// and ends before the last sync sample within the target length, or, when
/// there is none, before the next sync sample after it (or at the end of the
/// movie): with sync samples in increasing order, every sample from the first
/// sync sample on belongs to one segment. Never fails; the plan is empty when
/// the movie has no sync samples, no video samples or a video timescale of 0.
/// Sync sample numbers of 0 or beyond the track are ignored. An audio frame
/// belongs to the segment in which it starts; a segment that starts after
/// the last audio frame gets an empty audio range placed after that frame;
/// a sound track with timescale 0 gives every segment an empty range.
///
/// A movie of sound alone (Mp4Meta::audio_only) is planned on its sound
/// track: each segment starts at the first frame not yet planned and ends
/// before the first frame at or after its start plus the target length
/// (every frame starts a segment when the target is below one second); its
/// video range is empty (first 0, last 0xFFFFFFFF). That plan is empty when
/// the track has no frames, no stts or a timescale of 0.
std::vector<Segment> plan_segments(const Mp4Meta& meta, uint32_t segment_duration);

/// Number of samples in [first, last] (u32, wrapping: last == first - 1 is
/// empty), or nothing when that range does not lie within a track of
/// `count` samples.
std::optional<uint32_t> sample_range_length(uint32_t first, uint32_t last, size_t count);

}  // namespace mirla::mp4
