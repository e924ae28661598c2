#include "hls/media.h"

namespace mirla::hls {

// Placeholder until the segment endpoint lands.
HandlerReply handle_media(std::string, std::string, std::string) { return {{}, 500, true}; }

}  // namespace mirla::hls
