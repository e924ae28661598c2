#pragma once

// The route table of the web manager server: routes tried in registration
// order, each with a method and a path pattern whose "{name}" segments match
// one non-empty path segment; a cookie-session layer around every handler;
// static files below a mount point. A request that matches nothing gets an
// empty 404.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/cookie_session.h"
#include "platform/http/http_server.h"
#include "platform/http/query.h"
#include "platform/http/query_record.h"
#include "platform/http/static_files.h"
#include "platform/json/json_record.h"

namespace mirla::http {

/// Largest JSON request body a route reads; larger ones get 413.
inline constexpr size_t kJsonBodyLimit = 2'097'152;

/// What a route handler gets.
struct RouteContext {
  RequestContext& http;
  /// Path parameters by name, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;
  /// Text after the first "?" of the target ("" without one).
  std::string_view query_text;
  QueryParams query;
  Session& session;

  const Request& request() const { return http.request; }
  const std::string& peer_ip() const { return http.peer_ip; }
  /// The path parameter `name` ("" when the route has none of that name).
  std::string_view param(std::string_view name) const;

  /// The body as a strict JSON record. Fails with the response to send:
  /// 400 for a Content-Type other than application/json or a body that is
  /// not the record, 413 for a body over kJsonBodyLimit.
  template <typename T>
  std::expected<T, Response> json_body() const;

  /// The query as a record (see query_record.h). Fails with a 400 response.
  template <typename T>
  std::expected<T, Response> query_record() const;
};

using RouteHandler = std::function<Response(RouteContext&)>;

class Router {
 public:
  /// Adds a route. Pattern: "/apps/{app_name}/files/{page}".
  Router& add(Verb method, std::string_view pattern, RouteHandler handler);
  Router& get(std::string_view pattern, RouteHandler handler) { return add(Verb::get, pattern, std::move(handler)); }
  Router& post(std::string_view pattern, RouteHandler handler) { return add(Verb::post, pattern, std::move(handler)); }
  Router& del(std::string_view pattern, RouteHandler handler) {
    return add(Verb::delete_, pattern, std::move(handler));
  }
  /// Serves GET and HEAD for every path below `mount` ("/static") from the
  /// directory `root`, at this place in the order.
  Router& static_files(std::string mount, std::string root);
  /// Puts every route inside the cookie-session layer. Without it handlers
  /// get a session that is never stored.
  Router& sessions(std::shared_ptr<const SessionCookie> cookie);
  /// By default a "{name}" segment that decodes to ".", "..", or to text
  /// holding "/" or NUL matches nothing (404). With this, every non-empty
  /// segment matches and such values reach the handlers, for tables whose
  /// handlers check every name before using it and owe such names a reply
  /// of their own.
  Router& params_checked_by_handlers();

  /// Finds the route and runs it. Safe to call from many threads once the
  /// table is built.
  Response handle(RequestContext& context) const;

  /// The router as a server handler (the table is shared, not copied).
  Handler into_handler() &&;

 private:
  struct Route {
    Verb method;
    std::vector<std::string> segments;  // literal, or "{name}"
    RouteHandler handler;
    std::optional<StaticFiles> files;   // set for a static mount
    std::string mount;
  };
  std::vector<Route> routes_;
  std::shared_ptr<const SessionCookie> cookie_;
  bool handlers_check_params_ = false;
};

/// 200-style reply with a compact JSON body and Content-Type application/json.
Response json_reply(unsigned status, const json::Value& value);
template <typename T>
Response json_reply(unsigned status, const T& record) {
  return json_reply(status, json::encode(record));
}

/// A short plain-text reply, as used for refused input.
Response text_reply(unsigned status, std::string text);

/// Whether a Content-Type value names application/json (parameters allowed).
bool is_json_content_type(std::string_view value);

template <typename T>
std::expected<T, Response> RouteContext::json_body() const {
  auto type = request().find(Field::content_type);
  if (type == request().end() || !is_json_content_type(type->value()))
    return std::unexpected(text_reply(400, "Content type error"));
  if (request().body().size() > kJsonBodyLimit) return std::unexpected(text_reply(413, "JSON payload is too large"));
  auto record = json::read_record<T>(request().body());
  if (!record) return std::unexpected(text_reply(400, "Json deserialize error: " + record.error().describe()));
  return *std::move(record);
}

template <typename T>
std::expected<T, Response> RouteContext::query_record() const {
  auto record = read_query_record<T>(query);
  if (!record) return std::unexpected(text_reply(400, "Query deserialize error: " + record.error()));
  return *std::move(record);
}

}  // namespace mirla::http
