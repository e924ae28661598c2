/*
 * Small stateless helpers: an MD5 hex digest and a constant-time comparison built on OpenSSL for
 * token checks, plus splitting, prefix stripping and lowering of text.
 */
#include "hls/util.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace mirla::hls {

std::string md5_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // EVP_Digest only fails when the allocator does; the caller then sees a
  // digest that matches no token.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) return {};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first: byte 0x3c gives "3c", so MD5's 16 bytes give 32 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views skip CRYPTO_memcmp, so it is never handed their possibly null data pointers.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> split_pieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // Example: "a//b" gives "a", "" and "b"; "/x" gives "" and "x".
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view strip_repeated_prefix(std::string_view piece, std::string_view prefix) {
  // Every text starts with the empty prefix, so without this return the loop would never end.
  if (prefix.empty()) return piece;
  while (piece.starts_with(prefix)) piece.remove_prefix(prefix.size());
  return piece;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, and no locale is involved.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace mirla::hls
