#include "mp4/table.h"

#include <algorithm>
#include <climits>

#include "base/byte_reader.h"
#include "base/utf8.h"

namespace mirla::mp4 {

size_t track_table_bytes(std::span<const uint8_t> stbl) {
  auto payload = [&](std::string_view type) -> size_t {
    auto box = find_mp4_box(type, stbl);
    return box ? box->size() : 0;
  };
  // stsz: sizes and decode times, 4 bytes each per 4-byte entry; stsc: a
  // 24-byte run per 12-byte entry; stco: 4 per 4; ctts: an 8-byte run per
  // 8-byte entry and one more; alignment of each table.
  return 2 * payload("stsz") + 2 * payload("stsc") + payload("stco") + payload("ctts") + 8 + 5 * 64;
}

namespace {

// A table box's payload, or the table's own message.
Result<std::span<const uint8_t>> table_box(std::string_view type, std::span<const uint8_t> stbl,
                                           size_t min_size, const char* message) {
  auto box = find_mp4_box(type, stbl);
  if (!box || box->size() < min_size) return malformed(message);
  return *box;
}

}  // namespace

Result<std::vector<SttsUnit>> parse_stts(std::span<const uint8_t> stbl) {
  auto box = table_box("stts", stbl, 8, "can not find stts");
  if (!box) return std::unexpected(box.error());
  ByteReader r(box->subspan(8));
  std::vector<SttsUnit> out;
  out.reserve(r.remaining() / 8);
  SttsUnit u;
  while (r.read_u32(&u.sample_count) && r.read_u32(&u.sample_delta)) out.push_back(u);
  return out;
}

Result<TableVector<StscUnit>> parse_stsc(std::span<const uint8_t> stbl, TableAllocator<StscUnit> alloc) {
  auto box = table_box("stsc", stbl, 8, "can not find stsc");
  if (!box) return std::unexpected(box.error());
  ByteReader r(box->subspan(8));
  TableVector<StscUnit> out(alloc);
  out.reserve(r.remaining() / 12);
  StscUnit u;
  uint32_t description_index = 0;
  while (r.remaining() >= 12 && r.read_u32(&u.first_chunk) && r.read_u32(&u.samples_per_chunk) &&
         r.read_u32(&description_index)) {
    out.push_back(u);
  }
  return out;
}

namespace {

// A table box holding a u32 count at `count_offset` and then that many u32
// values (stsz sizes, stco offsets). A count beyond what the payload holds
// fails before anything is allocated.
Result<TableVector<uint32_t>> counted_u32_table(std::string_view type, std::span<const uint8_t> stbl,
                                                size_t count_offset, const char* message,
                                                TableAllocator<uint32_t> alloc) {
  auto box = table_box(type, stbl, count_offset + 4, message);
  if (!box) return std::unexpected(box.error());
  ByteReader r(*box);
  uint32_t count = 0;
  if (!r.seek(count_offset) || !r.read_u32(&count) || count > r.remaining() / 4) return malformed(message);
  TableVector<uint32_t> values(count, alloc);
  for (uint32_t& value : values) {
    if (!r.read_u32(&value)) return malformed(message);
  }
  return values;
}

}  // namespace

Result<TableVector<uint32_t>> parse_stsz_sizes(std::span<const uint8_t> stbl, TableAllocator<uint32_t> alloc) {
  return counted_u32_table("stsz", stbl, 8, "can not find stsz", alloc);
}

Result<TableVector<uint32_t>> parse_stco_offsets(std::span<const uint8_t> stbl,
                                                 TableAllocator<uint32_t> alloc) {
  return counted_u32_table("stco", stbl, 4, "can not find stco", alloc);
}

Result<std::vector<uint32_t>> parse_stss(std::span<const uint8_t> stbl) {
  auto box = table_box("stss", stbl, 8, "can not find stss");
  if (!box) return std::unexpected(box.error());
  ByteReader r(box->subspan(8));
  std::vector<uint32_t> out;
  out.reserve(r.remaining() / 4);
  uint32_t v = 0;
  while (r.read_u32(&v)) out.push_back(v);
  return out;
}

Result<TableVector<CttsUnit>> parse_ctts(std::span<const uint8_t> stbl) {
  auto box = table_box("ctts", stbl, 8, "can not find ctts");
  if (!box) return std::unexpected(box.error());
  uint8_t version = 0;
  if (!read_u8_at(*box, 0, &version)) return malformed("can not find ctts");
  ByteReader r(box->subspan(8));
  TableVector<CttsUnit> out;
  out.reserve(r.remaining() / 8);
  CttsUnit u;
  uint32_t raw = 0;
  while (r.read_u32(&u.sample_count) && r.read_u32(&raw)) {
    if (version == 0) {
      u.sample_offset = raw > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(raw);
    } else {
      u.sample_offset = static_cast<int32_t>(raw);
    }
    out.push_back(u);
  }
  return out;
}

std::optional<int64_t> parse_composition_shift(std::span<const uint8_t> stbl) {
  auto box = find_mp4_box("cslg", stbl);
  if (!box) return std::nullopt;
  ByteReader r(*box);
  uint8_t version = 0;
  if (!r.read_u8(&version) || !r.skip(3)) return std::nullopt;
  if (version == 1) {
    uint64_t shift = 0;
    if (!r.read_u64(&shift)) return std::nullopt;
    return static_cast<int64_t>(shift);
  }
  uint32_t shift = 0;
  if (!r.read_u32(&shift)) return std::nullopt;
  return static_cast<int32_t>(shift);
}

TableVector<CttsRun> build_ctts_runs(std::span<const CttsUnit> ctts, uint32_t sample_count,
                                     TableAllocator<CttsRun> alloc) {
  TableVector<CttsRun> runs(alloc);
  runs.reserve(ctts.size() + 1);  // never grows past this, so an arena block stays put
  uint64_t next = 0;
  for (const CttsUnit& u : ctts) {
    if (next >= sample_count) break;
    if (u.sample_count == 0) continue;
    if (runs.empty() || runs.back().offset != u.sample_offset) {
      runs.push_back(CttsRun{static_cast<uint32_t>(next), u.sample_offset});
    }
    next += u.sample_count;
  }
  if (!runs.empty() && next < sample_count && runs.back().offset != 0) runs.push_back(CttsRun{static_cast<uint32_t>(next), 0});
  return runs;
}

int32_t composition_offset(std::span<const CttsRun> runs, uint32_t sample) {
  // The last run whose first sample is not after `sample`.
  auto it = std::upper_bound(runs.begin(), runs.end(), sample,
                             [](uint32_t s, const CttsRun& run) { return s < run.first_sample; });
  if (it == runs.begin()) return 0;
  return std::prev(it)->offset;
}

void build_chunk_runs(std::span<StscUnit> runs, uint32_t chunk_count) {
  uint32_t s = 0;
  for (size_t j = 0; j < runs.size(); ++j) {
    StscUnit& run = runs[j];
    uint32_t next = j + 1 < runs.size() ? runs[j + 1].first_chunk : chunk_count + 1;
    run.last_chunk = next - 1;
    run.sample_count = run.samples_per_chunk * (next - run.first_chunk);
    run.first_sample = s;
    s += run.sample_count;
    run.last_sample = s - 1;
  }
}

TableVector<uint32_t> build_decode_times(std::span<const SttsUnit> stts, uint32_t max_samples,
                                         TableAllocator<uint32_t> alloc) {
  uint64_t total = 0;
  for (const SttsUnit& u : stts) total += u.sample_count;
  TableVector<uint32_t> times(std::min<uint64_t>(total, max_samples), alloc);
  size_t i = 0;
  uint32_t t = 0;
  for (const SttsUnit& u : stts) {
    size_t n = std::min<size_t>(u.sample_count, times.size() - i);
    for (size_t k = 0; k < n; ++k) {
      times[i++] = t;
      t += u.sample_delta;
    }
    if (i == times.size()) break;
  }
  return times;
}

}  // namespace mirla::mp4
