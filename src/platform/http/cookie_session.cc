/*
 * Implements sealed cookie sessions. load() finds the "id" cookie with find_cookie(), and open()
 * base64url-decodes it and decrypts it with AES-256-GCM into a JSON object. Handlers change the
 * Session through insert(), remove() and purge(), which set its changed and purged flags. store()
 * reads those flags afterwards and either seals the entries into a new Set-Cookie value or expires
 * the cookie. The AES key, derived once in the constructor, is the only state seal() and open()
 * share, and any failure to open gives an empty session rather than an error.
 */
#include "platform/http/cookie_session.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace mirla::http {
namespace {

// A fresh 96-bit nonce is drawn for every seal and stored in front of the ciphertext; the full
// 128-bit GCM tag follows it.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Browsers keep about 4 KB per cookie; anything far larger is not ours.
constexpr size_t kMaxCookieValue = 8192;
constexpr std::string_view kKeyInfo = "mirla session cookie";

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding: each full group of 3 bytes becomes 4 characters, a leftover byte
// becomes 2 and two leftover bytes become 3. So 28 bytes give 9 groups plus one byte, 38
// characters.
std::string base64url_encode(const std::vector<uint8_t>& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (in.size() - i == 1) {
    uint32_t n = in[i] << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
  } else if (in.size() - i == 2) {
    uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// Inverse of kAlphabet; -1 marks any character outside it, including '=' padding, '+' and '/'.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view in) {
  // A remainder of 1 character carries only 6 bits, too few for a byte, so no encoder output has
  // that length.
  if (in.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each time 8 bits have gathered, the top 8 are emitted and masked off; e.g. "QQ" collects 12
    // bits (1040), emits 1040 >> 4 = 65 and keeps 4 zero bits.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;  // stray low bits: not what we wrote
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const json::Value* Session::get(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> Session::get_string(std::string_view key) const {
  const json::Value* v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Overwrites any existing entry with the same key and marks the session changed even for an equal
// value, so store() rewrites the cookie.
void Session::insert(const std::string& key, json::Value value) {
  entries_[key] = std::move(value);
  changed_ = true;
}

void Session::remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  changed_ = true;
}

// purged_ stays set after later inserts; store() deletes the cookie only if the entries are still
// empty by then.
void Session::purge() {
  entries_ = json::Value::object();
  changed_ = true;
  purged_ = true;
}

SessionCookie::SessionCookie(std::span<const uint8_t, kMasterKeySize> master_key) {
  // HKDF rather than slicing the master key: the AES key depends on all 64
  // bytes and is bound to this use by the info string.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  // A failed fetch leaves ctx null, which makes ok false below; the fetched KDF is released at
  // once because the context holds its own reference to it.
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(master_key.data()),
                                        master_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo.data()), kKeyInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  bool ok = ctx && EVP_KDF_derive(ctx, aes_key_.data(), aes_key_.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) throw std::runtime_error("cannot derive the session cookie key");
}

SessionCookie SessionCookie::with_random_key() {
  std::array<uint8_t, kMasterKeySize> master{};
  if (RAND_bytes(master.data(), static_cast<int>(master.size())) != 1)
    throw std::runtime_error("cannot draw the session cookie key");
  // Only aes_key_ keeps anything derived from the master key, so the local copy is wiped right
  // after derivation.
  SessionCookie cookie{std::span<const uint8_t, kMasterKeySize>(master)};
  OPENSSL_cleanse(master.data(), master.size());
  return cookie;
}

std::string SessionCookie::seal(const json::Value& entries) const {
  std::string plain = json::dump_compact(entries);
  // Layout nonce | ciphertext | tag; GCM ciphertext is as long as the plaintext, so a 10-byte JSON
  // text gives 38 bytes.
  std::vector<uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(sealed.data(), kNonceSize) != 1) throw std::runtime_error("cannot draw a cookie nonce");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cookie name goes in as additional authenticated data (null output), which binds the value
  // to this cookie name. The final call writes no bytes for GCM, and the tag is read last into the
  // trailing 16 bytes.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aes_key_.data(), sealed.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(kName.data()),
                              static_cast<int>(kName.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceSize, &len,
                              reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                sealed.data() + kNonceSize + plain.size()) == 1;
  if (!ok) throw std::runtime_error("cannot seal the session cookie");
  return base64url_encode(sealed);
}

json::Value SessionCookie::open(std::string_view value) const {
  json::Value empty = json::Value::object();
  if (value.size() > kMaxCookieValue) return empty;
  auto sealed = base64url_decode(value);
  // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 means an empty ciphertext.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return empty;

  size_t cipher_size = sealed->size() - kNonceSize - kTagSize;
  std::string plain(cipher_size, '\0');
  uint8_t* tag = sealed->data() + kNonceSize + cipher_size;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Mirrors seal() with the same AAD. The expected tag must be set before DecryptFinal_ex, the
  // call where GCM checks it and fails on any mismatch.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aes_key_.data(), sealed->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(kName.data()),
                              static_cast<int>(kName.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len,
                              sealed->data() + kNonceSize, static_cast<int>(cipher_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &len) == 1;
  if (!ok) return empty;  // tampered, or sealed under another key

  // Any decrypted value that is not a JSON object also gives the empty object.
  json::Value entries = json::Value::parse(plain, nullptr, false);
  if (!entries.is_object()) return empty;
  return entries;
}

Session SessionCookie::load(const Request& request) const {
  auto value = find_cookie(request, kName);
  // Without a cookie the session is a default one. Either way it starts unchanged, so store()
  // writes nothing unless the handler edits it.
  if (!value) return Session();
  return Session(open(*value));
}

void SessionCookie::store(const Session& session, Response& response, bool secure) const {
  if (!session.changed()) return;
  const std::string_view kAttributes =
      secure ? "; Path=/; HttpOnly; Secure; SameSite=Lax" : "; Path=/; HttpOnly; SameSite=Lax";
  std::string header(kName);
  // Purged and still empty: an empty value with Max-Age=0 and a past Expires makes the browser
  // drop the cookie. A purge followed by inserts seals the new entries instead.
  if (session.purged() && session.entries().empty()) {
    header += "=";
    header += kAttributes;
    header += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  } else {
    header += "=" + seal(session.entries());
    header += kAttributes;
  }
  response.insert(Field::set_cookie, header);
}

std::optional<std::string_view> find_cookie(const Request& request, std::string_view name) {
  // Scans every Cookie header and returns the first pair named `name`; e.g. "a=1; id=\"xyz\""
  // yields xyz with its quotes stripped. Pairs without '=' are skipped, and names and values are
  // trimmed of spaces and tabs.
  for (auto range = request.equal_range(Field::cookie); range.first != range.second; ++range.first) {
    std::string_view list = range.first->value();
    while (!list.empty()) {
      size_t semi = list.find(';');
      std::string_view pair = trim(list.substr(0, semi));
      list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace mirla::http
