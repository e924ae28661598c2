#pragma once

// The console's pages: the login page, the main page behind its own page
// guard, and the console texts in the chosen language. The page files lie
// in static/ and conf/, supplied by the operator, and are read at every
// request.

#include <optional>
#include <string>

#include "platform/http/cookie_session.h"
#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

/// Query of the login page.
struct MainInfo {
  std::optional<std::string> language;
};

/// The session entry holding the console language ("zh" for Chinese,
/// anything else English; Chinese when absent).
inline constexpr std::string_view kLanguageEntry = "language";

namespace static_file {

/// GET /: remembers `language` in the session when given; 200 with
/// static/login.html, or 200 "internal error" when it cannot be read.
http::Response index(const AdminState& state, const MainInfo& query, http::Session& session);

/// GET /main: 302 to "/" without a login; otherwise 200 with
/// static/index.html, or 500 "internal error" when it cannot be read.
http::Response main_page(const AdminState& state, const http::Session& session);

/// GET /resources/text: 200 {"code":200,"resource":<conf/text_zh.json or
/// conf/text_en.json as it is>}, or 500 "internal error" when it cannot be
/// read.
http::Response resources(const AdminState& state, const http::Session& session);

}  // namespace static_file
}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::MainInfo> {
  static constexpr auto fields = std::make_tuple(Field{"language", &web_admin::MainInfo::language});
};
}  // namespace mirla::json
