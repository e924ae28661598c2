#pragma once

// What the streaming endpoints work with: the shared tables, the movie cache,
// the buffer pool, the installation root and the clocks. Owned elsewhere
// (by the process's services, or by a test); the endpoints only borrow it.

#include <chrono>
#include <functional>

#include "base/buffer_pool.h"
#include "core/app_registry.h"
#include "core/install_root.h"
#include "core/sessions.h"
#include "hls/movie_cache.h"

namespace mirla::hls {

struct StreamingClocks {
  /// Token expiry and session ids.
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  /// Session activity.
  std::function<SessionClock::time_point()> steady = [] { return SessionClock::now(); };
};

struct StreamingState {
  const InstallRoot& root;
  AppRegistry& apps;
  SessionTable& sessions;
  MovieCache& movies;
  BufferPool& buffers;
  StreamingClocks clocks;
};

}  // namespace mirla::hls
