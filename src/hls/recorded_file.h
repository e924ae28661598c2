#pragma once

#include <optional>
#include <string_view>

#include "hls/handler_reply.h"
#include "hls/recording_map.h"

namespace mirla::hls {

/// The recorded file a segment request names: `path` is the request path
/// "/<stream_key>/<file below the recording directory>". Returns 200 with the
/// bytes unchanged and `no_cache` false, or nothing when the key is not mapped,
/// the path leaves the recording directory, or the file cannot be read.
std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path = kRecordingMapPath);

}  // namespace mirla::hls
