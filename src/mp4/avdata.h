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
  uint32_t decode_time = 0;         // track timescale units
  int32_t composition_offset = 0;   // from ctts; 0 for audio and for tracks without ctts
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

}  // namespace mirla::mp4
