#include "web_admin/login_throttle.h"

#include <algorithm>

namespace mirla::web_admin {

std::chrono::milliseconds LoginThrottle::failed(const std::string& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(client);
  if (it != clients_.end() && now - it->second.last >= kWindow) {
    clients_.erase(it);  // a quiet minute starts the count again
    it = clients_.end();
  }
  if (it == clients_.end()) {
    make_room(now);
    it = clients_.emplace(client, Client{}).first;
  }
  Client& c = it->second;

  // The oldest of the last kFreeFailures failures sits where this one goes.
  // Once slowed, a client stays slowed until a quiet minute.
  std::chrono::milliseconds delay{0};
  const size_t slot = c.failures % kFreeFailures;
  if (c.delayed > 0 || (c.failures >= kFreeFailures && now - c.recent[slot] < kWindow)) {
    delay = std::min(kFirstDelay * (1u << std::min(c.delayed, 3u)), kMaxDelay);
    ++c.delayed;
  }
  c.recent[slot] = now;
  ++c.failures;
  c.last = now;
  return delay;
}

size_t LoginThrottle::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

void LoginThrottle::make_room(Clock::time_point now) {
  if (clients_.size() < kMaxClients) return;
  std::erase_if(clients_, [now](const auto& entry) { return now - entry.second.last >= kWindow; });
  if (clients_.size() < kMaxClients) return;
  auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  clients_.erase(oldest);
}

}  // namespace mirla::web_admin
