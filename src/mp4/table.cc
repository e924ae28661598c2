#include "mp4/table.h"

#include <algorithm>
#include <climits>

#include "base/byte_reader.h"

namespace mirla::mp4 {

namespace {

// A table box's payload, or the table's own message.
Result<std::span<const uint8_t>> table_box(std::string_view type, std::span<const uint8_t> stbl,
                                           size_t min_size, const char* message) {
  auto box = find_mp4_box(type, stbl);
  if (!box || box->size() < min_size) return malformed(message);
  return *box;
}

}  // namespace

Result<std::vector<SttsUnit>> parse_stts(std::span<const uint8_t> stbl) {
  auto box = table_box("stts", stbl, 8, "can not find stts");
  if (!box) return std::unexpected(box.error());
  ByteReader r(box->subspan(8));
  std::vector<SttsUnit> out;
  out.reserve(r.remaining() / 8);
  SttsUnit u;
  while (r.read_u32(&u.sample_count) && r.read_u32(&u.sample_delta)) out.push_back(u);
  return out;
}

namespace {

// A counted table: the count at `count_offset`, then that many values of
// `width` bytes, left in place. A count beyond what the payload holds fails
// before anything is allocated.
Result<StoredValues> counted_values(std::span<const uint8_t> box, size_t count_offset, uint8_t width,
                                    const char* message) {
  ByteReader r(box);
  uint32_t count = 0;
  std::span<const uint8_t> values;
  if (!r.seek(count_offset) || !r.read_u32(&count) || count > r.remaining() / width ||
      !r.read_span(size_t{count} * width, &values)) {
    return malformed(message);
  }
  return StoredValues(values, count, width);
}

// The entries of a checked stsc as chunk runs (first_sample not yet filled).
TableVector<ChunkRun> chunk_run_entries(const StoredChunkRuns& stored) {
  TableVector<ChunkRun> out(stored.size());
  for (size_t j = 0; j < out.size(); ++j) out[j] = ChunkRun{stored.first_chunk(j), stored.samples_per_chunk(j), 0};
  return out;
}

}  // namespace

Result<StoredChunkRuns> find_chunk_run_entries(std::span<const uint8_t> stbl) {
  auto box = table_box("stsc", stbl, 8, "can not find stsc");
  if (!box) return std::unexpected(box.error());
  const std::span<const uint8_t> entries = box->subspan(8);
  return StoredChunkRuns(entries.first(entries.size() / 12 * 12));
}

Result<TableVector<ChunkRun>> parse_chunk_run_entries(std::span<const uint8_t> stbl) {
  auto stored = find_chunk_run_entries(stbl);
  if (!stored) return std::unexpected(stored.error());
  return chunk_run_entries(*stored);
}

ChunkRuns chunk_runs_from_stored(const StoredChunkRuns& entries, uint32_t chunk_count) {
  return ChunkRuns(chunk_run_entries(entries), chunk_count);
}

Result<StoredValues> find_sample_sizes(std::span<const uint8_t> stbl) {
  constexpr const char* kMessage = "can not find stsz";
  auto box = table_box("stsz", stbl, 12, kMessage);
  if (!box) return std::unexpected(box.error());
  return counted_values(*box, 8, 4, kMessage);
}

Result<SampleSizes> parse_sample_sizes(std::span<const uint8_t> stbl) {
  auto stored = find_sample_sizes(stbl);
  if (!stored) return std::unexpected(stored.error());
  return SampleSizes::from_stored(*stored);
}

SampleSizes SampleSizes::from_stored(const StoredValues& stored) {
  // One pass finds the narrowest form, a second copies into it; both run
  // over the moov buffer that was just read.
  const size_t count = stored.size();
  uint32_t lowest = UINT32_MAX, highest = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = stored.narrow(i);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  SampleSizes sizes;
  sizes.count_ = static_cast<uint32_t>(count);
  if (count == 0 || lowest == highest) {
    sizes.constant_ = count == 0 ? 0 : lowest;
  } else if (highest <= UINT16_MAX) {
    sizes.narrow_ = TableVector<uint16_t>(count);
    for (size_t i = 0; i < count; ++i) sizes.narrow_[i] = static_cast<uint16_t>(stored.narrow(i));
  } else {
    sizes.wide_ = TableVector<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) sizes.wide_[i] = stored.narrow(i);
  }
  return sizes;
}

Result<StoredValues> find_chunk_offsets(std::span<const uint8_t> stbl) {
  constexpr const char* kMessage = "can not find stco";
  auto stco = find_mp4_box("stco", stbl);
  auto co64 = find_mp4_box("co64", stbl);
  if (stco && co64) return malformed("stbl has both stco and co64");
  if (!stco && !co64) return malformed(kMessage);
  const bool wide = co64.has_value();
  const std::span<const uint8_t> box = wide ? *co64 : *stco;
  const uint8_t width = wide ? 8 : 4;
  if (box.size() < 8) return malformed(kMessage);
  return counted_values(box, 4, width, kMessage);
}

Result<ChunkOffsets> parse_chunk_offsets(std::span<const uint8_t> stbl) {
  auto stored = find_chunk_offsets(stbl);
  if (!stored) return std::unexpected(stored.error());
  return ChunkOffsets::from_stored(*stored);
}

ChunkOffsets ChunkOffsets::from_stored(const StoredValues& stored) {
  const size_t count = stored.size();
  ChunkOffsets offsets;
  // co64 is written by muxers for files past 4 GiB, but its offsets often
  // all fit 32 bits (a movie whose moov lies in front): keep those narrow.
  bool fits = true;
  for (size_t i = 0; i < count && fits && stored.wide(); ++i) fits = stored.high_half(i) == 0;
  if (fits) {
    offsets.narrow_ = TableVector<uint32_t>(count);
    const size_t low_half = stored.wide() ? 1 : 0;  // a co64 value that fits is its low half
    for (size_t i = 0; i < count; ++i) offsets.narrow_[i] = stored.narrow(i * (low_half + 1) + low_half);
  } else {
    offsets.wide_ = TableVector<uint64_t>(count);
    for (size_t i = 0; i < count; ++i) offsets.wide_[i] = stored[i];
  }
  return offsets;
}

Result<std::vector<uint32_t>> parse_stss(std::span<const uint8_t> stbl) {
  auto box = table_box("stss", stbl, 8, "can not find stss");
  if (!box) return std::unexpected(box.error());
  ByteReader r(box->subspan(8));
  std::vector<uint32_t> out;
  out.reserve(r.remaining() / 4);
  uint32_t v = 0;
  while (r.read_u32(&v)) out.push_back(v);
  return out;
}

Result<StoredCtts> find_ctts(std::span<const uint8_t> stbl) {
  auto box = table_box("ctts", stbl, 8, "can not find ctts");
  if (!box) return std::unexpected(box.error());
  uint8_t version = 0;
  if (!read_u8_at(*box, 0, &version)) return malformed("can not find ctts");
  const std::span<const uint8_t> entries = box->subspan(8);
  return StoredCtts(entries.first(entries.size() / 8 * 8), version);
}

std::optional<int64_t> parse_composition_shift(std::span<const uint8_t> stbl) {
  auto box = find_mp4_box("cslg", stbl);
  if (!box) return std::nullopt;
  ByteReader r(*box);
  uint8_t version = 0;
  if (!r.read_u8(&version) || !r.skip(3)) return std::nullopt;
  if (version == 1) {
    uint64_t shift = 0;
    if (!r.read_u64(&shift)) return std::nullopt;
    return static_cast<int64_t>(shift);
  }
  uint32_t shift = 0;
  if (!r.read_u32(&shift)) return std::nullopt;
  return static_cast<int32_t>(shift);
}

namespace {

// The entries that describe samples of a track of `sample_count` samples,
// in order, with their first sample: entries of no samples are skipped and
// the walk ends at the track's end. Returns the samples described.
template <typename Visit>
uint64_t walk_ctts(const StoredCtts& ctts, uint32_t sample_count, Visit visit) {
  uint64_t next = 0;
  for (size_t i = 0; i < ctts.size(); ++i) {
    if (next >= sample_count) break;
    const CttsUnit u = ctts[i];
    if (u.sample_count == 0) continue;
    visit(static_cast<uint32_t>(next), u.sample_offset);
    next += u.sample_count;
  }
  return next;
}

}  // namespace

TableVector<CttsRun> build_ctts_runs(const StoredCtts& ctts, uint32_t sample_count) {
  TableVector<CttsRun> runs;
  runs.reserve(ctts.size() + 1);
  const uint64_t next = walk_ctts(ctts, sample_count, [&](uint32_t first, int32_t offset) {
    if (runs.empty() || runs.back().offset != offset) runs.push_back(CttsRun{first, offset});
  });
  if (!runs.empty() && next < sample_count && runs.back().offset != 0) runs.push_back(CttsRun{static_cast<uint32_t>(next), 0});
  return runs;
}

int32_t smallest_composition_offset(const StoredCtts& ctts, uint32_t sample_count) {
  int32_t smallest = 0;
  walk_ctts(ctts, sample_count, [&](uint32_t, int32_t offset) { smallest = std::min(smallest, offset); });
  return smallest;
}

int32_t composition_offset(std::span<const CttsRun> runs, uint32_t sample) {
  // The last run whose first sample is not after `sample`.
  auto it = std::upper_bound(runs.begin(), runs.end(), sample,
                             [](uint32_t s, const CttsRun& run) { return s < run.first_sample; });
  if (it == runs.begin()) return 0;
  return std::prev(it)->offset;
}

ChunkRuns::ChunkRuns(TableVector<ChunkRun> runs, uint32_t chunk_count)
    : runs_(std::move(runs)), chunk_count_(chunk_count) {
  uint32_t s = 0;
  for (size_t j = 0; j < runs_.size(); ++j) {
    ChunkRun& run = runs_[j];
    const uint32_t next = j + 1 < runs_.size() ? runs_[j + 1].first_chunk : chunk_count + 1;
    run.first_sample = s;
    s += run.samples_per_chunk * (next - run.first_chunk);
  }
}

SampleSizes::SampleSizes(std::span<const uint32_t> sizes) : count_(static_cast<uint32_t>(sizes.size())) {
  if (sizes.empty()) return;
  const auto [lowest, highest] = std::ranges::minmax(sizes);
  if (lowest == highest) {
    constant_ = lowest;
  } else if (highest <= UINT16_MAX) {
    narrow_.assign(sizes.begin(), sizes.end());
  } else {
    wide_.assign(sizes.begin(), sizes.end());
  }
}

SampleSizes SampleSizes::constant(uint32_t count, uint32_t size) {
  SampleSizes out;
  out.count_ = count;
  out.constant_ = size;
  return out;
}

uint64_t SampleSizes::sum(size_t from, size_t to) const {
  uint64_t total = 0;
  if (!narrow_.empty()) {
    for (size_t i = from; i < to; ++i) total += narrow_[i];
  } else if (!wide_.empty()) {
    for (size_t i = from; i < to; ++i) total += wide_[i];
  } else if (to > from) {
    total = uint64_t{constant_} * (to - from);
  }
  return total;
}

bool SampleSizes::operator==(const SampleSizes& other) const {
  if (count_ != other.count_) return false;
  for (size_t i = 0; i < count_; ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

ChunkOffsets::ChunkOffsets(std::span<const uint64_t> offsets) {
  if (std::ranges::all_of(offsets, [](uint64_t v) { return v <= UINT32_MAX; })) {
    narrow_.assign(offsets.begin(), offsets.end());
  } else {
    wide_.assign(offsets.begin(), offsets.end());
  }
}

ChunkOffsets ChunkOffsets::first(size_t count) const {
  ChunkOffsets out;
  if (wide_.empty()) {
    out.narrow_.assign(narrow_.begin(), narrow_.begin() + static_cast<ptrdiff_t>(count));
  } else {
    out.wide_.assign(wide_.begin(), wide_.begin() + static_cast<ptrdiff_t>(count));
  }
  return out;
}

bool ChunkOffsets::operator==(const ChunkOffsets& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

DecodeTimes::DecodeTimes(std::span<const SttsUnit> stts, uint32_t max_samples) {
  if (!stts.empty()) last_delta_ = stts.back().sample_delta;
  size_t kept = 0;
  uint32_t previous_delta = 0;
  for (const SttsUnit& u : stts) {
    if (count_ == max_samples) break;
    if (u.sample_count == 0) continue;
    if (kept == 0 || previous_delta != u.sample_delta) ++kept;
    previous_delta = u.sample_delta;
    count_ += std::min(u.sample_count, max_samples - count_);
  }
  runs_ = TableVector<Run>(kept);
  uint64_t time = 0;
  uint32_t sample = 0;
  size_t j = 0;
  for (const SttsUnit& u : stts) {
    if (sample == count_) break;
    if (u.sample_count == 0) continue;
    if (j == 0 || runs_[j - 1].delta != u.sample_delta) runs_[j++] = Run{time, sample, u.sample_delta};
    const uint32_t n = std::min(u.sample_count, count_ - sample);
    sample += n;
    time += uint64_t{n} * u.sample_delta;
  }
}

size_t DecodeTimes::run_of(size_t i) const {
  // The last run whose first sample is not after i.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), i,
                             [](size_t s, const Run& run) { return s < run.first_sample; });
  return static_cast<size_t>(it - runs_.begin()) - 1;
}

size_t DecodeTimes::first_at_least(uint64_t t, size_t from) const {
  if (from >= count_) return count_;
  size_t run = run_of(from);
  return first_at_least_in_runs(t, from, run);
}

size_t DecodeTimes::first_at_least_in_runs(uint64_t t, size_t from, size_t& run) const {
  size_t lo = run;
  if (runs_[lo].time_of(from) >= t) return from;
  // Times never decrease, so neither does the last time of each run: the
  // first run whose last sample reaches t holds the answer. A planner's
  // next boundary is mostly in the run it starts in, so that one is tried
  // before the search.
  auto run_end = [&](size_t j) { return j + 1 < runs_.size() ? size_t{runs_[j + 1].first_sample} : size_t{count_}; };
  auto last_time = [&](size_t j) { return runs_[j].time_of(run_end(j) - 1); };
  size_t hi = runs_.size();
  if (last_time(lo) >= t) hi = lo;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (last_time(mid) >= t) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == runs_.size()) return count_;
  run = lo;
  const Run& r = runs_[lo];
  size_t k = 0;
  if (t > r.first_time) k = static_cast<size_t>((t - r.first_time + r.delta - 1) / r.delta);  // delta > 0 here
  return std::max(from, size_t{r.first_sample} + k);
}

DecodeTimeSeeker::DecodeTimeSeeker(const DecodeTimes& times) : times_(times) {}

size_t DecodeTimeSeeker::run_of(size_t i) {
  const auto runs = times_.runs();
  // A few steps forward from the last run found; a search otherwise.
  if (runs[run_].first_sample <= i) {
    for (int step = 0; step < 4; ++step) {
      if (run_ + 1 == runs.size() || runs[run_ + 1].first_sample > i) return run_;
      ++run_;
    }
  }
  run_ = times_.run_of(i);
  return run_;
}

uint64_t DecodeTimeSeeker::time(size_t i) { return times_.runs()[run_of(i)].time_of(i); }

size_t DecodeTimeSeeker::first_at_least(uint64_t t) {
  // Times never decrease: when the last run found starts before t, so does
  // every sample ahead of it.
  const auto runs = times_.runs();
  if (!runs.empty() && runs[run_].first_time < t) return first_at_least(t, runs[run_].first_sample);
  return first_at_least(t, 0);
}

size_t DecodeTimeSeeker::first_at_least(uint64_t t, size_t from) {
  if (from >= times_.size()) return times_.size();
  size_t run = run_of(from);
  const size_t found = times_.first_at_least_in_runs(t, from, run);
  run_ = run;
  return found;
}

DecodeTimeCursor::DecodeTimeCursor(const DecodeTimes& times, size_t first)
    : runs_(times.runs()), run_(times.run_of(first)), sample_(first), time_(times[first]) {}

void DecodeTimeCursor::next() {
  time_ += runs_[run_].delta;
  ++sample_;
  if (run_ + 1 < runs_.size() && sample_ == runs_[run_ + 1].first_sample) ++run_;
}

uint64_t track_data_end(const TrackTables& track) {
  const size_t n = track.stsz.size();
  const ChunkRuns& runs = track.stsc;
  const ChunkOffsets& offsets = track.stco;
  uint64_t placed = 0;  // samples placed so far, in order
  uint64_t end = 0;
  for (size_t j = 0; j < runs.size(); ++j) {
    const StscUnit run = runs.unit(j);
    // The locator finds a sample's run by a binary search over first_sample:
    // that needs the runs in sample order, including those past the last
    // sample (a run whose u32 count wraps would break the order).
    if (j > 0 && run.first_sample < runs.run(j - 1).first_sample) return UINT64_MAX;
    if (placed == n) continue;
    // The u32 fields the locator works with must be the true values.
    if (run.last_chunk + 1 < run.first_chunk || run.first_sample != placed) return UINT64_MAX;
    const uint64_t chunks = uint64_t{run.last_chunk} + 1 - run.first_chunk;
    if (chunks * run.samples_per_chunk != run.sample_count) return UINT64_MAX;
    if (run.sample_count == 0) continue;
    if (run.first_chunk == 0) return UINT64_MAX;
    // The chunks of the run that place samples, all of which the chunk list
    // must hold: every chunk of the run but in the last one placed.
    const uint64_t left = n - placed;
    const uint64_t chunks_used =
        run.sample_count <= left ? chunks : (left + run.samples_per_chunk - 1) / run.samples_per_chunk;
    if (run.first_chunk - 1 + chunks_used > offsets.size()) return UINT64_MAX;
    const size_t chunk = run.first_chunk - 1;
    if (run.samples_per_chunk == 1) {
      // One sample per chunk, as most video tracks are stored.
      for (uint64_t k = 0; k < chunks_used; ++k) end = std::max(end, offsets[chunk + k] + track.stsz[placed + k]);
      placed += chunks_used;
      continue;
    }
    for (uint64_t k = 0; k < chunks_used; ++k) {
      const uint64_t last = std::min<uint64_t>(placed + run.samples_per_chunk, n);
      end = std::max(end, offsets[chunk + k] + track.stsz.sum(placed, last));
      placed = last;
    }
  }
  return placed == n ? end : UINT64_MAX;
}

}  // namespace mirla::mp4
