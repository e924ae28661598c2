#pragma once

#include <string>

#include "hls/handler_reply.h"

namespace mirla::hls {

/// The media segment endpoint: path as received (no query), raw query, client ip.
HandlerReply handle_media(std::string path, std::string query, std::string ip);

}  // namespace mirla::hls
