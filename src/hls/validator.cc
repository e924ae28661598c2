/*
 * Checks a playlist URL's token. It rebuilds the MD5 of the shared key, app, media path and
 * expiry, and compares it in constant time with the query's token. Only after a match is the
 * expiry read as signed hexadecimal seconds and held against the clock.
 */
#include "hls/validator.h"

#include <cstdint>
#include <optional>

#include "base/hex.h"
#include "base/logger.h"
#include "hls/query_params.h"
#include "hls/util.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::validator";
constexpr std::string_view kExpiryName = "zemraExpiredTime";
constexpr std::string_view kTokenName = "zemraSecurityToken";

// An optional sign and one or more hexadecimal digits of either case, within
// the signed 64-bit range; anything else does not read.
std::optional<int64_t> parse_signed_hex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // A negative magnitude may reach 2^63 so that INT64_MIN can be read; a positive one stops at
  // INT64_MAX.
  constexpr uint64_t kMaxMagnitudePositive = static_cast<uint64_t>(INT64_MAX);
  constexpr uint64_t kMaxMagnitudeNegative = kMaxMagnitudePositive + 1;
  const uint64_t limit = negative ? kMaxMagnitudeNegative : kMaxMagnitudePositive;
  uint64_t magnitude = 0;
  for (char c : text) {
    const int value = hex_value(c);
    if (value < 0) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(value);
    // Keeps magnitude * 16 + digit <= limit without overflow: with limit 255 and digit 15,
    // magnitude may be at most 15.
    if (magnitude > (limit - digit) / 16) return std::nullopt;
    magnitude = magnitude * 16 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // Negating 2^63 as int64_t would overflow, so that one value maps straight to INT64_MIN.
  return magnitude == kMaxMagnitudeNegative ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

}  // namespace

bool check_token(std::string_view app_name, std::string_view media_path, std::string_view shared_key,
                 std::string_view query, std::chrono::system_clock::time_point now) {
  const std::string_view expiry = last_query_value(query, kExpiryName).value_or(std::string_view());
  const std::string_view token = last_query_value(query, kTokenName).value_or(std::string_view());
  // A parameter that is absent reads as empty text and is refused here.
  if (token.empty() || expiry.empty()) return false;

  std::string signed_text;
  signed_text.reserve(shared_key.size() + app_name.size() + media_path.size() + expiry.size());
  signed_text.append(shared_key).append(app_name).append(media_path).append(ascii_lower(expiry));
  // The token is compared as given, so only lower-case digits can match md5_hex's output.
  if (!constant_time_equal(token, md5_hex(signed_text))) return false;

  const auto expiry_seconds = parse_signed_hex(expiry);
  if (!expiry_seconds) return true;  // no time limit
  const int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (*expiry_seconds < now_seconds) {
    // Unsigned subtraction: the true difference is positive and below 2^64
    // even for the most negative expiry, where signed arithmetic overflows.
    const uint64_t excess = static_cast<uint64_t>(now_seconds) - static_cast<uint64_t>(*expiry_seconds);
    // Example: now 100 and expiry "5a" (90) log an excess of 10, followed by the whole query.
    log::warn(kTarget, "token is expired, exccess time {} , {}", excess, query);
    return false;
  }
  return true;
}

}  // namespace mirla::hls
