#include "platform/http/http_server.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/logger.h"
#include "platform/http/address.h"
#include "platform/http/connection.h"

namespace mirla::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "mirla::platform::http";

// Out of descriptors, accept fails on every retry of every server: one line a
// second for the whole process.
log::RateLimit accept_failures{std::chrono::seconds(1)};

void name_thread(const std::string& name) {
  std::string shortened = name.substr(0, 15);  // the kernel keeps 15 characters
  pthread_setname_np(pthread_self(), shortened.c_str());
}

void prepare_thread(const ServerOptions& options) {
  if (!options.prepare_thread) return;
  try {
    options.prepare_thread();
  } catch (const std::exception& e) {
    log::error(kTarget, "{}: preparing a thread failed: {}", options.name, e.what());
  }
}

// Runs a context until it is stopped; an exception escaping a completion
// handler is logged and the loop goes on, as one request must not end the
// server.
void run_loop(asio::io_context& context, const std::string& server_name) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log::error(kTarget, "{}: unexpected failure: {}", server_name, e.what());
    }
  }
}

std::string describe(const tcp::endpoint& endpoint, const boost::system::error_code& ec) {
  std::ostringstream text;
  text << endpoint << ": " << ec.message();
  return text.str();
}

bool family_unavailable(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

}  // namespace

struct HttpServer::Impl {
  ServerOptions options;
  Handler handler;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::unique_ptr<asio::io_context> workers = std::make_unique<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> worker_guard;
  std::shared_ptr<detail::ServerCore> core;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
  std::mutex mutex;  // start and stop
  bool started = false;
  bool stopped = false;
  bool draining = false;

  void accept(tcp::acceptor& acceptor);
  void retry_accept(tcp::acceptor& acceptor);
  void close_acceptors();
};

void HttpServer::Impl::accept(tcp::acceptor& acceptor) {
  // Each connection gets its own strand: its handlers never run concurrently,
  // while different connections spread over the I/O threads. The acceptor
  // has a strand too, so that drain() can close it from outside.
  acceptor.async_accept(asio::make_strand(*io), [this, &acceptor](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little instead of spinning.
      if (accept_failures.allow()) log::warn(kTarget, "{}: accept failed: {}", options.name, ec.message());
      return retry_accept(acceptor);
    }
    auto connection = std::make_shared<detail::Connection>(std::move(socket), core);
    // Refused at the connection cap with nothing idle to close: the socket
    // closes with the object.
    if (connection->admit()) connection->start();
    accept(acceptor);
  });
}

void HttpServer::Impl::retry_accept(tcp::acceptor& acceptor) {
  auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(100));
  timer->async_wait([this, &acceptor, timer](boost::system::error_code ec) {
    if (!ec) accept(acceptor);
  });
}

HttpServer::HttpServer(ServerOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->options.io_threads = std::max(1u, impl_->options.io_threads);
  impl_->options.handler_threads = std::max(1u, impl_->options.handler_threads);
  impl_->handler = std::move(handler);
  impl_->core =
      std::make_shared<detail::ServerCore>(impl_->options, impl_->handler, impl_->workers->get_executor());
}

HttpServer::~HttpServer() { stop(); }

std::expected<void, std::string> HttpServer::bind(const std::string& address) {
  auto host_port = split_host_port(address);
  if (!host_port) return std::unexpected(host_port.error());

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host_port->host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, host_port->port);
  } else {
    tcp::resolver resolver(*impl_->io);
    auto results = resolver.resolve(host_port->host, std::to_string(host_port->port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected("cannot resolve \"" + host_port->host + "\": " + ec.message());
    for (const auto& entry : results)
      if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end())
        endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) return std::unexpected("cannot resolve \"" + host_port->host + "\": no address");
  }

  // A name may stand for an IPv4 and an IPv6 address (localhost); both are
  // served. A family the machine lacks is skipped, any other failure fails
  // the whole bind, so a taken port is never half-served.
  std::vector<std::unique_ptr<tcp::acceptor>> bound;
  std::string last_failure;
  uint16_t port = host_port->port;
  for (auto endpoint : endpoints) {
    if (port != 0) endpoint.port(port);
    auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(*impl_->io));
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.address().is_v6() && endpoints.size() > 1) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_failure = describe(endpoint, ec);
      if (family_unavailable(ec) && endpoints.size() > 1) continue;
      return std::unexpected(last_failure);
    }
    port = acceptor->local_endpoint().port();  // with port 0, every address gets the same port
    bound.push_back(std::move(acceptor));
  }
  if (bound.empty()) return std::unexpected(last_failure);
  for (auto& acceptor : bound) impl_->acceptors.push_back(std::move(acceptor));
  return {};
}

uint16_t HttpServer::local_port() const {
  if (impl_->acceptors.empty()) return 0;
  boost::system::error_code ec;
  auto endpoint = impl_->acceptors.front()->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HttpServer::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  Impl& impl = *impl_;
  impl.io_guard.emplace(impl.io->get_executor());
  impl.worker_guard.emplace(impl.workers->get_executor());
  for (auto& acceptor : impl.acceptors) impl.accept(*acceptor);
  // With a preparation, start returns once every thread has made it, so
  // that the server is ready when it says so.
  auto prepared = std::make_shared<std::latch>(impl.options.io_threads + impl.options.handler_threads);
  for (unsigned i = 0; i < impl.options.io_threads; ++i) {
    impl.threads.emplace_back([&impl, prepared] {
      name_thread(impl.options.name + "-io");
      prepare_thread(impl.options);
      prepared->count_down();
      run_loop(*impl.io, impl.options.name);
    });
  }
  for (unsigned i = 0; i < impl.options.handler_threads; ++i) {
    impl.threads.emplace_back([&impl, prepared] {
      name_thread(impl.options.name + "-worker");
      prepare_thread(impl.options);
      prepared->count_down();
      run_loop(*impl.workers, impl.options.name);
    });
  }
  if (impl.options.prepare_thread) prepared->wait();
}

void HttpServer::Impl::close_acceptors() {
  for (auto& acceptor : acceptors) {
    boost::system::error_code ec;
    acceptor->close(ec);
  }
}

void HttpServer::drain() {
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  if (impl.stopped || impl.draining) return;
  impl.draining = true;
  if (impl.started) {
    // Closed on the acceptors' strands, where their handlers run; waited for,
    // so that a connection attempt after drain() returns is refused.
    std::vector<std::future<void>> closed;
    for (auto& acceptor : impl.acceptors) {
      auto done = std::make_shared<std::promise<void>>();
      closed.push_back(done->get_future());
      asio::post(acceptor->get_executor(), [&acceptor, done] {
        boost::system::error_code ec;
        acceptor->close(ec);
        done->set_value();
      });
    }
    for (auto& f : closed) f.wait();
  } else {
    impl.close_acceptors();
  }
  for (auto& connection : impl.core->connections.start_draining()) connection->drain();
}

bool HttpServer::wait_drained(std::chrono::steady_clock::time_point deadline) {
  return impl_->core->connections.wait_empty(deadline);
}

void HttpServer::stop() {
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  if (impl.stopped) return;
  impl.stopped = true;
  // I/O first, so no new request reaches the pool; then the pool, whose
  // running handlers finish (their responses are posted to a stopped loop and
  // never sent) while queued ones are dropped.
  impl.io->stop();
  impl.workers->stop();
  for (auto& thread : impl.threads) thread.join();
  impl.threads.clear();
  impl.io_guard.reset();
  impl.worker_guard.reset();
  impl.close_acceptors();
  impl.acceptors.clear();
  // Destroying the loops destroys the pending operations, and with them the
  // connections they own: every socket is closed here.
  impl.workers.reset();
  impl.io.reset();
}

}  // namespace mirla::http
