#pragma once

// Transport-stream packets and program tables shared by the video and audio
// packetizers: the program layout, PAT and PMT, continuation packets, clock
// conversion and the writer that cuts one PES packet into TS packets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_writer.h"

namespace mirla::ts {

inline constexpr size_t kPacketSize = 188;
inline constexpr size_t kMaxPayload = 184;  // packet without adaptation field

inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint16_t kPmtPid = 0x0FFF;
inline constexpr uint16_t kVideoPid = 0x0100;
inline constexpr uint16_t kAudioPid = 0x0101;
inline constexpr uint16_t kMetadataPid = 0x0102;  // declared in the PMT, never sent

/// A media time in `timescale` units as a 90 kHz clock value, truncated
/// (exact integer arithmetic, no floating-point error). Saturates: values
/// beyond u64 give the largest u64; a zero timescale gives 0 for time 0 and
/// the largest value otherwise.
uint64_t to_90khz(uint64_t ticks, uint32_t timescale);
/// The same as a 27 MHz clock value (for the PCR).
uint64_t to_27mhz(uint64_t ticks, uint32_t timescale);

/// Continuity counter of one PID within one segment. Each segment starts
/// its elementary-stream PIDs at 1; PAT and PMT always carry 0.
class ContinuityCounter {
 public:
  /// The counter for the next packet; advances modulo 16.
  uint8_t next() {
    uint8_t v = value_;
    value_ = static_cast<uint8_t>((value_ + 1) & 0x0F);
    return v;
  }

 private:
  uint8_t value_ = 1;
};

/// adaptation_field_control: what follows the 4-byte packet header.
enum class AdaptationControl : uint8_t {
  kPayloadOnly = 1,
  kAdaptationOnly = 2,
  kAdaptationAndPayload = 3,
};

/// Writes the 4-byte header of a TS packet at `p`: sync byte,
/// payload_unit_start_indicator, PID (low 13 bits), adaptation_field_control
/// and the low 4 bits of `counter`; no error, priority or scrambling bits.
/// Every packet header of a segment is written here. Inline: the
/// packetizer's whole-packet path runs it for almost every packet.
inline void put_packet_header(uint8_t* p, uint16_t pid, bool unit_start, AdaptationControl control,
                              uint8_t counter) {
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unit_start ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  p[3] = static_cast<uint8_t>((static_cast<uint8_t>(control) << 4) | (counter & 0x0F));
}

/// Writes a program_clock_reference at `p` (6 bytes): the 33-bit base
/// (27 MHz / 300), 6 reserved bits, the 9-bit extension (27 MHz mod 300).
inline void put_pcr(uint8_t* p, uint64_t pcr_27mhz) {
  const uint64_t base = pcr_27mhz / 300;
  const uint64_t extension = pcr_27mhz % 300;
  p[0] = static_cast<uint8_t>(base >> 25);
  p[1] = static_cast<uint8_t>(base >> 17);
  p[2] = static_cast<uint8_t>(base >> 9);
  p[3] = static_cast<uint8_t>(base >> 1);
  p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((extension >> 8) & 1));
  p[5] = static_cast<uint8_t>(extension);
}

/// Starts a continuation packet (payload_unit_start_indicator 0) whose
/// `payload_size` (1 to 184) payload bytes the caller writes next: its header
/// and, for fewer than 184 bytes, the adaptation-field stuffing in front.
void start_continuation_packet(uint16_t pid, uint8_t counter, size_t payload_size, ByteWriter& out);

/// The program association table packet: program 1 on PID 0x0FFF.
const std::array<uint8_t, kPacketSize>& make_pat();

/// The program map table packet: video on 0x0100 (also the PCR PID), audio
/// on 0x0101 when `has_audio`, and the ID3 timed-metadata declaration.
const std::array<uint8_t, kPacketSize>& make_pmt(bool has_audio);

/// The program map table of a movie without video: audio on 0x0101, also
/// the PCR PID, and the ID3 timed-metadata declaration.
const std::array<uint8_t, kPacketSize>& make_audio_only_pmt();

/// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial value all ones, no
/// reflection, no final xor), as appended to PSI sections.
uint32_t crc32_mpeg2(std::span<const uint8_t> bytes);

/// Number of TS packets that carry a PES packet of `pes_size` bytes when
/// the first packet has room for `first_room` of them.
inline size_t packets_for_pes(size_t pes_size, size_t first_room) {
  if (pes_size <= first_room) return 1;
  return 1 + (pes_size - first_room + kMaxPayload - 1) / kMaxPayload;
}

/// Cuts one PES packet into TS packets while its bytes are written. The
/// caller writes the first packet's header and adaptation field (they differ
/// between video and audio), then streams the PES bytes through
/// write_bytes(); continuation packets are started as the bytes arrive, and
/// the last one is stuffed in front since the PES size is known up front.
class PesPacketizer {
 public:
  /// `first_room`: the PES bytes the already-started first packet holds.
  PesPacketizer(ByteWriter& out, uint16_t pid, ContinuityCounter& counter, size_t pes_size, size_t first_room)
      : out_(out), counter_(counter), pid_(pid), remaining_(pes_size), room_(first_room < pes_size ? first_room : pes_size) {}

  void write_bytes(std::span<const uint8_t> bytes);

  /// Completes the packets should fewer bytes have been written than
  /// announced (a caller fault), so the output stays a sequence of whole
  /// packets. Returns whether the PES was complete.
  bool finish();

 private:
  ByteWriter& out_;
  ContinuityCounter& counter_;
  uint16_t pid_;
  size_t remaining_;  // PES bytes not yet written
  size_t room_;       // PES bytes the current packet still takes
};

}  // namespace mirla::ts
