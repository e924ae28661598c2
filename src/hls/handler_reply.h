#pragma once

#include <cstdint>
#include <string>

namespace mirla::hls {

/// What a streaming endpoint hands back to the dispatcher.
struct HandlerReply {
  std::string body;
  uint16_t status = 200;
  bool no_cache = true;  // on 200: Cache-Control "no-cache" instead of the cacheable value
};

}  // namespace mirla::hls
