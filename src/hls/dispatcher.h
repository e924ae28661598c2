#pragma once

// The streaming server's only handler: logs every request, classifies its
// path and hands it to the playlist or the segment endpoint.

#include <functional>
#include <string>
#include <string_view>

#include "hls/callback_client.h"
#include "hls/handler_reply.h"
#include "hls/streaming_state.h"
#include "platform/http/http_server.h"

namespace mirla::hls {

enum class UrlKind {
  kMediaSegment,     // .../<word>/media_<n>.ts
  kRecordedSegment,  // .../<word>/<n>_<n>_<n>_<n>.ts
  kPlaylist,         // .../<word>/playlist.m3u8
  kInvalid,
};

/// Classifies a raw (not percent-decoded) URL path by the three patterns.
UrlKind classify_path(std::string_view path);

/// What the endpoints see of a request.
struct RequestView {
  std::string path;   // as received, "/" when empty
  std::string query;  // after the first "?", without it
  std::string ip;     // peer address text, empty when unknown
  std::string url;    // path, plus "?" and the query when there is one
};

RequestView make_request_view(std::string_view target, std::string ip);

using Endpoint = std::function<HandlerReply(std::string path, std::string query, std::string ip)>;

struct Endpoints {
  Endpoint m3u8;
  Endpoint media;
};

/// The real endpoints, handle_m3u8 and handle_media, over `state` (which
/// must outlive them).
Endpoints endpoints_for(const StreamingState& state);

/// Turns a request into the response, calling the endpoint its path selects.
http::Response dispatch(const RequestView& view, unsigned http_version, const Endpoints& endpoints);

/// Sets up on the calling thread what its first request would otherwise set
/// up: the dispatch patterns (compiled once per process) and their match
/// data, the random generator's state that session ids draw from, and the
/// thread's allocator arena. Meant for the streaming server's threads as they
/// start.
void prepare_streaming_thread();

/// The streaming server's only handler (`index`): `dispatch` over `endpoints`.
/// With `callbacks`, a playlist whose application asks a call-back is
/// answered later, when the call-back has answered, instead of holding the
/// handler thread meanwhile (`state` and `callbacks` must outlive the server).
http::Handler streaming_handler(Endpoints endpoints, const StreamingState* state = nullptr,
                                CallbackClient* callbacks = nullptr);

}  // namespace mirla::hls
