#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirla {

/// Bounds-checked big-endian reader over a byte span. Every read fails (returns
/// false and leaves the output and the position untouched) when the span holds
/// fewer bytes than asked for; nothing ever reads past the end.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t size() const { return data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ == data_.size(); }
  std::span<const uint8_t> data() const { return data_; }

  [[nodiscard]] bool seek(size_t pos) {
    if (pos > data_.size()) return false;
    pos_ = pos;
    return true;
  }
  [[nodiscard]] bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

  [[nodiscard]] bool read_u8(uint8_t* v) { return read_be(v, 1); }
  [[nodiscard]] bool read_u16(uint16_t* v) { return read_be(v, 2); }
  [[nodiscard]] bool read_u24(uint32_t* v) { return read_be(v, 3); }
  [[nodiscard]] bool read_u32(uint32_t* v) { return read_be(v, 4); }
  [[nodiscard]] bool read_u64(uint64_t* v) { return read_be(v, 8); }

  /// A view of the next n bytes; advances past them.
  [[nodiscard]] bool read_span(size_t n, std::span<const uint8_t>* out) {
    if (n > remaining()) return false;
    *out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

  /// A reader limited to the next n bytes; advances past them.
  [[nodiscard]] bool sub_reader(size_t n, ByteReader* out) {
    std::span<const uint8_t> s;
    if (!read_span(n, &s)) return false;
    *out = ByteReader(s);
    return true;
  }

  /// Unchecked-position peeks are not offered: use a copy of the reader.

 private:
  template <typename T>
  bool read_be(T* v, size_t n) {
    if (n > remaining()) return false;
    T x = 0;
    for (size_t i = 0; i < n; ++i) x = static_cast<T>((x << 8) | data_[pos_ + i]);
    *v = x;
    pos_ += n;
    return true;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

/// Big-endian value at a fixed offset of a span, or false when it does not fit.
[[nodiscard]] inline bool read_u32_at(std::span<const uint8_t> data, size_t offset, uint32_t* v) {
  ByteReader r(data);
  return r.seek(offset) && r.read_u32(v);
}
[[nodiscard]] inline bool read_u16_at(std::span<const uint8_t> data, size_t offset, uint16_t* v) {
  ByteReader r(data);
  return r.seek(offset) && r.read_u16(v);
}
[[nodiscard]] inline bool read_u8_at(std::span<const uint8_t> data, size_t offset, uint8_t* v) {
  ByteReader r(data);
  return r.seek(offset) && r.read_u8(v);
}

}  // namespace mirla
