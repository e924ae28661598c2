/*
 * Reads whole files into memory, and replaces a file's content by writing a uniquely named
 * temporary file, syncing it and renaming it over the target. Both functions retry reads and
 * writes cut short by a signal, and they report errno as a generic-category error code.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "base/unique_fd.h"

namespace mirla {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::string& path) {
  auto fd = UniqueFd::open_regular_file(path.c_str());
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  // The file is read in 64 KiB chunks until read returns 0. A short read does not mean end of
  // file, so only a zero return ends the loop.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, std::error_code> replace_file(const std::string& path, std::string_view content) {
  // The process id plus a random number keeps concurrent writers apart, and O_EXCL fails rather
  // than reuse a file that already exists.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(last_error());
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::unlink(tmp.c_str());
      return std::unexpected(ec);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The file is synced before the rename, so the new name never points at data that is not yet on
  // disk, and the result of close is checked too.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace mirla
