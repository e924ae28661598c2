/*
 * Decodes percent-encoded text and splits query strings into decoded name/value pairs.
 * percent_decode is strict and fails the whole text on one unreadable escape. QueryParams::parse
 * uses a lenient decoder that keeps a stray '%' and always reads '+' as a blank. Parsed pairs are
 * kept in request order in a vector, which find and count scan linearly; find returns the first
 * match.
 */
#include "platform/http/query.h"

#include "base/hex.h"

namespace mirla::http {
namespace {

// Whether text[i] starts a "%XX" escape.
bool escape_at(std::string_view text, size_t i) {
  // A '%' in the last two characters is never an escape: for "a%4" (size 3) at i=1, 3 < 3 is
  // false; a negative hex_value marks a non-hex digit.
  return i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0;
}

// Decodes what can be decoded; a stray '%' stays as it is.
std::string decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && escape_at(text, i)) {
      // High digit times 16 plus low digit: "%2F" gives 2*16+15 = 47.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips both digits here, and the loop's ++i steps past the escape.
      i += 2;
    } else {
      // Unlike percent_decode, the lenient decoder turns '+' into a blank unconditionally.
      out.push_back(c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // One bad escape fails the whole text, so "a%zz" yields nothing rather than a partial
      // string.
      if (!escape_at(text, i)) return std::nullopt;
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QueryParams QueryParams::parse(std::string_view raw) {
  QueryParams params;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view item = raw.substr(0, amp);
    // With no '&' left, raw empties and the loop ends after this item.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // "a=1&&b=2" and a trailing '&' give empty items, which add nothing.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    // Only the first '=' splits: "a=b=c" gives name "a", value "b=c".
    std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Splitting happens before decoding, so an encoded "%26" or "%3D" stays inside its name or
    // value.
    params.items_.emplace_back(decode_lenient(name), decode_lenient(value));
  }
  return params;
}

const std::string* QueryParams::find(std::string_view name) const {
  for (const auto& [n, v] : items_)
    if (n == name) return &v;
  return nullptr;
}

size_t QueryParams::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& item : items_)
    if (item.first == name) ++n;
  return n;
}

}  // namespace mirla::http
