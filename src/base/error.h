#pragma once

#include <expected>
#include <string>

namespace mirla {

/// A failure of the MP4 reader or the segmenter. Every such failure has the
/// same kind ("not found"); only the fixed message differs.
struct NotFound {
  std::string message;
  bool operator==(const NotFound&) const = default;
};

template <typename T>
using Result = std::expected<T, NotFound>;

inline std::unexpected<NotFound> not_found(std::string message) {
  return std::unexpected(NotFound{std::move(message)});
}

}  // namespace mirla
