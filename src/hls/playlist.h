#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/buffer_pool.h"
#include "core/app_registry.h"
#include "core/config.h"
#include "hls/handler_reply.h"
#include "hls/streaming_state.h"

namespace mirla::hls {

/// A playlist request that has passed every check but the application's
/// call-back.
struct PendingPlaylist {
  std::shared_ptr<const AppEntry> app;
  std::string app_name;
  std::string media_path;
  std::string media_type;
  std::string full_url;  // path "?" query, as the call-back and the logs see it
  std::string ip;

  bool needs_callback() const { return !app->conf.security.callback_url.empty(); }
};

/// The playlist endpoint in two steps around the call-back, so that the
/// wait for the authorisation service need not hold a thread: the first
/// gives the final reply, or the pending request; the second, told whether
/// the call-back admitted it (true when it needs none), finishes it.
std::variant<HandlerReply, PendingPlaylist> begin_m3u8(const StreamingState& state, std::string_view path,
                                                       std::string_view query, std::string_view ip);
HandlerReply finish_m3u8(const StreamingState& state, const PendingPlaylist& pending, bool admitted_by_callback);

/// The playlist endpoint: path as received (no query), raw query, client ip.
/// Every outcome is a reply; failures are logged once. The call-back, when
/// the application has one, is made on the calling thread.
HandlerReply handle_m3u8(const StreamingState& state, std::string_view path, std::string_view query,
                         std::string_view ip);

/// The playlist text of the movie behind the open file `fd`: copied from the
/// movie cache's prepared text when this version of the file was seen in
/// this form before; otherwise the movie is parsed (or its tables taken from
/// the cache), planned and written, and the text kept for the next request.
/// `file_path` is the cache key; `sid` is empty for applications without
/// sessions; `key_url` empty means no key line. The text is written into a
/// buffer from `buffers` when given.
std::expected<std::string, std::string> read_playlist(MovieCache& movies, int fd, const std::string& file_path,
                                                      const std::string& media_type, const std::string& sid,
                                                      const AppConf& app_conf, const std::string& key_url,
                                                      BufferPool* buffers = nullptr);

}  // namespace mirla::hls
