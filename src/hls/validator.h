#pragma once

// The signed, time-limited token of the playlist URL. The remote
// authorisation call lives in hls/callback.h.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "hls/callback.h"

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

}  // namespace mirla::hls
