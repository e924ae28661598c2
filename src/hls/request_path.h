#pragma once

// Splitting a streaming URL path into the application, the media path and the
// last component, shared by the playlist and the segment endpoints.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirla::hls {

/// The path cut at every "/", without the empty text before the leading "/".
std::vector<std::string> split_path(std::string_view path);

/// False for a component that could step out of the storage or configuration
/// directory, or name the directory itself: "..", "." and the empty text.
bool is_safe_component(std::string_view component);

/// Whether every component is safe.
bool all_components_safe(const std::vector<std::string>& parts);

/// "ts", "mp4", "mp3" or "mov" from the file name's ending (case-sensitive);
/// empty text for any other name.
std::string media_type_of(std::string_view file_name);

/// Components joined with "/".
std::string join_components(const std::vector<std::string>& parts, size_t first, size_t last_exclusive);

}  // namespace mirla::hls
