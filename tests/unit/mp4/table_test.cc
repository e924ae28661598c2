/*
 * Tests the parsers that read sample table boxes (stts, stsc, stsz, stco/co64, stss, ctts) out of
 * byte buffers built with the box helpers. It also tests the compact tables they produce:
 * `SampleSizes`, `ChunkOffsets`, `DecodeTimes`, `ChunkRuns` and the ctts runs. Several tests feed
 * the same bytes to the compact parsers and to the reference model's parsers and require the same
 * entries and the same error text. Errors arrive as a `Result` whose `error().message` is compared
 * exactly, so a reworded message breaks these tests.
 */
#include "mp4/table.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/mp4_builder.h"
#include "support/reference/mp4_model.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
using testing::mp4::be32;
using testing::mp4::box;
using testing::mp4::box_with_size;
using testing::mp4::cat;
namespace b = testing::mp4;
using testing::reference::StcoUnit;
using testing::reference::StszUnit;

// Folds success and failure into one string, so each case below compares a single expected text.
std::string payload_text(Result<std::span<const uint8_t>> r) {
  if (!r) return "error: " + r.error().message;
  return std::string(r->begin(), r->end());
}

TEST(FindMp4Box, FindsChildrenAndStopsAtMalformedSizes) {
  const Bytes free_box = box("free", b::text("xx"));
  const Bytes target = box("stts", b::text("payload"));
  // A size of 12 is the 8-byte header plus the 4-byte payload, so the search can step over this
  // box by its size alone.
  const Bytes bad_type = box_with_size(12, "\xff\xfe\xfd\xfc", b::text("abcd"));
  struct Case {
    const char* name;
    Bytes parent;
    size_t start;
    std::string expected;
  } cases[] = {
      {"after a sibling", cat({free_box, target}), 0, "payload"},
      {"first of two", cat({box("stts", b::text("one")), box("stts", b::text("two"))}), 0, "one"},
      {"after a non-UTF-8 type", cat({bad_type, target}), 0, "payload"},
      {"from a start offset", cat({Bytes(5, 0), target}), 5, "payload"},
      {"absent", free_box, 0, "error: can not find the box"},
      {"empty parent", {}, 0, "error: can not find the box"},
      {"start past the end", target, 100, "error: can not find the box"},
      {"size 0 before it", cat({box_with_size(0, "free", {}), target}), 0, "error: can not find the box"},
      {"size 1 before it", cat({box_with_size(1, "free", Bytes(8, 0)), target}), 0, "error: can not find the box"},
      {"size 7 before it", cat({box_with_size(7, "free", {}), target}), 0, "error: can not find the box"},
      {"past its parent", box_with_size(100, "stts", b::text("short")), 0, "error: can not find the box"},
      {"fewer than 8 bytes left", cat({free_box, Bytes{0, 0, 0, 8, 's', 't', 't'}}), 0,
       "error: can not find the box"},
      {"empty payload", box("stts", {}), 0, ""},
  };
  // Each case searches c.parent from byte c.start. A preceding sibling whose size is below 8, or a
  // box that runs past its parent, ends the search with the same error as an absent box.
  for (const Case& c : cases) {
    EXPECT_EQ(payload_text(find_mp4_box("stts", c.parent, c.start)), c.expected) << c.name;
  }
}

TEST(ParseStts, ReadsEntriesWhileEightBytesRemain) {
  EXPECT_EQ(*parse_stts(b::stts({{3, 512}, {2, 1024}})), (std::vector<SttsUnit>{{3, 512}, {2, 1024}}));
  // The entry count field is not consulted.
  Bytes two_entries_count_one = box("stts", cat({be32(0), be32(1), be32(1), be32(5), be32(2), be32(6), {0, 0}}));
  // After the version/flags word and the count of 1 come two 8-byte entries, both read. The 2
  // trailing bytes are dropped because fewer than 8 remain.
  EXPECT_EQ(*parse_stts(two_entries_count_one), (std::vector<SttsUnit>{{1, 5}, {2, 6}}));
  // 8 bytes hold only version/flags and the count, which gives an empty list rather than an error.
  EXPECT_TRUE(parse_stts(box("stts", Bytes(8, 0)))->empty());
  // 7 bytes fall short of that 8-byte header, so the parse fails.
  EXPECT_EQ(parse_stts(box("stts", Bytes(7, 0))).error().message, "can not find stts");
  EXPECT_EQ(parse_stts(b::stsc({})).error().message, "can not find stts");
}

TEST(ParseStsc, ReadsFirstChunkAndSamplesPerChunk) {
  auto runs = *testing::reference::parse_stsc(b::stsc({{1, 2}, {3, 1}}));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first_chunk, 3u);
  EXPECT_EQ(runs[1].samples_per_chunk, 1u);
  // 19 bytes are one byte short of the header plus one 12-byte stsc entry, so no entry is read and
  // the result is empty, not an error.
  EXPECT_TRUE(testing::reference::parse_stsc(box("stsc", Bytes(19, 0)))->empty());
  EXPECT_EQ(testing::reference::parse_stsc(b::stts({})).error().message, "can not find stsc");
}

// The compact tables and the reference model's records read the same boxes.
TEST(ParseStsz, UsesTheCountAndIgnoresTheDefaultSize) {
  EXPECT_EQ(*parse_sample_sizes(b::stsz({10, 20, 30})), (SampleSizes{10, 20, 30}));
  auto units = *testing::reference::parse_stsz(b::stsz({10, 20, 30}));
  EXPECT_EQ(units, (std::vector<StszUnit>{{0, 0, 10}, {0, 1, 20}, {0, 2, 30}}));
  // The payload holds version/flags, a default size of 100 and a count of 0. The default size is
  // not turned into samples.
  Bytes default_size_no_entries = box("stsz", cat({be32(0), be32(100), be32(0)}));
  EXPECT_TRUE(parse_sample_sizes(default_size_no_entries)->empty());
  EXPECT_TRUE(testing::reference::parse_stsz(default_size_no_entries)->empty());
  // A count the payload cannot hold (a default size with no table, or a
  // count of billions) is refused instead of allocated.
  Bytes huge_count = box("stsz", cat({be32(0), be32(0), be32(0xFFFFFFFF), be32(1)}));
  // The 11-byte box is shorter than the 12-byte header that holds the count.
  for (const Bytes& bad : {huge_count, box("stsz", Bytes(11, 0))}) {
    EXPECT_EQ(parse_sample_sizes(bad).error().message, "can not find stsz");
    EXPECT_EQ(testing::reference::parse_stsz(bad).error().message, "can not find stsz");
  }
}

// Sizes are kept as one value, u16 or u32 per sample; every form reads back
// the same sizes.
TEST(SampleSizes, TheNarrowestFormHoldsEverySize) {
  const std::vector<std::vector<uint32_t>> tables = {
      {}, {7}, {5, 5, 5}, {1, 65535, 0}, {65536, 1, 2}, {0xFFFFFFFF, 0, 3}};
  for (const auto& sizes : tables) {
    std::vector<uint32_t> entries;
    const SampleSizes parsed = parse_sample_sizes(b::stsz(sizes)).value();
    ASSERT_EQ(parsed.size(), sizes.size());
    uint64_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(parsed[i], sizes[i]);
      total += sizes[i];
    }
    EXPECT_EQ(parsed.sum(0, sizes.size()), total);
    EXPECT_EQ(parsed, SampleSizes(sizes));
  }
  EXPECT_EQ(SampleSizes::constant(3, 9), (SampleSizes{9, 9, 9}));
  // `sum(1, 3)` adds samples 1 and 2, the end being exclusive: 9 + 9.
  EXPECT_EQ(SampleSizes::constant(3, 9).sum(1, 3), 18u);
  // The same size with a different count makes the tables unequal.
  EXPECT_NE(SampleSizes::constant(3, 9), (SampleSizes{9, 9}));
}

TEST(ParseChunkOffsets, ReadsStcoOrCo64ButNotBoth) {
  EXPECT_EQ(*parse_chunk_offsets(b::stco({1000, 5000})), (ChunkOffsets{1000, 5000}));
  EXPECT_EQ(*testing::reference::parse_stco(b::stco({1000, 5000})), (std::vector<StcoUnit>{{0, 1000}, {1, 5000}}));
  // 64-bit offsets, above 4 GiB or not.
  const uint64_t far = (uint64_t{5} << 32) + 12;
  EXPECT_EQ(*parse_chunk_offsets(b::co64({100, far, 0xFFFFFFFF})), (ChunkOffsets{100, far, 0xFFFFFFFF}));
  // co64 offsets that would fit 32 bits read back unchanged.
  EXPECT_EQ(*parse_chunk_offsets(b::co64({100, 200})), (ChunkOffsets{100, 200}));
  EXPECT_EQ(*testing::reference::parse_stco(b::co64({far})), (std::vector<StcoUnit>{{0, far}}));
  // A co64 box with no entries is an empty table, not an error.
  EXPECT_TRUE(parse_chunk_offsets(b::co64({}))->empty());

  struct Case {
    const char* name;
    Bytes stbl;
    const char* message;
  } cases[] = {
      {"neither", b::stsz({1}), "can not find stco"},
      {"both", cat({b::stco({8}), b::co64({8})}), "stbl has both stco and co64"},
      {"both, co64 first", cat({b::co64({8}), b::stco({8})}), "stbl has both stco and co64"},
      {"stco count beyond the payload", box("stco", cat({be32(0), be32(0x40000000), be32(8)})), "can not find stco"},
      {"co64 count beyond the payload", box("co64", cat({be32(0), be32(2), be32(0), be32(8)})), "can not find stco"},
      {"short co64", box("co64", Bytes(7, 0)), "can not find stco"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_chunk_offsets(c.stbl).error().message, c.message) << c.name;
    EXPECT_EQ(testing::reference::parse_stco(c.stbl).error().message, c.message) << c.name;
  }
  // Narrow or wide, offsets compare by value.
  EXPECT_EQ((ChunkOffsets{1, 2}), ChunkOffsets(std::vector<uint64_t>{1, 2}));
  // `first(1)` keeps only the first offset, and it keeps the wide value intact.
  EXPECT_EQ((ChunkOffsets{far, 2}).first(1), (ChunkOffsets{far}));
}

TEST(ParseStss, KeepsOneBasedNumbersInFileOrder) {
  // The numbers are neither sorted nor shifted to zero-based.
  EXPECT_EQ(*parse_stss(b::stss({61, 1, 31})), (std::vector<uint32_t>{61, 1, 31}));
  EXPECT_EQ(parse_stss(b::stts({})).error().message, "can not find stss");
}

std::vector<CttsUnit> entries_of(const StoredCtts& ctts) {
  std::vector<CttsUnit> out;
  for (size_t i = 0; i < ctts.size(); ++i) out.push_back(ctts[i]);
  return out;
}

TEST(FindCtts, Version0IsUnsignedVersion1Signed) {
  auto v0 = *find_ctts(b::ctts(0, {{2, 1024}, {1, 0xFFFFFC00}}));
  // Version 0 reads 0xFFFFFC00 as unsigned, and the result is held at `INT32_MAX`.
  EXPECT_EQ(entries_of(v0), (std::vector<CttsUnit>{{2, 1024}, {1, INT32_MAX}}));
  auto v1 = *find_ctts(b::ctts(1, {{2, 1024}, {1, 0xFFFFFC00}}));
  // Version 1 reads the same bits as signed: -1024.
  EXPECT_EQ(entries_of(v1), (std::vector<CttsUnit>{{2, 1024}, {1, -1024}}));
  EXPECT_FALSE(find_ctts(b::stts({})).has_value());
}

TEST(CttsRuns, LookUpEverySampleAndEndWithZero) {
  const b::Bytes box = b::ctts(1, {{2, 5}, {0, 99}, {1, 5}, {3, static_cast<uint32_t>(-2)}});
  auto runs = build_ctts_runs(*find_ctts(box), 8);
  // The 0-count entry is dropped and the two runs of offset 5 merge into samples 0-2. Samples 3-5
  // take -2. Samples 6-7 are covered by nothing, so a final run of 0 starts at sample 6.
  EXPECT_EQ(runs, (TableVector<CttsRun>{{0, 5}, {3, -2}, {6, 0}}));
  std::vector<int32_t> offsets;
  // Sample 8 lies past the 8-sample track and also reads 0.
  for (uint32_t i = 0; i < 9; ++i) offsets.push_back(composition_offset(runs, i));
  EXPECT_EQ(offsets, (std::vector<int32_t>{5, 5, 5, -2, -2, -2, 0, 0, 0}));
  EXPECT_EQ(smallest_composition_offset(*find_ctts(box), 8), -2);
  EXPECT_EQ(smallest_composition_offset(*find_ctts(box), 3), 0);  // the negative entry lies past the track
  // Runs beyond the track are cut; an empty box gives no runs.
  EXPECT_EQ(build_ctts_runs(*find_ctts(b::ctts(0, {{1000000, 7}})), 4), (TableVector<CttsRun>{{0, 7}}));
  EXPECT_TRUE(build_ctts_runs(*find_ctts(b::ctts(0, {})), 4).empty());
  EXPECT_EQ(composition_offset({}, 3), 0);
}

// Every sample's time, looked up one by one.
std::vector<uint64_t> times_of(const DecodeTimes& times) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < times.size(); ++i) out.push_back(times[i]);
  return out;
}

TEST(DecodeTimes, AccumulatesDeltasAndStopsAtTheSampleCount) {
  std::vector<SttsUnit> stts = {{3, 512}, {2, 1024}};
  // Three deltas of 512 and two of 1024 give 5 times; the cap of 100 is not reached.
  EXPECT_EQ(times_of(DecodeTimes(stts, 100)), (std::vector<uint64_t>{0, 512, 1024, 1536, 2560}));
  EXPECT_EQ(times_of(DecodeTimes(stts, 2)), (std::vector<uint64_t>{0, 512}));
  EXPECT_TRUE(DecodeTimes({}, 100).empty());
  // 64-bit sums: no wrap past 2^32; a count of billions never goes past the cap.
  std::vector<SttsUnit> long_deltas = {{3, 0x80000000u}, {0xFFFFFFFF, 1}};
  // Three deltas of 0x80000000 reach 0x180000000 at sample 3; a 32-bit sum would have wrapped at
  // sample 2.
  EXPECT_EQ(times_of(DecodeTimes(long_deltas, 4)),
            (std::vector<uint64_t>{0, 0x80000000u, 0x100000000u, 0x180000000u}));
  // Entries of no samples and repeated deltas make no runs of their own; the
  // last entry's delta is kept as stored.
  std::vector<SttsUnit> ragged = {{0, 7}, {2, 10}, {0, 3}, {1, 10}, {2, 20}, {0, 99}};
  const DecodeTimes merged(ragged, 100);
  EXPECT_EQ(merged.runs().size(), 2u);
  // The zero-count entries vanish, and (2,10) and (1,10) join into three deltas of 10 followed by
  // two of 20.
  EXPECT_EQ(times_of(merged), (std::vector<uint64_t>{0, 10, 20, 30, 50}));
  EXPECT_EQ(merged.last_delta(), 99u);
}

// The searches agree with a literal scan of the expanded times, across run
// boundaries, runs of delta 0 and times between samples.
TEST(DecodeTimes, FirstAtLeastAgreesWithAScanOverEveryTime) {
  // The times are 0, 10, 20; then 30 for samples 3-5, because two deltas are 0; then 55, 80, 105,
  // 130, 131. The last two pass 2^32: 131 + 0x90000000 and 131 + 2 * 0x90000000.
  const std::vector<SttsUnit> stts = {{3, 10}, {2, 0}, {4, 25}, {1, 1}, {3, 0x90000000u}};
  const DecodeTimes times(stts, 100);
  const std::vector<uint64_t> expanded = times_of(times);
  ASSERT_EQ(expanded.size(), 13u);
  std::vector<uint64_t> probes = {0, 1, 9, 10, 11, 20, 21, 30, 31, 54, 55, 56, 131, 132, 133, 0xFFFFFFFFFFull};
  for (uint64_t t : expanded) probes.push_back(t);
  for (uint64_t t : probes) {
    for (size_t from = 0; from <= expanded.size(); ++from) {
      // The expected answer is the first index at or after `from` whose time is at least `t`, or
      // the sample count if there is none. For `t` = 30 from 0 this is 3, the first of the equal
      // times.
      size_t expected = from;
      while (expected < expanded.size() && expanded[expected] < t) ++expected;
      ASSERT_EQ(times.first_at_least(t, from), expected) << t << " from " << from;
    }
  }
  // The cursor steps through the same times from any sample.
  for (size_t first = 0; first < expanded.size(); ++first) {
    // A cursor built at any sample must match the expanded times from there on as `next()`
    // advances.
    DecodeTimeCursor cursor(times, first);
    for (size_t i = first; i < expanded.size(); ++i, cursor.next()) ASSERT_EQ(cursor.time(), expanded[i]) << i;
  }
}

TEST(DecodeTimes, ADayAt90kHzDoesNotOverflow) {
  // 25 fps for 24 hours: 2,160,000 samples of 3600 ticks, 7.776e9 ticks in all.
  const DecodeTimes times(std::vector<SttsUnit>{{2'160'000, 3600}}, 2'160'000);
  EXPECT_EQ(times[2'159'999], uint64_t{2'159'999} * 3600);
  // 7e9 / 3600 is 1,944,444.4, so sample 1,944,445 is the first at or after it.
  EXPECT_EQ(times.first_at_least(uint64_t{7'000'000'000}), 1'944'445u);
}

TEST(BuildChunkRuns, DerivesChunkAndSampleRanges) {
  std::vector<StscUnit> runs = {{.first_chunk = 1, .samples_per_chunk = 2}, {.first_chunk = 3, .samples_per_chunk = 1}};
  // With 4 chunks, the expected records below place the first entry over chunks 1-2 and samples
  // 0-3, and the second over chunks 3-4 and samples 4-5.
  testing::reference::build_chunk_runs(runs, 4);
  EXPECT_EQ(runs[0], (StscUnit{1, 2, 2, 4, 0, 3}));
  EXPECT_EQ(runs[1], (StscUnit{3, 4, 1, 2, 4, 5}));
}

// The compact runs derive the same fields, wrapping included, from the stsc
// entries alone.
TEST(ChunkRuns, DeriveWhatBuildChunkRunsFills) {
  const std::vector<std::pair<std::vector<std::pair<uint32_t, uint32_t>>, uint32_t>> tables = {
      {{{1, 2}, {3, 1}}, 4},
      {{{1, 3}}, 0},
      {{{1, 0}, {2, 5}, {2, 1}, {9, 2}}, 12},
      {{{5, 1}, {2, 7}}, 3},                         // out of order: ranges wrap
      {{{1, 0x10000}, {0x10001, 1}}, 0x20000},       // u32 sample counts wrap
  };
  for (const auto& [entries, chunk_count] : tables) {
    std::vector<StscUnit> units;
    TableVector<ChunkRun> runs;
    for (auto [first_chunk, per_chunk] : entries) {
      units.push_back({.first_chunk = first_chunk, .samples_per_chunk = per_chunk});
      runs.push_back({first_chunk, per_chunk, 0});
    }
    testing::reference::build_chunk_runs(units, chunk_count);
    // Each table is derived three ways: `build_chunk_runs` on the records, `ChunkRuns` from the
    // raw entries, and `chunk_runs_from_units`. Both compact forms must give back each reference
    // record through `unit(j)`.
    const ChunkRuns compact(runs, chunk_count);
    const ChunkRuns from_units = testing::reference::chunk_runs_from_units(units);
    ASSERT_EQ(compact.size(), units.size());
    for (size_t j = 0; j < units.size(); ++j) {
      EXPECT_EQ(compact.unit(j), units[j]) << j;
      EXPECT_EQ(from_units.unit(j), units[j]) << j;
    }
  }
}

}  // namespace
}  // namespace mirla::mp4
