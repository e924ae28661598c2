#include "platform/http/connection.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/logger.h"
#include "platform/http/address.h"

namespace mirla::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::string_view kTarget = "mirla::platform::http";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After the last response on a connection the client may still be sending
// (a refused body, pipelined requests); reading it away for a moment keeps
// the kernel from answering with a reset that would destroy our response.
constexpr std::chrono::milliseconds kMaxLinger{2000};

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

bool wants_continue(const Request& req) {
  auto expect = req.find(Field::expect);
  return req.version() == 11 && expect != req.end() && beast::iequals(expect->value(), "100-continue");
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerCore> core)
    : stream_(std::move(socket), core->options.tls.get()), core_(std::move(core)) {}

void Connection::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    self->stream_.socket().set_option(asio::socket_base::send_buffer_size(4 << 20), ec);
    auto peer = self->stream_.socket().remote_endpoint(ec);
    if (!ec) self->peer_ip_ = address_text(peer.address());
    if (self->stream_.is_tls()) return self->handshake();
    self->read_request();
  });
}

void Connection::handshake() {
  stream_.expires_after(core_->options.keep_alive);
  stream_.async_handshake([self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->close();  // not TLS, no common version, or gone
    self->read_request();
  });
}

void Connection::read_request() {
  parser_.emplace();
  parser_->header_limit(core_->options.header_limit);
  parser_->body_limit(core_->options.body_limit);
  continue_sent_ = false;
  read_more();
}

void Connection::read_more() {
  // The deadline is renewed for every read, so it measures silence: an idle
  // connection and a request that stalls halfway are both cut after it.
  stream_.expires_after(core_->options.keep_alive);
  bhttp::async_read_some(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Connection::on_read, shared_from_this()));
}

void Connection::on_read(beast::error_code ec, size_t) {
  if (ec) return on_read_error(ec);
  if (parser_->is_done()) return dispatch();
  if (parser_->is_header_done()) {
    parser_->eager(true);  // body bytes: parse as much as each read brings
    if (!continue_sent_ && wants_continue(parser_->get())) return send_continue();
  }
  read_more();
}

void Connection::on_read_error(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return reply_error(431, "request header fields too large");
  if (ec == bhttp::error::body_limit) return reply_error(413, "payload too large");
  // A peer that closes (cleanly or halfway through a request) gets nothing.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return close();
  if (is_parse_error(ec)) return reply_error(400, "bad request");
  close();  // time-out, reset, shutdown
}

void Connection::send_continue() {
  continue_sent_ = true;
  stream_.expires_after(core_->options.keep_alive);
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return self->close();
                      self->read_more();
                    });
}

void Connection::dispatch() {
  stream_.expires_never();
  auto context = std::make_unique<RequestContext>(RequestContext{parser_->release(), peer_ip_, stream_.is_tls()});
  parser_.reset();
  const Request& req = context->request;
  exchange_ = Exchange{req.version() == 10 ? 10u : 11u, req.method() == Verb::head, req.keep_alive()};

  // The handler may block for seconds; it runs on the pool and its response
  // comes back to this connection's strand.
  asio::post(core_->workers, [self = shared_from_this(), context = std::move(context)]() mutable {
    Response res;
    try {
      res = self->core_->handler(*context);
    } catch (const std::exception& e) {
      log::error(kTarget, "{}: handler failed: {}", self->core_->options.name, e.what());
      res = make_response(500);
    } catch (...) {
      log::error(kTarget, "{}: handler failed", self->core_->options.name);
      res = make_response(500);
    }
    const auto delay = context->reply_delay;
    context.reset();
    asio::post(self->stream_.get_executor(), [self, res = std::move(res), delay]() mutable {
      self->write_response_after(std::move(res), delay);
    });
  });
}

void Connection::write_response_after(Response res, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return write_response(std::move(res));
  // The wait is a timer on the connection's strand: no thread is held.
  auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), delay);
  timer->async_wait([self = shared_from_this(), timer, res = std::move(res)](beast::error_code) mutable {
    self->write_response(std::move(res));
  });
}

void Connection::write_response(Response res) {
  response_ = std::move(res);
  keep_open_ = finish_response(response_, exchange_, std::time(nullptr));
  serializer_.emplace(response_);
  write_more();
}

void Connection::write_more() {
  // Renewed per write like the reads: a slow reader is fine, a dead one is not.
  stream_.expires_after(core_->options.keep_alive);
  bhttp::async_write_some(stream_, *serializer_,
                          beast::bind_front_handler(&Connection::on_write, shared_from_this()));
}

void Connection::on_write(beast::error_code ec, size_t) {
  if (ec) {
    keep_open_ = false;
    finish_write();
    return close();
  }
  if (!serializer_->is_done()) return write_more();
  finish_write();
  if (keep_open_) return read_request();
  linger_and_close();
}

void Connection::finish_write() {
  serializer_.reset();
  // Large bodies (segments) go back to the pool so the next one is built in
  // memory that is already mapped.
  if (core_->options.body_pool) core_->options.body_pool->recycle(std::move(response_.body()));
  response_ = Response();
}

void Connection::reply_error(unsigned status, std::string text) {
  parser_.reset();
  exchange_ = Exchange{11, false, false};
  Response res = make_response(status, std::move(text));
  res.set(Field::content_type, "text/plain; charset=utf-8");
  write_response(std::move(res));
}

void Connection::linger_and_close() {
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  buffer_.clear();
  stream_.expires_after(std::min<std::chrono::milliseconds>(core_->options.keep_alive, kMaxLinger));
  drain();
}

void Connection::drain() {
  stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->close();  // the peer closed, or the linger time is up
    self->drain();
  });
}

void Connection::close() {
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace mirla::http::detail
