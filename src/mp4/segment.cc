#include "mp4/segment.h"

#include <algorithm>
#include <bit>

namespace mirla::mp4 {
namespace {

// Answers "the first index at or after `from` whose value is at least x" over
// a list of decode times. Times of a sound track normally never decrease, and
// a binary search answers; for any other list (wrapped or malformed times) a
// max tree answers in logarithmic time, so a plan never costs
// segments x samples.
class FirstAtLeast {
 public:
  explicit FirstAtLeast(std::span<const uint32_t> values)
      : values_(values), sorted_(std::ranges::is_sorted(values)) {
    if (sorted_ || values.empty()) return;
    leaves_ = std::bit_ceil(values.size());
    tree_.assign(2 * leaves_, 0);
    std::ranges::copy(values, tree_.begin() + static_cast<ptrdiff_t>(leaves_));
    for (size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }

  size_t find(size_t from, uint32_t x) const {
    const size_t n = values_.size();
    if (from >= n) return n;
    if (sorted_) {
      auto it = std::lower_bound(values_.begin() + static_cast<ptrdiff_t>(from), values_.end(), x);
      return static_cast<size_t>(it - values_.begin());
    }
    if (values_[from] >= x) return from;
    // Climb until a right sibling holds a large enough value, then descend to
    // its leftmost such leaf. Padding leaves are 0 and x > 0 here, so they
    // never match.
    size_t i = from + leaves_;
    while (true) {
      if (i == 1) return n;
      if (i & 1) {
        i >>= 1;
        continue;
      }
      ++i;
      if (tree_[i] >= x) break;
    }
    while (i < leaves_) {
      i *= 2;
      if (tree_[i] < x) ++i;
    }
    return i - leaves_;
  }

 private:
  std::span<const uint32_t> values_;
  bool sorted_;
  size_t leaves_ = 0;
  std::vector<uint32_t> tree_;
};

// f32 to u32 by truncation, saturating: negative and NaN give 0.
uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// The audio range of each segment from its start and end in video ticks.
class AudioRanges {
 public:
  explicit AudioRanges(const Mp4Meta& meta)
      : audio_(meta.audio ? &*meta.audio : nullptr),
        video_timescale_(static_cast<float>(meta.timescale)),
        finder_(audio_ ? std::span<const uint32_t>(audio_->decode_times) : std::span<const uint32_t>()) {}

  void fill(Segment& segment, uint32_t start, uint32_t end) const {
    if (!audio_) {
      segment.first_audio = 0;
      segment.last_audio = 0;
      return;
    }
    const size_t count = audio_->decode_times.size();
    if (count == 0 || audio_->timescale == 0) {
      segment.first_audio = 0;
      segment.last_audio = UINT32_MAX;
      return;
    }
    // Both boundaries come from a u32 tick through the same f32 steps, so the
    // end of one segment and the start of the next are the same audio time
    // and no frame falls between them or into both.
    const float scale = static_cast<float>(audio_->timescale);
    const uint32_t from = saturate_u32(static_cast<float>(start) / video_timescale_ * scale);
    const uint32_t to = saturate_u32(static_cast<float>(end) / video_timescale_ * scale);
    const size_t first = finder_.find(0, from);
    if (first == count) {
      // Starts after the last frame: an empty range just past the end.
      segment.first_audio = static_cast<uint32_t>(count);
      segment.last_audio = static_cast<uint32_t>(count - 1);
      return;
    }
    // The first frame is taken without looking at the end; the frame that
    // crosses the end is the last one of this segment.
    const size_t after = finder_.find(first + 1, to);
    segment.first_audio = static_cast<uint32_t>(first);
    segment.last_audio = static_cast<uint32_t>(after - 1);
  }

 private:
  const AudioTrak* audio_;
  float video_timescale_;
  FirstAtLeast finder_;
};

// The plan of a movie of sound alone: segments of the target length cut at
// any frame, since decoding can start at every AAC frame.
std::vector<Segment> plan_audio_segments(const AudioTrak& audio, uint32_t segment_duration) {
  std::vector<Segment> plan;
  const TableVector<uint32_t>& times = audio.decode_times;
  const size_t n = times.size();
  if (n == 0 || audio.stts.empty() || audio.timescale == 0) return plan;
  const uint32_t span = (segment_duration / 1000) * audio.timescale;
  for (size_t s = 0; s < n;) {
    const uint32_t start = times[s];
    const uint32_t target = start + span;
    size_t j = s + 1;
    while (j < n && times[j] < target) ++j;
    const uint32_t end = j == n ? times[n - 1] + audio.stts.back().sample_delta : times[j];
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

}  // namespace

std::vector<Segment> plan_segments(const Mp4Meta& meta, uint32_t segment_duration) {
  if (meta.audio_only()) return plan_audio_segments(*meta.audio, segment_duration);
  std::vector<Segment> plan;
  const TableVector<uint32_t>& times = meta.decode_times;
  const size_t n = times.size();
  if (meta.stss.empty() || n == 0 || meta.stts.empty() || meta.timescale == 0) return plan;

  const uint32_t span = (segment_duration / 1000) * meta.timescale;
  std::vector<bool> is_sync(n);
  for (uint32_t k : meta.stss) {
    if (k >= 1 && k <= n) is_sync[k - 1] = true;
  }
  const AudioRanges audio(meta);

  size_t next_start = 0;
  for (uint32_t k : meta.stss) {
    if (k == 0 || k > n) continue;
    const size_t s = k - 1;
    if (s < next_start) continue;

    const uint32_t start = times[s];
    const uint32_t target = start + span;
    size_t j = s + 1;
    while (j < n && times[j] < target) ++j;

    size_t last;
    uint32_t end;
    if (j == n) {
      last = n - 1;
      end = times[n - 1] + meta.stts.back().sample_delta;
    } else {
      // The segment ends before the last sync sample in (s, j]. Without one
      // it runs on to the next sync sample after j, or to the end of the
      // movie: cutting at j would leave the samples up to that sync sample
      // in no segment, and a player would never see them.
      size_t cut = 0;
      for (size_t i = j; i > s; --i) {
        if (is_sync[i]) {
          cut = i;
          break;
        }
      }
      if (cut == 0) {
        cut = j + 1;
        while (cut < n && !is_sync[cut]) ++cut;
      }
      if (cut == n) {
        last = n - 1;
        end = times[n - 1] + meta.stts.back().sample_delta;
      } else {
        last = cut - 1;
        end = times[cut];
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
