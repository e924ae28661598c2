#pragma once

// The rules that turn a handler's response into what goes on the wire.
// Kept apart from the connection code so they can be tested without sockets.

#include <ctime>

#include "platform/http/message.h"

namespace mirla::http {

/// What the rules need to know about the request being answered.
struct Exchange {
  unsigned version = 11;   // 10 or 11
  bool head = false;
  bool keep_alive = true;  // the request allows the connection to stay open
};

/// Prepares `res` for sending, keeping the handler's header order:
/// - version as the request's; Transfer-Encoding dropped (bodies go whole);
/// - Content-Length added after the handler's headers unless set; a value
///   that contradicts the body is corrected (except for HEAD, where the
///   handler may state the length of a body it did not build);
/// - 1xx, 204 and 304 carry no body; 1xx and 204 no Content-Length either;
/// - HEAD: Content-Length of the full body, the body itself removed;
/// - Date added unless set;
/// - the Connection header made to agree with the decision returned.
/// Returns whether the connection stays open after this response.
bool finish_response(Response& res, const Exchange& exchange, std::time_t now);

/// Whether a comma-separated header value holds `token` (case-insensitive).
bool has_token(std::string_view list, std::string_view token);

}  // namespace mirla::http
