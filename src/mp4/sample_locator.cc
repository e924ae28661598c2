#include "mp4/sample_locator.h"

namespace mirla::mp4 {

namespace {

// The run that holds `index` when runs are in sample order (as ChunkRuns
// makes them from any well-formed stsc): the last one whose first sample is
// not after it; every earlier run ends before it, and a run of no samples is
// never last among runs of equal first sample. On runs out of order
// (malformed tables) the answer is some position at or after `from`; the
// scan that follows checks every run it uses, so it stays safe.
size_t first_candidate_run(const ChunkRuns& runs, size_t from, uint32_t index) {
  size_t lo = from;
  size_t hi = runs.size();
  while (lo < hi) {  // first run at or after `from` whose first_sample > index
    const size_t mid = lo + (hi - lo) / 2;
    if (runs.run(mid).first_sample <= index) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == from ? from : lo - 1;
}

bool holds(const StscUnit& run, uint32_t index) { return index >= run.first_sample && index <= run.last_sample; }

}  // namespace

std::optional<uint64_t> SampleLocator::locate(uint32_t index) {
  if (index >= sizes_.size()) return std::nullopt;
  // The common step: a later sample of the chunk of the last one found.
  if (have_last_ && index >= last_index_ && index < last_chunk_end_) {
    const uint64_t step = sizes_.sum(last_index_, index);
    if (step > UINT64_MAX - last_offset_) return std::nullopt;
    last_offset_ += step;
    last_index_ = index;
    return last_offset_;
  }
  // Jump over the runs that end before the sample instead of walking them:
  // interleaved files have a run for almost every chunk.
  if (run_cursor_ < runs_.size() && !holds(runs_.unit(run_cursor_), index)) {
    const size_t next = run_cursor_ + 1;
    if (next < runs_.size() && holds(runs_.unit(next), index)) {
      run_cursor_ = next;  // the common step: on to the next chunk's run
    } else {
      run_cursor_ = first_candidate_run(runs_, run_cursor_, index);
    }
  }
  for (size_t r = run_cursor_; r < runs_.size(); ++r) {
    const StscUnit run = runs_.unit(r);
    if (!holds(run, index)) continue;
    const uint32_t chunks = run.last_chunk - run.first_chunk + 1;
    if (chunks == 0 || run.samples_per_chunk == 0) continue;
    // The chunk is computed, not walked: a run may claim billions of chunks.
    const uint64_t k = (uint64_t{index} - run.first_sample) / run.samples_per_chunk;
    if (k >= chunks) continue;
    const uint64_t chunk = uint64_t{run.first_chunk} + k;  // 1-based
    if (chunk == 0 || chunk > chunk_offsets_.size()) continue;
    const uint64_t chunk_first = uint64_t{run.first_sample} + k * run.samples_per_chunk;
    run_cursor_ = r;

    // A co64 offset near the top of the range places nothing past it.
    const uint64_t before = sizes_.sum(chunk_first, index);
    if (before > UINT64_MAX - chunk_offsets_[chunk - 1]) return std::nullopt;
    const uint64_t offset = chunk_offsets_[chunk - 1] + before;
    have_last_ = true;
    last_index_ = index;
    last_offset_ = offset;
    last_chunk_end_ = chunk_first + run.samples_per_chunk;
    return offset;
  }
  return std::nullopt;
}

}  // namespace mirla::mp4
