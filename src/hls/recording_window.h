#pragma once

// The time window a recording playlist request names in its query.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirla::hls::recording {

/// Milliseconds since 1970, both ends as the query gave them (no order implied).
struct Window {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool operator==(const Window&) const = default;
};

/// The window of the raw `query`: "start_time" and "end_time" set the ends,
/// "duration" sets the end to the start so far plus its value (saturating).
/// Pieces apply in query order, so a "duration" before "start_time" counts
/// from 0; ends not named stay 0. A value is the text after the piece's first
/// "=" up to any second "=", and must be a plain decimal u64. Nothing when one
/// of the three names comes without "=" or with a value that does not read.
std::optional<Window> parse_window(std::string_view query);

}  // namespace mirla::hls::recording
