#include "ts/common.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace mirla::ts {
namespace {

// The exact quotient ticks * clock_hz / timescale, rounded down. Going through
// double seconds would land one tick low whenever the seconds are not exactly
// representable (251 * 512 / 12800 s is 10.03999...), which makes frame
// steps uneven.
uint64_t scale_clock(uint64_t ticks, uint32_t timescale, uint32_t clock_hz) {
  if (timescale == 0) return ticks == 0 ? 0 : std::numeric_limits<uint64_t>::max();
  unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * clock_hz / timescale;
  return scaled > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(scaled);
}

constexpr std::array<uint8_t, 4> crc_bytes(uint32_t crc) {
  return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
          static_cast<uint8_t>(crc)};
}

// A PSI packet: header with payload_unit_start_indicator and counter 0,
// pointer_field 0, the section with its CRC, 0xFF to the end.
std::array<uint8_t, kPacketSize> make_psi_packet(uint16_t pid, std::span<const uint8_t> section) {
  std::array<uint8_t, kPacketSize> p;
  p.fill(0xFF);
  put_packet_header(p.data(), pid, true, AdaptationControl::kPayloadOnly, 0);
  p[4] = 0x00;
  std::memcpy(&p[5], section.data(), section.size());
  auto crc = crc_bytes(crc32_mpeg2(section));
  std::memcpy(&p[5 + section.size()], crc.data(), crc.size());
  return p;
}

// The PMT of program 1: the ID3 timed-metadata declaration, then video
// and audio as the segments carry them. The PCR rides on the video PID, or on
// the audio PID when there is no video.
std::array<uint8_t, kPacketSize> build_pmt(bool has_video, bool has_audio) {
  std::vector<uint8_t> section = {
      0x02,                                     // table_id: program map
      0xB0, 0x00,                               // syntax 1, section_length (below)
      0x00, 0x01,                               // program_number 1
      0xC1,                                     // version 0, current_next 1
      0x00, 0x00,                               // section numbers
      0xE1, has_video ? uint8_t{0x00} : uint8_t{0x01},  // PCR_PID 0x0100, or 0x0101 for audio alone
      0xF0, 0x11,                               // program_info_length 17
      // metadata_pointer_descriptor: ID3 timed metadata in this stream
      0x25, 0x0F, 0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF, 'I', 'D', '3', ' ', 0x00, 0x1F, 0x00, 0x01,
      0x15, 0xE1, 0x02, 0xF0, 0x0F,  // metadata stream, PID 0x0102, ES_info_length 15
      // metadata_descriptor
      0x26, 0x0D, 0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF, 'I', 'D', '3', ' ', 0x00, 0x0F,
  };
  if (has_video) section.insert(section.end(), {0x1B, 0xE1, 0x00, 0xF0, 0x00});  // H.264, PID 0x0100
  if (has_audio) section.insert(section.end(), {0x0F, 0xE1, 0x01, 0xF0, 0x00});  // AAC/ADTS, PID 0x0101
  // section_length counts from after its own field to the end of the CRC:
  // 60 with video and audio, 55 with one of them.
  section[2] = static_cast<uint8_t>(section.size() - 3 + 4);
  return make_psi_packet(kPmtPid, section);
}

}  // namespace

uint64_t to_90khz(uint64_t ticks, uint32_t timescale) { return scale_clock(ticks, timescale, 90000); }

uint64_t to_27mhz(uint64_t ticks, uint32_t timescale) { return scale_clock(ticks, timescale, 27000000); }

uint32_t crc32_mpeg2(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void start_continuation_packet(uint16_t pid, uint8_t counter, size_t payload_size, ByteWriter& out) {
  payload_size = std::min(payload_size, kMaxPayload);
  const size_t header_size = kPacketSize - payload_size;
  uint8_t* p = out.extend(header_size);
  AdaptationControl control = AdaptationControl::kAdaptationAndPayload;
  if (payload_size == 0) control = AdaptationControl::kAdaptationOnly;
  if (payload_size == kMaxPayload) control = AdaptationControl::kPayloadOnly;
  put_packet_header(p, pid, false, control, counter);
  if (header_size == 4) return;
  p[4] = static_cast<uint8_t>(header_size - 5);  // adaptation_field_length
  if (header_size == 5) return;
  p[5] = 0x00;  // no adaptation flags
  std::memset(p + 6, 0xFF, header_size - 6);
}

const std::array<uint8_t, kPacketSize>& make_pat() {
  static const std::array<uint8_t, kPacketSize> pat = [] {
    const uint8_t section[] = {
        0x00,              // table_id: program association
        0xB0, 0x0D,        // syntax 1, section_length 13
        0x00, 0x01,        // transport_stream_id 1
        0xC1,              // version 0, current_next 1
        0x00, 0x00,        // section numbers
        0x00, 0x01,        // program_number 1
        0xEF, 0xFF,        // program_map_PID 0x0FFF
    };
    return make_psi_packet(kPatPid, section);
  }();
  return pat;
}

const std::array<uint8_t, kPacketSize>& make_pmt(bool has_audio) {
  static const std::array<uint8_t, kPacketSize> with_audio = build_pmt(true, true);
  static const std::array<uint8_t, kPacketSize> without_audio = build_pmt(true, false);
  return has_audio ? with_audio : without_audio;
}

const std::array<uint8_t, kPacketSize>& make_audio_only_pmt() {
  static const std::array<uint8_t, kPacketSize> pmt = build_pmt(false, true);
  return pmt;
}

void PesPacketizer::write_bytes(std::span<const uint8_t> bytes) {
  // Bytes beyond the announced PES size would corrupt the packet layout.
  if (bytes.size() > remaining_) bytes = bytes.first(remaining_);
  while (!bytes.empty()) {
    if (room_ == 0 && bytes.size() >= kMaxPayload) {
      // Whole packets, all room taken at once: each a 4-byte header and a
      // fixed-size copy the compiler inlines. Almost all of a segment's
      // bytes take this path.
      const size_t whole = bytes.size() / kMaxPayload;
      uint8_t* p = out_.extend(whole * kPacketSize);
      const uint8_t* from = bytes.data();
      for (size_t i = 0; i < whole; ++i, p += kPacketSize, from += kMaxPayload) {
        put_packet_header(p, pid_, false, AdaptationControl::kPayloadOnly, counter_.next());
        std::memcpy(p + 4, from, kMaxPayload);
      }
      remaining_ -= whole * kMaxPayload;
      bytes = bytes.subspan(whole * kMaxPayload);
      continue;
    }
    if (room_ == 0) {
      room_ = std::min(remaining_, kMaxPayload);
      start_continuation_packet(pid_, counter_.next(), room_, out_);
    }
    size_t n = std::min(room_, bytes.size());
    std::memcpy(out_.extend(n), bytes.data(), n);
    room_ -= n;
    remaining_ -= n;
    bytes = bytes.subspan(n);
  }
}

bool PesPacketizer::finish() {
  if (remaining_ == 0) return true;
  while (remaining_ != 0) {
    if (room_ == 0) {
      room_ = std::min(remaining_, kMaxPayload);
      start_continuation_packet(pid_, counter_.next(), room_, out_);
    }
    out_.write_fill(0xFF, room_);
    remaining_ -= room_;
    room_ = 0;
  }
  return false;
}

}  // namespace mirla::ts
