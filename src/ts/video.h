#pragma once

// Video samples to TS packets: one PES packet, and one packet group, per
// sample; the PCR rides in the first packet of each.

#include <cstdint>
#include <span>

#include "base/byte_writer.h"
#include "mp4/avdata.h"
#include "mp4/codec.h"
#include "ts/common.h"

namespace mirla::ts::video {

/// What every video group of a segment shares.
struct VideoTrack {
  const mp4::Avc1& avc1;
  uint32_t timescale = 0;
};

/// The sample's decode time at 90 kHz: DTS, group timestamp and, at 27 MHz,
/// the PCR are all decode-time based.
inline uint64_t decode_time_90khz(const mp4::Sample& s, uint32_t timescale) {
  return to_90khz(s.decode_time, timescale);
}

/// The sample's presentation time at 90 kHz: decode time plus composition
/// offset, a negative offset counting as 0.
inline uint64_t presentation_time_90khz(const mp4::Sample& s, uint32_t timescale) {
  const uint64_t offset = s.composition_offset > 0 ? static_cast<uint64_t>(s.composition_offset) : 0;
  return to_90khz(static_cast<uint64_t>(s.decode_time) + offset, timescale);
}

/// Bytes that write_video_group writes for the sample (a multiple of 188).
size_t video_group_size(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment);

/// Writes the TS packets of one sample's PES (PID 0x0100) and returns the
/// group's timestamp (the 90 kHz decode time). The first sample of a segment
/// carries SPS and PPS after its delimiter and is flagged as discontinuity
/// and random access point; every first packet carries the PCR.
uint64_t write_video_group(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment,
                           ContinuityCounter& counter, ByteWriter& out);

}  // namespace mirla::ts::video
