/*
 * Produces the byte pieces of one PES packet: size functions that total exactly what the Annex B
 * write templates emit, and header builders that fill in PES_packet_length and the timestamps. The
 * size functions walk the NAL units with the same for_each_nal_unit and the same skipping of empty
 * parts as the writers. A caller can therefore compute the payload size, build the header, then
 * stream the payload.
 */
#include "ts/pes.h"

namespace mirla::ts {
namespace {

// 33-bit timestamp in the PES layout: 4-bit prefix, bits 32-30, marker,
// bits 29-15, marker, bits 14-0, marker.
void put_timestamp(uint8_t* p, uint8_t prefix, uint64_t t) {
  // The cast to uint8_t keeps only the low 8 bits, so t >> 22 yields bits 29-22 and t >> 7 yields
  // bits 14-7. The markers set bit 0 of bytes 0, 2 and 4.
  p[0] = static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 0x07) << 1) | 1);
  p[1] = static_cast<uint8_t>(t >> 22);
  p[2] = static_cast<uint8_t>((((t >> 15) & 0x7F) << 1) | 1);
  p[3] = static_cast<uint8_t>(t >> 7);
  p[4] = static_cast<uint8_t>(((t & 0x7F) << 1) | 1);
}

}  // namespace

size_t video_es_size(uint8_t nal_length_size, std::span<const uint8_t> sample) {
  size_t size = 0;
  for_each_nal_unit(nal_length_size, sample,
                    [&](std::span<const uint8_t> nal) { size += kStartCode.size() + nal.size(); });
  return size;
}

size_t sps_pps_size(std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
  size_t size = 0;
  for (auto set : {sps, pps}) {
    if (!set.empty()) size += kStartCode.size() + set.size();
  }
  return size;
}

size_t video_pes_payload_size(const mp4::Avc1& avc1, std::span<const uint8_t> sample, bool with_parameter_sets) {
  size_t size = kAccessUnitDelimiter.size() + video_es_size(avc1.nal_length_size, sample);
  if (with_parameter_sets) size += sps_pps_size(avc1.sps, avc1.pps);
  return size;
}

std::array<uint8_t, kVideoPesHeaderSize> make_video_pes_header(uint64_t pts, uint64_t dts, size_t payload_size) {
  std::array<uint8_t, kVideoPesHeaderSize> h;
  // 13 counts the header bytes after PES_packet_length (19 - 6). A 1000-byte payload gives 1013;
  // any payload over 65522 bytes gives 0.
  const size_t length = 13 + payload_size;
  const uint16_t packet_length = length <= 0xFFFF ? static_cast<uint16_t>(length) : 0;
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[3] = kVideoStreamId;
  h[4] = static_cast<uint8_t>(packet_length >> 8);
  h[5] = static_cast<uint8_t>(packet_length);
  h[6] = 0x84;  // marker bits, data_alignment_indicator
  h[7] = 0xC0;  // PTS and DTS
  h[8] = 0x0A;  // PES_header_data_length
  put_timestamp(&h[9], 0x3, pts);
  put_timestamp(&h[14], 0x1, dts);
  return h;
}

std::array<uint8_t, kAudioPesHeaderSize> make_audio_pes_header(uint64_t pts, size_t payload_size) {
  std::array<uint8_t, kAudioPesHeaderSize> h;
  const uint16_t packet_length = static_cast<uint16_t>(payload_size + 8);
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[3] = kAudioStreamId;
  h[4] = static_cast<uint8_t>(packet_length >> 8);
  h[5] = static_cast<uint8_t>(packet_length);
  h[6] = 0x84;  // marker bits, data_alignment_indicator
  h[7] = 0x80;  // PTS only
  h[8] = 0x05;  // PES_header_data_length
  put_timestamp(&h[9], 0x2, pts);
  return h;
}

bool holds_idr_slice(uint8_t nal_length_size, std::span<const uint8_t> sample) {
  bool idr = false;
  for_each_nal_unit(nal_length_size, sample, [&](std::span<const uint8_t> nal) { idr = idr || (nal[0] & 0x1F) == 5; });
  return idr;
}

}  // namespace mirla::ts
