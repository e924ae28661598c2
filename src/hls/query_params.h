#pragma once

// The raw query string of a request (the text after "?"), taken apart the one
// way every endpoint reads it: pieces cut at each "&", a piece's name cut from
// its value at the first "=". Nothing is percent-decoded and "+" stays "+":
// tokens and ids are compared byte for byte as the client sent them.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace mirla::hls {

/// One piece of a query.
struct QueryParam {
  std::string_view name;                  // before the first "=", or the whole piece
  std::optional<std::string_view> value;  // after the first "="; nothing without one
  bool operator==(const QueryParam&) const = default;
};

/// The pieces of `query` in query order. Every "&" separates, so the empty
/// query is one empty piece and "a&&b" holds an empty piece between. A view:
/// it copies nothing, allocates nothing, and points into `query`.
class QueryParams {
 public:
  class iterator {
   public:
    using value_type = QueryParam;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    QueryParam operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    // Positions compare by address: the remaining text of two positions in
    // one query never coincides, and comparing addresses costs nothing.
    bool operator==(const iterator& other) const {
      return done_ == other.done_ && (done_ || rest_.data() == other.rest_.data());
    }

   private:
    friend class QueryParams;
    explicit iterator(std::string_view query);

    std::string_view rest_;  // from the current piece to the end of the query
    size_t piece_size_ = 0;
    bool done_ = true;
  };

  explicit QueryParams(std::string_view query) : query_(query) {}
  iterator begin() const { return iterator(query_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view query_;
};

/// The value of the first piece named `name` that has a "=", with every
/// further "name=" at its start removed too ("sid=sid=ab" gives "ab" for
/// "sid"). Nothing when no piece qualifies; a piece "name" without "=" does
/// not. Names match byte for byte; `name` holds no "=".
std::optional<std::string_view> first_query_value(std::string_view query, std::string_view name);

/// As first_query_value, for the last such piece: a later piece overrides an
/// earlier one, an empty value included.
std::optional<std::string_view> last_query_value(std::string_view query, std::string_view name);

/// The session id a segment request carries: the first "sid" value as
/// first_query_value reads it; empty when there is none.
std::string session_id_of(std::string_view query);

}  // namespace mirla::hls
