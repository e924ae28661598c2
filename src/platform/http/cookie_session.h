#pragma once

// Cookie sessions: the state of a browser session is a small JSON object that
// travels in the cookie "id", sealed with AES-256-GCM, so the server keeps
// nothing. The sealing key comes from a 64-byte master key drawn at every
// start, which ends every session when the process restarts.
//
// Cookie value: base64url (no padding) of nonce(12) | ciphertext | tag(16);
// the plaintext is the compact JSON object, the cookie name is the
// additional authenticated data, and the AES key is HKDF-SHA256 of the master
// key (no salt, info "mirla session cookie").

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/message.h"
#include "platform/json/json_record.h"

namespace mirla::http {

/// The entries of one request's session. Handlers read and change it; the
/// session layer writes the cookie back only when it was changed.
class Session {
 public:
  Session() = default;
  /// `entries` must be a JSON object.
  explicit Session(json::Value entries) : entries_(std::move(entries)) {}

  /// The entry, or null when absent.
  const json::Value* get(std::string_view key) const;
  /// The entry when it is a JSON string.
  std::optional<std::string> get_string(std::string_view key) const;
  void insert(const std::string& key, json::Value value);
  void remove(std::string_view key);
  /// Removes every entry; the response then deletes the cookie (unless
  /// entries are inserted again afterwards).
  void purge();

  const json::Value& entries() const { return entries_; }
  bool changed() const { return changed_; }
  bool purged() const { return purged_; }

 private:
  json::Value entries_ = json::Value::object();
  bool changed_ = false;
  bool purged_ = false;
};

class SessionCookie {
 public:
  static constexpr std::string_view kName = "id";
  static constexpr size_t kMasterKeySize = 64;

  explicit SessionCookie(std::span<const uint8_t, kMasterKeySize> master_key);
  /// A cookie sealer with a fresh master key from the system's strong
  /// random generator. Throws std::runtime_error if none can be drawn.
  static SessionCookie with_random_key();

  /// The cookie value holding `entries`.
  std::string seal(const json::Value& entries) const;
  /// The entries a cookie value holds: an empty object for a value that is
  /// malformed, tampered with, sealed under another key, or not an object.
  json::Value open(std::string_view value) const;

  /// The session of a request, from its "id" cookie (empty when absent).
  Session load(const Request& request) const;
  /// Adds Set-Cookie to `response` when the handler changed the session:
  /// the new value, or a deletion after a purge that left it empty.
  /// `secure` adds the Secure attribute; browsers keep such a cookie only
  /// from a secure origin, so it is set for requests that came over TLS.
  void store(const Session& session, Response& response, bool secure = true) const;

 private:
  std::array<uint8_t, 32> aes_key_{};
};

/// The value of cookie `name` in a request's Cookie headers, if present.
std::optional<std::string_view> find_cookie(const Request& request, std::string_view name);

}  // namespace mirla::http
