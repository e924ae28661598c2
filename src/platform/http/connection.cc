#include "platform/http/connection.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>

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
// The first read of a request only has to see that one has started.
constexpr size_t kFirstRead = 4096;

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// "scheme://": the absolute form proxies send; the http and https schemes
// always carry an authority.
bool is_absolute_form(std::string_view target) {
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (target.empty() || !is_alpha(target.front())) return false;
  size_t i = 1;
  while (i < target.size() && (is_alpha(target[i]) || (target[i] >= '0' && target[i] <= '9') || target[i] == '+' ||
                               target[i] == '-' || target[i] == '.'))
    ++i;
  return target.substr(i).starts_with("://");
}

// What a proxy in front may read differently from us is refused before any
// body is read: a target in neither origin nor absolute form, and any
// Transfer-Encoding but a single plain "chunked" (the parser would take
// "gzip, chunked" as chunked and "gzip" as no body at all).
bool acceptable_head(const Request& req) {
  std::string_view target = req.target();
  if (!target.starts_with('/') && !is_absolute_form(target)) return false;
  auto [first, last] = req.equal_range(Field::transfer_encoding);
  if (first == last) return true;
  return std::next(first) == last && first->value() == "chunked";
}

bool wants_continue(const Request& req) {
  auto expect = req.find(Field::expect);
  return req.version() == 11 && expect != req.end() && beast::iequals(expect->value(), "100-continue");
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket&& socket, std::shared_ptr<ServerCore> core)
    : stream_(std::move(socket), core->options.tls.get()), core_(std::move(core)) {}

Connection::~Connection() {
  if (counted_) core_->options.connection_limit->leave(*this);
  if (registered_) core_->connections.remove(*this);
}

bool Connection::admit() {
  ConnectionLimit* limit = core_->options.connection_limit;
  if (!limit) return true;
  std::shared_ptr<Connection> evicted;
  if (!limit->enter(evicted)) return false;
  counted_ = true;
  if (evicted) {
    asio::dispatch(evicted->stream_.get_executor(), [evicted] { evicted->close_if_waiting(); });
  }
  return true;
}

void Connection::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    // Registered on the strand; a drain that began before this closes it.
    self->registered_ = true;
    if (!self->core_->connections.add(*self)) return self->close();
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

void Connection::drain() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->close_if_waiting(); });
}

void Connection::close_if_waiting() {
  if (phase_ == Phase::kIdle || phase_ == Phase::kReading) close();
}

void Connection::read_request() {
  parser_.emplace();
  parser_->header_limit(core_->options.header_limit);
  parser_->body_limit(core_->options.body_limit);
  head_checked_ = false;
  continue_sent_ = false;
  if (buffer_.size() > 0) return begin_request();  // pipelined
  wait_for_request();
}

void Connection::wait_for_request() {
  // Waiting for the first byte of a request is what makes a connection idle:
  // this is the state the connection limit may cut, the oldest first.
  phase_ = Phase::kIdle;
  if (counted_) core_->options.connection_limit->mark_idle(*this);
  stream_.expires_after(core_->options.keep_alive);
  stream_.async_read_some(buffer_.prepare(kFirstRead),
                          beast::bind_front_handler(&Connection::on_first_bytes, shared_from_this()));
}

void Connection::on_first_bytes(beast::error_code ec, size_t bytes) {
  if (counted_) core_->options.connection_limit->mark_busy(*this);
  // A peer that closes, goes silent past the keep-alive time, or is cut by
  // the limit or a drain, gets nothing.
  if (ec || phase_ != Phase::kIdle) return close();
  buffer_.commit(bytes);
  begin_request();
}

void Connection::begin_request() {
  phase_ = Phase::kReading;
  request_deadline_ = std::chrono::steady_clock::now() + core_->options.request_timeout;
  read_more();
}

std::chrono::steady_clock::time_point Connection::read_deadline() const {
  // Silence is cut after the keep-alive time, and the whole request after
  // its own time-out however steadily it trickles in.
  return std::min(std::chrono::steady_clock::now() + core_->options.keep_alive, request_deadline_);
}

void Connection::read_more() {
  stream_.expires_at(read_deadline());
  bhttp::async_read_some(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Connection::on_read, shared_from_this()));
}

void Connection::on_read(beast::error_code ec, size_t) {
  if (phase_ == Phase::kClosing) return close();  // cut by a drain while this read completed
  if (ec) return on_read_error(ec);
  if (!head_checked_ && parser_->is_header_done()) {
    head_checked_ = true;
    if (!acceptable_head(parser_->get())) return reply_error(400, "bad request");
  }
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
  stream_.expires_at(read_deadline());
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return self->close();
                      self->read_more();
                    });
}

// The deferred reply of one request. The connection stays in its handling
// phase meanwhile (no read, no time-out, not cut by a drain), so its socket
// stays open until the reply is written or dropped.
class ConnectionReply final : public DeferredReply {
 public:
  ConnectionReply(std::shared_ptr<Connection> connection, int fd) : connection_(std::move(connection)), fd_(fd) {}
  ~ConnectionReply() override {
    if (sent_.exchange(true)) return;
    // Nobody will answer: the client gets the connection closed.
    asio::post(connection_->stream_.get_executor(), [c = connection_] { c->close(); });
  }

  void send(Response response) override {
    if (sent_.exchange(true)) return;
    asio::post(connection_->stream_.get_executor(),
               [c = connection_, res = std::move(response)]() mutable { c->write_response(std::move(res)); });
  }

  bool client_gone() const override {
    // A peer that closed (or reset) its side is seen without reading what
    // it may have pipelined.
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void run_on_handler_pool(std::function<void()> work) override {
    asio::post(connection_->core_->workers, std::move(work));
  }

 private:
  std::shared_ptr<Connection> connection_;
  int fd_;
  std::atomic<bool> sent_{false};
};

void Connection::dispatch() {
  phase_ = Phase::kHandling;
  stream_.expires_never();
  auto context = std::make_unique<RequestContext>(RequestContext{parser_->release(), peer_ip_, stream_.is_tls()});
  parser_.reset();
  const Request& req = context->request;
  exchange_ = Exchange{req.version() == 10 ? 10u : 11u, req.method() == Verb::head, req.keep_alive()};

  // The handler may block for seconds; it runs on the pool and its response
  // comes back to this connection's strand.
  asio::post(core_->workers, [self = shared_from_this(), context = std::move(context)]() mutable {
    bool deferred = false;
    context->defer = [&] {
      deferred = true;
      return std::make_shared<ConnectionReply>(self, self->stream_.socket().native_handle());
    };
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
    if (deferred) return;  // the handler answers through its ConnectionReply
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
  phase_ = Phase::kWriting;
  // A draining server answers what it has begun and then closes.
  if (core_->connections.draining()) exchange_.keep_alive = false;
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
  if (keep_open_ && !core_->connections.draining()) return read_request();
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
  phase_ = Phase::kWriting;
  parser_.reset();
  exchange_ = Exchange{11, false, false};
  Response res = make_response(status, std::move(text));
  res.set(Field::content_type, "text/plain; charset=utf-8");
  write_response(std::move(res));
}

void Connection::linger_and_close() {
  phase_ = Phase::kClosing;
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  buffer_.clear();
  stream_.expires_after(std::min<std::chrono::milliseconds>(core_->options.keep_alive, kMaxLinger));
  drain_input();
}

void Connection::drain_input() {
  stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->close();  // the peer closed, or the linger time is up
    self->drain_input();
  });
}

void Connection::close() {
  phase_ = Phase::kClosing;
  beast::error_code ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  stream_.close();
}

bool ConnectionSet::add(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (draining_) return false;
  open_.insert(&connection);
  return true;
}

void ConnectionSet::remove(Connection& connection) {
  std::lock_guard lock(mutex_);
  open_.erase(&connection);
  if (open_.empty()) emptied_.notify_all();
}

std::vector<std::shared_ptr<Connection>> ConnectionSet::start_draining() {
  std::lock_guard lock(mutex_);
  draining_ = true;
  std::vector<std::shared_ptr<Connection>> alive;
  // One whose destructor waits for this lock is no longer alive: lock() fails.
  for (Connection* connection : open_)
    if (auto shared = connection->weak_from_this().lock()) alive.push_back(std::move(shared));
  return alive;
}

bool ConnectionSet::wait_empty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return open_.empty(); });
}

}  // namespace mirla::http::detail

namespace mirla::http {

size_t ConnectionLimit::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ConnectionLimit::enter(std::shared_ptr<detail::Connection>& evict) {
  std::lock_guard lock(mutex_);
  if (open_ >= max_open_) {
    if (idle_.empty()) return false;
    detail::Connection* oldest = idle_.front();
    idle_.pop_front();
    oldest->idle_pos_.reset();
    // Null when its destructor waits for this lock: its place frees by itself.
    evict = oldest->weak_from_this().lock();
  }
  ++open_;
  return true;
}

void ConnectionLimit::leave(detail::Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.idle_pos_) idle_.erase(*connection.idle_pos_);
  connection.idle_pos_.reset();
  --open_;
}

void ConnectionLimit::mark_idle(detail::Connection& connection) {
  std::lock_guard lock(mutex_);
  if (!connection.idle_pos_) connection.idle_pos_ = idle_.insert(idle_.end(), &connection);
}

void ConnectionLimit::mark_busy(detail::Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.idle_pos_) idle_.erase(*connection.idle_pos_);
  connection.idle_pos_.reset();
}

}  // namespace mirla::http
