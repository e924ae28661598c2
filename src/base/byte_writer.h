#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace mirla {

/// Appends big-endian values and byte spans to a std::string. The string is
/// grown without zero-filling and trimmed to the bytes actually written when
/// the writer finishes (explicitly or on destruction), so a caller that
/// reserves the final size up front pays for one allocation and one pass over
/// the output. While the writer is alive, `out` must only be touched through it.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out), size_(out.size()) {}
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  ~ByteWriter() { finish(); }

  /// Bytes in the string so far, including what it held before the writer.
  size_t size() const { return size_; }

  /// The bytes written so far (and whatever the string held before).
  std::span<const uint8_t> written() const {
    return {reinterpret_cast<const uint8_t*>(out_.data()), size_};
  }

  /// Room for n more bytes without another allocation.
  void reserve(size_t n) {
    if (out_.capacity() < size_ + n) out_.reserve(size_ + n);
  }

  /// n new bytes at the end, for the caller to fill completely.
  uint8_t* extend(size_t n) {
    if (out_.size() - size_ < n) grow(n);
    uint8_t* p = reinterpret_cast<uint8_t*>(out_.data()) + size_;
    size_ += n;
    return p;
  }

  void write_u8(uint8_t v) { *extend(1) = v; }
  void write_u16(uint16_t v) { put_be(extend(2), v, 2); }
  void write_u24(uint32_t v) { put_be(extend(3), v, 3); }
  void write_u32(uint32_t v) { put_be(extend(4), v, 4); }
  void write_u64(uint64_t v) { put_be(extend(8), v, 8); }
  void write_bytes(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
  }
  void write_fill(uint8_t v, size_t n) {
    if (n != 0) std::memset(extend(n), v, n);
  }

  /// Trims the string to the written bytes. Further writes may follow.
  void finish() {
    if (out_.size() != size_) out_.resize(size_);
  }

 private:
  static void put_be(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  }

  // Extends the string's size (not only its capacity) without initialising
  // the new bytes; every byte handed out by extend() is written by its caller.
  void grow(size_t n) {
    size_t want = size_ + n;
    if (want <= out_.capacity()) {
      want = out_.capacity();
    } else {
      want = std::max(want, 2 * out_.capacity());
    }
    out_.resize_and_overwrite(want, [](char*, size_t len) { return len; });
  }

  std::string& out_;
  size_t size_;
};

}  // namespace mirla
