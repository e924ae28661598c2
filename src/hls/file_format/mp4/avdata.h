#pragma once

#include <cstdint>
#include <span>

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

}  // namespace mirla::mp4
