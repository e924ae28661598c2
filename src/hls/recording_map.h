#pragma once

// The operator's map of stream keys ("app/stream") to NVR recording trees.

#include <optional>
#include <string>
#include <string_view>

namespace mirla::hls {

/// Where the map lies, relative to the working directory unless a caller puts
/// its own root in front.
inline constexpr std::string_view kRecordingMapPath = "conf/nvr.txt";

/// The recording directory of the first map line that maps `stream_key`, or
/// nothing (also when the map file is missing or unreadable). The file is read
/// anew on every call. A line maps when, trimmed and not a "#" comment, its
/// text before the first space equals the key and exactly one further
/// non-empty piece follows when split at single spaces (tabs do not separate).
std::optional<std::string> find_recording_dir(std::string_view stream_key,
                                              std::string_view map_path = kRecordingMapPath);

}  // namespace mirla::hls
