#pragma once

// The remote authorisation call-back of an application: a POST of
// {"url":..,"ip":..} whose answer's status admits or refuses a playback.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace mirla::hls {

/// Limit on the whole call-back exchange, connection set-up included.
inline constexpr std::chrono::milliseconds kCallbackTimeout{3000};

/// One call-back exchange, ready to be performed by libcurl (alone or in a
/// multi handle). Owns the easy handle and everything it points to.
class CallbackTransfer {
 public:
  /// Nothing when the URL cannot be used (a NUL byte in it) or libcurl
  /// refuses the set-up.
  static std::unique_ptr<CallbackTransfer> make(const std::string& callback_url, std::string_view url,
                                                std::string_view ip);
  ~CallbackTransfer();
  CallbackTransfer(const CallbackTransfer&) = delete;
  CallbackTransfer& operator=(const CallbackTransfer&) = delete;

  void* easy_handle() const;
  /// The verdict once the transfer has ended with `result` (a CURLcode):
  /// a 2xx status admits; any other status is logged at WARN and refuses;
  /// no answer refuses.
  bool verdict(int result) const;

 private:
  struct State;
  explicit CallbackTransfer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Asks the authorisation service at `callback_url` whether the playback of
/// `url` by `ip` may go on: POSTs {"url":..,"ip":..} as JSON over a fresh
/// connection (http or https, certificates verified, redirects not followed)
/// and returns true only for a 2xx status. Any other status is logged at WARN
/// and refuses; no answer within `kCallbackTimeout`, or an unusable URL,
/// refuses silently. Blocks the calling thread; the body of the answer is
/// never read.
bool callback(const std::string& callback_url, std::string_view url, std::string_view ip);

}  // namespace mirla::hls
