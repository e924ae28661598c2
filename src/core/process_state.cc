/*
 * Keeps process-wide values: the streaming base URL in a file-local string guarded by a file-local
 * mutex, and the start time.
 */
#include "core/process_state.h"

#include <chrono>
#include <mutex>

namespace mirla {
namespace {

std::mutex base_url_mutex;
std::string base_url;

}  // namespace

void StreamingBaseUrl::append(const std::string& text) {
  std::lock_guard lock(base_url_mutex);
  base_url += text;
}

std::string StreamingBaseUrl::get() const {
  std::lock_guard lock(base_url_mutex);
  return base_url;
}

StreamingBaseUrl& STREAMING_HTTP_BASE_URL() {
  static StreamingBaseUrl url;
  return url;
}

int64_t START_TIME() {
  // Set on the first call, so it records the first read, not process launch.
  static const int64_t start = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  return start;
}

}  // namespace mirla
