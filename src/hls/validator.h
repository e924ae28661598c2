#pragma once

// Access checks of the streaming server: the signed
// time-limited token of the playlist URL and the remote authorisation call.
// Each answers yes or no; the caller logs the refusal and builds the reply.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mirla::hls {

/// True when the raw `query` carries a valid token: the last
/// "zemraSecurityToken=" value equals the lower-case hexadecimal MD5 of
/// shared_key + app_name + media_path + lower-cased expiry, where the expiry is
/// the last "zemraExpiredTime=" value (values taken raw; a prefix repeated at
/// the start of a piece is removed every time). An expiry that reads as a
/// signed base-16 64-bit number must not lie before `now` (whole seconds);
/// one that does not read so sets no time limit. An expired token is logged
/// at WARN with the excess seconds; other refusals are silent.
bool check_token(std::string_view app_name, std::string_view media_path, std::string_view shared_key,
                 std::string_view query,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Limit on the whole call-back exchange, connection set-up included.
inline constexpr std::chrono::milliseconds kCallbackTimeout{3000};

/// Asks the authorisation service at `callback_url` whether the playback of
/// `url` by `ip` may go on: POSTs {"url":..,"ip":..} as JSON over a fresh
/// connection (http or https, certificates verified, redirects not followed)
/// and returns true only for a 2xx status. Any other status is logged at WARN
/// and refuses; no answer within `kCallbackTimeout`, or an unusable URL,
/// refuses silently. Blocks the calling thread only; the body of the answer
/// is never read.
bool callback(const std::string& callback_url, std::string_view url, std::string_view ip);

}  // namespace mirla::hls
