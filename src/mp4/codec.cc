#include "mp4/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/byte_reader.h"
#include "mp4/table.h"

namespace mirla::mp4 {
namespace {

constexpr size_t kVisualEntryFixedSize = 78;  // up to and including pre_defined after depth
constexpr size_t kAudioEntryFixedSize = 28;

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

// The codec text from an esds payload; empty when the descriptors are not
// laid out as expected.
std::string codec_from_esds(std::span<const uint8_t> esds) {
  uint8_t tag = 0;
  uint8_t size_byte = 0;
  if (!read_u8_at(esds, 4, &tag) || tag != 3 || !read_u8_at(esds, 5, &size_byte)) return {};
  const size_t decoder_config = (size_byte & 0x80) ? 12 : 9;

  uint8_t d_tag = 0;
  uint8_t d_size = 0;
  if (!read_u8_at(esds, decoder_config, &d_tag) || d_tag != 4 || !read_u8_at(esds, decoder_config + 1, &d_size)) {
    return {};
  }
  const bool long_size = d_size & 0x80;
  uint8_t object_type = 0;
  if (!read_u8_at(esds, decoder_config + (long_size ? 5 : 2), &object_type)) return {};
  const size_t specific_info = decoder_config + (long_size ? 18 : 15);

  std::string prefix = fmt::format("mp4a.{:02X}.", object_type);
  uint8_t i_tag = 0;
  uint8_t i_size = 0;
  uint8_t asc_first = 0;
  if (read_u8_at(esds, specific_info, &i_tag) && i_tag == 5 && read_u8_at(esds, specific_info + 1, &i_size) &&
      read_u8_at(esds, specific_info + ((i_size & 0x80) ? 5 : 2), &asc_first)) {
    return prefix + std::to_string(asc_first >> 3);
  }
  return prefix + "x";
}

}  // namespace

Result<Mp4a> parse_mp4a(std::span<const uint8_t> body) {
  Mp4a mp4a;
  if (!read_u16_at(body, 16, &mp4a.channel_count) || !read_u16_at(body, 24, &mp4a.sample_rate)) {
    return malformed("can not parse mp4a");
  }
  auto esds = find_mp4_box("esds", body, kAudioEntryFixedSize);
  if (esds) mp4a.codec = codec_from_esds(*esds);
  return mp4a;
}

}  // namespace mirla::mp4
