#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hls/handler_reply.h"
#include "hls/recording_map.h"

namespace mirla::hls {

/// The recorded file a segment request names: `path` is the request path
/// "/<stream_key>/<file below the recording directory>", `recording_dir` the
/// directory the map gives the key. Returns 200 with the bytes unchanged and
/// `no_cache` false, or nothing when the path leaves the recording
/// directory or the file is not a regular file that can be read.
std::optional<HandlerReply> serve_recorded_file_in(std::string_view path, std::string_view stream_key,
                                                   const std::string& recording_dir);

/// The same, with the recording directory looked up in the map at
/// `map_path`; nothing when the key is not mapped.
std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path = kRecordingMapPath);

}  // namespace mirla::hls
