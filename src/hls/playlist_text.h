#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mp4/segment.h"

namespace mirla::hls {

/// A segment duration in seconds as playlists print it: the shortest decimal
/// text that reads back to the same value, never in exponent form, and without
/// a decimal point when the value is integral ("10", "4.5", "1.3333334").
std::string format_duration(double seconds);
std::string format_duration(float seconds);

/// #EXT-X-TARGETDURATION: the configured segment length in whole seconds,
/// raised to the longest segment rounded up where a segment is longer (a
/// segment runs on to the next key frame), since every EXTINF must be at most
/// the target.
uint64_t target_duration(uint32_t segment_duration_ms, std::span<const mp4::Segment> segments);

}  // namespace mirla::hls
