#include "mp4/avdata.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mp4/sample_locator.h"

namespace mirla::mp4 {
namespace {

// Samples closer than this are read together with the bytes between them:
// copying a few KiB more from the page cache costs less than another system
// call, and interleaved files then cost one or two reads per segment.
constexpr uint64_t kMergeGap = 32 * 1024;

struct Extent {
  uint64_t offset;
  uint32_t size;
  uint32_t slot;  // position among the segment's video samples, then audio samples
};

struct ReadRange {
  uint64_t start;
  uint64_t end;
  size_t buffer_pos;
};

// 64-bit chunk offsets can put ranges anywhere: a sum of their lengths
// must not wrap into a small total that passes the file-size check.
uint64_t add_saturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

int32_t saturate_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Locates the samples [first, first + count) of one track and appends
// their extents; fills index and times of the output samples: decode times
// moved by the track's presentation offset, each presented `shift` ticks
// after its ctts says.
bool locate_track(const TrackTables& track, uint32_t presentation_offset, std::span<const CttsRun> ctts,
                  int64_t shift, uint32_t first, uint32_t count, uint32_t slot_base, std::vector<Sample>& samples,
                  std::vector<Extent>& extents) {
  samples.resize(count);
  if (count == 0) return true;
  SampleLocator locator(track);
  DecodeTimeCursor time(track.decode_times, first);
  for (uint32_t i = 0; i < count; ++i, time.next()) {
    const uint32_t index = first + i;
    auto offset = locator.locate(index);
    // A sample must end within the 64-bit range for its bytes to be read.
    if (!offset || track.stsz[index] > UINT64_MAX - *offset) return false;
    extents.push_back(Extent{*offset, track.stsz[index], slot_base + i});
    Sample& sample = samples[i];
    sample.index = index;
    sample.decode_time = time.time() + presentation_offset;
    sample.composition_offset = saturate_i32(composition_offset(ctts, index) + shift);
  }
  return true;
}

}  // namespace

Result<SegmentSamples> read_segment_samples(const ByteSource& file, const Mp4Meta& meta, const Segment& segment,
                                            std::string& read_buffer) {
  const size_t video_count = std::min(meta.stsz.size(), meta.decode_times.size());
  auto video_length = sample_range_length(segment.first_video, segment.last_video, video_count);
  if (!video_length) return malformed("the segment does not fit the sample tables");
  uint32_t audio_length = 0;
  if (meta.audio) {
    const size_t audio_count = std::min(meta.audio->stsz.size(), meta.audio->decode_times.size());
    auto length = sample_range_length(segment.first_audio, segment.last_audio, audio_count);
    if (!length) return malformed("the segment does not fit the sample tables");
    audio_length = *length;
  }

  SegmentSamples out;
  std::vector<Extent> extents;
  extents.reserve(uint64_t{*video_length} + audio_length);
  if (!locate_track(meta, meta.presentation_offset, meta.ctts, meta.composition_shift, segment.first_video,
                    *video_length, 0, out.video, extents)) {
    return malformed("the chunk tables do not place a sample of the segment");
  }
  if (meta.audio) {
    out.audio.emplace();
    if (!locate_track(*meta.audio, meta.audio->presentation_offset, {}, 0, segment.first_audio, audio_length,
                      *video_length, *out.audio, extents)) {
      return malformed("the chunk tables do not place a sample of the segment");
    }
  }

  // Interleaved tracks alternate chunks, so the extents of the two tracks
  // mix in file order; sort them once and merge neighbours into ranges.
  auto by_offset = [](const Extent& a, const Extent& b) { return a.offset < b.offset; };
  const auto audio_begin = extents.begin() + *video_length;
  if (std::is_sorted(extents.begin(), audio_begin, by_offset) && std::is_sorted(audio_begin, extents.end(), by_offset)) {
    std::inplace_merge(extents.begin(), audio_begin, extents.end(), by_offset);
  } else {
    std::ranges::sort(extents, by_offset);
  }
  std::vector<ReadRange> ranges;
  std::vector<uint32_t> range_of(extents.size());
  uint64_t total = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    // Saturated: co64 offsets can lie anywhere, and a range that reaches
    // the top is refused below as larger than the file.
    const uint64_t end = e.offset > UINT64_MAX - e.size ? UINT64_MAX : e.offset + e.size;
    if (ranges.empty() || (e.offset > ranges.back().end && e.offset - ranges.back().end > kMergeGap)) {
      if (!ranges.empty()) total = add_saturating(total, ranges.back().end - ranges.back().start);
      ranges.push_back(ReadRange{e.offset, end, 0});
    } else {
      ranges.back().end = std::max(ranges.back().end, end);
    }
    range_of[i] = static_cast<uint32_t>(ranges.size() - 1);
  }
  if (!ranges.empty()) total = add_saturating(total, ranges.back().end - ranges.back().start);
  // The samples of a segment are distinct parts of the file, so tables that
  // ask for more than the whole file are not trusted with an allocation.
  if (total > file.size()) return malformed("the samples of the segment are larger than the file");

  bool read_ok = true;
  // The length given back is the one asked for: the callback's second
  // argument may be the grown capacity rather than the requested size.
  read_buffer.resize_and_overwrite(static_cast<size_t>(total), [&](char* p, size_t) {
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    size_t pos = 0;
    for (ReadRange& range : ranges) {
      range.buffer_pos = pos;
      const size_t length = static_cast<size_t>(range.end - range.start);
      if (read_ok && !read_or_zero(file, range.start, std::span(bytes + pos, length))) read_ok = false;
      pos += length;
    }
    return pos;
  });
  if (!read_ok) return io_error("can not read the samples of the segment");

  const auto* base = reinterpret_cast<const uint8_t*>(read_buffer.data());
  for (size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    const ReadRange& range = ranges[range_of[i]];
    std::span<const uint8_t> data(base + range.buffer_pos + (e.offset - range.start), e.size);
    if (e.slot < *video_length) {
      out.video[e.slot].data = data;
    } else {
      (*out.audio)[e.slot - *video_length].data = data;
    }
  }
  return out;
}

Result<SegmentSamples> read_segment_samples(int fd, const Mp4Meta& meta, const Segment& segment,
                                            std::string& read_buffer) {
  auto source = FdSource::make(fd);
  if (!source) return io_error("can not read the samples of the segment");
  return read_segment_samples(*source, meta, segment, read_buffer);
}

namespace {

uint32_t samples_in_file(const TrackTables& track, uint64_t file_size) {
  const size_t count = std::min(track.stsz.size(), track.decode_times.size());
  // Every sample placed and the data ending within the file: the common
  // case, answered without a walk over the samples.
  if (track_data_end(track) <= file_size) return static_cast<uint32_t>(count);
  SampleLocator locator(track);
  for (size_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint32_t>(i);
    auto offset = locator.locate(index);
    if (!offset || *offset > file_size || track.stsz[index] > file_size - *offset) return index;
  }
  return static_cast<uint32_t>(count);
}

// Whether [first, last] (empty when last + 1 == first) lies within the first
// `held` samples.
bool range_held(uint32_t first, uint32_t last, uint32_t held) {
  if (static_cast<uint32_t>(last + 1) == first) return true;
  return first <= last && last < held;
}

}  // namespace

FileCoverage file_coverage(const Mp4Meta& meta, uint64_t file_size) {
  FileCoverage coverage;
  if (meta.scope == TableScope::kTiming) {
    // No chunk table was read: a whole file holds every sample that has a
    // time, and only the kept tables could tell a shorter one sample by
    // sample (the movie cache reads them for such a file).
    const auto held = [&](const TrackTables& track) {
      return meta.file_complete ? static_cast<uint32_t>(track.decode_times.size()) : 0;
    };
    coverage.video_samples = held(meta);
    if (meta.audio) coverage.audio_samples = held(*meta.audio);
    return coverage;
  }
  coverage.video_samples = samples_in_file(meta, file_size);
  if (meta.audio) coverage.audio_samples = samples_in_file(*meta.audio, file_size);
  return coverage;
}

bool segment_in_file(const FileCoverage& coverage, const Segment& segment) {
  return range_held(segment.first_video, segment.last_video, coverage.video_samples) &&
         (!coverage.audio_samples || range_held(segment.first_audio, segment.last_audio, *coverage.audio_samples));
}

size_t segments_in_file(const FileCoverage& coverage, std::span<const Segment> plan) {
  size_t held = 0;
  while (held < plan.size() && segment_in_file(coverage, plan[held])) ++held;
  return held;
}

}  // namespace mirla::mp4
