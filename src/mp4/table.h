#pragma once

// Sample tables of one track (stts, stsc, stsz, stco, stss, ctts) and the
// child-box lookup every parser of the MP4 reader uses.
//
// Tables are kept in compact form (TrackTables: one u32 per sample for sizes
// and decode times, one u32 per chunk).

#include <cstdint>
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

/// One run of chunks with the same number of samples. first_chunk and
/// samples_per_chunk come from the file, the rest from build_chunk_runs.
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

/// The sample tables of one track as kept in the cache.
struct TrackTables {
  std::vector<SttsUnit> stts;
  TableVector<StscUnit> stsc;           // derived fields filled
  TableVector<uint32_t> stsz;           // size of every sample
  TableVector<uint32_t> stco;           // offset of every chunk
  TableVector<uint32_t> decode_times;   // decode time of every sample
  bool operator==(const TrackTables&) const = default;
};

/// An upper bound of the bytes that the cache tables of one track take,
/// from the sizes of its table boxes (for sizing their arena).
size_t track_table_bytes(std::span<const uint8_t> stbl);

/// stts entries from offset 8 while 8 bytes remain (the count field is not
/// consulted). Fails with "can not find stts" when absent or shorter than 8.
Result<std::vector<SttsUnit>> parse_stts(std::span<const uint8_t> stbl);

/// stsc entries from offset 8 while 12 bytes remain; derived fields zero.
/// Fails with "can not find stsc".
Result<TableVector<StscUnit>> parse_stsc(std::span<const uint8_t> stbl, TableAllocator<StscUnit> alloc = {});

/// The size of every sample, as many as the count at offset 8 says. Fails
/// with "can not find stsz" when absent, shorter than 12 or when the count
/// is more than the payload holds (a default size with no table included).
Result<TableVector<uint32_t>> parse_stsz_sizes(std::span<const uint8_t> stbl, TableAllocator<uint32_t> alloc = {});

/// Chunk offsets, as many as the count at offset 4 says. Fails with
/// "can not find stco" when absent (co64 is not read), shorter than 8 or when
/// the count is more than the payload holds.
Result<TableVector<uint32_t>> parse_stco_offsets(std::span<const uint8_t> stbl,
                                                 TableAllocator<uint32_t> alloc = {});

/// Sync samples, 1-based as stored, read from offset 8 while 4 bytes remain.
/// Fails with "can not find stss".
Result<std::vector<uint32_t>> parse_stss(std::span<const uint8_t> stbl);

/// ctts entries from offset 8 while 8 bytes remain. Version 0 offsets are
/// unsigned (values above INT32_MAX, which no real file has, become
/// INT32_MAX); version 1 offsets are signed. Fails with "can not find ctts"
/// when absent or shorter than 8.
Result<TableVector<CttsUnit>> parse_ctts(std::span<const uint8_t> stbl);

/// compositionToDTSShift of the cslg box (version 0: 32 bits, version 1:
/// 64 bits, signed): the amount that, added to every composition time, makes
/// none earlier than its decode time. Nothing when the box is absent or short.
std::optional<int64_t> parse_composition_shift(std::span<const uint8_t> stbl);

/// Lookup form of ctts entries for a track of `sample_count` samples: runs
/// of no samples are dropped, runs are cut at the track's end. Empty when no
/// entry has a sample.
TableVector<CttsRun> build_ctts_runs(std::span<const CttsUnit> ctts, uint32_t sample_count,
                                     TableAllocator<CttsRun> alloc = {});

/// Composition offset of one sample (0 when `runs` is empty or does not
/// reach the sample).
int32_t composition_offset(std::span<const CttsRun> runs, uint32_t sample);

/// Fills last_chunk, sample_count, first_sample and last_sample of every run
/// for a track of `chunk_count` chunks. u32 arithmetic, wrapping.
void build_chunk_runs(std::span<StscUnit> runs, uint32_t chunk_count);

/// Decode time of every sample (u32, wrapping), as many as the stts counts
/// add up to but never more than `max_samples` (the number of samples the
/// track's stsz describes: times of samples that have no data are not kept,
/// and the list cannot grow beyond what the file backs).
TableVector<uint32_t> build_decode_times(std::span<const SttsUnit> stts, uint32_t max_samples,
                                         TableAllocator<uint32_t> alloc = {});

}  // namespace mirla::mp4
