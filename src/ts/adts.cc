#include "ts/adts.h"

#include <string_view>

namespace mirla::ts {
namespace {

uint8_t sampling_frequency_index(uint32_t rate) {
  switch (rate) {
    case 64000: return 2;
    case 48000: return 3;
    case 44100: return 4;
    case 32000: return 5;
    case 24000: return 6;
    case 22050: return 7;
    case 16000: return 8;
    case 12000: return 9;
    case 11025: return 10;
    case 8000: return 11;
    case 7350: return 12;
    default: return 0;
  }
}

}  // namespace

std::optional<std::array<uint8_t, 4>> make_header_fixed28bit(const mp4::Mp4a& mp4a) {
  // "mp4a." + two hex digits of the object type + "." + audio object type.
  const std::string_view codec = mp4a.codec;
  if (codec.size() < 7) return std::nullopt;
  const uint8_t mpeg_id = codec.substr(5, 2) == "40" ? 0 : 1;
  uint8_t object_type = 1;
  if (codec.size() >= 9) {
    const char digit = codec[8];
    if (digit < '0' || digit > '9') return std::nullopt;
    object_type = static_cast<uint8_t>(digit - '0');  // only the first digit counts
  }
  uint16_t channels = mp4a.channel_count;
  uint8_t frequency_index = sampling_frequency_index(mp4a.sample_rate);
  if (mp4a.config) {
    // The AudioSpecificConfig is what the frames were coded with; the entry's
    // fields are often placeholders (2 channels for any layout, a 16-bit rate).
    object_type = mp4a.config->object_type;
    frequency_index = mp4a.config->frequency_index;
    // Configuration 0 defers the layout to a program config element, which
    // ADTS does not carry: the entry's count is the better guess.
    if (mp4a.config->channel_configuration != 0) channels = mp4a.config->channel_configuration;
  }
  return std::array<uint8_t, 4>{
      0xFF,
      static_cast<uint8_t>(0xF1 | (mpeg_id << 3)),
      static_cast<uint8_t>((((object_type - 1) & 3) << 6) | ((frequency_index & 0x0F) << 2) | ((channels >> 2) & 1)),
      static_cast<uint8_t>((channels & 3) << 6),
  };
}

std::array<uint8_t, kAdtsHeaderSize> make_adts_header(const std::array<uint8_t, 4>& fixed, size_t frame_size) {
  const size_t length = frame_size + kAdtsHeaderSize;
  return {
      fixed[0],
      fixed[1],
      fixed[2],
      static_cast<uint8_t>(fixed[3] + ((length >> 11) & 0x03)),
      static_cast<uint8_t>(length >> 3),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC,
  };
}

}  // namespace mirla::ts
