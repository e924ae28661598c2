#include "mp4/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirla::mp4 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<UniqueFd, std::error_code> UniqueFd::open_read_only(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return UniqueFd(fd);
}

std::expected<FileIdentity, std::error_code> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  FileIdentity id;
  id.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.inode = st.st_ino;
  id.device = st.st_dev;
  return id;
}

std::expected<FdSource, std::error_code> FdSource::make(int fd) {
  auto id = file_identity(fd);
  if (!id) return std::unexpected(id.error());
  return FdSource(fd, id->size);
}

std::expected<size_t, std::error_code> FdSource::read_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return done;
}

std::expected<size_t, std::error_code> MemorySource::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (offset >= bytes_.size()) return size_t{0};
  size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace mirla::mp4
