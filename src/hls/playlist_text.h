#pragma once

#include <string>

namespace mirla::hls {

/// A segment duration in seconds as playlists print it: the shortest decimal
/// text that reads back to the same value, never in exponent form, and without
/// a decimal point when the value is integral ("10", "4.5", "1.3333334").
std::string format_duration(double seconds);
std::string format_duration(float seconds);

}  // namespace mirla::hls
