#pragma once

// File offsets of samples, computed from a track's chunk runs, chunk
// offsets and sample sizes.

#include <cstdint>
#include <optional>

#include "mp4/table.h"

namespace mirla::mp4 {

/// Finds the file offsets of a track's samples. Samples are meant to be asked
/// for in ascending order (the samples of one segment): a binary search over
/// the chunk runs finds the first one, a cursor over the runs and the last
/// sample found make each further step cheap. Offsets are 64-bit: a chunk of
/// a 32-bit stco may hold samples past 4 GiB, and co64 chunks lie anywhere.
class SampleLocator {
 public:
  /// The tables must outlive the locator.
  explicit SampleLocator(const TrackTables& track)
      : sizes_(track.stsz), runs_(track.stsc), chunk_offsets_(track.stco) {}
  SampleLocator(const SampleSizes& sizes, const ChunkRuns& runs, const ChunkOffsets& chunk_offsets)
      : sizes_(sizes), runs_(runs), chunk_offsets_(chunk_offsets) {}

  /// The sample's offset, or nothing when no chunk run at or after the
  /// cursor places it in a chunk that the chunk list holds, the sample has
  /// no size entry, or its offset is past the 64-bit range.
  std::optional<uint64_t> locate(uint32_t index);

 private:
  const SampleSizes& sizes_;
  const ChunkRuns& runs_;
  const ChunkOffsets& chunk_offsets_;
  size_t run_cursor_ = 0;
  // The last sample found, to continue within its chunk without re-summing
  // or looking at the runs again.
  bool have_last_ = false;
  uint32_t last_index_ = 0;
  uint64_t last_offset_ = 0;
  uint64_t last_chunk_end_ = 0;  // one past the last sample of its chunk
};

}  // namespace mirla::mp4
