#pragma once

// The time the administration API reports as the server's start: fixed by
// the first read, as the version endpoint has always shown it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace mirla {

class StartTime {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit StartTime(Clock clock = [] { return std::chrono::system_clock::now(); }) : clock_(std::move(clock)) {}

  /// Unix seconds of the first call; the same on every later call.
  int64_t seconds() {
    std::call_once(once_, [this] {
      seconds_ = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    });
    return seconds_;
  }

 private:
  Clock clock_;
  std::once_flag once_;
  int64_t seconds_ = 0;
};

}  // namespace mirla
