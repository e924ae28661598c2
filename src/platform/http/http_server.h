#pragma once

// HTTP/1.1 server over Beast. Connections live on Asio I/O threads; handlers
// may block (file reads, a call-back of a few seconds), so they run on a pool
// of handler threads and never on the I/O threads. An idle keep-alive
// connection costs no thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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

namespace detail {
class Connection;
}

/// A cap on the connections open at once, shared by the servers given it, so
/// that a flood of idle connections cannot use up the process's descriptors.
/// At the cap a new connection closes the connection that has been idle the
/// longest (waiting for its next request); when none is idle the new
/// connection is closed instead. Must outlive the servers.
class ConnectionLimit {
 public:
  explicit ConnectionLimit(size_t max_open) : max_open_(max_open) {}
  ConnectionLimit(const ConnectionLimit&) = delete;
  ConnectionLimit& operator=(const ConnectionLimit&) = delete;

  size_t max_open() const { return max_open_; }
  size_t open() const;

 private:
  friend class detail::Connection;

  /// Counts a new connection in. At the cap, `evict` gets the connection idle
  /// the longest, already out of the idle list; false when none can go.
  bool enter(std::shared_ptr<detail::Connection>& evict);
  void leave(detail::Connection& connection);
  void mark_idle(detail::Connection& connection);
  void mark_busy(detail::Connection& connection);

  mutable std::mutex mutex_;
  const size_t max_open_;
  size_t open_ = 0;
  std::list<detail::Connection*> idle_;  // the longest idle first
};

struct ServerOptions {
  std::chrono::milliseconds keep_alive{5000};  // silence allowed before a request, and between its reads
  /// A request's head and body together must arrive within this, however
  /// steadily they trickle in; the connection is closed otherwise.
  std::chrono::milliseconds request_timeout{60000};
  uint64_t body_limit = 1024 * 1024;            // larger request bodies get 413, an announced one before it is read
  uint32_t header_limit = 16 * 1024;            // larger header blocks get 431
  unsigned io_threads = 1;
  unsigned handler_threads = 16;
  std::string name = "http";                    // used in thread names and log lines
  /// Where sent response bodies go back for reuse; none when null. Must
  /// outlive the server.
  BufferPool* body_pool = nullptr;
  /// Shared cap on open connections; no cap when null.
  ConnectionLimit* connection_limit = nullptr;
  /// When set, every connection speaks TLS (platform/http/tls.h).
  std::shared_ptr<TlsContext> tls;
  /// Run once on each I/O and handler thread as it starts, before it takes
  /// any work: what a thread sets up on its first use (its allocator arena,
  /// thread-local state) is then not paid for by a request. start() returns
  /// once every thread has run it.
  std::function<void()> prepare_thread;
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
  /// The first step of a graceful stop: closes the listeners at once (new
  /// connections are refused) and every connection waiting for or reading a
  /// request; requests already being handled get their responses, after which
  /// their connections close. Returns once the listeners are closed. Must
  /// not be called from a handler.
  void drain();
  /// Waits until every connection has closed after drain(), or until the
  /// deadline; true when none is left.
  bool wait_drained(std::chrono::steady_clock::time_point deadline);
  /// Stops accepting, closes every connection and joins all threads. Handlers
  /// that are running are allowed to finish; their responses are dropped.
  /// Must not be called from a handler. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirla::http
