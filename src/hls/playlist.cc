#include "hls/playlist.h"

namespace mirla::hls {

// Placeholder until the playlist endpoint lands.
HandlerReply handle_m3u8(std::string, std::string, std::string) { return {"internal error", 500, true}; }

}  // namespace mirla::hls
