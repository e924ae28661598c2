#include "hls/callback.h"

#include <curl/curl.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "base/logger.h"

namespace mirla::hls {
namespace {

// The line has always been written under the access checks' name.
constexpr std::string_view kTarget = "mirla::hls::validator";

// The answer's body is of no interest: stop the transfer at its first byte
// rather than wait for it.
size_t refuse_body(char*, size_t, size_t, void*) { return 0; }

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct CallbackTransfer::State {
  CURL* handle = nullptr;
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  std::string callback_url;
  std::optional<long> final_status;  // set once a final (non-1xx) header block is complete

  ~State() {
    if (handle) curl_easy_cleanup(handle);
  }

  static size_t watch_headers(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      if (curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200)
        state->final_status = status;
    }
    return size * count;
  }
};

CallbackTransfer::CallbackTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
CallbackTransfer::~CallbackTransfer() = default;

void* CallbackTransfer::easy_handle() const { return state_->handle; }

std::unique_ptr<CallbackTransfer> CallbackTransfer::make(const std::string& callback_url, std::string_view url,
                                                         std::string_view ip) {
  // libcurl reads the URL up to its first NUL; such a URL is not the one configured.
  if (callback_url.find('\0') != std::string::npos) return nullptr;
  // Invalid UTF-8 from the request line becomes U+FFFD instead of throwing.
  const std::string body = nlohmann::json{{"url", url}, {"ip", ip}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto state = std::make_unique<State>();
  state->callback_url = callback_url;
  state->handle = curl_easy_init();
  if (!state->handle) return nullptr;
  // "Expect:" keeps a long body from waiting for a 100-continue first.
  state->headers.reset(curl_slist_append(nullptr, "Content-type: application/json"));
  if (!state->headers || !curl_slist_append(state->headers.get(), "Expect:")) return nullptr;
  CURL* h = state->handle;
  const long timeout_ms = static_cast<long>(kCallbackTimeout.count());
  const bool configured =
      curl_easy_setopt(h, CURLOPT_URL, state->callback_url.c_str()) == CURLE_OK &&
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
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::watch_headers) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &refuse_body) == CURLE_OK;
  if (!configured) return nullptr;
  return std::unique_ptr<CallbackTransfer>(new CallbackTransfer(std::move(state)));
}

bool CallbackTransfer::verdict(int result) const {
  // A complete header block decides, even when the transfer then ends early
  // (the body is refused on purpose, or the peer stops sending it).
  if (!state_->final_status) {
    log::debug(kTarget, "call back to {} got no answer: {}", state_->callback_url,
               curl_easy_strerror(static_cast<CURLcode>(result)));
    return false;
  }
  const long status = *state_->final_status;
  if (status >= 200 && status <= 299) return true;
  log::warn(kTarget, "call back response : status code : {}", status);
  return false;
}

bool callback(const std::string& callback_url, std::string_view url, std::string_view ip) {
  auto transfer = CallbackTransfer::make(callback_url, url, ip);
  if (!transfer) return false;
  return transfer->verdict(curl_easy_perform(static_cast<CURL*>(transfer->easy_handle())));
}

}  // namespace mirla::hls
