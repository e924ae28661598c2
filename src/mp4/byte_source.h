#pragma once

// Where the MP4 reader gets its bytes from: an open file (read with pread, so
// one descriptor can serve concurrent readers) or a buffer in memory (tests
// and the fuzzer).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "base/unique_fd.h"

namespace mirla::mp4 {

/// Random-access, read-only bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Length in bytes, fixed when the source was made.
  virtual uint64_t size() const = 0;
  /// Reads up to out.size() bytes at `offset`; returns how many were read,
  /// fewer only where the source ends. Fails only on an I/O error.
  virtual std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

/// An open file, borrowed: the caller keeps it open while the source is used.
class FdSource final : public ByteSource {
 public:
  /// Fails when the file's status cannot be read.
  static std::expected<FdSource, std::error_code> make(int fd);
  uint64_t size() const override { return size_; }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

/// A buffer in memory, borrowed.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  std::span<const uint8_t> bytes_;
};

/// Fills the part of [start, start + out.size()) that `file` holds; the rest
/// is zero. False on an I/O error (the whole span is then zero).
bool read_or_zero(const ByteSource& file, uint64_t start, std::span<uint8_t> out);

}  // namespace mirla::mp4
