/*
 * Matches requests against routes in registration order. The path is split into segments, each
 * percent-decoded, then compared with a route's literal segments or captured into its "{name}"
 * parameters; a static mount matches by raw path prefix instead. The first match wins and its
 * handler runs between the session cookie's load and store; no match gives an empty 404.
 * into_handler moves the table into a shared const Router captured by the returned function.
 */
#include "platform/http/router.h"

#include <boost/beast/core/string.hpp>

namespace mirla::http {
namespace {

// One leading '/' is dropped: "/a/b" gives ["a","b"], "/" gives [""], "/a/" gives ["a",""]; at
// least one segment always results, so "/apps/" cannot match "/apps".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Needs more than the braces, so "{}" is an ordinary literal.
bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// A decoded parameter must still be one plain segment: handlers build file
// paths from names like {app_name}, so "..", "." and an encoded "/" or NUL
// do not match.
bool usable_param(std::string_view value) {
  return !value.empty() && value != "." && value != ".." && value.find('/') == std::string_view::npos &&
         value.find('\0') == std::string_view::npos;
}

}  // namespace

// Returns the first parameter of that name, or empty when none.
std::string_view RouteContext::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

Router& Router::add(Verb method, std::string_view pattern, RouteHandler handler) {
  // No files, so handle treats it as a pattern route.
  Route route{method, {}, std::move(handler), std::nullopt, {}};
  for (auto segment : split_segments(pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::static_files(std::string mount, std::string root) {
  while (mount.ends_with('/')) mount.pop_back();
  routes_.push_back(Route{Verb::get, {}, nullptr, StaticFiles(std::move(root)), std::move(mount)});
  return *this;
}

Router& Router::sessions(std::shared_ptr<const SessionCookie> cookie) {
  cookie_ = std::move(cookie);
  return *this;
}

Router& Router::params_checked_by_handlers() {
  handlers_check_params_ = true;
  return *this;
}

Response Router::handle(RequestContext& context) const {
  const Request& req = context.request;
  std::string_view target = req.target();
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  // Segments are compared decoded; one that does not decode is compared as
  // written (it then matches no literal and no parameter is built from it).
  std::vector<std::string> decoded;
  for (auto segment : split_segments(path)) {
    // Strict decoding without '+' as blank; a path '+' stays literal.
    auto d = percent_decode(segment);
    decoded.push_back(d ? *std::move(d) : std::string(segment));
  }

  for (const Route& route : routes_) {
    if (route.files) {
      // Other methods skip the mount and go on to later routes.
      if (req.method() != Verb::get && req.method() != Verb::head) continue;
      // "/static" serves "/static/a.css" but not "/static" or "/staticx/a"; the raw, undecoded
      // path is checked and its rest from the '/' goes to serve.
      if (!path.starts_with(route.mount) || path.size() <= route.mount.size() || path[route.mount.size()] != '/')
        continue;
      return route.files->serve(req, path.substr(route.mount.size()));
    }
    // Equal segment counts mean a parameter never spans a slash.
    if (req.method() != route.method || decoded.size() != route.segments.size()) continue;
    std::vector<std::pair<std::string, std::string>> params;
    bool match = true;
    for (size_t i = 0; i < decoded.size() && match; ++i) {
      const std::string& want = route.segments[i];
      if (is_param(want)) {
        // With handlers_check_params_ only an empty segment is refused.
        match = handlers_check_params_ ? !decoded[i].empty() : usable_param(decoded[i]);
        // The parameter name is the pattern segment without its braces.
        if (match) params.emplace_back(want.substr(1, want.size() - 2), decoded[i]);
      } else {
        // Literals are compared decoded and case-sensitively, so "%61pps" matches "apps".
        match = decoded[i] == want;
      }
    }
    if (!match) continue;

    // The session is loaded only once a route matched, so unmatched requests never read the
    // cookie.
    Session session = cookie_ ? cookie_->load(req) : Session();
    RouteContext route_context{context, std::move(params), query, QueryParams::parse(query), session};
    Response res = route.handler(route_context);
    // The session, possibly changed by the handler, goes to store with whether the request came
    // over TLS.
    if (cookie_) cookie_->store(session, res, context.secure);
    return res;
  }
  return make_response(404);
}

Handler Router::into_handler() && {
  auto shared = std::make_shared<const Router>(std::move(*this));
  // Copies of the returned Handler all share this one const table.
  return [shared](RequestContext& context) { return shared->handle(context); };
}

Response json_reply(unsigned status, const json::Value& value) {
  Response res = make_response(status, json::dump_compact(value));
  res.set(Field::content_type, "application/json");
  return res;
}

Response text_reply(unsigned status, std::string text) {
  Response res = make_response(status, std::move(text));
  res.set(Field::content_type, "text/plain; charset=utf-8");
  return res;
}

bool is_json_content_type(std::string_view value) {
  // Parameters after ';' are ignored: "Application/JSON; charset=utf-8" matches.
  std::string_view type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return boost::beast::iequals(type, "application/json");
}

}  // namespace mirla::http
