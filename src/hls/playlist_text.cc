#include "hls/playlist_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mirla::hls {
namespace {

// The shortest scientific form gives the round-trip digits; they are then laid
// out without an exponent. (The fixed form of to_chars is no substitute: for
// large values it prints the exact binary value, e.g. 1e20f as
// "100000002004087734272" instead of "100000000000000000000".)
template <typename F>
std::string format_shortest_plain(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e_pos = sci.find('e');
  if (e_pos == std::string_view::npos) return std::string(sci);  // "inf", "nan"

  std::string out;
  std::string_view mantissa = sci.substr(0, e_pos);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_duration(double seconds) { return format_shortest_plain(seconds); }

std::string format_duration(float seconds) { return format_shortest_plain(seconds); }

uint64_t target_duration(uint32_t segment_duration_ms, std::span<const mp4::Segment> segments) {
  uint64_t target = segment_duration_ms / 1000;
  for (const mp4::Segment& segment : segments) {
    // Durations are u32 ticks over a non-zero u32 timescale: finite, and
    // rounded up they fit u64.
    target = std::max(target, static_cast<uint64_t>(std::ceil(static_cast<double>(segment.duration))));
  }
  return target;
}

}  // namespace mirla::hls
