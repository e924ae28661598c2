/*
 * Serves the console's login page, main page and language texts by reading files under the install
 * root on every request. index stores the language choice in the session, and resources reads it
 * back to pick the text file.
 */
#include "web_admin/static_file.h"

#include "base/file_util.h"
#include "base/utf8.h"
#include "platform/http/router.h"
#include "web_admin/admin_auth.h"

namespace mirla::web_admin::static_file {
namespace {

constexpr std::string_view kInternalError = "internal error";

// A page file as UTF-8 text, or nothing.
std::optional<std::string> read_text(const std::string& path) {
  auto text = read_file(path);
  // Invalid UTF-8 is treated like an unreadable file.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return *std::move(text);
}

// The page as it is: no Content-Type, as the console has always been served.
http::Response page(std::string text) { return http::make_response(200, std::move(text)); }

http::Response redirect_home() {
  http::Response res = http::make_response(302);
  res.set(http::Field::location, "/");
  return res;
}

}  // namespace

http::Response index(const AdminState& state, const MainInfo& query, http::Session& session) {
  // The language is stored before the file is read, so the choice is kept even when the page
  // fails.
  if (query.language) session.insert(std::string(kLanguageEntry), *query.language);
  auto text = read_text(state.root.static_dir() + "/login.html");
  // Unlike the other two handlers, an unreadable login page is still answered with 200.
  if (!text) return http::make_response(200, std::string(kInternalError));
  return page(*std::move(text));
}

http::Response main_page(const AdminState& state, const http::Session& session) {
  if (!logged_in(session)) return redirect_home();
  auto text = read_text(state.root.static_dir() + "/index.html");
  if (!text) return http::text_reply(500, std::string(kInternalError));
  return page(*std::move(text));
}

http::Response resources(const AdminState& state, const http::Session& session) {
  auto language = session.get_string(kLanguageEntry);
  // An absent value or "zh" selects Chinese; any other value, such as "en" or "fr", selects
  // English.
  const char* file = language && *language != "zh" ? "/text_en.json" : "/text_zh.json";
  auto text = read_text(state.root.conf_dir() + file);
  if (!text) return http::text_reply(500, std::string(kInternalError));
  // The file is spliced in unparsed, so the reply is valid JSON only when the file is.
  http::Response res = http::make_response(200, "{\"code\":200,\"resource\":" + *text + "}");
  res.set(http::Field::content_type, "application/json");
  return res;
}

}  // namespace mirla::web_admin::static_file
