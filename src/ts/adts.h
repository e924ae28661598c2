#pragma once

// ADTS framing of raw AAC frames (no CRC).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mp4/codec.h"

namespace mirla::ts {

inline constexpr size_t kAdtsHeaderSize = 7;
/// frame_length is 13 bits and counts the header: larger frames cannot be framed.
inline constexpr size_t kMaxAdtsFrameData = 0x1FFF - kAdtsHeaderSize;

/// The first four ADTS header bytes shared by every frame of the track:
/// MPEG identifier (0 for object type 40, else 1); profile, sampling-frequency
/// index and channel configuration from the AudioSpecificConfig when the
/// track has one (the core coder's for HE-AAC: an AAC-LC header at the core
/// rate, SBR found in the stream; channel configuration 0 takes the entry's
/// count). Without it: profile from the audio object type digit of the codec
/// text, index from the entry's sample rate (0 for a rate outside the table),
/// channel configuration from the entry's channel count. A codec text of 7
/// or 8 characters has no digit and counts as audio object type 1. No header
/// can be derived (nullopt) when the text is shorter than 7 characters
/// (empty: no usable esds) or the character after "mp4a.XX." is not a digit
/// (the ".x" form).
std::optional<std::array<uint8_t, 4>> make_header_fixed28bit(const mp4::Mp4a& mp4a);

/// The 7-byte header of one frame of `frame_size` data bytes (at most
/// kMaxAdtsFrameData), buffer fullness 0x7FF, one raw data block.
std::array<uint8_t, kAdtsHeaderSize> make_adts_header(const std::array<uint8_t, 4>& fixed, size_t frame_size);

}  // namespace mirla::ts
