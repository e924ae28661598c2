#pragma once

// Applications as the console sees them: the directories below conf that
// hold an application.json. Listing, creating from the template and
// deleting work on the disk alone; the streaming side's table is not
// touched (a new application enters it with its first playlist request,
// a deleted one stays in it until the next start).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

/// Body of the creation request.
struct AppName {
  std::string app_name;
};

struct AppNameCreated {
  std::string name;
  std::string created;
};

struct ListMessage {
  uint16_t code = 200;
  std::vector<AppNameCreated> list;
};

/// GET /apps: the applications whose file parses, oldest `created` first
/// (stable: equal stamps keep the listing's order). When conf itself cannot
/// be listed: the operating system's error text with 404, 403 or 500.
http::Response get_app_list(const AdminState& state);

/// POST /app: conf/<name>/application.json from the template with a fresh
/// `created`. 200 "add app success"; 500 "Application is already exist!"
/// or "add app fail".
http::Response add_app(const AdminState& state, const AppName& body);

/// DELETE /apps/{app_name}: removes conf/<name> and everything below it.
/// 200 "delete app success" or 500 "delete app fail".
http::Response delete_app(const AdminState& state, std::string_view name);

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::AppName> {
  static constexpr auto fields = std::make_tuple(Field{"app_name", &web_admin::AppName::app_name});
};
template <>
struct RecordTraits<web_admin::AppNameCreated> {
  static constexpr auto fields = std::make_tuple(Field{"name", &web_admin::AppNameCreated::name},
                                                 Field{"created", &web_admin::AppNameCreated::created});
};
template <>
struct RecordTraits<web_admin::ListMessage> {
  static constexpr auto fields =
      std::make_tuple(Field{"code", &web_admin::ListMessage::code}, Field{"list", &web_admin::ListMessage::list});
};
}  // namespace mirla::json
