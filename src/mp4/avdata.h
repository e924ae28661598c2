#pragma once

// The bytes of a segment's samples, read from the media file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/moov.h"
#include "mp4/segment.h"
#include "mp4/table.h"

namespace mirla::mp4 {

/// One sample's bytes as stored in the file (H.264: length-prefixed NAL
/// units; AAC: one raw frame). The bytes are a view into a read buffer owned
/// by whoever extracted the segment.
struct Sample {
  std::span<const uint8_t> data;
  uint32_t index = 0;               // 0-based sample number within its track
  /// Track timescale units: the decode time of the tables plus the track's
  /// presentation offset (Mp4Meta::presentation_offset), the time from which
  /// the segment's DTS and PCR are made.
  uint64_t decode_time = 0;
  /// Presentation time minus decode time, track timescale units: the ctts
  /// offset plus the movie's composition shift for video; 0 for audio.
  int32_t composition_offset = 0;
};

/// The samples of one segment. `audio` is absent when the movie has no sound
/// track (and may be empty when it has one).
struct SegmentSamples {
  std::vector<Sample> video;
  std::optional<std::vector<Sample>> audio;
};

/// Reads the samples of `segment` with as few reads as the file's layout
/// allows: the byte ranges of all its video and audio samples are merged
/// where they touch or lie close together and each merged range is read with
/// one pread into `read_buffer` (reused between calls; the samples are views
/// into it and stay valid until it is next changed). Bytes past the end of
/// the file read as zeros. Fails with:
///  - "the segment does not fit the sample tables" (a range outside its track),
///  - "the chunk tables do not place a sample of the segment",
///  - "the samples of the segment are larger than the file" (the tables ask
///    for more bytes than the whole file holds),
///  - "can not read the samples of the segment" (an I/O error).
Result<SegmentSamples> read_segment_samples(const ByteSource& file, const Mp4Meta& meta, const Segment& segment,
                                            std::string& read_buffer);

/// The same from an open file (borrowed).
Result<SegmentSamples> read_segment_samples(int fd, const Mp4Meta& meta, const Segment& segment,
                                            std::string& read_buffer);

/// How much of a movie's sample data a file holds: the number of leading
/// samples of each track whose bytes lie wholly within the file. A file cut
/// short (an upload in progress, a full disk) holds fewer than its tables
/// describe; the samples past its end must not be served as zeros.
struct FileCoverage {
  uint32_t video_samples = 0;
  std::optional<uint32_t> audio_samples;  // absent when the movie has no sound track
  bool operator==(const FileCoverage&) const = default;
};

/// The coverage of a file of `file_size` bytes. A sample that the chunk
/// tables do not place ends its track's coverage too. Of a movie read for
/// its timing alone (TableScope::kTiming), every sample when the file is
/// complete (Mp4Meta::file_complete), else none.
FileCoverage file_coverage(const Mp4Meta& meta, uint64_t file_size);

/// Whether the file holds every sample of the segment.
bool segment_in_file(const FileCoverage& coverage, const Segment& segment);

/// The number of leading segments of `plan` that the file holds.
size_t segments_in_file(const FileCoverage& coverage, std::span<const Segment> plan);

}  // namespace mirla::mp4
