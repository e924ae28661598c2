#pragma once

#include <string>
#include <string_view>

#include "hls/handler_reply.h"

namespace mirla::hls {

/// The playlist of the recorded segment files below `recording_dir` that
/// overlap the window the query names ("start_time", "end_time" in ms since
/// 1970, "duration" in ms, applied in query order). 404 "invalid url" for a
/// malformed window, 404 "There are no any nvr content in the directory" when
/// nothing overlaps, else 200 with `no_cache` false. Names are read as local
/// times of the C library's time zone; a name whose local time is missing or
/// repeated at a daylight-saving change is skipped.
HandlerReply build_recording_playlist(const std::string& recording_dir, std::string_view query);

}  // namespace mirla::hls
