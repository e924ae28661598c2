#pragma once

// Query parameters into records. A record lists its members in a
// json::RecordTraits specialisation, as for JSON; here every member is read
// from a parameter's text: std::string as is, integers in decimal with their
// width checked, bool as "true"/"false", and std::optional<...> of these when
// the parameter may be absent. Parameters the record does not list are
// ignored; a listed one given twice is an error.

#include <charconv>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "platform/http/query.h"
#include "platform/json/json_record.h"

namespace mirla::http {

namespace query_detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
std::optional<std::string> parse_value(const std::string& text, T* out) {
  if constexpr (std::is_same_v<T, std::string>) {
    *out = text;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (text != "true" && text != "false") return "expected true or false";
    *out = text == "true";
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return std::string("expected ") + json::detail::int_name<T>();
    *out = value;
    return std::nullopt;
  } else {
    static_assert(sizeof(T) == 0, "no query decoding for this type");
  }
}

}  // namespace query_detail

/// Reads a record from query parameters; fails with a short description
/// ("missing field `page`").
template <typename T>
std::expected<T, std::string> read_query_record(const QueryParams& params) {
  T out{};
  std::optional<std::string> failure;
  auto one = [&](const auto& field) {
    if (failure) return;
    auto& member = out.*(field.member);
    using Member = std::remove_reference_t<decltype(member)>;
    size_t times = params.count(field.name);
    if (times > 1) {
      failure = std::string("duplicate field `") + field.name + "`";
      return;
    }
    if (times == 0) {
      if constexpr (!query_detail::is_optional<Member>::value)
        failure = std::string("missing field `") + field.name + "`";
      return;
    }
    const std::string& text = *params.find(field.name);
    if constexpr (query_detail::is_optional<Member>::value) {
      typename Member::value_type value{};
      failure = query_detail::parse_value(text, &value);
      if (!failure) member = std::move(value);
    } else {
      failure = query_detail::parse_value(text, &member);
    }
    if (failure) failure = std::string("invalid value for `") + field.name + "`: " + *failure;
  };
  std::apply([&](const auto&... fields) { (one(fields), ...); }, json::RecordTraits<T>::fields);
  if (failure) return std::unexpected(*failure);
  return out;
}

}  // namespace mirla::http
