#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hls/handler_reply.h"

namespace mirla::hls {

/// Where the operator maps stream keys ("app/stream") to NVR recording trees.
inline constexpr std::string_view kRecordingMapPath = "conf/nvr.txt";

/// The recording directory of the first map line that maps `stream_key`, or
/// nothing (also when the map file is missing or unreadable). The file is read
/// anew on every call. A line maps when, trimmed and not a "#" comment, its
/// text before the first space equals the key and exactly one further
/// non-empty piece follows when split at single spaces (tabs do not separate).
std::optional<std::string> find_recording_dir(std::string_view stream_key,
                                              std::string_view map_path = kRecordingMapPath);

/// The playlist of the recorded segment files below `recording_dir` that
/// overlap the window the query names ("start_time", "end_time" in ms since
/// 1970, "duration" in ms, applied in query order). 404 "invalid url" for a
/// malformed window, 404 "There are no any nvr content in the directory" when
/// nothing overlaps, else 200 with `no_cache` false. Names are read as local
/// times of the C library's time zone; a name whose local time is missing or
/// repeated at a daylight-saving change is skipped.
HandlerReply build_recording_playlist(const std::string& recording_dir, std::string_view query);

/// The recorded file a segment request names: `path` is the request path
/// "/<stream_key>/<file below the recording directory>". Returns 200 with the
/// bytes unchanged and `no_cache` false, or nothing when the key is not mapped,
/// the path leaves the recording directory, or the file cannot be read.
std::optional<HandlerReply> serve_recorded_file(std::string_view path, std::string_view stream_key,
                                                std::string_view map_path = kRecordingMapPath);

}  // namespace mirla::hls
