#pragma once

// One accepted TCP connection of an HttpServer. Private to the server's
// sources: it pulls in Asio and Beast's parser and serializer.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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

/// What every connection of one server shares.
struct ServerCore {
  ServerOptions options;
  Handler handler;
  boost::asio::io_context::executor_type workers;  // the handler pool
};

/// Reads a request, runs the handler on the pool, writes the response on the
/// connection's strand, and starts over while keep-alive allows. Owned by the
/// handlers of its pending operations.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  /// The socket's executor must be a strand of its own.
  Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerCore> core);
  void start();

 private:
  void handshake();
  void read_request();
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
  void drain();
  void close();

  ServerStream stream_;
  std::shared_ptr<const ServerCore> core_;
  std::string peer_ip_;
  boost::beast::flat_buffer buffer_;  // kept across requests: pipelined bytes stay in it
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  bool continue_sent_ = false;
  Exchange exchange_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>> serializer_;
  bool keep_open_ = false;
};

}  // namespace mirla::http::detail
