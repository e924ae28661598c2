/*
 * Checks that every sample's byte offset is its chunk's offset plus the sizes of the samples
 * before it in that chunk. Expected offsets are worked out by hand, or by laying out randomly
 * generated chunks sample by sample. `update_sample_offset` fills the `offset` of `StszUnit`
 * records, reading either the reference model's per-entry tables or a compact `TrackTables`. It
 * returns false when some record lies in no chunk. `SampleLocator` answers the same question for
 * one sample index at a time and gives `std::nullopt` past the last sample.
 */
#include "mp4/sample_locator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/reference/mp4_model.h"

namespace mirla::mp4 {
namespace {

using testing::reference::StcoUnit;
using testing::reference::StszUnit;
using testing::reference::update_sample_offset;

// Chunk runs from (first_chunk, samples_per_chunk) entries.
ChunkRuns runs(std::vector<std::pair<uint32_t, uint32_t>> entries, uint32_t chunk_count) {
  TableVector<ChunkRun> out;
  // Each pair becomes a run with its third field left at 0, and the run table is sized for
  // `chunk_count` chunks.
  for (auto [first_chunk, per_chunk] : entries) out.push_back({first_chunk, per_chunk, 0});
  return ChunkRuns(std::move(out), chunk_count);
}

TEST(UpdateSampleOffset, AddsSizesWithinEachChunk) {
  std::vector<StszUnit> stsz = {{0, 0, 10}, {0, 1, 20}, {0, 2, 30}, {0, 3, 40}};
  std::vector<StscUnit> stsc = {{.first_chunk = 1, .samples_per_chunk = 2}};
  // Fills the derived ranges of each stsc record in place for a track of 2 chunks;
  // `update_sample_offset` below reads those derived fields.
  testing::reference::build_chunk_runs(stsc, 2);
  std::vector<StcoUnit> stco = {{0, 1000}, {1, 5000}};
  std::vector<StszUnit> samples = stsz;
  EXPECT_TRUE(update_sample_offset(samples, stsz, stsc, stco));
  std::vector<uint64_t> offsets;
  for (const StszUnit& s : samples) offsets.push_back(s.offset);
  // Chunk 1 at 1000 holds samples 0 and 1, giving 1000 and 1000 + 10. Chunk 2 at 5000 holds
  // samples 2 and 3, giving 5000 and 5000 + 30.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{1000, 1010, 5000, 5030}));

  // A later part of the track alone, and the compact tables give the same.
  TrackTables track;
  track.stsz = {10, 20, 30, 40};
  track.stsc = testing::reference::chunk_runs_from_units(stsc);
  track.stco = {1000, 5000};
  std::vector<StszUnit> tail = {{0, 3, 40}};
  EXPECT_TRUE(update_sample_offset(tail, track));
  // Sample 3's offset of 5000 + 30 uses sample 2's size from the table, although sample 2 is not
  // in the list.
  EXPECT_EQ(tail[0].offset, 5030u);
}

TEST(UpdateSampleOffset, ReportsSamplesThatNoChunkHolds) {
  TrackTables track;
  track.stsz = {10, 20, 30, 40, 50};
  // Two chunks of two samples: sample 4 lies in no chunk. A run claiming
  // billions of chunks is not walked chunk by chunk.
  track.stsc = runs({{1, 2}}, 2);
  track.stco = {1000, 5000};
  std::vector<StszUnit> samples = {{0, 3, 40}, {0, 4, 50}};
  // A false result does not stop the other records: sample 3 still gets 5030, while sample 4 keeps
  // its 0.
  EXPECT_FALSE(update_sample_offset(samples, track));
  EXPECT_EQ(samples[0].offset, 5030u);
  EXPECT_EQ(samples[1].offset, 0u);

  TrackTables wide = track;
  wide.stsc = runs({{1, 1}}, 0xFFFFFFFE);
  std::vector<StszUnit> far = {{0, 4, 50}};
  // One sample per chunk puts sample 4 in chunk 5, beyond the two stco entries.
  EXPECT_FALSE(update_sample_offset(far, wide));  // chunk 5 is not in stco

  TrackTables zero_per_chunk = track;
  zero_per_chunk.stsc = runs({{1, 0}}, 2);
  std::vector<StszUnit> none = {{0, 0, 10}};
  // With 0 samples per chunk, no chunk holds sample 0.
  EXPECT_FALSE(update_sample_offset(none, zero_per_chunk));
}

// A chunk that starts below 4 GiB may hold samples past it (a large file
// written with stco), and co64 chunks lie anywhere: offsets are 64-bit sums.
TEST(SampleLocator, OffsetsPastFourGiBDoNotWrap) {
  TrackTables track;
  track.stsz = {0x10, 0x20};
  track.stsc = runs({{1, 2}}, 1);
  track.stco = {0xFFFFFFF8u};
  SampleLocator locator(track);
  EXPECT_EQ(locator.locate(0), 0xFFFFFFF8u);
  // 0xFFFFFFF8 + 0x10 carries into bit 32: 0x100000008.
  EXPECT_EQ(locator.locate(1), 0x100000008u);
  EXPECT_EQ(locator.locate(2), std::nullopt);

  const uint64_t far = (uint64_t{6} << 32) + 100;
  TrackTables co64;
  co64.stsz = {10, 20, 30, 40, 50};
  // Chunks 1 and 2 hold two samples each and chunk 3 holds one. So samples 2 and 3 sit at far and
  // far + 30, and sample 4 alone starts chunk 3.
  co64.stsc = runs({{1, 2}, {3, 1}}, 3);
  co64.stco = {1000, far, far + 4096};
  std::vector<StszUnit> samples = {{0, 1, 20}, {0, 2, 30}, {0, 3, 40}, {0, 4, 50}};
  EXPECT_TRUE(update_sample_offset(samples, co64));
  std::vector<uint64_t> offsets;
  for (const StszUnit& s : samples) offsets.push_back(s.offset);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{1010, far, far + 30, far + 4096}));
}

// Offsets from per-sample arrays: each chunk's samples laid out one after another.
TEST(SampleLocator, AgreesWithExpandedChunksFromAnyStartingSample) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    TrackTables track;
    std::vector<uint32_t> expected;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunk_offsets;
    TableVector<ChunkRun> entries;
    uint32_t chunk = 1;
    const int run_count = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int r = 0; r < run_count; ++r) {
      const uint32_t per_chunk = std::uniform_int_distribution<uint32_t>(0, 4)(rng);
      // Only the last run is forced to cover at least one chunk. An earlier run of zero chunks
      // leaves an entry that shares its first chunk with the next one.
      const uint32_t chunks = std::uniform_int_distribution<uint32_t>(r + 1 == run_count ? 1 : 0, 3)(rng);
      entries.push_back({chunk, per_chunk, 0});
      for (uint32_t c = 0; c < chunks; ++c, ++chunk) {
        uint32_t offset = 1000 * chunk;
        chunk_offsets.push_back(offset);
        for (uint32_t k = 0; k < per_chunk; ++k) {
          const uint32_t size = std::uniform_int_distribution<uint32_t>(0, 50)(rng);
          sizes.push_back(size);
          expected.push_back(offset);
          offset += size;
        }
      }
    }
    track.stsc = ChunkRuns(entries, static_cast<uint32_t>(chunk_offsets.size()));
    track.stsz = SampleSizes(sizes);
    track.stco = ChunkOffsets(chunk_offsets);
    // Runs of 0 samples per chunk can leave a track with no samples, which has no start to pick.
    if (expected.empty()) continue;
    // Locating from a random first sample onward, in order, checks that no sample depends on an
    // earlier sample having been located.
    const uint32_t first = std::uniform_int_distribution<uint32_t>(0, static_cast<uint32_t>(expected.size() - 1))(rng);
    SampleLocator locator(track);
    for (uint32_t i = first; i < expected.size(); ++i) ASSERT_EQ(locator.locate(i), expected[i]) << round << " " << i;
    EXPECT_EQ(locator.locate(static_cast<uint32_t>(expected.size())), std::nullopt);
  }
}

}  // namespace
}  // namespace mirla::mp4
