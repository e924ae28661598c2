#include "core/sessions.h"

#include <array>
#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/rand.h>

namespace mirla {

void SessionTable::open(std::string id, M3u8Session session) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(std::move(id), std::move(session));
}

std::optional<std::string> SessionTable::check_and_touch(const std::string& id, std::string_view app_name,
                                                         std::string_view media_path, SessionClock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.app_name != app_name || it->second.media_path != media_path) return std::nullopt;
  it->second.last_access = now;
  return it->second.aes_key;
}

std::vector<SessionAudience> SessionTable::audience() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionAudience> out;
  out.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) out.push_back({session.app_name, session.media_path});
  return out;
}

size_t SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

size_t SessionTable::sweep(SessionClock::time_point now) {
  std::lock_guard lock(mutex_);
  return std::erase_if(sessions_, [now](const auto& entry) {
    const auto last_access = entry.second.last_access;
    // Whole seconds of at least the limit is the same as a duration of at
    // least the limit; a future last access has no elapsed time yet.
    return now >= last_access && now - last_access >= kSessionIdleLimit;
  });
}

std::expected<std::string, std::string> generate_session_id(std::chrono::system_clock::time_point now) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Bytes at or above the largest multiple of 62 are dropped, so every
  // character is equally likely (no modulo bias).
  constexpr unsigned kAcceptBelow = 256 / kAlphabet.size() * kAlphabet.size();

  std::string id =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const size_t wanted = id.size() + kSessionIdRandomChars;
  std::array<unsigned char, 32> random{};
  while (id.size() < wanted) {
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
      return std::unexpected("the random generator failed");
    for (unsigned char byte : random) {
      if (byte >= kAcceptBelow) continue;
      id.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (id.size() == wanted) break;
    }
  }
  return id;
}

namespace {

class Sweeper : public std::enable_shared_from_this<Sweeper> {
 public:
  Sweeper(boost::asio::io_context& loop, SessionTable& table, SessionClock::duration period,
          std::function<SessionClock::time_point()> clock)
      : timer_(loop), table_(table), period_(period), clock_(std::move(clock)) {}

  void start() {
    deadline_ = std::chrono::steady_clock::now();
    wait();
  }

 private:
  void wait() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error) return;  // the loop is shutting down
      self->table_.sweep(self->clock_());
      // Fixed rate; after a stall the next sweep runs at once, but missed
      // ticks are not made up one by one.
      self->deadline_ = std::max(self->deadline_ + self->period_, std::chrono::steady_clock::now());
      self->wait();
    });
  }

  boost::asio::steady_timer timer_;
  SessionTable& table_;
  SessionClock::duration period_;
  std::function<SessionClock::time_point()> clock_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

void start_session_sweeper(boost::asio::io_context& loop, SessionTable& table, SessionClock::duration period,
                           std::function<SessionClock::time_point()> clock) {
  std::make_shared<Sweeper>(loop, table, period, std::move(clock))->start();
}

}  // namespace mirla
