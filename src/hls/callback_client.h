#pragma once

// Call-backs performed without holding a request's thread: one thread drives
// every exchange through a libcurl multi handle, so an authorisation service
// that does not answer costs queue entries, never handler threads, and the
// other applications are served as usual.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "hls/callback.h"

namespace mirla::hls {

enum class CallbackOutcome {
  kAllowed,
  kRefused,    // by the service, or no answer in time, or no room to ask
  kAbandoned,  // the client went away first: nobody is waiting for a reply
};

struct CallbackLimits {
  /// Exchanges under way at once for one application; the rest wait.
  size_t in_flight_per_app = 16;
  /// Waiting requests per application and in all; beyond them a request is
  /// refused at once.
  size_t queued_per_app = 512;
  size_t queued_total = 4096;
  /// A request that has waited this long without starting is refused.
  std::chrono::milliseconds max_wait = kCallbackTimeout;
};

class CallbackClient {
 public:
  using Done = std::function<void(CallbackOutcome)>;
  /// Whether the request that asked is still waiting for its reply.
  using StillWanted = std::function<bool()>;

  explicit CallbackClient(CallbackLimits limits = {});
  /// Stops the thread; what is still waiting or under way ends as refused.
  ~CallbackClient();
  /// The same, before the client is destroyed (while those who wait for the
  /// answers are still there to take them). Later submissions are refused.
  void stop();
  CallbackClient(const CallbackClient&) = delete;
  CallbackClient& operator=(const CallbackClient&) = delete;

  /// Asks `callback_url` about the playback of `url` by `ip` for application
  /// `app_name`. `done` runs exactly once, on the client's thread (it must
  /// not block): with the verdict, or kAbandoned when `still_wanted` turned
  /// false before the exchange ended.
  void submit(std::string app_name, std::string callback_url, std::string url, std::string ip, Done done,
              StillWanted still_wanted);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirla::hls
