#include "mp4/segment.h"

#include <algorithm>

#include "base/prefault.h"

namespace mirla::mp4 {
namespace {

// f32 to u64 by truncation, saturating: negative and NaN give 0.
uint64_t saturate_u64(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The audio range of each segment from its start and end in video ticks.
class AudioRanges {
 public:
  explicit AudioRanges(const Mp4Meta& meta)
      : audio_(meta.audio ? &*meta.audio : nullptr),
        seeker_(meta.audio ? meta.audio->decode_times : no_times_),
        video_timescale_(static_cast<float>(meta.timescale)) {}

  void fill(Segment& segment, uint64_t start, uint64_t end) {
    if (!audio_) {
      segment.first_audio = 0;
      segment.last_audio = 0;
      return;
    }
    const DecodeTimes& times = audio_->decode_times;
    const size_t count = times.size();
    if (count == 0 || audio_->timescale == 0) {
      segment.first_audio = 0;
      segment.last_audio = UINT32_MAX;
      return;
    }
    // Both boundaries come from a tick through the same f32 steps, so the
    // end of one segment and the start of the next are the same audio time
    // and no frame falls between them or into both.
    const float scale = static_cast<float>(audio_->timescale);
    const uint64_t from = saturate_u64(static_cast<float>(start) / video_timescale_ * scale);
    const uint64_t to = saturate_u64(static_cast<float>(end) / video_timescale_ * scale);
    const size_t first = seeker_.first_at_least(from);
    if (first == count) {
      // Starts after the last frame: an empty range just past the end.
      segment.first_audio = static_cast<uint32_t>(count);
      segment.last_audio = static_cast<uint32_t>(count - 1);
      return;
    }
    // The first frame is taken without looking at the end; the frame that
    // crosses the end is the last one of this segment.
    const size_t after = seeker_.first_at_least(to, first + 1);
    segment.first_audio = static_cast<uint32_t>(first);
    segment.last_audio = static_cast<uint32_t>(after - 1);
  }

 private:
  static inline const DecodeTimes no_times_;
  const AudioTrak* audio_;
  DecodeTimeSeeker seeker_;
  float video_timescale_;
};

// The plan of a movie of sound alone: segments of the target length cut at
// any frame, since decoding can start at every AAC frame.
std::vector<Segment> plan_audio_segments(const AudioTrak& audio, uint32_t segment_duration) {
  std::vector<Segment> plan;
  const DecodeTimes& times = audio.decode_times;
  const size_t n = times.size();
  if (n == 0 || audio.timescale == 0) return plan;
  const uint64_t span = uint64_t{segment_duration / 1000} * audio.timescale;
  DecodeTimeSeeker seeker(times);
  for (size_t s = 0; s < n;) {
    const uint64_t start = seeker.time(s);
    const size_t j = seeker.first_at_least(saturating_add(start, span), s + 1);
    const uint64_t end = j == n ? times[n - 1] + times.last_delta() : seeker.time(j);
    Segment segment;
    segment.duration = static_cast<float>(end - start) / static_cast<float>(audio.timescale);
    segment.first_video = 0;
    segment.last_video = UINT32_MAX;  // empty
    segment.first_audio = static_cast<uint32_t>(s);
    segment.last_audio = static_cast<uint32_t>(j - 1);
    plan.push_back(segment);
    s = j;
  }
  return plan;
}

// The valid sync samples (0-based, below n) in increasing order: stss
// itself when it is sorted, as it is in every well-made file.
std::span<const uint32_t> sorted_sync_samples(std::span<const uint32_t> stss, size_t n,
                                              std::vector<uint32_t>& storage) {
  if (std::ranges::is_sorted(stss) && (stss.empty() || (stss.front() >= 1 && stss.back() <= n))) return stss;
  storage.clear();
  for (uint32_t k : stss) {
    if (k >= 1 && k <= n) storage.push_back(k);
  }
  std::ranges::sort(storage);
  return storage;
}

}  // namespace

std::vector<Segment> plan_segments(const Mp4Meta& meta, uint32_t segment_duration) {
  if (meta.audio_only()) return plan_audio_segments(*meta.audio, segment_duration);
  std::vector<Segment> plan;
  const DecodeTimes& times = meta.decode_times;
  const size_t n = times.size();
  if (meta.stss.empty() || n == 0 || meta.timescale == 0) return plan;

  const uint64_t span = uint64_t{segment_duration / 1000} * meta.timescale;
  // Sync samples as 1-based numbers in increasing order: the cut is found by
  // binary search among them, never by a walk over the samples.
  std::vector<uint32_t> storage;
  const std::span<const uint32_t> sync = sorted_sync_samples(meta.stss, n, storage);
  // The last sync sample at or below sample i (0-based) and the first above
  // it, as 0-based indexes; 0 and n when there is none.
  auto last_sync_at_or_below = [&](size_t i) -> size_t {
    auto it = std::upper_bound(sync.begin(), sync.end(), i + 1);
    return it == sync.begin() ? 0 : *std::prev(it) - 1;
  };
  auto first_sync_above = [&](size_t i) -> size_t {
    auto it = std::upper_bound(sync.begin(), sync.end(), i + 1);
    return it == sync.end() ? n : *it - 1;
  };
  AudioRanges audio(meta);
  DecodeTimeSeeker seeker(times);
  const uint64_t movie_end = times[n - 1] + times.last_delta();
  // Room for the segments the movie's length makes, mapped in before it is
  // written: more only when key frames are sparser than the target.
  if (span > 0) plan.reserve(std::min<uint64_t>(sync.size(), (movie_end - times[0]) / span + 2));
  prefault_for_writing(plan.data(), plan.capacity() * sizeof(Segment));

  size_t next_start = 0;
  for (uint32_t k : meta.stss) {
    if (k == 0 || k > n) continue;
    const size_t s = k - 1;
    if (s < next_start) continue;

    const uint64_t start = seeker.time(s);
    const size_t j = seeker.first_at_least(saturating_add(start, span), s + 1);

    size_t last;
    uint64_t end;
    if (j == n) {
      last = n - 1;
      end = movie_end;
    } else {
      // The segment ends before the last sync sample in (s, j]. Without one
      // it runs on to the next sync sample after j, or to the end of the
      // movie: cutting at j would leave the samples up to that sync sample
      // in no segment, and a player would never see them.
      size_t cut = last_sync_at_or_below(j);
      if (cut <= s) cut = first_sync_above(j);
      if (cut == n) {
        last = n - 1;
        end = movie_end;
      } else {
        last = cut - 1;
        end = seeker.time(cut);
      }
    }
    Segment segment;
    segment.first_video = static_cast<uint32_t>(s);
    segment.last_video = static_cast<uint32_t>(last);
    segment.duration = static_cast<float>(end - start) / static_cast<float>(meta.timescale);
    audio.fill(segment, start, end);
    plan.push_back(segment);
    next_start = last + 1;
  }
  return plan;
}

std::optional<uint32_t> sample_range_length(uint32_t first, uint32_t last, size_t count) {
  const uint32_t length = last - first + 1;
  if (uint64_t{first} + length > count) return std::nullopt;
  return length;
}

}  // namespace mirla::mp4
