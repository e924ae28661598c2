#include "hls/recording_window.h"

#include <charconv>

#include "hls/query_params.h"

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
  for (const QueryParam param : QueryParams(query)) {
    const bool start = param.name == "start_time";
    const bool end = param.name == "end_time";
    if (!start && !end && param.name != "duration") continue;
    if (!param.value) return std::nullopt;
    // Text after a second "=" is ignored. Unlike the session id and token
    // lookups, a repeated "name=" is not dropped: "start_time=start_time=5"
    // is malformed.
    const std::string_view value = param.value->substr(0, param.value->find('='));
    const auto number = parse_u64(value);
    if (!number) return std::nullopt;
    if (start) {
      window.start_ms = *number;
    } else if (end) {
      window.end_ms = *number;
    } else {
      // Saturate: a wrapped sum would turn a huge window into an empty one.
      window.end_ms = *number > UINT64_MAX - window.start_ms ? UINT64_MAX : window.start_ms + *number;
    }
  }
  return window;
}

}  // namespace mirla::hls::recording
