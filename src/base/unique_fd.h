#pragma once

// The one owner of a file descriptor, and what tells one version of a file
// from another.

#include <cstdint>
#include <expected>
#include <system_error>

namespace mirla {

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

  /// Opens a regular file read-only (close-on-exec). Fails with the
  /// system's error, with EISDIR for a directory and EINVAL for any other
  /// file that is not regular: a FIFO or a device is never read, and the open
  /// itself does not wait (it is non-blocking, which regular files ignore).
  /// The type is checked on the descriptor that is returned.
  static std::expected<UniqueFd, std::error_code> open_regular_file(const char* path);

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

}  // namespace mirla
