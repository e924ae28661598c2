#pragma once

// Box headers and the child-box walk every parser of the MP4 reader uses.
//
// A box starts with a 32-bit size and a 4-byte type. Size 1 announces a
// 64-bit size (largesize) after the type, as files of 4 GiB or more need
// for their mdat and muxers may write for any box; size 0 means "to the end
// of the file", which only the last top-level box may use. Sizes count the
// whole box, header included.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/byte_reader.h"
#include "base/error.h"

namespace mirla::mp4 {

/// The header of one box as read.
struct BoxHeader {
  std::span<const uint8_t> type;  // 4 bytes
  uint64_t size = 0;              // whole box, header included
  uint32_t header_size = 8;       // 8, or 16 with a largesize
};

/// Reads a box header from `r` and moves past it: size, type and, for size
/// 1, the largesize. Nothing (and `r` unmoved) when the bytes run out, when
/// the size is 0 (a box reaching to the end of the file: no walk of this
/// reader accepts it) or smaller than its own header (below 8, or a
/// largesize below 16). The caller checks the size against the parent.
std::optional<BoxHeader> read_box_header(ByteReader& r);

/// One box inside a parent payload.
struct ChildBox {
  std::span<const uint8_t> type;     // 4 bytes
  std::span<const uint8_t> payload;  // after the 8- or 16-byte header
};

/// Reads the next child box (header as read_box_header, then the payload)
/// and moves the reader past it. False when fewer bytes than a header remain,
/// when the header is refused or when the box runs past the parent: the walk
/// over the parent ends there.
bool read_child_box(ByteReader& r, ChildBox* box);

/// Whether a box type is `name`, byte for byte.
bool box_type_is(std::span<const uint8_t> type, std::string_view name);

/// The payload of the first child box of type `type` (4 characters) found in
/// `parent` from `start` on: a view into `parent`. Children whose type is not
/// UTF-8 are skipped. The scan stops with "can not find the box" at the end
/// of the parent and at a child that read_child_box refuses.
Result<std::span<const uint8_t>> find_mp4_box(std::string_view type, std::span<const uint8_t> parent,
                                              size_t start = 0);

}  // namespace mirla::mp4
