/*
 * Tests how read_segment_samples fetches the samples of a planned segment from an MP4 file, and
 * how file_coverage counts the leading samples a partly present file holds. Test files come from
 * the mp4_builder helpers or from fixture files. parse_meta_data turns them into Mp4Meta, and
 * plan_segments cuts that into Segments. read_segment_samples then reads one Segment from a
 * ByteSource into a buffer owned by the caller. Results are compared with the reference model,
 * which places and reads each sample on its own. Extra ByteSources count reads, fail every read,
 * or serve a sparse file past 16 GiB, to cover fetching in one read, the error paths and 64-bit
 * chunk offsets.
 */
#include "mp4/avdata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/mp4_builder.h"
#include "support/reference/mp4_model.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
namespace b = testing::mp4;
namespace reference = testing::reference;

// Counts the reads made through it.
class CountingSource final : public ByteSource {
 public:
  // Forwards every call to a MemorySource over the same bytes, so its results match, and counts
  // each read_at call.
  explicit CountingSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
  uint64_t size() const override { return inner_.size(); }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    ++reads;
    return inner_.read_at(offset, out);
  }
  // Mutable because read_at is const, but each call must still raise the count.
  mutable int reads = 0;

 private:
  MemorySource inner_;
};

class FailingSource final : public ByteSource {
 public:
  // Reports 1 MiB so that size checks pass and the failure can only come from read_at.
  uint64_t size() const override { return 1 << 20; }
  std::expected<size_t, std::error_code> read_at(uint64_t, std::span<uint8_t>) const override {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
};

Bytes bytes_of(const Sample& s) { return Bytes(s.data.begin(), s.data.end()); }

// small_movie(12, 10) holds 12 video samples, each 20 + i bytes of 0x10 + i with decode time i,
// and 10 audio frames of 6 + i % 3 bytes with decode time i * 1024. The two kinds are interleaved
// in the chunks.
TEST(ReadSegmentSamples, ReadsEverySampleOfInterleavedChunksInOneRead) {
  const Bytes file = b::small_movie(12, 10);
  const Mp4Meta meta = parse_meta_data(file).value();
  const auto plan = plan_segments(meta, 1000);  // one second = 25 samples: the whole movie
  ASSERT_EQ(plan.size(), 1u);
  CountingSource source(file);
  std::string buffer;
  auto samples = read_segment_samples(source, meta, plan[0], buffer);
  ASSERT_TRUE(samples) << samples.error().message;
  // All interleaved chunks of the segment arrive through a single read_at call.
  EXPECT_EQ(source.reads, 1);
  ASSERT_EQ(samples->video.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    const Sample& s = samples->video[i];
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(bytes_of(s), Bytes(20 + i, uint8_t(0x10 + i)));
    EXPECT_EQ(s.decode_time, i);
    EXPECT_EQ(s.composition_offset, i % 5 == 0 ? 1 : 2);
  }
  ASSERT_TRUE(samples->audio);
  // The audio ranges of the plan are inclusive at both ends, which is why one is added.
  ASSERT_EQ(samples->audio->size(), plan[0].last_audio - plan[0].first_audio + 1);
  for (const Sample& s : *samples->audio) {
    EXPECT_EQ(bytes_of(s), Bytes(6 + s.index % 3, uint8_t(0x80 + s.index)));
    EXPECT_EQ(s.decode_time, s.index * 1024);
    EXPECT_EQ(s.composition_offset, 0);
  }
}

// composition_shift is added to every video composition offset. Each track's presentation_offset
// is added to its decode times. For example, video sample 5 gets decode time 5 + 7 = 12 and offset
// 1 + 3 = 4, and audio frame 2 gets 2048 + 960 = 3008.
TEST(ReadSegmentSamples, EachTrackMovesByItsPresentationOffset) {
  const Bytes file = b::small_movie(12, 10);
  Mp4Meta meta = parse_meta_data(file).value();
  const Segment whole = plan_segments(meta, 1000).at(0);
  // A composition shift of 3 video ticks (what parse_meta_data sets for
  // negative ctts offsets) moves the presentation of the pictures; the
  // presentation offsets move decode and presentation times of each track.
  meta.composition_shift = 3;
  meta.presentation_offset = 7;
  meta.audio->presentation_offset = 960;
  std::string buffer;
  auto samples = read_segment_samples(MemorySource(file), meta, whole, buffer);
  ASSERT_TRUE(samples) << samples.error().message;
  for (const Sample& s : samples->video) {
    EXPECT_EQ(s.decode_time, s.index + 7);
    EXPECT_EQ(s.composition_offset, (s.index % 5 == 0 ? 1 : 2) + 3);
  }
  for (const Sample& s : *samples->audio) {
    EXPECT_EQ(s.decode_time, s.index * 1024 + 960);
    EXPECT_EQ(s.composition_offset, 0);
  }
}

TEST(ReadSegmentSamples, PastTheEndOfTheFileReadsZeros) {
  const Bytes file = b::small_movie(12, 10);
  const Mp4Meta meta = parse_meta_data(file).value();
  const Segment whole = plan_segments(meta, 1000).at(0);
  // Cut inside the last video sample (11: 31 bytes of 0x1B, at the end).
  const size_t cut = file.size() - 10;
  std::string buffer;
  auto samples = read_segment_samples(MemorySource(std::span(file).first(cut)), meta, whole, buffer);
  ASSERT_TRUE(samples) << samples.error().message;
  Bytes expected(31, 0x1B);
  std::fill(expected.end() - 10, expected.end(), 0);
  // The missing tail is filled with zeros rather than refused. Sample 10, which lies wholly before
  // the cut, reads as it did.
  EXPECT_EQ(bytes_of(samples->video[11]), expected);
  EXPECT_EQ(bytes_of(samples->video[10]), Bytes(30, 0x1A));
}

TEST(ReadSegmentSamples, RefusesWhatTheTablesCannotBack) {
  const Bytes file = b::small_movie(12, 10);
  const Mp4Meta meta = parse_meta_data(file).value();
  const Segment whole = plan_segments(meta, 1000).at(0);
  std::string buffer;
  auto message = [&](const Mp4Meta& m, const Segment& s, const ByteSource& src) {
    auto r = read_segment_samples(src, m, s, buffer);
    return r ? std::string("ok") : r.error().message;
  };
  const MemorySource source(file);

  Mp4Meta huge = meta;
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i < meta.stsz.size(); ++i) sizes.push_back(meta.stsz[i]);
  sizes[3] = 0xFFFFFFF0;  // a 4 GiB sample in a small file
  huge.stsz = SampleSizes(sizes);
  // The oversized sample is refused with this message, not read.
  EXPECT_EQ(message(huge, whole, source), "the samples of the segment are larger than the file");

  Mp4Meta unplaced = meta;
  unplaced.stco = meta.stco.first(2);  // chunks 3 and later are gone
  EXPECT_EQ(message(unplaced, whole, source), "the chunk tables do not place a sample of the segment");

  Segment beyond = whole;
  // There are 12 video samples with indices 0 to 11, so index 12 is outside the table. Likewise
  // audio index 10 is outside the 10 frames.
  beyond.last_video = 12;
  EXPECT_EQ(message(meta, beyond, source), "the segment does not fit the sample tables");
  Segment audio_beyond = whole;
  audio_beyond.last_audio = 10;
  EXPECT_EQ(message(meta, audio_beyond, source), "the segment does not fit the sample tables");

  EXPECT_EQ(message(meta, whole, FailingSource()), "can not read the samples of the segment");
  // The unchanged inputs succeed, so each refusal above comes from its own edit.
  EXPECT_EQ(message(meta, whole, source), "ok");
}

TEST(ReadSegmentSamples, EmptyAudioRangeAndNoSoundTrack) {
  const Bytes file = b::small_movie(12, 10);
  Mp4Meta meta = parse_meta_data(file).value();
  // The audio range 10..9 ends one below its start and so is empty. It gives an empty audio
  // vector. Only a movie with no sound track gives no audio at all.
  Segment segment{1, 0, 4, 10, 9};
  std::string buffer;
  auto samples = read_segment_samples(MemorySource(file), meta, segment, buffer);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->video.size(), 5u);
  ASSERT_TRUE(samples->audio);
  EXPECT_TRUE(samples->audio->empty());
  meta.audio.reset();
  EXPECT_FALSE(read_segment_samples(MemorySource(file), meta, segment, buffer)->audio);
}

// Every segment of every fixture read through the fast path equals the
// reference model: entries read one by one with offsets from
// update_sample_offset.
TEST(ReadSegmentSamples, MatchesSampleBySampleReadsOnTheFixtures) {
  for (const char* name : {"baseline.mp4", "faststart.mp4", "bframes.mp4", "video_only.mp4", "two_video.mp4",
                           "hinted.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(MIRLA_TEST_MEDIA_DIR) + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    auto source = FdSource::make(fd.get()).value();
    const Mp4Meta meta = parse_meta_data(source).value();
    const auto plan = plan_segments(meta, 1000);
    ASSERT_FALSE(plan.empty());
    std::string fast_buffer, slow_buffer, audio_buffer;
    for (const Segment& segment : plan) {
      // Reads through the file-descriptor overload, while the reference reads through the FdSource
      // over the same descriptor.
      auto fast = read_segment_samples(fd.get(), meta, segment, fast_buffer);
      ASSERT_TRUE(fast) << fast.error().message;
      auto list = reference::copy_sample_list(meta, segment).value();
      ASSERT_TRUE(reference::update_sample_offset(list.video, meta));
      auto slow = reference::get_sample_data(source, list.video, slow_buffer);
      ASSERT_EQ(fast->video.size(), slow.size());
      for (size_t i = 0; i < slow.size(); ++i) {
        ASSERT_EQ(bytes_of(fast->video[i]), bytes_of(slow[i]));
        ASSERT_EQ(fast->video[i].index, slow[i].index);
        // The decode time is the table entry plus presentation_offset. These fixtures carry no
        // composition_shift, so it is not added here.
        ASSERT_EQ(fast->video[i].decode_time, meta.decode_times[slow[i].index] + meta.presentation_offset);
      }
      // Each sample starts with a NAL length that stays inside it.
      const auto& first = fast->video.front().data;
      ASSERT_GE(first.size(), 4u);
      EXPECT_LE((uint32_t{first[0]} << 24 | first[1] << 16 | first[2] << 8 | first[3]) + 4, first.size());
      // The audio result is present exactly when the movie has a sound track.
      ASSERT_EQ(fast->audio.has_value(), meta.audio.has_value());
      if (meta.audio) {
        ASSERT_TRUE(reference::update_sample_offset(*list.audio, *meta.audio));
        auto slow_audio = reference::get_sample_data(source, *list.audio, audio_buffer);
        ASSERT_EQ(fast->audio->size(), slow_audio.size());
        for (size_t i = 0; i < slow_audio.size(); ++i) ASSERT_EQ(bytes_of((*fast->audio)[i]), bytes_of(slow_audio[i]));
      }
    }
  }
}

// A file too large to hold in memory: `head` at offset 0, `tail` at
// `tail_offset`, zeros elsewhere, `size` bytes in all.
class SparseSource final : public ByteSource {
 public:
  // Where head and tail overlap, head bytes win. A read at or past size returns 0 bytes, and a
  // read that crosses the end is shortened.
  SparseSource(Bytes head, uint64_t tail_offset, Bytes tail, uint64_t size)
      : head_(std::move(head)), tail_offset_(tail_offset), tail_(std::move(tail)), size_(size) {}
  uint64_t size() const override { return size_; }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
    for (size_t i = 0; i < n; ++i) {
      const uint64_t at = offset + i;
      out[i] = at < head_.size() ? head_[at]
               : at >= tail_offset_ && at - tail_offset_ < tail_.size() ? tail_[at - tail_offset_]
                                                                         : 0;
    }
    return n;
  }

 private:
  Bytes head_;
  uint64_t tail_offset_;
  Bytes tail_;
  uint64_t size_;
};

// Video chunks past 16 GiB and an audio chunk near the start, both in co64.
TEST(ReadSegmentSamples, Co64ChunksPastFourGiBAreReadWhereTheyLie) {
  // far is 4 << 32, which is 16 GiB, plus 4096. This is past what a 32-bit stco offset can hold.
  const uint64_t far = (uint64_t{4} << 32) + 4096;
  const uint64_t audio_at = 2000;
  Bytes video_data;
  for (uint32_t i = 0; i < 4; ++i) {
    // Chunk 1 holds samples 0 and 1, 20 + 21 = 41 bytes, padded with zeros to 100. Chunk 2, with
    // samples 2 and 3, therefore starts at far + 100.
    if (i == 2) video_data.resize(100, 0);  // chunk 2 starts 100 bytes after chunk 1
    video_data.insert(video_data.end(), 20 + i, uint8_t(0x10 + i));
  }
  // stsc {{1, 2}} puts two samples in each of the two video chunks. The audio track is one chunk
  // of three frames at audio_at.
  Bytes video = b::trak("vide", 25,
                        b::cat({b::stsd("avc1", b::avc1_body(b::avcc({{0x67, 0x42}}, {{0x68, 0xCE}}))),
                                b::stts({{4, 1}}), b::stss({1}), b::stsc({{1, 2}}), b::stsz({20, 21, 22, 23}),
                                b::co64({far, far + 100})}));
  Bytes audio = b::trak("soun", 8000,
                        b::cat({b::stsd("mp4a", b::mp4a_body(2, 8000, b::box("esds", b::esds(0x40, 0x12)))),
                                b::stts({{3, 1024}}), b::stsc({{1, 3}}), b::stsz({6, 7, 8}), b::co64({audio_at})}));
  Bytes head = b::cat({b::box("ftyp", b::text("isom")), b::box("moov", b::cat({video, audio}))});
  // The boxes must end before audio_at, because the audio frames are appended exactly there.
  ASSERT_LT(head.size(), audio_at);
  head.resize(audio_at, 0);
  for (uint32_t i = 0; i < 3; ++i) head.insert(head.end(), 6 + i, uint8_t(0x80 + i));
  // The video data is 100 + 22 + 23 = 145 bytes at far, and 64 zero bytes follow it.
  const SparseSource source(head, far, video_data, far + video_data.size() + 64);

  const Mp4Meta meta = parse_meta_data(source).value();
  // The co64 offsets end up in the same chunk-offset table a 32-bit stco would fill.
  EXPECT_EQ(meta.stco, (ChunkOffsets{far, far + 100}));
  const Segment whole{1, 0, 3, 0, 2};
  std::string buffer;
  auto samples = read_segment_samples(source, meta, whole, buffer);
  ASSERT_TRUE(samples) << samples.error().message;
  ASSERT_EQ(samples->video.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(samples->video[i]), Bytes(20 + i, uint8_t(0x10 + i))) << i;
  ASSERT_EQ(samples->audio->size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(bytes_of((*samples->audio)[i]), Bytes(6 + i, uint8_t(0x80 + i))) << i;

  // The reference model places them at the same offsets.
  auto list = reference::copy_sample_list(meta, whole).value();
  ASSERT_TRUE(reference::update_sample_offset(list.video, meta));
  // Sample 3 follows sample 2, which is 22 bytes, inside chunk 2.
  EXPECT_EQ(list.video[3].offset, far + 100 + 22);
  std::string slow_buffer;
  auto slow = reference::get_sample_data(source, list.video, slow_buffer);
  ASSERT_EQ(slow.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(slow[i]), bytes_of(samples->video[i]));

  // Coverage counts 64-bit sample ends.
  EXPECT_EQ(file_coverage(meta, source.size()), (FileCoverage{4, 3}));
  // far + 41 is the end of chunk 1, so only its two video samples are held. All audio, at 2000, is
  // held.
  EXPECT_EQ(file_coverage(meta, far + 41), (FileCoverage{2, 3}));
  // A 4 GiB file ends before far, so no video sample is held, while the three audio frames still
  // are.
  EXPECT_EQ(file_coverage(meta, uint64_t{1} << 32), (FileCoverage{0, 3}));
}

// The walk-free coverage of whole files agrees with placing every sample.
TEST(FileCoverage, TheDataEndOfATrackAgreesWithEverySampleEnd) {
  for (const char* name : {"baseline.mp4", "faststart.mp4", "bframes.mp4", "audio_only.mp4", "hinted.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(MIRLA_TEST_MEDIA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    const Mp4Meta meta = parse_meta_data(file).value();
    for (const TrackTables* track : {static_cast<const TrackTables*>(&meta),
                                     meta.audio ? static_cast<const TrackTables*>(&*meta.audio) : nullptr}) {
      // Tracks with no samples are skipped, since they have no sample end to compare.
      if (!track || track->stsz.empty()) continue;
      std::vector<reference::StszUnit> all;
      for (uint32_t i = 0; i < track->stsz.size(); ++i) all.push_back({0, i, track->stsz[i]});
      ASSERT_TRUE(reference::update_sample_offset(all, *track));
      uint64_t end = 0;
      // The data end is the largest sample end. It need not be the last sample's end, because
      // chunks can lie out of order.
      for (const auto& s : all) end = std::max(end, s.offset + s.size);
      EXPECT_EQ(track_data_end(*track), end);
    }
  }
  // Chunks the list does not hold: no data end, and the walk decides.
  Mp4Meta unplaced = parse_meta_data(b::small_movie(12, 10)).value();
  unplaced.stco = unplaced.stco.first(2);
  EXPECT_EQ(track_data_end(unplaced), UINT64_MAX);
}

TEST(FileCoverage, CountsTheLeadingSamplesWhoseBytesTheFileHolds) {
  const Bytes file = b::small_movie(12, 10);
  const Mp4Meta meta = parse_meta_data(file).value();
  // Where each sample ends, placed one at a time by the reference model.
  auto ends = [&](const TrackTables& track) {
    std::vector<reference::StszUnit> all;
    for (uint32_t i = 0; i < track.stsz.size(); ++i) all.push_back({0, i, track.stsz[i]});
    EXPECT_TRUE(reference::update_sample_offset(all, track));
    std::vector<uint64_t> out;
    for (const auto& s : all) out.push_back(s.offset + s.size);
    return out;
  };
  const auto video_ends = ends(meta), audio_ends = ends(*meta.audio);
  // Counts only the leading run of samples that fit: it stops at the first sample ending past
  // size, even if later ones fit.
  auto held = [](const std::vector<uint64_t>& sample_ends, uint64_t size) {
    uint32_t n = 0;
    while (n < sample_ends.size() && sample_ends[n] <= size) ++n;
    return n;
  };
  // The sizes fall on and around sample ends. One byte short of the first video end gives 0 video
  // samples and the exact end gives 1. 2^40, far past the file, gives every sample.
  for (uint64_t size : {uint64_t{0}, video_ends[0] - 1, video_ends[0], audio_ends[2], video_ends[7] + 3,
                        uint64_t{file.size()} - 10, uint64_t{file.size()}, uint64_t{1} << 40}) {
    EXPECT_EQ(file_coverage(meta, size), (FileCoverage{held(video_ends, size), held(audio_ends, size)})) << size;
  }
  Mp4Meta silent = meta;
  silent.audio.reset();
  // Without a sound track the audio count is nullopt, not zero.
  EXPECT_EQ(file_coverage(silent, file.size()), (FileCoverage{12, std::nullopt}));
  // A sample the chunk tables do not place ends the coverage of its track.
  Mp4Meta unplaced = meta;
  unplaced.stco = meta.stco.first(2);
  // Only the samples of the first two chunks are placed, two per chunk, so the count stops at 4
  // even though the file holds more.
  EXPECT_EQ(file_coverage(unplaced, file.size()).video_samples, 4u);
}

TEST(FileCoverage, SegmentsAreHeldWhenAllTheirSamplesAre) {
  // The coverage holds video samples 0 to 9 and audio frames 0 to 19. A segment is held when its
  // last index in each track lies below these counts.
  const FileCoverage coverage{10, 20};
  struct Case {
    const char* name;
    Segment segment;
    bool held;
  } cases[] = {
      {"within both tracks", {1, 0, 9, 0, 19}, true},
      {"last video sample missing", {1, 5, 10, 0, 19}, false},
      {"last audio frame missing", {1, 0, 9, 10, 20}, false},
      {"empty audio range after the last frame", {1, 0, 9, 20, 19}, true},
      {"empty audio range at the start", {1, 0, 9, 0, 0xFFFFFFFF}, true},
      {"no video samples (a movie of sound only)", {1, 0, 0xFFFFFFFF, 3, 7}, true},
      {"a range lying more than one below its first", {1, 5, 3, 0, 19}, false},
  };
  // An empty range, where last is one below first, needs no samples. With first 0 this is
  // 0xFFFFFFFF. Any other inverted range is refused.
  for (const Case& c : cases) EXPECT_EQ(segment_in_file(coverage, c.segment), c.held) << c.name;
  // Without a sound track the audio fields are not ranges.
  EXPECT_TRUE(segment_in_file(FileCoverage{10, std::nullopt}, Segment{1, 0, 9, 0, 0}));

  const std::vector<Segment> plan = {{1, 0, 4, 0, 9}, {1, 5, 9, 10, 19}, {1, 10, 14, 20, 29}, {1, 15, 19, 30, 39}};
  // segments_in_file counts held segments from the front. With {20, 25} the third segment needs
  // audio frame 29, so 2 are held. With {12, 40} it needs video sample 14, so again 2.
  EXPECT_EQ(segments_in_file(FileCoverage{20, 40}, plan), 4u);
  EXPECT_EQ(segments_in_file(FileCoverage{20, 25}, plan), 2u);
  EXPECT_EQ(segments_in_file(FileCoverage{12, 40}, plan), 2u);
  EXPECT_EQ(segments_in_file(FileCoverage{0, 0}, plan), 0u);
}

TEST(ReferenceGetSampleData, ZerosPastTheEndAndLeavesOutWhatTheFileCannotHold) {
  const Bytes file = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each entry gives offset, index and size. The third lies past the end of the file. The fourth
  // claims 0xFFFFFFFF bytes at offset 0.
  std::vector<reference::StszUnit> entries = {{2, 0, 3}, {6, 1, 4}, {100, 2, 1}, {0, 3, 0xFFFFFFFF}};
  std::string buffer;
  auto samples = reference::get_sample_data(MemorySource(file), entries, buffer);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(bytes_of(samples[0]), (Bytes{3, 4, 5}));
  EXPECT_EQ(bytes_of(samples[1]), (Bytes{7, 8, 0, 0}));
  // A sample wholly past the end comes back as zeros and keeps its index. The oversized fourth
  // entry is left out rather than read.
  EXPECT_EQ(bytes_of(samples[2]), (Bytes{0}));
  EXPECT_EQ(samples[2].index, 2u);
  // A source whose reads fail gives no samples at all.
  EXPECT_TRUE(reference::get_sample_data(FailingSource(), entries, buffer).empty());
}

}  // namespace
}  // namespace mirla::mp4
