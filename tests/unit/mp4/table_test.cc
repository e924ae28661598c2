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

std::string payload_text(Result<std::span<const uint8_t>> r) {
  if (!r) return "error: " + r.error().message;
  return std::string(r->begin(), r->end());
}

TEST(FindMp4Box, FindsChildrenAndStopsAtMalformedSizes) {
  const Bytes free_box = box("free", b::text("xx"));
  const Bytes target = box("stts", b::text("payload"));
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
  for (const Case& c : cases) {
    EXPECT_EQ(payload_text(find_mp4_box("stts", c.parent, c.start)), c.expected) << c.name;
  }
}

TEST(ParseStts, ReadsEntriesWhileEightBytesRemain) {
  EXPECT_EQ(*parse_stts(b::stts({{3, 512}, {2, 1024}})), (std::vector<SttsUnit>{{3, 512}, {2, 1024}}));
  // The entry count field is not consulted.
  Bytes two_entries_count_one = box("stts", cat({be32(0), be32(1), be32(1), be32(5), be32(2), be32(6), {0, 0}}));
  EXPECT_EQ(*parse_stts(two_entries_count_one), (std::vector<SttsUnit>{{1, 5}, {2, 6}}));
  EXPECT_TRUE(parse_stts(box("stts", Bytes(8, 0)))->empty());
  EXPECT_EQ(parse_stts(box("stts", Bytes(7, 0))).error().message, "can not find stts");
  EXPECT_EQ(parse_stts(b::stsc({})).error().message, "can not find stts");
}

TEST(ParseStsc, ReadsFirstChunkAndSamplesPerChunk) {
  auto runs = *parse_stsc(b::stsc({{1, 2}, {3, 1}}));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first_chunk, 3u);
  EXPECT_EQ(runs[1].samples_per_chunk, 1u);
  EXPECT_TRUE(parse_stsc(box("stsc", Bytes(19, 0)))->empty());
  EXPECT_EQ(parse_stsc(b::stts({})).error().message, "can not find stsc");
}

// The compact tables and the reference model's records read the same boxes.
TEST(ParseStsz, UsesTheCountAndIgnoresTheDefaultSize) {
  EXPECT_EQ(*parse_stsz_sizes(b::stsz({10, 20, 30})), (TableVector<uint32_t>{10, 20, 30}));
  auto units = *testing::reference::parse_stsz(b::stsz({10, 20, 30}));
  EXPECT_EQ(units, (std::vector<StszUnit>{{0, 0, 10}, {0, 1, 20}, {0, 2, 30}}));
  Bytes default_size_no_entries = box("stsz", cat({be32(0), be32(100), be32(0)}));
  EXPECT_TRUE(parse_stsz_sizes(default_size_no_entries)->empty());
  EXPECT_TRUE(testing::reference::parse_stsz(default_size_no_entries)->empty());
  // A count the payload cannot hold (a default size with no table, or a
  // count of billions) is refused instead of allocated.
  Bytes huge_count = box("stsz", cat({be32(0), be32(0), be32(0xFFFFFFFF), be32(1)}));
  for (const Bytes& bad : {huge_count, box("stsz", Bytes(11, 0))}) {
    EXPECT_EQ(parse_stsz_sizes(bad).error().message, "can not find stsz");
    EXPECT_EQ(testing::reference::parse_stsz(bad).error().message, "can not find stsz");
  }
}

TEST(ParseStco, UsesTheCountAndIgnoresCo64) {
  EXPECT_EQ(*parse_stco_offsets(b::stco({1000, 5000})), (TableVector<uint32_t>{1000, 5000}));
  EXPECT_EQ(*testing::reference::parse_stco(b::stco({1000, 5000})), (std::vector<StcoUnit>{{0, 1000}, {1, 5000}}));
  Bytes co64 = box("co64", cat({be32(0), be32(1), be32(0), be32(8)}));
  Bytes huge_count = box("stco", cat({be32(0), be32(0x40000000), be32(8)}));
  for (const Bytes& bad : {co64, huge_count}) {
    EXPECT_EQ(parse_stco_offsets(bad).error().message, "can not find stco");
    EXPECT_EQ(testing::reference::parse_stco(bad).error().message, "can not find stco");
  }
}

TEST(ParseStss, KeepsOneBasedNumbersInFileOrder) {
  EXPECT_EQ(*parse_stss(b::stss({61, 1, 31})), (std::vector<uint32_t>{61, 1, 31}));
  EXPECT_EQ(parse_stss(b::stts({})).error().message, "can not find stss");
}

TEST(ParseCtts, Version0IsUnsignedVersion1Signed) {
  auto v0 = *parse_ctts(b::ctts(0, {{2, 1024}, {1, 0xFFFFFC00}}));
  EXPECT_EQ(v0, (TableVector<CttsUnit>{{2, 1024}, {1, INT32_MAX}}));
  auto v1 = *parse_ctts(b::ctts(1, {{2, 1024}, {1, 0xFFFFFC00}}));
  EXPECT_EQ(v1, (TableVector<CttsUnit>{{2, 1024}, {1, -1024}}));
  EXPECT_FALSE(parse_ctts(b::stts({})).has_value());
}

TEST(CttsRuns, LookUpEverySampleAndEndWithZero) {
  std::vector<CttsUnit> units = {{2, 5}, {0, 99}, {1, 5}, {3, -2}};
  auto runs = build_ctts_runs(units, 8);
  EXPECT_EQ(runs, (TableVector<CttsRun>{{0, 5}, {3, -2}, {6, 0}}));
  std::vector<int32_t> offsets;
  for (uint32_t i = 0; i < 9; ++i) offsets.push_back(composition_offset(runs, i));
  EXPECT_EQ(offsets, (std::vector<int32_t>{5, 5, 5, -2, -2, -2, 0, 0, 0}));
  // Runs beyond the track are cut; an empty box gives no runs.
  EXPECT_EQ(build_ctts_runs(std::vector<CttsUnit>{{1000000, 7}}, 4), (TableVector<CttsRun>{{0, 7}}));
  EXPECT_TRUE(build_ctts_runs({}, 4).empty());
  EXPECT_EQ(composition_offset({}, 3), 0);
}

TEST(BuildDecodeTimes, AccumulatesDeltasAndStopsAtTheSampleCount) {
  std::vector<SttsUnit> stts = {{3, 512}, {2, 1024}};
  EXPECT_EQ(build_decode_times(stts, 100), (TableVector<uint32_t>{0, 512, 1024, 1536, 2560}));
  EXPECT_EQ(build_decode_times(stts, 2), (TableVector<uint32_t>{0, 512}));
  EXPECT_TRUE(build_decode_times({}, 100).empty());
  // Times wrap modulo 2^32; a count of billions never allocates past the cap.
  std::vector<SttsUnit> wrapping = {{3, 0x80000000u}, {0xFFFFFFFF, 1}};
  EXPECT_EQ(build_decode_times(wrapping, 4), (TableVector<uint32_t>{0, 0x80000000u, 0, 0x80000000u}));
}

TEST(BuildChunkRuns, DerivesChunkAndSampleRanges) {
  std::vector<StscUnit> runs = {{.first_chunk = 1, .samples_per_chunk = 2}, {.first_chunk = 3, .samples_per_chunk = 1}};
  build_chunk_runs(runs, 4);
  EXPECT_EQ(runs[0], (StscUnit{1, 2, 2, 4, 0, 3}));
  EXPECT_EQ(runs[1], (StscUnit{3, 4, 1, 2, 4, 5}));
}

}  // namespace
}  // namespace mirla::mp4
