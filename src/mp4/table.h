#pragma once

// Sample tables of one track (stts, stsc, stsz, stco, stss, ctts) and the
// child-box lookup every parser of the MP4 reader uses.
//
// Tables are kept in compact form (TrackTables): decode times as stts runs,
// chunk runs as stsc entries, one u16 or u32 per sample for sizes, one u32 or
// u64 per chunk for offsets. Nothing per sample is built that a lookup can
// answer from the runs.
//
// Each location table is first checked where it lies in the movie box
// (StoredValues, StoredChunkRuns, StoredCtts) and only then copied into its
// compact form: a playlist needs no copy, only the check.

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"
#include "mp4/box.h"
#include "mp4/table_allocator.h"

namespace mirla::mp4 {

/// One entry of the decoding time-to-sample box.
struct SttsUnit {
  uint32_t sample_count = 0;
  uint32_t sample_delta = 0;
  bool operator==(const SttsUnit&) const = default;
};

/// One run of chunks with the same number of samples: first_chunk and
/// samples_per_chunk come from the file, the rest follow from the next run
/// (ChunkRuns::unit).
struct StscUnit {
  uint32_t first_chunk = 0;        // 1-based
  uint32_t last_chunk = 0;         // inclusive, 1-based
  uint32_t samples_per_chunk = 0;
  uint32_t sample_count = 0;       // samples in the whole run
  uint32_t first_sample = 0;       // 0-based
  uint32_t last_sample = 0;        // 0-based, inclusive
  bool operator==(const StscUnit&) const = default;
};

/// One entry of the composition time-to-sample box, as stored.
struct CttsUnit {
  uint32_t sample_count = 0;
  int32_t sample_offset = 0;
  bool operator==(const CttsUnit&) const = default;
};

/// Composition offsets in lookup form: from `first_sample` up to the next
/// run's first sample every sample has `offset` (presentation time minus
/// decode time, track timescale units). The list ends with a run of offset 0
/// that covers every sample the box did not describe.
struct CttsRun {
  uint32_t first_sample = 0;
  int32_t offset = 0;
  bool operator==(const CttsRun&) const = default;
};

/// Values of a table as the movie box stores them: `size()` big-endian
/// values of 4 or 8 bytes, read in place.
class StoredValues {
 public:
  StoredValues() = default;
  /// `bytes` holds at least count * width bytes (width 4 or 8).
  StoredValues(std::span<const uint8_t> bytes, uint32_t count, uint8_t width)
      : bytes_(bytes.data()), count_(count), width_(width) {}
  size_t size() const { return count_; }
  bool wide() const { return width_ == 8; }
  uint64_t operator[](size_t i) const {
    const uint8_t* p = bytes_ + i * width_;
    return width_ == 8 ? uint64_t{be32(p)} << 32 | be32(p + 4) : be32(p);
  }
  /// The high half of the wide value i (wide() only).
  uint32_t high_half(size_t i) const { return be32(bytes_ + i * 8); }
  /// The i-th 4-byte word: value i of a table of 4-byte values (the high
  /// half of value i / 2 of an 8-byte one when i is even).
  uint32_t narrow(size_t i) const { return be32(bytes_ + i * 4); }

  static uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  }

 private:
  const uint8_t* bytes_ = nullptr;
  uint32_t count_ = 0;
  uint8_t width_ = 4;
};

/// stsc entries as the movie box stores them, 12 bytes each (first chunk,
/// samples per chunk, sample description), read in place.
class StoredChunkRuns {
 public:
  StoredChunkRuns() = default;
  explicit StoredChunkRuns(std::span<const uint8_t> entries) : entries_(entries) {}
  size_t size() const { return entries_.size() / 12; }
  uint32_t first_chunk(size_t j) const { return StoredValues::be32(entries_.data() + 12 * j); }
  uint32_t samples_per_chunk(size_t j) const { return StoredValues::be32(entries_.data() + 12 * j + 4); }

 private:
  std::span<const uint8_t> entries_;
};

/// ctts entries as the movie box stores them, read in place.
class StoredCtts {
 public:
  StoredCtts() = default;
  StoredCtts(std::span<const uint8_t> entries, uint8_t version) : entries_(entries), version_(version) {}
  size_t size() const { return entries_.size() / 8; }
  /// Entry i: version 0 offsets are unsigned (values above INT32_MAX, which
  /// no real file has, become INT32_MAX); version 1 offsets are signed.
  CttsUnit operator[](size_t i) const {
    const uint8_t* p = entries_.data() + 8 * i;
    const uint32_t raw = StoredValues::be32(p + 4);
    int32_t offset = static_cast<int32_t>(raw);
    if (version_ == 0 && raw > static_cast<uint32_t>(INT32_MAX)) offset = INT32_MAX;
    return CttsUnit{StoredValues::be32(p), offset};
  }

 private:
  std::span<const uint8_t> entries_;
  uint8_t version_ = 0;
};

/// One run of chunks as the cache keeps it: the two fields of the stsc
/// entry and the number of samples in all earlier runs. The rest of an
/// StscUnit follows from the next run (ChunkRuns::unit).
struct ChunkRun {
  uint32_t first_chunk = 0;        // 1-based
  uint32_t samples_per_chunk = 0;
  uint32_t first_sample = 0;       // 0-based, a u32 sum (wrapping)
  bool operator==(const ChunkRun&) const = default;
};

/// The chunk runs of a track for `chunk_count` chunks: 12 bytes per stsc
/// entry, with every StscUnit field derived on demand.
class ChunkRuns {
 public:
  ChunkRuns() = default;
  /// From stsc entries (first_chunk and samples_per_chunk; first_sample is
  /// filled here).
  ChunkRuns(TableVector<ChunkRun> runs, uint32_t chunk_count);

  size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }
  uint32_t chunk_count() const { return chunk_count_; }
  const ChunkRun& run(size_t j) const { return runs_[j]; }
  /// Run j with every StscUnit field, derived by u32 arithmetic (wrapping,
  /// as the 32-bit tables define it).
  StscUnit unit(size_t j) const {
    const ChunkRun& r = runs_[j];
    const uint32_t next = j + 1 < runs_.size() ? runs_[j + 1].first_chunk : chunk_count_ + 1;
    const uint32_t sample_count = r.samples_per_chunk * (next - r.first_chunk);
    return StscUnit{r.first_chunk, next - 1, r.samples_per_chunk, sample_count, r.first_sample,
                    r.first_sample + sample_count - 1};
  }
  StscUnit back() const { return unit(runs_.size() - 1); }
  size_t bytes() const { return runs_.capacity() * sizeof(ChunkRun); }
  bool operator==(const ChunkRuns&) const = default;

 private:
  TableVector<ChunkRun> runs_;
  uint32_t chunk_count_ = 0;
};

/// The size of every sample of a track, in the narrowest form that holds
/// them: one value when all are equal, else u16 or u32 per sample.
class SampleSizes {
 public:
  SampleSizes() = default;
  explicit SampleSizes(std::span<const uint32_t> sizes);
  SampleSizes(std::initializer_list<uint32_t> sizes) : SampleSizes(std::span(sizes.begin(), sizes.size())) {}
  /// `count` samples of `size` bytes.
  static SampleSizes constant(uint32_t count, uint32_t size);
  /// The sizes of a checked stsz, in the narrowest form.
  static SampleSizes from_stored(const StoredValues& stored);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t operator[](size_t i) const {
    if (!narrow_.empty()) return narrow_[i];
    if (!wide_.empty()) return wide_[i];
    return constant_;
  }
  /// The sizes of samples [from, to) added up.
  uint64_t sum(size_t from, size_t to) const;
  size_t bytes() const { return narrow_.capacity() * sizeof(uint16_t) + wide_.capacity() * sizeof(uint32_t); }
  bool operator==(const SampleSizes& other) const;

 private:
  uint32_t count_ = 0;
  uint32_t constant_ = 0;
  TableVector<uint16_t> narrow_;
  TableVector<uint32_t> wide_;
};

/// The file offset of every chunk of a track (stco or co64): u32 per chunk
/// when every offset fits, u64 otherwise.
class ChunkOffsets {
 public:
  ChunkOffsets() = default;
  explicit ChunkOffsets(std::span<const uint64_t> offsets);
  ChunkOffsets(std::initializer_list<uint64_t> offsets) : ChunkOffsets(std::span(offsets.begin(), offsets.size())) {}

  size_t size() const { return narrow_.size() + wide_.size(); }
  bool empty() const { return size() == 0; }
  uint64_t operator[](size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }
  /// The offsets of a checked stco or co64: u32 when every one fits.
  static ChunkOffsets from_stored(const StoredValues& stored);
  /// The first `count` chunks (count <= size()).
  ChunkOffsets first(size_t count) const;
  size_t bytes() const { return narrow_.capacity() * sizeof(uint32_t) + wide_.capacity() * sizeof(uint64_t); }
  bool operator==(const ChunkOffsets& other) const;

 private:
  TableVector<uint32_t> narrow_;
  TableVector<uint64_t> wide_;
};

/// The decode times of a track's samples, kept as the stts runs they come
/// from, each with its first sample and first time. Times are u64 sums (a
/// day at 90 kHz is past 2^32) and so never decrease: the time of a sample
/// and the first sample at a time are binary searches over the runs.
class DecodeTimes {
 public:
  struct Run {
    uint64_t first_time = 0;
    uint32_t first_sample = 0;
    uint32_t delta = 0;
    /// The time of sample i of this run.
    uint64_t time_of(size_t i) const { return first_time + uint64_t{delta} * (i - first_sample); }
    bool operator==(const Run&) const = default;
  };

  DecodeTimes() = default;
  /// The times of as many samples as the stts counts add up to, but never
  /// more than `max_samples` (the samples the track's stsz describes: times
  /// of samples that have no data are not kept). Entries of no samples are
  /// dropped and neighbours of equal delta merged.
  DecodeTimes(std::span<const SttsUnit> stts, uint32_t max_samples);

  /// Samples that have a time.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  /// The decode time of sample `i` (i < size()).
  uint64_t operator[](size_t i) const { return runs_[run_of(i)].time_of(i); }
  /// The first sample at or after `from` whose time is at least `t`;
  /// size() when there is none.
  size_t first_at_least(uint64_t t, size_t from = 0) const;
  /// The delta of the last stts entry as stored (whatever its count): the
  /// duration the planner gives the last sample.
  uint32_t last_delta() const { return last_delta_; }
  /// The index of the run that holds sample i (i < size()).
  size_t run_of(size_t i) const;
  /// first_at_least with the search starting at `run`, the run that holds
  /// `from` (from < size()); `run` is left at the run of the answer when
  /// there is one.
  size_t first_at_least_in_runs(uint64_t t, size_t from, size_t& run) const;
  std::span<const Run> runs() const { return runs_; }
  size_t bytes() const { return runs_.capacity() * sizeof(Run); }
  bool operator==(const DecodeTimes&) const = default;

 private:
  TableVector<Run> runs_;
  uint32_t count_ = 0;
  uint32_t last_delta_ = 0;
};

/// Decode-time lookups for samples asked for mostly in increasing order, as
/// a planner walks a movie: each starts from the run of the one before, a
/// step or two instead of a search over every run. Any order is answered.
class DecodeTimeSeeker {
 public:
  explicit DecodeTimeSeeker(const DecodeTimes& times);
  /// The decode time of sample i (i < size()).
  uint64_t time(size_t i);
  /// As DecodeTimes::first_at_least.
  size_t first_at_least(uint64_t t, size_t from);
  /// The first sample whose time is at least `t`.
  size_t first_at_least(uint64_t t);

 private:
  size_t run_of(size_t i);
  const DecodeTimes& times_;
  size_t run_ = 0;
};

/// Walks the decode times of consecutive samples from a starting sample,
/// one run step at a time instead of a search per sample.
class DecodeTimeCursor {
 public:
  /// At sample `first` (first < times.size()).
  DecodeTimeCursor(const DecodeTimes& times, size_t first);
  uint64_t time() const { return time_; }
  void next();

 private:
  std::span<const DecodeTimes::Run> runs_;
  size_t run_ = 0;
  size_t sample_ = 0;
  uint64_t time_ = 0;
};

/// The sample tables of one track as kept in the cache.
struct TrackTables {
  DecodeTimes decode_times;  // from stts
  ChunkRuns stsc;
  SampleSizes stsz;
  ChunkOffsets stco;         // stco or co64
  bool operator==(const TrackTables&) const = default;

  /// Bytes the tables hold.
  size_t table_bytes() const { return decode_times.bytes() + stsc.bytes() + stsz.bytes() + stco.bytes(); }
};

/// Where the track's sample data ends in the file (the largest chunk end)
/// when its chunk runs place every sample, in order and without gaps, in a
/// chunk that the chunk list holds: a file of at least that size holds every
/// sample. UINT64_MAX otherwise. One pass over the chunks and sizes, with no
/// per-sample lookup.
uint64_t track_data_end(const TrackTables& track);

/// stts entries from offset 8 while 8 bytes remain (the count field is not
/// consulted). Fails with "can not find stts" when absent or shorter than 8.
Result<std::vector<SttsUnit>> parse_stts(std::span<const uint8_t> stbl);

/// stsc entries as chunk runs (first_sample not yet filled), from offset 8
/// while 12 bytes remain (the count field is not consulted). Fails with
/// "can not find stsc".
Result<TableVector<ChunkRun>> parse_chunk_run_entries(std::span<const uint8_t> stbl);
/// The same entries checked and left in place.
Result<StoredChunkRuns> find_chunk_run_entries(std::span<const uint8_t> stbl);
/// Chunk runs for `chunk_count` chunks made from entries left in place.
ChunkRuns chunk_runs_from_stored(const StoredChunkRuns& entries, uint32_t chunk_count);

/// The size of every sample, as many as the count at offset 8 says. Fails
/// with "can not find stsz" when absent, shorter than 12 or when the count
/// is more than the payload holds (a default size with no table included).
Result<SampleSizes> parse_sample_sizes(std::span<const uint8_t> stbl);
/// The same sizes checked and left in place.
Result<StoredValues> find_sample_sizes(std::span<const uint8_t> stbl);

/// Chunk offsets from stco (u32) or co64 (u64), as many as the count at
/// offset 4 says. A track has exactly one of the two: fails with "can not
/// find stco" when neither is there (or the box is shorter than 8, or its
/// count is more than the payload holds) and with "stbl has both stco and
/// co64" when both are.
Result<ChunkOffsets> parse_chunk_offsets(std::span<const uint8_t> stbl);
/// The same offsets checked and left in place (4 or 8 bytes each).
Result<StoredValues> find_chunk_offsets(std::span<const uint8_t> stbl);

/// Sync samples, 1-based as stored, read from offset 8 while 4 bytes remain.
/// Fails with "can not find stss".
Result<std::vector<uint32_t>> parse_stss(std::span<const uint8_t> stbl);

/// ctts entries from offset 8 while 8 bytes remain, left in place (see
/// StoredCtts for how offsets read). Fails with "can not find ctts" when
/// absent or shorter than 8.
Result<StoredCtts> find_ctts(std::span<const uint8_t> stbl);

/// compositionToDTSShift of the cslg box (version 0: 32 bits, version 1:
/// 64 bits, signed): the amount that, added to every composition time, makes
/// none earlier than its decode time. Nothing when the box is absent or short.
std::optional<int64_t> parse_composition_shift(std::span<const uint8_t> stbl);

/// Lookup form of ctts entries for a track of `sample_count` samples: runs
/// of no samples are dropped, runs are cut at the track's end. Empty when no
/// entry has a sample.
TableVector<CttsRun> build_ctts_runs(const StoredCtts& ctts, uint32_t sample_count);

/// The smallest composition offset of the runs build_ctts_runs makes, and
/// 0 when none is negative.
int32_t smallest_composition_offset(const StoredCtts& ctts, uint32_t sample_count);

/// Composition offset of one sample (0 when `runs` is empty or does not
/// reach the sample).
int32_t composition_offset(std::span<const CttsRun> runs, uint32_t sample);

}  // namespace mirla::mp4
