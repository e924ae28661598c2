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

#include "base/buffer_pool.h"
#include "platform/http/message.h"

namespace mirla::http {

class TlsContext;

/// Returns the complete response. The server adds Content-Length (unless the
/// handler set it), Date, the keep-alive decision, and for HEAD leaves the
/// body out. Header order is kept as the handler wrote it. A handler that
/// throws gets a 500.
using Handler = std::function<Response(RequestContext&)>;

struct ServerOptions {
  std::chrono::milliseconds keep_alive{5000};  // idle time before a persistent connection is closed
  uint64_t body_limit = 1024 * 1024;            // larger request bodies get 413
  uint32_t header_limit = 16 * 1024;            // larger header blocks get 431
  unsigned io_threads = 1;
  unsigned handler_threads = 16;
  std::string name = "http";                    // used in thread names and log lines
  /// Where sent response bodies go back for reuse; none when null. Must
  /// outlive the server.
  BufferPool* body_pool = nullptr;
  /// When set, every connection speaks TLS (platform/http/tls.h).
  std::shared_ptr<TlsContext> tls;
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Handler handler);
  /// Stops the server if it still runs.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Resolves "host:port" (host: a name, an IPv4 literal, or an IPv6 literal,
  /// bracketed or not) and listens on every address it resolves to, with
  /// SO_REUSEADDR. Fails with a description (in use, unresolvable, no
  /// permission); on failure nothing stays bound. Call before start().
  std::expected<void, std::string> bind(const std::string& address);
  /// The port actually bound (useful with port 0); 0 before bind.
  uint16_t local_port() const;
  /// Starts accepting on the I/O threads; returns at once.
  void start();
  /// Stops accepting, closes every connection and joins all threads. Handlers
  /// that are running are allowed to finish; their responses are dropped.
  /// Must not be called from a handler. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirla::http
