/*
 * Implements the descriptor owner's move and reset, a checked open of regular files, and the
 * fstat-based identity of an open file. A move hands the descriptor over through release, so the
 * source is left at -1 and only the target ever closes it.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirla {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<UniqueFd, std::error_code> UniqueFd::open_regular_file(const char* path) {
  // The descriptor is owned before the type checks, so each early return below closes it.
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return fd;
}

std::expected<FileIdentity, std::error_code> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  FileIdentity id;
  // A negative size is taken as 0. The modification time becomes one nanosecond count: 2 s and 5
  // ns gives 2000000005.
  id.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.inode = st.st_ino;
  id.device = st.st_dev;
  return id;
}

}  // namespace mirla
