#pragma once

// One accepted TCP connection of an HttpServer. Private to the server's
// sources: it pulls in Asio and Beast's parser and serializer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include "platform/http/http_server.h"
#include "platform/http/response_rules.h"
#include "platform/http/server_stream.h"

namespace mirla::http::detail {

/// The open connections of one server, so that a graceful stop can reach
/// them and wait for them.
class ConnectionSet {
 public:
  /// False once draining: the connection is to close at once.
  bool add(Connection& connection);
  void remove(Connection& connection);
  /// From now on add() refuses; returns the connections still alive.
  std::vector<std::shared_ptr<Connection>> start_draining();
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  bool wait_empty(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_set<Connection*> open_;
  std::atomic<bool> draining_{false};
};

/// What every connection of one server shares.
struct ServerCore {
  ServerCore(ServerOptions o, Handler h, boost::asio::io_context::executor_type w)
      : options(std::move(o)), handler(std::move(h)), workers(std::move(w)) {}

  const ServerOptions options;
  const Handler handler;
  const boost::asio::io_context::executor_type workers;  // the handler pool
  ConnectionSet connections;
};

/// Reads a request, runs the handler on the pool, writes the response on the
/// connection's strand, and starts over while keep-alive allows. Owned by the
/// handlers of its pending operations.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  /// The socket's executor must be a strand of its own.
  Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerCore> core);
  ~Connection();
  /// Takes a place under the connection limit, closing the connection idle
  /// the longest when at the cap; false when there is no place.
  bool admit();
  void start();
  /// Closes the connection if it is waiting for or reading a request; one
  /// being answered finishes its response first. Any thread.
  void drain();

 private:
  friend class mirla::http::ConnectionLimit;
  friend class ConnectionReply;

  // Where the connection is in its request cycle; decides what a drain or an
  // eviction may cut.
  enum class Phase { kIdle, kReading, kHandling, kWriting, kClosing };

  void handshake();
  void read_request();
  void wait_for_request();
  void on_first_bytes(boost::beast::error_code ec, size_t bytes);
  void begin_request();
  void read_more();
  void on_read(boost::beast::error_code ec, size_t bytes);
  void on_read_error(boost::beast::error_code ec);
  void send_continue();
  void dispatch();
  void write_response(Response res);
  void write_response_after(Response res, std::chrono::milliseconds delay);
  void write_more();
  void on_write(boost::beast::error_code ec, size_t bytes);
  void finish_write();
  void reply_error(unsigned status, std::string text);
  void linger_and_close();
  void drain_input();
  void close_if_waiting();
  void close();
  std::chrono::steady_clock::time_point read_deadline() const;

  ServerStream stream_;
  std::shared_ptr<ServerCore> core_;
  std::string peer_ip_;
  boost::beast::flat_buffer buffer_;  // kept across requests: pipelined bytes stay in it
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Phase phase_ = Phase::kIdle;
  std::chrono::steady_clock::time_point request_deadline_;
  bool head_checked_ = false;
  bool continue_sent_ = false;
  Exchange exchange_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>> serializer_;
  bool keep_open_ = false;
  bool registered_ = false;  // in core_->connections
  bool counted_ = false;     // under the connection limit
  // Guarded by the connection limit's mutex.
  std::optional<std::list<Connection*>::iterator> idle_pos_;
};

}  // namespace mirla::http::detail
