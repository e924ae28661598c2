/*
 * Cuts request paths into components, screens them, reads a file's media type from its ending and
 * rejoins spans of components; every function here is stateless.
 */
#include "hls/request_path.h"

#include <algorithm>

#include "hls/util.h"

namespace mirla::hls {

std::vector<std::string> split_path(std::string_view path) {
  // split_pieces always gives at least one piece, so begin() + 1 never passes end(); the first
  // piece is dropped whatever it holds.
  std::vector<std::string_view> pieces = split_pieces(path, '/');
  // Without the text before the leading "/".
  return std::vector<std::string>(pieces.begin() + 1, pieces.end());
}

bool is_safe_component(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

bool all_components_safe(const std::vector<std::string>& parts) {
  return std::ranges::all_of(parts, [](const std::string& part) { return is_safe_component(part); });
}

std::string media_type_of(std::string_view file_name) {
  for (std::string_view type : {"ts", "mp4", "mp3", "mov"}) {
    // The dot must sit right before the ending: "a.mp4" gives "mp4", while "amp4" gives nothing.
    if (file_name.size() > type.size() && file_name.ends_with(type) &&
        file_name[file_name.size() - type.size() - 1] == '.')
      return std::string(type);
  }
  return {};
}

std::string join_components(const std::vector<std::string>& parts, size_t first, size_t last_exclusive) {
  std::string out;
  // Example: parts {"a", "b", "c"} with 1 and 3 give "b/c"; first >= last_exclusive gives empty
  // text.
  for (size_t i = first; i < last_exclusive; ++i) {
    if (i > first) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace mirla::hls
