#include "mp4/timing_read.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "mp4/box.h"

namespace mirla::mp4 {
namespace {

// Payload bytes kept of a table whose values are left out: version, flags
// and the counts that are checked against the box's size.
constexpr uint64_t kKeptTableHead = 16;

// Past this many boxes the walk costs more reads than it spares (a box
// tree padded with many small boxes): the box is read whole.
constexpr size_t kMaxBoxes = 2048;

// Containers nest five deep where the reader looks (moov, trak, mdia,
// minf, stbl); deeper ones are read whole.
constexpr int kMaxDepth = 8;

bool is_container(std::span<const uint8_t> type) {
  for (std::string_view name : {"trak", "mdia", "minf", "stbl", "edts"}) {
    if (box_type_is(type, name)) return true;
  }
  return false;
}

bool values_left_out(std::span<const uint8_t> type) {
  for (std::string_view name : {"stsz", "stco", "co64", "stsc"}) {
    if (box_type_is(type, name)) return true;
  }
  return false;
}

// The byte ranges of the payload to read, in payload offsets, found by
// walking the box headers read one at a time from the file.
class RangeWalk {
 public:
  RangeWalk(const ByteSource& file, uint64_t payload_offset) : file_(file), base_(payload_offset) {}

  // Walks the children of [from, end); false when a header cannot be read
  // or the walk has seen too many boxes.
  bool walk(uint64_t from, uint64_t end, int depth) {
    uint64_t pos = from;
    while (end - pos >= 8) {
      if (++boxes_ > kMaxBoxes) return false;
      std::array<uint8_t, 16> bytes{};
      const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes.size(), end - pos));
      auto n = file_.read_at(base_ + pos, std::span(bytes).first(want));
      if (!n || *n != want) return false;
      // The child-box walk's rules: the header must be whole and the box
      // must fit its parent; otherwise the parent's walk ends here.
      ByteReader r(std::span<const uint8_t>(bytes).first(want));
      auto header = read_box_header(r);
      if (!header || header->size > end - pos) break;
      const uint64_t box_end = pos + header->size;
      if (depth < kMaxDepth && is_container(header->type)) {
        keep(pos, pos + header->header_size);
        if (!walk(pos + header->header_size, box_end, depth + 1)) return false;
      } else if (values_left_out(header->type)) {
        keep(pos, std::min(box_end, pos + header->header_size + kKeptTableHead));
      } else {
        keep(pos, box_end);
      }
      pos = box_end;
    }
    keep(pos, end);  // what the walk does not reach is read whole
    return true;
  }

  const std::vector<std::pair<uint64_t, uint64_t>>& ranges() const { return ranges_; }

 private:
  // Ranges come in increasing order; touching ones are merged.
  void keep(uint64_t from, uint64_t to) {
    if (from >= to) return;
    if (!ranges_.empty() && ranges_.back().second == from) {
      ranges_.back().second = to;
    } else {
      ranges_.emplace_back(from, to);
    }
  }

  const ByteSource& file_;
  const uint64_t base_;
  size_t boxes_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace

Result<void> read_moov_for_timing(const ByteSource& file, uint64_t offset, uint64_t size,
                                  TableVector<uint8_t>& payload) {
  // clear first: a larger buffer is then allocated without copying the old
  // bytes, and the new ones are left unset until read.
  payload.clear();
  payload.resize(static_cast<size_t>(size));
  RangeWalk walk(file, offset);
  std::vector<std::pair<uint64_t, uint64_t>> whole{{0, size}};
  const auto& ranges = walk.walk(0, size, 1) ? walk.ranges() : whole;
  for (const auto& [from, to] : ranges) {
    const std::span<uint8_t> into = std::span(payload).subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
    auto n = file.read_at(offset + from, into);
    if (!n || *n != into.size()) return malformed("can not find the moov box");
  }
  return {};
}

}  // namespace mirla::mp4
