#pragma once

// Request and response types shared by the server, the router and the
// handlers. Only Beast's message types are pulled in here; the parser, the
// serializer and Asio stay inside the server's sources.

#include <chrono>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

namespace mirla::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Verb = boost::beast::http::verb;
using Field = boost::beast::http::field;
using Status = boost::beast::http::status;

struct RequestContext {
  Request request;
  /// Peer address in standard text form (IPv4 dotted, IPv6 shortened, a
  /// v4-mapped IPv6 peer as IPv4); empty when unknown.
  std::string peer_ip;
  /// Whether the request came over TLS.
  bool secure = false;
  /// Set by a handler to have its response sent this much later. The
  /// connection waits on a timer, so no handler thread is held meanwhile.
  std::chrono::milliseconds reply_delay{0};
};

/// A response with the given status and body and no header yet.
Response make_response(unsigned status, std::string body = {});

}  // namespace mirla::http
