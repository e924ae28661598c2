#include "ts/video.h"

#include <algorithm>
#include <cstring>

#include "ts/pes.h"

namespace mirla::ts::video {
namespace {

// The first packet of a video PES: 4-byte header, 8-byte adaptation field
// with the PCR (adaptation_field_length 7), then PES bytes.
constexpr size_t kFirstPacketRoom = kPacketSize - 12;

constexpr uint8_t kFlagsFirstInSegment = 0xD0;  // discontinuity, random access, PCR
constexpr uint8_t kFlagsPcrOnly = 0x10;

// SPS and PPS go in front of the first picture of every segment and of every
// IDR picture, so that a player can start decoding at any key frame, also one
// it seeks to inside a segment.
bool carries_parameter_sets(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment) {
  return first_in_segment || ts::holds_idr_slice(track.avc1.nal_length_size, sample.data);
}

size_t pes_size(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment) {
  return ts::kVideoPesHeaderSize +
         ts::video_pes_payload_size(track.avc1, sample.data, carries_parameter_sets(track, sample, first_in_segment));
}

void start_first_packet(uint8_t counter, uint8_t flags, uint64_t pcr_27mhz, size_t pes_size, ByteWriter& out) {
  const size_t stuffing = pes_size < kFirstPacketRoom ? kFirstPacketRoom - pes_size : 0;
  uint8_t* p = out.extend(12 + stuffing);
  put_packet_header(p, kVideoPid, true, AdaptationControl::kAdaptationAndPayload, counter);
  p[4] = static_cast<uint8_t>(7 + stuffing);
  p[5] = flags;
  put_pcr(p + 6, pcr_27mhz);
  std::memset(p + 12, 0xFF, stuffing);
}

}  // namespace

size_t video_group_size(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment) {
  return kPacketSize * packets_for_pes(pes_size(track, sample, first_in_segment), kFirstPacketRoom);
}

uint64_t write_video_group(const VideoTrack& track, const mp4::Sample& sample, bool first_in_segment,
                           ContinuityCounter& counter, ByteWriter& out) {
  const uint64_t dts = decode_time_90khz(sample, track.timescale);
  const uint64_t pts = presentation_time_90khz(sample, track.timescale);
  const uint64_t pcr = to_27mhz(sample.decode_time, track.timescale);
  const bool with_parameter_sets = carries_parameter_sets(track, sample, first_in_segment);
  const size_t payload_size = ts::video_pes_payload_size(track.avc1, sample.data, with_parameter_sets);
  const size_t total = ts::kVideoPesHeaderSize + payload_size;

  start_first_packet(counter.next(), first_in_segment ? kFlagsFirstInSegment : kFlagsPcrOnly, pcr, total, out);
  PesPacketizer pes(out, kVideoPid, counter, total, kFirstPacketRoom);
  pes.write_bytes(ts::make_video_pes_header(pts, dts, payload_size));
  ts::write_video_pes_payload(track.avc1, sample.data, with_parameter_sets, pes);
  pes.finish();
  return dts;
}

}  // namespace mirla::ts::video
