#pragma once

// The console's accounts and who is logged in: the password file and its
// check, login, logout, the current name, and the guard that keeps the JSON
// API for logged-in administrators.
//
// conf/admin.password is plain text kept by the operator: per line a login
// name and, after it, the passwords accepted for it, separated by white
// space. Lines that are empty, start with "#" or are shorter than 3 bytes
// are ignored. A password word that starts with "$" is a crypt(3) hash
// (scripts/hash-password prints one) and is checked with libcrypt; any
// other word is compared in constant time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/cookie_session.h"
#include "platform/http/router.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

/// Body of the login request.
struct User {
  std::string lg;
  std::string pwd;
};

struct LoginName {
  uint16_t code = 200;
  std::string user_name;
};

/// One account line of the password file.
struct PasswordLine {
  std::string name;
  std::vector<std::string> passwords;
  bool operator==(const PasswordLine&) const = default;
};

/// The account lines of a password-file text under the line rules: lines
/// cut at line feed with one carriage return dropped, trimmed of Unicode
/// white space, ignored when empty, starting with "#" or shorter than 3
/// bytes, and split into words at runs of Unicode white space. Nothing
/// for a text that is not UTF-8.
std::vector<PasswordLine> parse_password_file(std::string_view text);

/// Whether `password` is the one a password word stands for: the word
/// itself, or, for a word starting with "$", what the crypt(3) hash names.
bool password_matches(const std::string& word, const std::string& password);

/// Whether the file at `path` has a line for `login` with a word matching
/// `password`. A file that cannot be read, or is not UTF-8, matches nothing.
bool auth(const std::string& path, const std::string& login, const std::string& password);

/// The session entry that marks a logged-in administrator.
inline constexpr std::string_view kUserEntry = "user";

/// Whether the session holds a login name.
bool logged_in(const http::Session& session);

/// A login's reply and how long the connection is to hold it back.
struct LoginReply {
  http::Response response;
  std::chrono::milliseconds delay{0};
};

/// POST /user/auth: 200 "login success" with the name stored in the
/// session, or 401 "login name or password is not correct", held back by
/// the failed-login throttle of `client` when it keeps guessing.
LoginReply login(AdminState& state, const User& user, http::Session& session, const std::string& client);

/// GET /logout: empties the session; 302 to "/".
http::Response logout(http::Session& session);

/// GET /user: 200 {"code":200,"user_name":<name or "">}.
http::Response get_user_name(const http::Session& session);

/// The guard of the JSON API: a request without a login gets 401 and the
/// handler does not run.
http::RouteHandler api_guard(http::RouteHandler handler);

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::User> {
  static constexpr auto fields =
      std::make_tuple(Field{"lg", &web_admin::User::lg}, Field{"pwd", &web_admin::User::pwd});
};
template <>
struct RecordTraits<web_admin::LoginName> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::LoginName::code},
                                                 Field{"user_name", &web_admin::LoginName::user_name});
};
}  // namespace mirla::json
