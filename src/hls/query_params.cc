/*
 * Walks a raw query piece by piece without copying it. The iterator holds the rest of the query
 * and the length of the current piece, and dereferencing splits that piece at its first "=".
 * first_query_value and last_query_value pick the first or last matching piece, and session_id_of
 * reads "sid".
 */
#include "hls/query_params.h"

#include <algorithm>

namespace mirla::hls {
namespace {

static_assert(std::forward_iterator<QueryParams::iterator>);

// The value of `param` when it is named `name`, with every repetition of
// "name=" at its start removed: clients that append "name=" to a URL already
// holding it send "name=name=value".
std::optional<std::string_view> value_named(const QueryParam& param, std::string_view name) {
  if (param.name != name || !param.value) return std::nullopt;
  std::string_view value = *param.value;
  // The size check keeps a bare "sid" value. "sid=" becomes empty, and "sid=sid=ab" becomes "ab".
  while (value.size() > name.size() && value.starts_with(name) && value[name.size()] == '=')
    value.remove_prefix(name.size() + 1);
  return value;
}

}  // namespace

QueryParams::iterator::iterator(std::string_view query)
    : rest_(query), piece_size_(std::min(query.find('&'), query.size())), done_(false) {}

QueryParam QueryParams::iterator::operator*() const {
  const std::string_view piece = rest_.substr(0, piece_size_);
  const size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return QueryParam{piece, std::nullopt};
  return QueryParam{piece.substr(0, eq), piece.substr(eq + 1)};
}

QueryParams::iterator& QueryParams::iterator::operator++() {
  // The last piece has been reached, so the iterator becomes equal to end().
  if (piece_size_ == rest_.size()) {
    done_ = true;
    rest_ = {};
    return *this;
  }
  // Skips the piece and its "&". For "a=1&b", the rest becomes "b".
  rest_.remove_prefix(piece_size_ + 1);
  piece_size_ = std::min(rest_.find('&'), rest_.size());
  return *this;
}

std::optional<std::string_view> first_query_value(std::string_view query, std::string_view name) {
  for (const QueryParam param : QueryParams(query))
    if (auto value = value_named(param, name)) return value;
  return std::nullopt;
}

std::optional<std::string_view> last_query_value(std::string_view query, std::string_view name) {
  std::optional<std::string_view> found;
  for (const QueryParam param : QueryParams(query))
    if (auto value = value_named(param, name)) found = value;
  return found;
}

std::string session_id_of(std::string_view query) {
  // A missing sid gives an empty string.
  return std::string(first_query_value(query, "sid").value_or(std::string_view()));
}

}  // namespace mirla::hls
