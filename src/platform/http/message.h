#pragma once

// Request and response types shared by the server, the router and the
// handlers. Only Beast's message types are pulled in here; the parser, the
// serializer and Asio stay inside the server's sources.

#include <chrono>
#include <functional>
#include <memory>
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

/// The reply of a handler that answers later, from any thread: the
/// connection waits for it holding no handler thread. A reply dropped
/// without being sent closes the connection.
class DeferredReply {
 public:
  virtual ~DeferredReply() = default;
  /// Sends `response`; only the first call counts.
  virtual void send(Response response) = 0;
  /// Whether the client has closed its side of the connection meanwhile
  /// (nobody would read the reply). Ask only before send().
  virtual bool client_gone() const = 0;
  /// Runs `work` on the server's handler pool, for work that may block.
  virtual void run_on_handler_pool(std::function<void()> work) = 0;
};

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
  /// Set by the server while the handler runs (empty elsewhere, as in unit
  /// tests): a handler that calls it answers through the returned object
  /// later, and the response it returns now is ignored.
  std::function<std::shared_ptr<DeferredReply>()> defer;
};

/// A response with the given status and body and no header yet.
Response make_response(unsigned status, std::string body = {});

}  // namespace mirla::http
