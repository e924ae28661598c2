#pragma once

// Process-wide values fixed at start-up.

#include <cstdint>
#include <string>

namespace mirla {

/// Base URL of the streaming server, "http://<ip_addr>:<port>/"; empty until
/// start-up sets it. Guarded by its own mutex.
class StreamingBaseUrl {
 public:
  void append(const std::string& text);
  std::string get() const;
};

StreamingBaseUrl& STREAMING_HTTP_BASE_URL();

/// Unix seconds of the first read, fixed from then on.
int64_t START_TIME();

}  // namespace mirla
