#include "hls/recorded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace mirla::hls {
namespace {

bool has_dot_dot_component(std::string_view path) {
  for (;;) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Only regular files: a FIFO or device in the tree must not block or stream.
// The type is checked on the descriptor that is then read. O_NONBLOCK keeps
// the open of a FIFO from waiting for a writer; regular files ignore it.
std::optional<std::string> read_regular_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path) {
  const auto recording_dir = find_recording_dir(stream_key, map_path);
  if (!recording_dir) return std::nullopt;
  if (!path.starts_with('/') || !path.substr(1).starts_with(stream_key)) return std::nullopt;
  const std::string_view below = path.substr(1 + stream_key.size());
  // The endpoints refuse ".." already; this keeps the file inside the tree regardless.
  if (!below.starts_with('/') || has_dot_dot_component(below)) return std::nullopt;
  auto bytes = read_regular_file(*recording_dir + std::string(below));
  if (!bytes) return std::nullopt;
  return HandlerReply{std::move(*bytes), 200, false};
}

}  // namespace mirla::hls
