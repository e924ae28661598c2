#pragma once

// Codec configuration of the first sample entry of a track.

#include <cstdint>
#include <optional>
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

/// What an ADTS header carries of an AudioSpecificConfig (ISO/IEC 14496-3
/// 1.6.2.1). For HE-AAC (object types 5 and 29, SBR and PS signalled
/// explicitly) these are the core AAC coder's: object type 2 at the core
/// rate, which every decoder plays, the SBR part being found in the stream.
struct AudioSpecificConfig {
  uint8_t object_type = 0;            // audio object type of the core coder
  uint8_t frequency_index = 0;        // 0-12; an explicit rate maps to the nearest index
  uint8_t channel_configuration = 0;  // 0: the layout is in a program config element
  bool operator==(const AudioSpecificConfig&) const = default;
};

/// AAC configuration from the mp4a entry and its esds box.
struct Mp4a {
  std::string codec;  // "mp4a.40.2", "mp4a.40.x", or empty when no usable esds
  uint16_t channel_count = 0;  // of the sample entry (muxers write 2 for any layout)
  uint16_t sample_rate = 0;    // of the sample entry (16 bits: 88.2 and 96 kHz do not fit)
  /// From the decoder-specific information in esds; absent when there is
  /// none or it cannot be read. ADTS takes its fields from here, and from the
  /// entry's fields only without it.
  std::optional<AudioSpecificConfig> config;
  bool operator==(const Mp4a&) const = default;
};

/// Whether a sound track is AAC that ADTS can frame: object type indication
/// 40 (MPEG-4 audio) or 66 to 68 (MPEG-2 AAC), with an audio object type in
/// the codec text.
bool is_aac(const Mp4a& mp4a);

/// The codec of a sound sample entry of type `fourcc`, named for the log:
/// the entry type ("ac-3", "Opus"), "mp3" for MPEG audio in mp4a, else the
/// mp4a codec text or what it lacks.
std::string audio_codec_name(std::span<const uint8_t> fourcc, const Mp4a& mp4a);

/// Decodes the fields of an AudioSpecificConfig that ADTS needs; nothing
/// when the bytes end first or the sampling-frequency index is reserved.
std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes);

/// `body`: the sample entry after its 8-byte header, to the end of the stsd payload.
Result<Avc1> parse_avc1(std::span<const uint8_t> body);

/// Reads sound sample entries of versions 0, 1 and 2 (version 1 and 2 as
/// QuickTime lays them out, as ffmpeg -f mov and GStreamer's qtmux write
/// them), with esds among the entry's children or inside its wave box. Fails
/// only when the body is shorter than the version 0 fields.
Result<Mp4a> parse_mp4a(std::span<const uint8_t> body);

}  // namespace mirla::mp4
