#pragma once

// Codec configuration of the first sample entry of a track.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace mirla::mp4 {

/// H.264 configuration from the avc1 entry's avcC box.
struct Avc1 {
  std::vector<uint8_t> sps;  // first SPS, without length prefix
  std::vector<uint8_t> pps;  // first PPS, without length prefix
  uint8_t nal_length_size = 4;  // 1 to 4
  bool operator==(const Avc1&) const = default;
};

/// AAC configuration from the mp4a entry and its esds box.
struct Mp4a {
  std::string codec;  // "mp4a.40.2", "mp4a.40.x", or empty when no usable esds
  uint16_t channel_count = 0;
  uint16_t sample_rate = 0;
  bool operator==(const Mp4a&) const = default;
};

/// `body`: the sample entry after its 8-byte header, to the end of the stsd payload.
Result<Avc1> parse_avc1(std::span<const uint8_t> body);
Result<Mp4a> parse_mp4a(std::span<const uint8_t> body);

}  // namespace mirla::mp4
