#pragma once

#include <string_view>

#include "hls/handler_reply.h"
#include "hls/streaming_state.h"

namespace mirla::hls {

/// The media segment endpoint: path as received (no query), raw query, client ip.
HandlerReply handle_media(const StreamingState& state, std::string_view path, std::string_view query,
                          std::string_view ip);

}  // namespace mirla::hls
