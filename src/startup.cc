#include "startup.h"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <expected>
#include <filesystem>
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
#include "base/prefault.h"
#include "platform/http/cookie_session.h"
#include "platform/http/http_server.h"
#include "platform/http/router.h"
#include "platform/http/tls.h"
#include "core/sessions.h"
#include "services.h"
#include "web_admin/admin_auth.h"
#include "web_admin/apps.h"
#include "web_admin/files.h"
#include "web_admin/os_info.h"
#include "web_admin/setting.h"
#include "web_admin/state.h"
#include "web_admin/static_file.h"
#include "web_admin/statistic.h"
#include "web_admin/tcp_port.h"
#include "web_admin/version.h"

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

// A route whose JSON body is read into a `Body` before `f` runs; a body
// that does not read is answered by the extractor (400, 413).
template <typename Body, typename F>
http::RouteHandler with_body(F f) {
  return [f = std::move(f)](http::RouteContext& c) -> http::Response {
    auto body = c.json_body<Body>();
    if (!body) return std::move(body.error());
    return f(c, *body);
  };
}

// The same for a query record (400).
template <typename Query, typename F>
http::RouteHandler with_query(F f) {
  return [f = std::move(f)](http::RouteContext& c) -> http::Response {
    auto query = c.query_record<Query>();
    if (!query) return std::move(query.error());
    return f(c, *query);
  };
}

// The web manager server's routes in the order they are tried. Everything
// but the pages, the account routes and /static sits behind the API guard.
// Application names reach the handlers whatever they are: each handler
// checks its name and answers a bad one with its own failure reply.
http::Handler web_manager_routes(web_admin::AdminState& admin, std::shared_ptr<const http::SessionCookie> cookie) {
  namespace wa = web_admin;
  using http::RouteContext;
  using wa::api_guard;
  auto& a = admin;
  http::Router router;
  router.sessions(std::move(cookie)).params_checked_by_handlers();
  router
      .get("/", with_query<wa::MainInfo>([&a](RouteContext& c, const wa::MainInfo& query) {
             return wa::static_file::index(a, query, c.session);
           }))
      .get("/main", [&a](RouteContext& c) { return wa::static_file::main_page(a, c.session); })
      .get("/resources/text", [&a](RouteContext& c) { return wa::static_file::resources(a, c.session); })
      .post("/user/auth", with_body<wa::User>([&a](RouteContext& c, const wa::User& user) {
              auto reply = wa::login(a, user, c.session, c.peer_ip());
              c.http.reply_delay = reply.delay;
              return std::move(reply.response);
            }))
      .get("/logout", [](RouteContext& c) { return wa::logout(c.session); })
      .get("/user", [](RouteContext& c) { return wa::get_user_name(c.session); })
      .get("/apps", api_guard([&a](RouteContext&) { return wa::get_app_list(a); }))
      .post("/app", api_guard(with_body<wa::AppName>(
                        [&a](RouteContext&, const wa::AppName& body) { return wa::add_app(a, body); })))
      .del("/apps/{app_name}", api_guard([&a](RouteContext& c) { return wa::delete_app(a, c.param("app_name")); }))
      .get("/apps/{app_name}/statistic",
           api_guard([&a](RouteContext& c) { return wa::app_statistic(a, c.param("app_name")); }))
      .get("/server/statistic", api_guard([&a](RouteContext&) { return wa::server_statistic(a); }))
      .get("/apps/{app_name}/files/{page}",
           api_guard(with_query<wa::DirInfo>([&a](RouteContext& c, const wa::DirInfo& query) {
             return wa::files::list(a, c.param("app_name"), c.param("page"), query);
           })))
      .post("/apps/{app_name}/file/detail",
            api_guard(with_body<wa::FileDir>([&a](RouteContext& c, const wa::FileDir& body) {
              return wa::files::detail(a, c.param("app_name"), body);
            })))
      .get("/apps/{app_name}/setting/read",
           api_guard([&a](RouteContext& c) { return wa::setting::read(a, c.param("app_name")); }))
      .post("/apps/{app_name}/setting/save",
            api_guard(with_body<wa::Setting>([&a](RouteContext& c, const wa::Setting& body) {
              return wa::setting::save(a, c.param("app_name"), body);
            })))
      .get("/server/osInfo", api_guard([&a](RouteContext&) { return wa::os_info::read(a.os); }))
      .get("/server/tcpPort", api_guard([&a](RouteContext&) { return wa::tcp_port::read(a); }))
      .post("/server/tcpPort", api_guard(with_body<HttpTcpPort>(
                                   [&a](RouteContext&, const HttpTcpPort& body) { return wa::tcp_port::save(a, body); })))
      .get("/server/version", api_guard([&a](RouteContext&) { return wa::version::read(a.start_time); }))
      .static_files("/static", a.root.static_dir());
  return std::move(router).into_handler();
}

// The web manager server speaks HTTPS when conf/web.crt or conf/web.key is
// there (both must then load); with neither, plain HTTP.
std::expected<std::shared_ptr<http::TlsContext>, std::string> web_tls(const InstallRoot& root) {
  std::error_code ec;
  const bool cert = std::filesystem::exists(root.web_cert_file(), ec);
  const bool key = std::filesystem::exists(root.web_key_file(), ec);
  if (!cert && !key) return nullptr;
  return http::TlsContext::from_pem_files(root.web_cert_file(), root.web_key_file());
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

  auto tls = web_tls(root);
  if (!tls) {
    log::error(kTarget, "{}", tls.error());
    announce(log::Level::Error, "web manager server can not use " + root.web_cert_file() + " and " +
                                    root.web_key_file() + ",exit!");
    return 0;
  }
  web_admin::AdminState admin{.root = root,
                              .apps = services.apps,
                              .sessions = services.sessions,
                              .start_time = services.start_time,
                              .streaming_base_url = services.streaming_base_url};
  http::ServerOptions web_settings = web_options(services);
  web_settings.tls = *tls;
  web_settings.connection_limit = &connections;
  http::HttpServer web(std::move(web_settings), web_manager_routes(admin, cookie));
  if (!web.bind(web_address)) {
    announce(log::Level::Error,
             "web manager server bind " + web_address + " fail,maybe the address has already in use,exit!");
    return 0;
  }
  web.start();
  announce(log::Level::Info, "web manager server bind " + web_address + " success!");
  if (*tls) log::info(kTarget, "web manager server speaks HTTPS with {}", root.web_cert_file());

  // The first movie parsed after start reads its box into memory already
  // written, like every later one, instead of paying for fresh pages.
  services.movies.prepare_read_buffer(size_t{8} << 20);
  // So does its first reply: a playlist of a long movie is a few hundred KB.
  services.buffers.recycle(prefaulted_buffer(size_t{1} << 20));
  auto streaming_opts = streaming_options(services);
  streaming_opts.connection_limit = &connections;
  streaming_opts.prepare_thread = hls::prepare_streaming_thread;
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
