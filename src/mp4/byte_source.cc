/*
 * Implements the two byte sources and the zero-filling read built on them. FdSource loops pread
 * until the span is full or the file ends. MemorySource copies from its buffer. read_or_zero asks
 * a source only for the bytes before its size and zeroes the rest.
 */
#include "mp4/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirla::mp4 {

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
      // An interrupted pread read nothing, so the loop retries at the same offset.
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

bool read_or_zero(const ByteSource& file, uint64_t start, std::span<uint8_t> out) {
  size_t done = 0;
  if (start < file.size()) {
    // Example: for a file of 100 bytes, a start of 90 and 30 bytes wanted, want is 10, and the 20
    // bytes after it are zeroed below.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), file.size() - start));
    auto n = file.read_at(start, out.first(want));
    if (!n) {
      std::memset(out.data(), 0, out.size());
      return false;
    }
    done = *n;
  }
  std::memset(out.data() + done, 0, out.size() - done);
  return true;
}

}  // namespace mirla::mp4
