#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/config.h"
#include "hls/handler_reply.h"
#include "hls/streaming_state.h"

namespace mirla::hls {

/// The playlist endpoint: path as received (no query), raw query, client ip.
/// Every outcome is a reply; failures are logged once.
HandlerReply handle_m3u8(const StreamingState& state, std::string_view path, std::string_view query,
                         std::string_view ip);

/// Parses (or takes from the movie cache) the movie behind the open file
/// `fd`, plans its segments and writes the playlist text. `file_path` is the
/// cache key; `sid` is empty for applications without sessions; `key_url`
/// empty means no key line.
std::expected<std::string, std::string> read_playlist(MovieCache& movies, int fd, const std::string& file_path,
                                                      const std::string& media_type, const std::string& sid,
                                                      const AppConf& app_conf, const std::string& key_url);

}  // namespace mirla::hls
