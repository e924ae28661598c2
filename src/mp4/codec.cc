#include "mp4/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/byte_reader.h"
#include "mp4/table.h"

namespace mirla::mp4 {
namespace {

constexpr size_t kVisualEntryFixedSize = 78;  // up to and including pre_defined after depth

// Reads one length-prefixed parameter set; false when it runs past the record.
bool read_parameter_set(ByteReader& r, std::optional<std::vector<uint8_t>>& first) {
  uint16_t length = 0;
  std::span<const uint8_t> bytes;
  if (!r.read_u16(&length) || !r.read_span(length, &bytes)) return false;
  if (!first) first.emplace(bytes.begin(), bytes.end());
  return true;
}

// Decodes an AVC decoder configuration record as far as its bytes reach;
// a record cut short keeps what was read before the cut.
void decode_avcc(std::span<const uint8_t> payload, Avc1& avc1, std::optional<std::vector<uint8_t>>& sps,
                 std::optional<std::vector<uint8_t>>& pps) {
  ByteReader r(payload);
  uint8_t length_byte = 0;
  uint8_t sps_count = 0;
  if (!r.skip(4) || !r.read_u8(&length_byte) || !r.read_u8(&sps_count)) return;
  avc1.nal_length_size = static_cast<uint8_t>((length_byte & 3) + 1);
  for (int i = 0; i < (sps_count & 0x1F); ++i) {
    if (!read_parameter_set(r, sps)) return;
  }
  uint8_t pps_count = 0;
  if (!r.read_u8(&pps_count)) return;
  for (int i = 0; i < pps_count; ++i) {
    if (!read_parameter_set(r, pps)) return;
  }
}

}  // namespace

Result<Avc1> parse_avc1(std::span<const uint8_t> body) {
  if (body.size() < 76) return malformed("can not parse avc1");
  Avc1 avc1;
  std::optional<std::vector<uint8_t>> sps;
  std::optional<std::vector<uint8_t>> pps;
  ByteReader r(body);
  if (r.seek(kVisualEntryFixedSize)) {
    // A child that is too small or runs past the entry ends the scan.
    ChildBox box;
    while (read_child_box(r, &box)) {
      if (box_type_is(box.type, "avcC")) decode_avcc(box.payload, avc1, sps, pps);
    }
  }
  if (!sps || !pps) return malformed("can not parse avc1");
  avc1.sps = std::move(*sps);
  avc1.pps = std::move(*pps);
  return avc1;
}

namespace {

// Sound sample entry layouts: version 0 (ISO/IEC 14496-12, QuickTime
// version 0) ends its fields at 28; QuickTime version 1 adds samples per
// packet and bytes per packet, frame and sample; version 2 replaces the rate
// and channel count with its own fields, ending at 64.
constexpr size_t kAudioEntryFixedSize = 28;
constexpr size_t kQuickTimeV1EntrySize = 44;
constexpr size_t kQuickTimeV2EntrySize = 64;

// Bits of a byte span, most significant first, pulled a byte at a time
// through the bounds-checked reader.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool read(int count, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      if (left_ == 0) {
        if (!bytes_.read_u8(&current_)) return false;
        left_ = 8;
      }
      --left_;
      v = (v << 1) | ((current_ >> left_) & 1u);
    }
    *value = v;
    return true;
  }

 private:
  ByteReader bytes_;
  uint8_t current_ = 0;
  int left_ = 0;
};

bool read_audio_object_type(BitReader& r, uint32_t* type) {
  if (!r.read(5, type)) return false;
  if (*type != 31) return true;
  uint32_t extension = 0;  // escape: 32 + six more bits
  if (!r.read(6, &extension)) return false;
  *type = 32 + extension;
  return true;
}

// The index of the standard rate nearest an explicit one, by the ranges of
// ISO/IEC 14496-3 (sampling frequency mapping): ADTS has no room for the rate
// itself.
uint8_t nearest_frequency_index(uint32_t rate) {
  static constexpr uint32_t kLowestRate[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                              23004, 18783, 13856, 11502, 9391};
  for (size_t i = 0; i < std::size(kLowestRate); ++i) {
    if (rate >= kLowestRate[i]) return static_cast<uint8_t>(i);
  }
  return 11;  // 8000 Hz
}

bool read_frequency_index(BitReader& r, uint8_t* index) {
  uint32_t value = 0;
  if (!r.read(4, &value)) return false;
  if (value == 15) {
    uint32_t rate = 0;
    if (!r.read(24, &rate)) return false;
    *index = nearest_frequency_index(rate);
    return true;
  }
  if (value > 12) return false;  // 13 and 14 are reserved
  *index = static_cast<uint8_t>(value);
  return true;
}

// A descriptor header of ISO/IEC 14496-1: the tag, then the size in one to
// four bytes of seven bits each.
bool read_descriptor_header(ByteReader& r, uint8_t* tag, uint32_t* size) {
  if (!r.read_u8(tag)) return false;
  *size = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!r.read_u8(&byte)) return false;
    *size = (*size << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  return true;
}

// What the esds box tells of the stream: the object type indication of its
// decoder configuration and the decoder-specific information (for AAC the
// AudioSpecificConfig). The descriptors are read in sequence: the sizes of
// the ES and decoder configuration descriptors are not needed to find what
// follows their fields, and are not trusted to bound it; a decoder-specific
// information block that runs past the box is cut to what the box holds.
struct EsdsContents {
  std::optional<uint8_t> object_type_indication;  // absent: no usable decoder configuration
  std::span<const uint8_t> specific_info;
};

EsdsContents read_esds(std::span<const uint8_t> esds) {
  EsdsContents out;
  ByteReader r(esds);
  uint8_t tag = 0;
  uint32_t size = 0;
  uint16_t es_id = 0;
  uint8_t flags = 0;
  if (!r.skip(4) || !read_descriptor_header(r, &tag, &size) || tag != 3) return out;  // ES_Descriptor
  if (!r.read_u16(&es_id) || !r.read_u8(&flags)) return out;
  if ((flags & 0x80) && !r.skip(2)) return out;  // dependsOn_ES_ID
  if (flags & 0x40) {                             // URL
    uint8_t url_length = 0;
    if (!r.read_u8(&url_length) || !r.skip(url_length)) return out;
  }
  if ((flags & 0x20) && !r.skip(2)) return out;  // OCR_ES_Id
  uint8_t object_type = 0;
  if (!read_descriptor_header(r, &tag, &size) || tag != 4 || !r.read_u8(&object_type)) return out;
  out.object_type_indication = object_type;
  // streamType, bufferSizeDB, maxBitrate and avgBitrate, then the
  // DecoderSpecificInfo.
  if (r.skip(12) && read_descriptor_header(r, &tag, &size) && tag == 5) {
    if (!r.read_span(std::min<size_t>(size, r.remaining()), &out.specific_info)) out.specific_info = {};
  }
  return out;
}

// The esds box among the entry's children from `start` on, or inside its
// wave box (QuickTime keeps the codec's atoms there).
std::optional<std::span<const uint8_t>> find_esds(std::span<const uint8_t> body, size_t start) {
  if (auto esds = find_mp4_box("esds", body, start)) return *esds;
  if (auto wave = find_mp4_box("wave", body, start)) {
    if (auto esds = find_mp4_box("esds", *wave)) return *esds;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes) {
  BitReader r(bytes);
  uint32_t object_type = 0;
  uint32_t channels = 0;
  AudioSpecificConfig config;
  if (!read_audio_object_type(r, &object_type) || !read_frequency_index(r, &config.frequency_index) ||
      !r.read(4, &channels)) {
    return std::nullopt;
  }
  if (object_type == 5 || object_type == 29) {
    // SBR (and PS) signalled explicitly: the extension's rate, then the
    // object type of the core coder, whose rate came first.
    uint8_t extension_index = 0;
    if (!read_frequency_index(r, &extension_index) || !read_audio_object_type(r, &object_type)) {
      return std::nullopt;
    }
  }
  config.object_type = static_cast<uint8_t>(object_type);  // at most 32 + 63
  config.channel_configuration = static_cast<uint8_t>(channels);
  return config;
}

namespace {

// The object type indication of an "mp4a.XX..." codec text, as its two digits.
std::string_view object_type_digits(const Mp4a& mp4a) {
  return mp4a.codec.size() >= 7 ? std::string_view(mp4a.codec).substr(5, 2) : std::string_view();
}

bool aac_object_type(std::string_view oti) { return oti == "40" || oti == "66" || oti == "67" || oti == "68"; }

}  // namespace

bool is_aac(const Mp4a& mp4a) {
  return aac_object_type(object_type_digits(mp4a)) && mp4a.codec.size() >= 9 && mp4a.codec[8] >= '0' &&
         mp4a.codec[8] <= '9';
}

std::string audio_codec_name(std::span<const uint8_t> fourcc, const Mp4a& mp4a) {
  if (!box_type_is(fourcc, "mp4a")) return std::string(fourcc.begin(), fourcc.end());
  const std::string_view oti = object_type_digits(mp4a);
  if (oti.empty()) return "mp4a without esds";
  if (oti == "69" || oti == "6B") return "mp3";
  if (!aac_object_type(oti)) return fmt::format("mp4a.{}", oti);
  return is_aac(mp4a) ? mp4a.codec : fmt::format("mp4a.{} without AudioSpecificConfig", oti);
}

Result<Mp4a> parse_mp4a(std::span<const uint8_t> body) {
  Mp4a mp4a;
  uint16_t version = 0;
  if (!read_u16_at(body, 8, &version) || !read_u16_at(body, 16, &mp4a.channel_count) ||
      !read_u16_at(body, 24, &mp4a.sample_rate)) {
    return malformed("can not parse mp4a");
  }
  std::optional<std::span<const uint8_t>> esds;
  if (version == 1) {
    // QuickTime's version 1 fields come first; an ISO version 1 entry has
    // its children right after the version 0 fields.
    esds = find_esds(body, kQuickTimeV1EntrySize);
    if (!esds) esds = find_esds(body, kAudioEntryFixedSize);
  } else if (version == 2) {
    uint64_t rate_bits = 0;
    uint32_t channels = 0;
    ByteReader r(body);
    if (r.seek(32) && r.read_u64(&rate_bits) && r.read_u32(&channels)) {
      const auto rate = std::bit_cast<double>(rate_bits);
      mp4a.sample_rate = rate > 0 && rate <= 65535 ? static_cast<uint16_t>(rate) : 0;
      mp4a.channel_count = static_cast<uint16_t>(std::min<uint32_t>(channels, UINT16_MAX));
    }
    esds = find_esds(body, kQuickTimeV2EntrySize);
  } else {
    esds = find_esds(body, kAudioEntryFixedSize);
  }
  if (!esds) return mp4a;

  const EsdsContents contents = read_esds(*esds);
  if (!contents.object_type_indication) return mp4a;
  mp4a.codec = fmt::format("mp4a.{:02X}.", *contents.object_type_indication);
  if (contents.specific_info.empty()) {
    mp4a.codec += "x";
    return mp4a;
  }
  mp4a.codec += std::to_string(contents.specific_info[0] >> 3);
  mp4a.config = parse_audio_specific_config(contents.specific_info);
  return mp4a;
}

}  // namespace mirla::mp4
