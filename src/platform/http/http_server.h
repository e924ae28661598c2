#pragma once

// HTTP/1.1 server over Beast. Connections live on Asio I/O threads; handlers
// may block (file reads, a call-back of a few seconds), so they run on a pool
// of handler threads and never on the I/O threads. An idle keep-alive
// connection costs no thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http.hpp>

namespace mirla::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct RequestContext {
  Request request;
  /// Peer address in standard text form (IPv4 dotted, IPv6 shortened, a
  /// v4-mapped IPv6 peer as IPv4); empty when unknown.
  std::string peer_ip;
};

/// Returns the complete response. The server adds Content-Length, keep-alive
/// handling and, for HEAD, leaves the body out.
using Handler = std::function<Response(RequestContext&)>;

struct ServerOptions {
  std::chrono::seconds keep_alive{5};   // idle time before a persistent connection is closed
  uint64_t body_limit = 1024 * 1024;    // larger request bodies get 413
  uint32_t header_limit = 16 * 1024;    // larger header blocks get 431
  unsigned io_threads = 1;
  unsigned handler_threads = 16;
  std::string name = "http";            // used in thread names
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Resolves "host:port" and listens on it. Fails with a description.
  std::expected<void, std::string> bind(const std::string& address);
  /// The port actually bound (useful with port 0).
  uint16_t local_port() const;
  /// Starts accepting on the I/O threads; returns at once.
  void start();
  /// Stops accepting, closes connections and joins all threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirla::http
