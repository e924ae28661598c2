#include "web_admin/admin_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/file_util.h"
#include "base/utf8.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

constexpr size_t kShortestLine = 3;
constexpr std::string_view kNotLoggedIn = "please login first";

// One code point of valid UTF-8 at the front of `text`, and its length.
std::pair<char32_t, size_t> next_code_point(std::string_view text) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {char32_t(lead & 0x1F) << 6 | (b(1) & 0x3F), 2};
  if (lead < 0xF0) return {char32_t(lead & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
  return {char32_t(lead & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F),
          4};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The words of valid UTF-8 text, split at runs of white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto [c, length] = next_code_point(text.substr(i));
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Trimmed length in bytes of valid UTF-8 text, ignoring white space at both ends.
size_t trimmed_size(std::string_view text) {
  auto w = words(text);
  if (w.empty()) return 0;
  return static_cast<size_t>(w.back().data() + w.back().size() - w.front().data());
}

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
  Digest out{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

// Equal texts, in time that depends on neither text: both are hashed to a
// fixed size first, so even their lengths do not show.
bool same_secret(std::string_view a, std::string_view b) {
  const Digest da = sha256(a);
  const Digest db = sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

bool crypt_matches(const std::string& hash, const std::string& password) {
  // crypt_r reads C strings: a password with NUL would be checked cut short.
  if (password.find('\0') != std::string::npos || hash.find('\0') != std::string::npos) return false;
  auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants it
  const char* result = ::crypt_r(password.c_str(), hash.c_str(), data.get());
  // Failures come back as null or as a text starting with "*", never equal
  // to a "$" word.
  if (!result || result[0] == '*') return false;
  return same_secret(result, hash);
}

}  // namespace

std::vector<PasswordLine> parse_password_file(std::string_view text) {
  std::vector<PasswordLine> lines;
  if (!is_valid_utf8(text)) return lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    auto parts = words(line);
    if (parts.empty() || parts.front().starts_with('#') || trimmed_size(line) < kShortestLine) continue;
    PasswordLine entry{std::string(parts.front()), {}};
    for (size_t i = 1; i < parts.size(); ++i) entry.passwords.emplace_back(parts[i]);
    lines.push_back(std::move(entry));
  }
  return lines;
}

bool password_matches(const std::string& word, const std::string& password) {
  if (word.starts_with('$')) return crypt_matches(word, password);
  return same_secret(word, password);
}

bool auth(const std::string& path, const std::string& login, const std::string& password) {
  auto text = read_file(path);
  if (!text) return false;
  for (const PasswordLine& line : parse_password_file(*text)) {
    if (line.name != login) continue;
    for (const std::string& word : line.passwords)
      if (password_matches(word, password)) return true;
  }
  return false;
}

bool logged_in(const http::Session& session) { return session.get_string(kUserEntry).has_value(); }

LoginReply login(AdminState& state, const User& user, http::Session& session, const std::string& client) {
  // Checked first, so that a correct pair is answered at once whatever the
  // address has tried before.
  if (auth(state.root.password_file(), user.lg, user.pwd)) {
    session.insert(std::string(kUserEntry), user.lg);
    return {simple_reply(200, "login success"), {}};
  }
  return {simple_reply(401, "login name or password is not correct"), state.throttle.failed(client)};
}

http::Response logout(http::Session& session) {
  session.purge();
  http::Response res = http::make_response(302);
  res.set(http::Field::location, "/");
  return res;
}

http::Response get_user_name(const http::Session& session) {
  return http::json_reply(200, LoginName{200, session.get_string(kUserEntry).value_or("")});
}

http::RouteHandler api_guard(http::RouteHandler handler) {
  return [handler = std::move(handler)](http::RouteContext& context) {
    if (!logged_in(context.session)) return simple_reply(401, std::string(kNotLoggedIn));
    return handler(context);
  };
}

}  // namespace mirla::web_admin
