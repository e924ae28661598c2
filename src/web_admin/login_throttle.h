#pragma once

// Slows down password guessing: a client address that has failed five
// logins within a minute has every further failure answered late, 1 s at
// first and doubling up to 8 s, until it stays quiet for a minute. The
// delay is for the connection to serve (a timer), never a sleeping thread.
// A correct pair is never delayed, and does not clear the count either: only
// a quiet minute does, so a guesser gains nothing by also knowing a pair.

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mirla::web_admin {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kFreeFailures = 5;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMaxDelay{8000};
  /// Addresses remembered at once. When full, the addresses quiet for a
  /// minute are forgotten, then the one that failed longest ago.
  static constexpr size_t kMaxClients = 4096;

  /// Records a failed login from `client` at `now` and returns how long its
  /// answer is to wait (zero while the client has failed less than
  /// kFreeFailures times within kWindow).
  std::chrono::milliseconds failed(const std::string& client, Clock::time_point now = Clock::now());
  size_t size() const;

 private:
  struct Client {
    std::array<Clock::time_point, kFreeFailures> recent{};  // failure number i at i % kFreeFailures
    size_t failures = 0;
    unsigned delayed = 0;  // failures answered late since the last quiet minute
    Clock::time_point last{};
  };
  void make_room(Clock::time_point now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Client> clients_;
};

}  // namespace mirla::web_admin
