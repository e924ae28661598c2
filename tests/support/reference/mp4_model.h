#pragma once

// Reference model of the MP4 sample path, for the tests only: every sample
// of a segment as its own record, placed in the file one at a time and read
// one at a time. The production reader (read_segment_samples) must give the
// same bytes; this model is slow on purpose and easy to check by eye.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "mp4/avdata.h"
#include "mp4/byte_source.h"
#include "mp4/moov.h"
#include "mp4/segment.h"
#include "mp4/table.h"

namespace mirla::testing::reference {

// mirla::testing has a namespace mp4 of its own (the box builder).
namespace mp4 = ::mirla::mp4;

/// One sample: where its data lies and how long it is.
struct StszUnit {
  uint64_t offset = 0;  // 0 until update_sample_offset fills it
  uint32_t index = 0;   // 0-based sample number within the track
  uint32_t size = 0;
  bool operator==(const StszUnit&) const = default;
};

/// One chunk of the track.
struct StcoUnit {
  uint32_t index = 0;   // 0-based position in the stco list
  uint64_t offset = 0;  // absolute file offset (stco or co64)
  bool operator==(const StcoUnit&) const = default;
};

/// The stsz table as StszUnit records (offsets 0, index i); fails as
/// mp4::parse_sample_sizes does.
Result<std::vector<StszUnit>> parse_stsz(std::span<const uint8_t> stbl);

/// The stco (or co64) table as StcoUnit records; fails as
/// mp4::parse_chunk_offsets does.
Result<std::vector<StcoUnit>> parse_stco(std::span<const uint8_t> stbl);

/// The stsc entries as they are stored, derived fields zero; fails as
/// mp4::parse_chunk_run_entries does.
Result<std::vector<mp4::StscUnit>> parse_stsc(std::span<const uint8_t> stbl);

/// Fills last_chunk, sample_count, first_sample and last_sample of every run
/// for a track of `chunk_count` chunks, one run after another. u32
/// arithmetic, wrapping.
void build_chunk_runs(std::span<mp4::StscUnit> runs, uint32_t chunk_count);

/// The compact chunk runs of runs that build_chunk_runs filled.
mp4::ChunkRuns chunk_runs_from_units(std::span<const mp4::StscUnit> units);

/// The sample entries of one segment (offsets 0). `audio` is absent when the
/// movie has no sound track, and may be empty when it has one.
struct SampleList {
  std::vector<StszUnit> video;
  std::optional<std::vector<StszUnit>> audio;
};

/// Copies the entries of one segment of a movie. Fails with "the segment
/// does not fit the sample tables" when a range lies outside its track.
Result<SampleList> copy_sample_list(const mp4::Mp4Meta& meta, const mp4::Segment& segment);

/// Fills the offset of every sample of `samples` (consecutive samples in
/// ascending order) from the track's full sample list, its chunk runs (with
/// derived fields) and its chunk list. A sample that no run places keeps
/// offset 0; returns false when there was such a sample.
[[nodiscard]] bool update_sample_offset(std::span<StszUnit> samples, std::span<const StszUnit> stsz,
                                        std::span<const mp4::StscUnit> stsc, std::span<const StcoUnit> stco);

/// The same from the compact tables of a parsed movie.
[[nodiscard]] bool update_sample_offset(std::span<StszUnit> samples, const mp4::TrackTables& track);

/// Reads the samples of a list with offsets one by one into `read_buffer`,
/// in list order. Bytes past the end of the file read as zeros. A sample
/// that cannot be read, or that would take the total beyond the size of the
/// file, is left out; it never fails. Fills data and index only.
std::vector<mp4::Sample> get_sample_data(const mp4::ByteSource& file, std::span<const StszUnit> samples,
                                         std::string& read_buffer);

}  // namespace mirla::testing::reference
