#include "startup.h"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/config.h"
#include "hls/dispatcher.h"
#include "base/logger.h"
#include "platform/http/cookie_session.h"
#include "platform/http/http_server.h"
#include "platform/http/router.h"
#include "core/sessions.h"
#include "services.h"

namespace mirla {
namespace {

constexpr std::string_view kTarget = "mirla";

// Start-up outcomes go to standard output and to the log alike.
void announce(log::Level level, const std::string& message) {
  std::cout << message << std::endl;
  log::write(level, kTarget, message);
}

std::string address_of(const TcpPort& port) { return port.ip_addr + ":" + std::to_string(port.port); }

unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// The streaming endpoints take no body; anything announcing more than this
// is refused before it is read.
constexpr uint64_t kStreamingBodyLimit = 64 * 1024;
// Descriptors kept out of the connection cap: media and key files, log files,
// call-backs, the event loop's own.
constexpr rlim_t kReservedDescriptors = 256;
// How long responses in flight may take to finish once a stop is asked for.
constexpr std::chrono::seconds kShutdownGrace{10};

// Raises the soft descriptor limit to the hard one and returns the cap on
// open connections of both servers together, so that connections can never
// take the descriptors that files and call-backs need.
size_t connection_cap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReservedDescriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = limit.rlim_max;
  }
  rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
  return usable > 2 * kReservedDescriptors ? usable - kReservedDescriptors : usable / 2;
}

http::ServerOptions web_options(Services& services) {
  http::ServerOptions options;
  options.keep_alive = std::chrono::seconds(5);
  options.body_limit = http::kJsonBodyLimit;
  options.io_threads = worker_count();
  options.handler_threads = 8;
  options.name = "web";
  options.body_pool = &services.buffers;
  return options;
}

http::ServerOptions streaming_options(Services& services) {
  http::ServerOptions options;
  options.keep_alive = std::chrono::seconds(60);
  options.body_limit = kStreamingBodyLimit;
  options.io_threads = worker_count();
  // Handlers block on disk reads and on the authorisation call-back (up to
  // 3 s): enough threads that one slow request does not hold up the rest.
  options.handler_threads = 32;
  options.name = "hls";
  options.body_pool = &services.buffers;
  return options;
}

http::Handler web_manager_routes(const Services& services, std::shared_ptr<const http::SessionCookie> cookie) {
  http::Router router;
  router.sessions(std::move(cookie));
  router.static_files("/static", services.root.static_dir());
  return std::move(router).into_handler();
}

size_t movie_cache_bytes(const RootConf& conf) {
  if (!conf.movie_cache_mib) return hls::kDefaultMovieCacheBytes;
  return size_t{*conf.movie_cache_mib} << 20;
}

}  // namespace

int run() {
  // A peer that hangs up mid-write must cost an error code, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global state is set up once, before any thread uses it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Catch the termination signals from the start, so that one arriving while
  // the servers start still ends the run in order (status 0); SIGHUP, which
  // asks for the log files to be reopened, must not end it either.
  boost::asio::io_context main_loop(1);
  boost::asio::signal_set signals(main_loop, SIGINT, SIGTERM, SIGHUP);
  http::ConnectionLimit connections(connection_cap());

  // Everything the server reads and writes lies below the working directory.
  const InstallRoot root;
  if (auto logging = log::init_log(root.logs_dir()); !logging) {
    std::cerr << "mirla: " << logging.error() << std::endl;
    return 1;
  }

  auto conf = read_server_conf(root.server_file());
  if (!conf) {
    announce(log::Level::Error, conf.error() == ServerConfError::kUnreadable
                                    ? "can not read server setting, exit!"
                                    : "the setting of server is invalid, exit!");
    return 0;
  }
  const std::string web_address = address_of(conf->server.web);
  const std::string hls_address = address_of(conf->server.hls);

  Services services(ServicesOptions{
      .root = root,
      .movie_cache_bytes = movie_cache_bytes(*conf),
      .streaming_base_url = "http://" + conf->server.hls.ip_addr + ":" + std::to_string(conf->server.hls.port) + "/",
      .clocks = {},
  });
  services.apps.load_all();

  std::shared_ptr<const http::SessionCookie> cookie;
  try {
    cookie = std::make_shared<const http::SessionCookie>(http::SessionCookie::with_random_key());
  } catch (const std::exception& e) {
    std::cerr << "mirla: " << e.what() << std::endl;
    return 1;
  }

  auto web_opts = web_options(services);
  web_opts.connection_limit = &connections;
  http::HttpServer web(std::move(web_opts), web_manager_routes(services, cookie));
  if (!web.bind(web_address)) {
    announce(log::Level::Error,
             "web manager server bind " + web_address + " fail,maybe the address has already in use,exit!");
    return 0;
  }
  web.start();
  announce(log::Level::Info, "web manager server bind " + web_address + " success!");

  auto streaming_opts = streaming_options(services);
  streaming_opts.connection_limit = &connections;
  http::HttpServer streaming(std::move(streaming_opts),
                             hls::streaming_handler(hls::endpoints_for(services.streaming()), &services.streaming(),
                                                    &services.callbacks));
  if (!streaming.bind(hls_address)) {
    announce(log::Level::Error,
             "streaming server bind " + hls_address + " fail,maybe the address has already in use,exit!");
    web.stop();
    return 0;
  }
  streaming.start();
  announce(log::Level::Info, "streaming server bind " + hls_address + " success!");

  // The main loop carries the session sweeper until a termination signal;
  // SIGHUP (log rotation) reopens the log files and waits on.
  std::function<void()> wait_for_signal = [&] {
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      if (signal != SIGHUP) return main_loop.stop();
      if (auto reopened = log::reopen_files(); !reopened) std::cerr << "mirla: " << reopened.error() << std::endl;
      wait_for_signal();
    });
  };
  wait_for_signal();
  start_session_sweeper(main_loop, services.sessions, kSweepPeriod, [] { return SessionClock::now(); });
  main_loop.run();

  // New connections are refused at once; responses in flight get the grace
  // time to finish, both servers together.
  streaming.drain();
  web.drain();
  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  streaming.wait_drained(deadline);
  web.wait_drained(deadline);
  // Call-backs still unanswered are refused while their connections can
  // still take the reply.
  services.callbacks.stop();
  streaming.stop();
  web.stop();
  return 0;
}

}  // namespace mirla
