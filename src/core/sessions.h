#pragma once

// Playback sessions: the table that ties segment requests to the playlist
// request that admitted them, the session ids, and the sweeper that expires
// idle sessions.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace mirla {

using SessionClock = std::chrono::steady_clock;

/// One open playback.
struct M3u8Session {
  std::string app_name;
  std::string media_path;  // relative to the application's storage_dir
  std::string aes_key;     // empty when the media is not encrypted
  SessionClock::time_point last_access;
  bool operator==(const M3u8Session&) const = default;
};

/// What the audience statistics need of a session; the key stays in the table.
struct SessionAudience {
  std::string app_name;
  std::string media_path;
  bool operator==(const SessionAudience&) const = default;
};

/// A session unused this long is removed at the next sweep.
inline constexpr std::chrono::seconds kSessionIdleLimit{30};
inline constexpr std::chrono::seconds kSweepPeriod{2};

/// Session id to session. Every operation holds the one mutex for its whole
/// duration and for nothing else.
class SessionTable {
 public:
  /// Inserts `session` under `id`, replacing any session with that id.
  void open(std::string id, M3u8Session session);

  /// For a known id whose session plays `app_name`/`media_path`: sets its
  /// last access to `now` and returns a copy of its AES key (empty text for
  /// clear media). For an unknown id, or one opened for another movie:
  /// nullopt, and the session is left as it was (a session admits the
  /// segments of its own movie only).
  std::optional<std::string> check_and_touch(const std::string& id, std::string_view app_name,
                                             std::string_view media_path, SessionClock::time_point now);

  /// Application and media path of every session, in table order.
  std::vector<SessionAudience> audience() const;

  size_t size() const;

  /// Removes the sessions unused for `kSessionIdleLimit` or longer at `now`;
  /// a last access later than `now` never expires here. Returns how many
  /// were removed.
  size_t sweep(SessionClock::time_point now = SessionClock::now());

 private:
  mutable std::mutex mutex_;
  std::map<std::string, M3u8Session> sessions_;
};

/// Number of random characters after the seconds of a session id; 62^22 is
/// above 2^130, far beyond guessing.
inline constexpr size_t kSessionIdRandomChars = 22;

/// A new session id: `now` as decimal Unix seconds followed by
/// `kSessionIdRandomChars` characters drawn uniformly from [0-9A-Za-z] by the
/// operating-system-seeded generator. Fails only when that generator does.
std::expected<std::string, std::string> generate_session_id(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Starts sweeping `table` on `loop` every `period`, the first sweep at once,
/// reading the time from `clock`. Returns at once; the sweeps go on for as long
/// as the loop runs. Logs nothing.
void start_session_sweeper(boost::asio::io_context& loop, SessionTable& table, SessionClock::duration period,
                           std::function<SessionClock::time_point()> clock);

}  // namespace mirla
