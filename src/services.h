#pragma once

// Everything the process shares between requests, built once at start-up and
// owned here: the application registry, the playback sessions, the movie
// cache, the buffer pool, the installation root, the streaming server's base
// URL and the start time. Both servers' handlers borrow what they need.

#include <cstddef>
#include <string>

#include "base/buffer_pool.h"
#include "core/app_registry.h"
#include "core/install_root.h"
#include "core/sessions.h"
#include "core/start_time.h"
#include "hls/callback_client.h"
#include "hls/movie_cache.h"
#include "hls/streaming_state.h"

namespace mirla {

struct ServicesOptions {
  InstallRoot root;
  size_t movie_cache_bytes = hls::kDefaultMovieCacheBytes;
  /// "http://<ip_addr>:<port>/" of the streaming server.
  std::string streaming_base_url;
  hls::StreamingClocks clocks;
};

class Services {
 public:
  explicit Services(ServicesOptions options);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const InstallRoot root;
  const std::string streaming_base_url;
  AppRegistry apps;
  SessionTable sessions;
  hls::MovieCache movies;
  /// Segment bodies and read buffers: large buffers kept mapped between
  /// requests.
  BufferPool buffers{64, 64 * 1024};
  StartTime start_time;
  /// The applications' authorisation call-backs, made without holding a
  /// request's thread.
  hls::CallbackClient callbacks;

  /// What the streaming endpoints borrow.
  const hls::StreamingState& streaming() const { return streaming_; }

 private:
  hls::StreamingState streaming_;
};

}  // namespace mirla
