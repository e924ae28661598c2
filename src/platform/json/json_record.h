#pragma once

// Strict JSON records: every listed member is required, unknown members are
// ignored, a listed member given twice is an error, integers are range-checked
// and may carry no fraction or exponent. Records describe their members once,
// in a RecordTraits specialisation, and that list drives reading and writing.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirla::json {

using Value = nlohmann::ordered_json;

struct Position {
  size_t line = 1;
  size_t column = 1;
};

/// A reading failure: what went wrong and where in the text.
struct JsonError {
  std::string message;
  size_t line = 0;
  size_t column = 0;
  /// "<message> at line L column C"
  std::string describe() const;
};

/// Where each value of a parsed document sits in its text; mirrors the document.
struct PosNode {
  Position begin;
  Position end;
  std::vector<std::pair<std::string, PosNode>> members;  // in text order, duplicates kept
  std::vector<PosNode> items;
};

struct Document {
  Value value;
  PosNode pos;
};

/// Parses standard JSON (no comments, no trailing commas, nothing after the
/// value but white space). Duplicate keys are kept in `pos.members` so that the
/// record layer can refuse listed ones.
std::expected<Document, JsonError> parse(std::string_view text);

template <typename Record, typename Member>
struct Field {
  const char* name;
  Member Record::*member;
};
template <typename Record, typename Member>
Field(const char*, Member Record::*) -> Field<Record, Member>;

/// Specialise with `static constexpr auto fields = std::make_tuple(Field{...}, ...);`
/// listing the members in their written order.
template <typename T>
struct RecordTraits;

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::fields)>> : std::true_type {};

namespace detail {

JsonError error_at(std::string message, Position pos);
std::string type_name(const Value& v);
std::string unexpected_text(const Value& v);

template <typename T>
constexpr const char* int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  return "integer";
}

}  // namespace detail

template <typename T>
std::optional<JsonError> decode(const Value& v, const PosNode& pos, T* out);

template <typename T>
Value encode(const T& value);

template <typename T>
std::optional<JsonError> decode(const Value& v, const PosNode& pos, T* out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string())
      return detail::error_at("invalid type: " + detail::unexpected_text(v) + ", expected a string", pos.end);
    *out = v.template get_ref<const std::string&>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean())
      return detail::error_at("invalid type: " + detail::unexpected_text(v) + ", expected a boolean", pos.end);
    *out = v.template get<bool>();
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto n = v.template get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return detail::error_at(
            "invalid value: integer `" + std::to_string(n) + "`, expected " + detail::int_name<T>(), pos.end);
      *out = static_cast<T>(n);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      auto n = v.template get<int64_t>();
      bool fits = std::is_signed_v<T>
                      ? (n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                         n <= static_cast<int64_t>(std::numeric_limits<T>::max()))
                      : (n >= 0 && static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
      if (fits) {
        *out = static_cast<T>(n);
        return std::nullopt;
      }
      return detail::error_at(
          "invalid value: integer `" + std::to_string(n) + "`, expected " + detail::int_name<T>(), pos.end);
    }
    return detail::error_at(
        "invalid type: " + detail::unexpected_text(v) + ", expected " + detail::int_name<T>(), pos.end);
  } else if constexpr (is_record<T>::value) {
    if (!v.is_object())
      return detail::error_at("invalid type: " + detail::unexpected_text(v) + ", expected a record", pos.end);
    std::optional<JsonError> failure;
    auto one = [&](const auto& field) {
      if (failure) return;
      const PosNode* member_pos = nullptr;
      for (const auto& [key, node] : pos.members) {
        if (key != field.name) continue;
        if (member_pos) {
          failure = detail::error_at(std::string("duplicate field `") + field.name + "`", node.begin);
          return;
        }
        member_pos = &node;
      }
      using Member = std::remove_reference_t<decltype(out->*(field.member))>;
      if constexpr (is_optional<Member>::value) {
        // An optional member may be missing; when present it obeys its type.
        if (!member_pos) return;
        typename Member::value_type value{};
        failure = decode(v.at(field.name), *member_pos, &value);
        if (!failure) out->*(field.member) = std::move(value);
      } else {
        if (!member_pos) {
          failure = detail::error_at(std::string("missing field `") + field.name + "`", pos.end);
          return;
        }
        failure = decode(v.at(field.name), *member_pos, &(out->*(field.member)));
      }
    };
    std::apply([&](const auto&... fields) { (one(fields), ...); }, RecordTraits<T>::fields);
    return failure;
  } else if constexpr (requires { typename T::value_type; T{}.push_back(std::declval<typename T::value_type>()); }) {
    if (!v.is_array())
      return detail::error_at("invalid type: " + detail::unexpected_text(v) + ", expected a sequence", pos.end);
    out->clear();
    for (size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      const PosNode& item_pos = i < pos.items.size() ? pos.items[i] : pos;
      if (auto e = decode(v[i], item_pos, &item)) return e;
      out->push_back(std::move(item));
    }
    return std::nullopt;
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

template <typename T>
Value encode(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return Value(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Written in the shortest form that reads back to the same value; a
    // value that is not finite is written as null.
    return Value(static_cast<double>(value));
  } else if constexpr (is_record<T>::value) {
    Value obj = Value::object();
    auto one = [&](const auto& field) {
      const auto& member = value.*(field.member);
      if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
        if (member) obj[field.name] = encode(*member);  // an absent optional member is not written
      } else {
        obj[field.name] = encode(member);
      }
    };
    std::apply([&](const auto&... fields) { (one(fields), ...); }, RecordTraits<T>::fields);
    return obj;
  } else {
    Value arr = Value::array();
    for (const auto& item : value) arr.push_back(encode(item));
    return arr;
  }
}

/// Reads a record from text under the strict rules.
template <typename T>
std::expected<T, JsonError> read_record(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto e = decode(doc->value, doc->pos, &out)) return std::unexpected(*e);
  return out;
}

/// Compact form, for replies.
std::string dump_compact(const Value& v);
/// Two-blank indented form, for configuration files; no final line break.
std::string dump_indented(const Value& v);

template <typename T>
std::string write_compact(const T& value) {
  return dump_compact(encode(value));
}
template <typename T>
std::string write_indented(const T& value) {
  return dump_indented(encode(value));
}

}  // namespace mirla::json
