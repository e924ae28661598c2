#include "startup.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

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
  // Catch the termination signals from the start, so that one arriving while
  // the servers start still ends the run in order (status 0).
  boost::asio::io_context main_loop(1);
  boost::asio::signal_set signals(main_loop, SIGINT, SIGTERM);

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

  http::HttpServer web(web_options(services), web_manager_routes(services, cookie));
  if (!web.bind(web_address)) {
    announce(log::Level::Error,
             "web manager server bind " + web_address + " fail,maybe the address has already in use,exit!");
    return 0;
  }
  web.start();
  announce(log::Level::Info, "web manager server bind " + web_address + " success!");

  http::HttpServer streaming(streaming_options(services),
                             hls::streaming_handler(hls::endpoints_for(services.streaming())));
  if (!streaming.bind(hls_address)) {
    announce(log::Level::Error,
             "streaming server bind " + hls_address + " fail,maybe the address has already in use,exit!");
    web.stop();
    return 0;
  }
  streaming.start();
  announce(log::Level::Info, "streaming server bind " + hls_address + " success!");

  // The main loop carries the session sweeper until a termination signal.
  signals.async_wait([&](const boost::system::error_code&, int) { main_loop.stop(); });
  start_session_sweeper(main_loop, services.sessions, kSweepPeriod, [] { return SessionClock::now(); });
  main_loop.run();

  streaming.stop();
  web.stop();
  return 0;
}

}  // namespace mirla
