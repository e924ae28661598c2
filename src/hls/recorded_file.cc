#include "hls/recorded_file.h"

#include <string>

#include "base/file_util.h"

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

}  // namespace

std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path) {
  const auto recording_dir = find_recording_dir(stream_key, map_path);
  if (!recording_dir) return std::nullopt;
  return serve_recorded_file_in(path, stream_key, *recording_dir);
}

std::optional<HandlerReply> serve_recorded_file_in(std::string_view path, std::string_view stream_key,
                                                   const std::string& recording_dir) {
  if (!path.starts_with('/') || !path.substr(1).starts_with(stream_key)) return std::nullopt;
  const std::string_view below = path.substr(1 + stream_key.size());
  // The endpoints refuse ".." already; this keeps the file inside the tree regardless.
  if (!below.starts_with('/') || has_dot_dot_component(below)) return std::nullopt;
  // Only regular files: a FIFO or device in the tree must not block or stream.
  auto bytes = read_file(recording_dir + std::string(below));
  if (!bytes) return std::nullopt;
  return HandlerReply{std::move(*bytes), 200, false};
}

}  // namespace mirla::hls
