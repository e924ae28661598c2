#include "hls/recording_window.h"

#include <charconv>

namespace mirla::hls::recording {
namespace {

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Window> parse_window(std::string_view query) {
  Window window;
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name == "start_time" || name == "end_time" || name == "duration") {
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view value = piece.substr(eq + 1);
      value = value.substr(0, value.find('='));  // text after a second "=" is ignored
      const auto number = parse_u64(value);
      if (!number) return std::nullopt;
      if (name == "start_time") {
        window.start_ms = *number;
      } else if (name == "end_time") {
        window.end_ms = *number;
      } else {
        // Saturate: a wrapped sum would turn a huge window into an empty one.
        window.end_ms = *number > UINT64_MAX - window.start_ms ? UINT64_MAX : window.start_ms + *number;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return window;
}

}  // namespace mirla::hls::recording
