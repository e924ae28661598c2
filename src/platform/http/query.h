#pragma once

// URL decoding and the name/value view of a query string.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirla::http {

/// Decodes %XX escapes (and '+' as a blank when `plus_as_space`). A '%' not
/// followed by two hex digits fails, so that callers guarding paths never
/// act on text they could not read.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space = false);

/// The parameters of a query string ("a=1&b=x%20y"), decoded, in their order.
/// Empty items are skipped, an item without "=" has an empty value, and an
/// undecodable escape is kept as written (as browsers' form decoders do).
class QueryParams {
 public:
  QueryParams() = default;
  static QueryParams parse(std::string_view raw);

  /// The first value of `name`, or null.
  const std::string* find(std::string_view name) const;
  /// How many times `name` appears.
  size_t count(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace mirla::http
