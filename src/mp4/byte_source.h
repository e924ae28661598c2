#pragma once

// Where the MP4 reader gets its bytes from: an open file (read with pread, so
// one descriptor can serve concurrent readers) or a buffer in memory (tests
// and the fuzzer).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace mirla::mp4 {

/// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  /// Opens a file read-only (close-on-exec). Fails with the system's error.
  static std::expected<UniqueFd, std::error_code> open_read_only(const char* path);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// What tells one version of a file from another at the same path: a file
/// replaced or rewritten in place gets a new inode, size or modification time.
struct FileIdentity {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of an open file (fstat). Fails with the system's error.
std::expected<FileIdentity, std::error_code> file_identity(int fd);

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

}  // namespace mirla::mp4
