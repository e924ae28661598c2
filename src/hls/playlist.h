#pragma once

#include <string>

#include "hls/handler_reply.h"

namespace mirla::hls {

/// The playlist endpoint: path as received (no query), raw query, client ip.
HandlerReply handle_m3u8(std::string path, std::string query, std::string ip);

}  // namespace mirla::hls
