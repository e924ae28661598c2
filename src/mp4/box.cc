/*
 * Implements the box walk. read_box_header parses a header on a copy of the reader, read_child_box
 * builds on it to cut a payload bounded by the parent, and find_mp4_box repeats read_child_box
 * until a child's type matches. Each function moves the caller's reader only on success, so a
 * refused box leaves the position where it was.
 */
#include "mp4/box.h"

#include <algorithm>

#include "base/utf8.h"

namespace mirla::mp4 {

std::optional<BoxHeader> read_box_header(ByteReader& r) {
  ByteReader attempt = r;
  BoxHeader header;
  uint32_t size = 0;
  if (!attempt.read_u32(&size) || !attempt.read_span(4, &header.type)) return std::nullopt;
  header.size = size;
  if (size == 1) {
    if (!attempt.read_u64(&header.size)) return std::nullopt;
    header.header_size = 16;
  }
  // A plain size of 0 falls below the default header size of 8 and is refused along with any size
  // too small for its header; for example, a largesize of 12 is below its 16-byte header.
  if (header.size < header.header_size) return std::nullopt;  // 0 included
  r = attempt;
  return header;
}

bool read_child_box(ByteReader& r, ChildBox* box) {
  ByteReader attempt = r;
  auto header = read_box_header(attempt);
  // The size is compared as 64 bits before anything is cut: a largesize
  // beyond the parent must not wrap into a small payload.
  if (!header || header->size - header->header_size > attempt.remaining()) return false;
  if (!attempt.read_span(static_cast<size_t>(header->size - header->header_size), &box->payload)) return false;
  box->type = header->type;
  r = attempt;
  return true;
}

bool box_type_is(std::span<const uint8_t> type, std::string_view name) {
  return std::ranges::equal(type, name, [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

Result<std::span<const uint8_t>> find_mp4_box(std::string_view type, std::span<const uint8_t> parent,
                                              size_t start) {
  ByteReader r(parent);
  if (!r.seek(start)) return not_found("can not find the box");
  ChildBox box;
  while (read_child_box(r, &box)) {
    if (is_valid_utf8(box.type) && box_type_is(box.type, type)) return box.payload;
  }
  return not_found("can not find the box");
}

}  // namespace mirla::mp4
