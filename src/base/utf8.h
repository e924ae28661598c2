#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mirla {

/// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);

inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace mirla
