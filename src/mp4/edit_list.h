#pragma once

// Edit lists (elst, in a track's edts box): where a track's media timeline
// lies on the movie's presentation timeline, and the tick offsets that put
// the video and sound of a movie on one timeline in the segments.
//
// What encoders write, and what this reader applies: an H.264 track with
// B-frames starts its presentation at the first picture's composition time
// (one edit whose media time is the reorder delay, two frames at 25 fps); an
// AAC track skips its encoder delay (media time 1024 or 2112); a track that
// starts later than the others begins with an empty edit (media time -1).
// Edit lists that cut the media (more than one edit with media) are not
// applied beyond their first media edit.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace mirla::mp4 {

/// One entry of an elst box. Version 0 stores 32-bit fields, version 1
/// 64-bit ones; the media rate is not kept.
struct EditEntry {
  uint64_t segment_duration = 0;  // movie timescale
  int64_t media_time = 0;         // media timescale; -1: an empty edit
  bool operator==(const EditEntry&) const = default;
};

/// The entries of an elst payload. Fails with "can not parse elst" for a
/// version above 1, a payload shorter than its header or an entry count
/// beyond what the payload holds.
Result<std::vector<EditEntry>> parse_elst(std::span<const uint8_t> elst);

/// What this reader applies of a track's edit list.
struct TrackEdit {
  /// The empty edits before the first media edit, movie timescale: the
  /// track is presented this much after the movie starts.
  uint64_t delay = 0;
  /// The first media edit's media time, media timescale: the composition
  /// time presented first (what comes before it is presented before 0).
  uint64_t media_time = 0;
  /// Media edits after the first one (cuts): not applied.
  bool cuts = false;
  bool operator==(const TrackEdit&) const = default;
};

/// The edit of a track from its edit list. Nothing when it has none, when
/// the list is malformed (see parse_elst; also a media time below -1) or has
/// no media edit, or when its times do not fit 32 bits (no movie needs
/// 13 hours of delay at 90 kHz): the track is then presented as if it had
/// no edit list.
std::optional<TrackEdit> track_edit(std::span<const EditEntry> entries);

/// The same from a trak payload (edts, then elst inside it).
std::optional<TrackEdit> track_edit_of_trak(std::span<const uint8_t> trak);

/// One track's timing for presentation_offsets.
struct TrackTiming {
  uint32_t timescale = 0;
  /// Ticks by which the track's decode times run ahead of its
  /// presentation: the edit's media time, plus (video) the composition shift
  /// that keeps presentation after decoding, minus the edit's delay.
  int64_t lead = 0;
};

/// The lead of a track: `edit` (or none) with its delay converted from the
/// movie timescale, rounded, plus `extra` ticks. A delay is only applied
/// with a non-zero movie timescale.
int64_t track_lead(const std::optional<TrackEdit>& edit, uint32_t movie_timescale, uint32_t timescale,
                   int64_t extra = 0);

/// Ticks added to every decode time of each track so that both follow their
/// edits on one timeline and no time stamp is negative: both tracks move by
/// the same amount of time, the least that keeps the track that leads most
/// at 0. The other track's offset is rounded to its nearest tick. A track
/// that is absent or has timescale 0 gets 0 and counts for nothing.
/// Offsets are clamped to INT32_MAX ticks.
struct PresentationOffsets {
  uint32_t video = 0;
  uint32_t audio = 0;
  bool operator==(const PresentationOffsets&) const = default;
};
PresentationOffsets presentation_offsets(std::optional<TrackTiming> video, std::optional<TrackTiming> audio);

}  // namespace mirla::mp4
