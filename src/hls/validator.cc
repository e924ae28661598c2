#include "hls/validator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "hls/query_params.h"
#include "hls/util.h"
#include "base/logger.h"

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
  constexpr uint64_t kMaxMagnitudePositive = static_cast<uint64_t>(INT64_MAX);
  constexpr uint64_t kMaxMagnitudeNegative = kMaxMagnitudePositive + 1;
  const uint64_t limit = negative ? kMaxMagnitudeNegative : kMaxMagnitudePositive;
  uint64_t magnitude = 0;
  for (char c : text) {
    const int value = hex_value(c);
    if (value < 0) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(value);
    if (magnitude > (limit - digit) / 16) return std::nullopt;
    magnitude = magnitude * 16 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == kMaxMagnitudeNegative ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer's body is of no interest: stop the transfer at its first byte
// rather than wait for it.
size_t refuse_body(char*, size_t, size_t, void*) { return 0; }

struct CallbackProgress {
  CURL* handle = nullptr;
  std::optional<long> final_status;  // set once a final (non-1xx) header block is complete
};

size_t watch_headers(char* data, size_t size, size_t count, void* user) {
  auto* progress = static_cast<CallbackProgress*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    if (curl_easy_getinfo(progress->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200)
      progress->final_status = status;
  }
  return size * count;
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool check_token(std::string_view app_name, std::string_view media_path, std::string_view shared_key,
                 std::string_view query, std::chrono::system_clock::time_point now) {
  const std::string_view expiry = last_query_value(query, kExpiryName).value_or(std::string_view());
  const std::string_view token = last_query_value(query, kTokenName).value_or(std::string_view());
  if (token.empty() || expiry.empty()) return false;

  std::string signed_text;
  signed_text.reserve(shared_key.size() + app_name.size() + media_path.size() + expiry.size());
  signed_text.append(shared_key).append(app_name).append(media_path).append(ascii_lower(expiry));
  if (!constant_time_equal(token, md5_hex(signed_text))) return false;

  const auto expiry_seconds = parse_signed_hex(expiry);
  if (!expiry_seconds) return true;  // no time limit
  const int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (*expiry_seconds < now_seconds) {
    // Unsigned subtraction: the true difference is positive and below 2^64
    // even for the most negative expiry, where signed arithmetic overflows.
    const uint64_t excess = static_cast<uint64_t>(now_seconds) - static_cast<uint64_t>(*expiry_seconds);
    log::warn(kTarget, "token is expired, exccess time {} , {}", excess, query);
    return false;
  }
  return true;
}

bool callback(const std::string& callback_url, std::string_view url, std::string_view ip) {
  // libcurl reads the URL up to its first NUL; such a URL is not the one configured.
  if (callback_url.find('\0') != std::string::npos) return false;
  ensure_curl_initialised();

  // Invalid UTF-8 from the request line becomes U+FFFD instead of throwing.
  const std::string body = nlohmann::json{{"url", url}, {"ip", ip}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  // "Expect:" keeps a long body from waiting for a 100-continue first.
  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      curl_slist_append(nullptr, "Content-type: application/json"));
  if (!headers || !curl_slist_append(headers.get(), "Expect:")) return false;

  CallbackProgress progress{handle.get(), std::nullopt};
  CURL* h = handle.get();
  const long timeout_ms = static_cast<long>(kCallbackTimeout.count());
  const bool configured =
      curl_easy_setopt(h, CURLOPT_URL, callback_url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // No proxy from the environment: the process takes no configuration
      // from there.
      curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &watch_headers) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &refuse_body) == CURLE_OK;
  if (!configured) return false;

  const CURLcode result = curl_easy_perform(h);
  // A complete header block decides, even when the transfer then ends early
  // (the body is refused on purpose, or the peer stops sending it).
  if (!progress.final_status) {
    log::debug(kTarget, "call back to {} got no answer: {}", callback_url, curl_easy_strerror(result));
    return false;
  }
  const long status = *progress.final_status;
  if (status >= 200 && status <= 299) return true;
  log::warn(kTarget, "call back response : status code : {}", status);
  return false;
}

}  // namespace mirla::hls
