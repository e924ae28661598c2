#include "mp4/edit_list.h"

#include <algorithm>
#include <climits>

#include "base/byte_reader.h"
#include "mp4/box.h"

namespace mirla::mp4 {
namespace {

using Wide = __int128;

// Times of an applied edit stay within 32 bits (see track_edit), so leads
// stay far inside this bound and products with a timescale fit Wide.
constexpr int64_t kLeadBound = int64_t{1} << 40;

}  // namespace

Result<std::vector<EditEntry>> parse_elst(std::span<const uint8_t> elst) {
  ByteReader r(elst);
  uint8_t version = 0;
  uint32_t count = 0;
  if (!r.read_u8(&version) || version > 1 || !r.skip(3) || !r.read_u32(&count)) return malformed("can not parse elst");
  // segment_duration, media_time, then media_rate_integer and
  // media_rate_fraction (16 bits each).
  const size_t entry_size = version == 1 ? 20 : 12;
  if (count > r.remaining() / entry_size) return malformed("can not parse elst");
  std::vector<EditEntry> entries(count);
  for (EditEntry& e : entries) {
    bool ok;
    if (version == 1) {
      uint64_t media_time = 0;
      ok = r.read_u64(&e.segment_duration) && r.read_u64(&media_time);
      e.media_time = static_cast<int64_t>(media_time);
    } else {
      uint32_t duration = 0;
      uint32_t media_time = 0;
      ok = r.read_u32(&duration) && r.read_u32(&media_time);
      e.segment_duration = duration;
      e.media_time = static_cast<int32_t>(media_time);
    }
    if (!ok || !r.skip(4)) return malformed("can not parse elst");
  }
  return entries;
}

std::optional<TrackEdit> track_edit(std::span<const EditEntry> entries) {
  TrackEdit edit;
  bool media_edit_seen = false;
  for (const EditEntry& e : entries) {
    if (e.media_time < -1) return std::nullopt;
    if (e.media_time == -1) {
      // Empty edits after the media (a pause, or nothing at the end) are
      // not applied; only those before it delay the track.
      if (!media_edit_seen) edit.delay += e.segment_duration;
      if (edit.delay > UINT32_MAX) return std::nullopt;
      continue;
    }
    if (media_edit_seen) {
      edit.cuts = true;
      continue;
    }
    if (e.media_time > UINT32_MAX) return std::nullopt;
    edit.media_time = static_cast<uint64_t>(e.media_time);
    media_edit_seen = true;
  }
  if (!media_edit_seen) return std::nullopt;
  return edit;
}

std::optional<TrackEdit> track_edit_of_trak(std::span<const uint8_t> trak) {
  auto edts = find_mp4_box("edts", trak);
  if (!edts) return std::nullopt;
  auto elst = find_mp4_box("elst", *edts);
  if (!elst) return std::nullopt;
  auto entries = parse_elst(*elst);
  if (!entries) return std::nullopt;
  return track_edit(*entries);
}

int64_t track_lead(const std::optional<TrackEdit>& edit, uint32_t movie_timescale, uint32_t timescale,
                   int64_t extra) {
  Wide lead = extra;
  if (edit) {
    lead += static_cast<Wide>(edit->media_time);
    if (movie_timescale != 0) {
      lead -= (static_cast<Wide>(edit->delay) * timescale + movie_timescale / 2) / movie_timescale;
    }
  }
  return static_cast<int64_t>(std::clamp<Wide>(lead, -kLeadBound, kLeadBound));
}

PresentationOffsets presentation_offsets(std::optional<TrackTiming> video, std::optional<TrackTiming> audio) {
  if (video && video->timescale == 0) video.reset();
  if (audio && audio->timescale == 0) audio.reset();
  // The track that leads most in time (lead / timescale, compared exactly)
  // sets the common move; when no track leads, nothing moves back and each
  // track keeps its own delay.
  const TrackTiming* most = nullptr;
  for (const std::optional<TrackTiming>* t : {&video, &audio}) {
    if (!*t || (*t)->lead <= 0) continue;
    if (most == nullptr || static_cast<Wide>((*t)->lead) * most->timescale >
                               static_cast<Wide>(most->lead) * (*t)->timescale) {
      most = &**t;
    }
  }
  auto offset = [&](const std::optional<TrackTiming>& t) -> uint32_t {
    if (!t) return 0;
    Wide move = 0;  // the common move, in this track's ticks, rounded
    if (most != nullptr) {
      move = (static_cast<Wide>(most->lead) * t->timescale + most->timescale / 2) / most->timescale;
    }
    return static_cast<uint32_t>(std::clamp<Wide>(move - t->lead, 0, INT32_MAX));
  };
  return PresentationOffsets{offset(video), offset(audio)};
}

}  // namespace mirla::mp4
