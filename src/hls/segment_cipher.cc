/*
 * Turns key texts and media sequence numbers into AES blocks, and encrypts segment bodies in place
 * through OpenSSL's EVP interface with a cipher fetched once and kept for the process.
 */
#include "hls/segment_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "base/hex.h"

namespace mirla::hls {
namespace {

// Fetched once: the implicit fetch behind EVP_aes_128_cbc() would look the
// algorithm up again on every segment.
const EVP_CIPHER* aes_128_cbc() {
  // A local static is initialised once even under concurrent first calls; a failed fetch stays
  // null, and every later encryption reports it.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::optional<AesBlock> key_from_text(std::string_view text) {
  if (text.size() < 32) return std::nullopt;
  AesBlock key;
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // High digit first: the pair "a3" gives byte 0xa3.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

AesBlock iv_from_sequence(uint64_t sequence) {
  AesBlock iv{};
  // Only the low 8 bytes vary: sequence 258 gives iv[14] = 1 and iv[15] = 2, with every other byte
  // zero.
  for (size_t i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
  return iv;
}

std::expected<void, CipherError> aes128_cbc_encrypt(std::string& body, const AesBlock& key, const AesBlock& iv) {
  const size_t plain_size = body.size();
  // EVP lengths are int and the output grows by up to 16 bytes, so larger bodies are refused
  // before anything changes.
  if (plain_size > static_cast<size_t>(INT_MAX) - 16) {
    return std::unexpected(CipherError{"segment too large to encrypt", true});
  }
  const EVP_CIPHER* cipher = aes_128_cbc();
  if (cipher == nullptr) return std::unexpected(CipherError{"AES-128-CBC is not available", true});
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), iv.data(), nullptr) != 1) {
    return std::unexpected(CipherError{"can not set up AES-128-CBC", true});
  }

  // CBC encrypts in place when input and output are the same buffer; the
  // padding block is written into the room added at the end.
  const size_t padding = 16 - plain_size % 16;
  // Example: 20 bytes get 12 of padding and become 32; 32 bytes get a full block of 16 and become
  // 48.
  body.resize(plain_size + padding);
  // Taken after the resize, which may move the storage.
  auto* data = reinterpret_cast<unsigned char*>(body.data());
  int written = 0;
  int final_written = 0;
  if (EVP_EncryptUpdate(ctx.get(), data, &written, data, static_cast<int>(plain_size)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), data + written, &final_written) != 1 ||
      static_cast<size_t>(written) + static_cast<size_t>(final_written) != body.size()) {
    // The plain length comes back, but some bytes may already be encrypted, hence body_intact
    // false.
    body.resize(plain_size);
    return std::unexpected(CipherError{"AES-128-CBC encryption failed", false});
  }
  return {};
}

}  // namespace mirla::hls
