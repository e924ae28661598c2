#pragma once

// H.264 elementary stream in Annex B form and the PES headers of the video
// and audio streams. The payload builders write into any sink with
// `write_bytes(std::span<const uint8_t>)` (a ByteWriter, or the packetizer
// that cuts a PES into TS packets), and each has a size function that walks
// the same NAL lengths, so a PES header can be written before its payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_reader.h"
#include "mp4/codec.h"

namespace mirla::ts {

inline constexpr std::array<uint8_t, 4> kStartCode = {0x00, 0x00, 0x00, 0x01};
/// Start code and access unit delimiter (nal_unit_type 9, primary_pic_type 7).
inline constexpr std::array<uint8_t, 6> kAccessUnitDelimiter = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};

inline constexpr uint8_t kVideoStreamId = 0xE0;
inline constexpr uint8_t kAudioStreamId = 0xC0;
inline constexpr size_t kVideoPesHeaderSize = 19;
inline constexpr size_t kAudioPesHeaderSize = 14;
/// Largest audio PES payload whose PES_packet_length (payload + 8) fits 16 bits.
inline constexpr size_t kMaxAudioPesPayload = 65535 - 8;

/// Calls `fn(nal)` for each NAL unit of a length-prefixed sample, in order.
/// `nal_length_size` is 1 to 4 (other values yield nothing). A length that
/// runs past the end of the sample ends the walk there: the partial unit is
/// dropped and nothing is read out of bounds; trailing bytes shorter than a
/// length prefix are ignored. Empty units are skipped.
template <typename Fn>
void for_each_nal_unit(uint8_t nal_length_size, std::span<const uint8_t> sample, Fn&& fn) {
  if (nal_length_size < 1 || nal_length_size > 4) return;
  ByteReader r(sample);
  while (r.remaining() >= nal_length_size) {
    uint32_t length = 0;
    bool ok = false;
    switch (nal_length_size) {
      case 1: {
        uint8_t v;
        ok = r.read_u8(&v);
        length = v;
        break;
      }
      case 2: {
        uint16_t v;
        ok = r.read_u16(&v);
        length = v;
        break;
      }
      case 3:
        ok = r.read_u24(&length);
        break;
      default:
        ok = r.read_u32(&length);
        break;
    }
    std::span<const uint8_t> nal;
    if (!ok || !r.read_span(length, &nal)) return;
    if (!nal.empty()) fn(nal);
  }
}

/// Whether the sample holds an IDR slice (NAL unit type 5): a point where a
/// decoder can start, which therefore carries SPS and PPS in front of it.
bool holds_idr_slice(uint8_t nal_length_size, std::span<const uint8_t> sample);

/// Size of write_video_es's output for the sample.
size_t video_es_size(uint8_t nal_length_size, std::span<const uint8_t> sample);

/// Writes the sample's NAL units in Annex B form, each behind a 4-byte start
/// code. NAL units are copied unchanged: they already carry emulation
/// prevention.
template <typename Sink>
void write_video_es(uint8_t nal_length_size, std::span<const uint8_t> sample, Sink& out) {
  for_each_nal_unit(nal_length_size, sample, [&](std::span<const uint8_t> nal) {
    out.write_bytes(kStartCode);
    out.write_bytes(nal);
  });
}

/// Size of write_sps_pps's output.
size_t sps_pps_size(std::span<const uint8_t> sps, std::span<const uint8_t> pps);

/// Writes start code + SPS + start code + PPS, to be followed by an access
/// unit. An empty parameter set is left out rather than written as an empty
/// NAL unit.
template <typename Sink>
void write_sps_pps(std::span<const uint8_t> sps, std::span<const uint8_t> pps, Sink& out) {
  for (auto set : {sps, pps}) {
    if (set.empty()) continue;
    out.write_bytes(kStartCode);
    out.write_bytes(set);
  }
}

/// Size of write_video_pes_payload's output.
size_t video_pes_payload_size(const mp4::Avc1& avc1, std::span<const uint8_t> sample, bool with_parameter_sets);

/// Writes the payload of one video PES: access unit delimiter, then SPS and
/// PPS when `with_parameter_sets` (the first access unit of every segment,
/// so that each segment decodes on its own), then the sample in Annex B form.
template <typename Sink>
void write_video_pes_payload(const mp4::Avc1& avc1, std::span<const uint8_t> sample, bool with_parameter_sets,
                             Sink& out) {
  out.write_bytes(kAccessUnitDelimiter);
  if (with_parameter_sets) write_sps_pps(avc1.sps, avc1.pps, out);
  write_video_es(avc1.nal_length_size, sample, out);
}

/// Video PES header with PTS and DTS (90 kHz, low 33 bits used).
/// PES_packet_length is 13 + `payload_size`, or 0 (unbounded, allowed for
/// video) when that exceeds 16 bits.
std::array<uint8_t, kVideoPesHeaderSize> make_video_pes_header(uint64_t pts, uint64_t dts, size_t payload_size);

/// Audio PES header with a PTS. `payload_size` must not exceed
/// kMaxAudioPesPayload; PES_packet_length is written modulo 65536.
std::array<uint8_t, kAudioPesHeaderSize> make_audio_pes_header(uint64_t pts, size_t payload_size);

}  // namespace mirla::ts
