/*
 * Tests the AES-128-CBC helpers used to encrypt segments. aes128_cbc_encrypt encrypts a string in
 * place and pads it. iv_from_sequence builds the IV from a sequence number, and key_from_text
 * reads a key from hex text. Each encryption is checked by decrypting it with OpenSSL's EVP
 * interface in the local decrypt helper, whose padding check also fails on a wrong pad. One block
 * is also compared with a fixed expected cipher text.
 */
#include "hls/segment_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace mirla::hls {
namespace {

// Key shared by the encryption tests, and the value key_from_text must return for its hex
// spelling.
const AesBlock kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The three EVP steps are chained with &&, so the first failure skips the rest and leaves ok
// false. The context is freed before the expectation so it is released on every path. The result
// is trimmed to the n + m bytes actually written, which drops the padding.
std::string decrypt(const std::string& cipher_text, const AesBlock& key, const AesBlock& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(cipher_text.size(), '\0');
  int n = 0, m = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                              reinterpret_cast<const unsigned char*>(cipher_text.data()),
                              static_cast<int>(cipher_text.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok) << "decryption failed (bad padding?)";
  plain.resize(static_cast<size_t>(n + m));
  return plain;
}

TEST(Aes128CbcEncrypt, RoundTripsAndPadsToNextBlock) {
  const AesBlock iv = iv_from_sequence(7);
  // Sizes cover empty input, a single byte, one below, at and one past a block boundary, and
  // multi-block bodies.
  for (size_t size : {0, 1, 15, 16, 17, 188, 4096, 100000}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 31 + 7);
    std::string body = plain;
    ASSERT_TRUE(aes128_cbc_encrypt(body, kKey, iv).has_value());
    // Padding always adds at least one byte: 0 becomes 16, 15 becomes 16, 16 becomes 32 and 17
    // becomes 32.
    EXPECT_EQ(body.size(), (size / 16 + 1) * 16);  // a full block when already aligned
    EXPECT_EQ(decrypt(body, kKey, iv), plain);
  }
}

TEST(Aes128CbcEncrypt, MatchesKnownAnswer) {
  // NIST SP 800-38A F.2.1, first block, followed by one block of padding.
  const AesBlock iv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const unsigned char plain[] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  std::string body(reinterpret_cast<const char*>(plain), sizeof plain);
  ASSERT_TRUE(aes128_cbc_encrypt(body, kKey, iv).has_value());
  // Sixteen bytes of input give 32 bytes out, because an aligned body gets a whole block of
  // padding.
  ASSERT_EQ(body.size(), 32u);
  const std::vector<uint8_t> first(body.begin(), body.begin() + 16);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b,
                                         0x12, 0xe9, 0x19, 0x7d}));
}

// The sequence number fills the last 8 bytes, most significant byte first, and the first 8 bytes
// stay zero. For example, 86399 is 0x1517F, so it ends in bytes 0x01, 0x51, 0x7F.
TEST(SegmentIv, IsTheSequenceNumberBigEndian) {
  EXPECT_EQ(iv_from_sequence(1), (AesBlock{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(iv_from_sequence(0x1234), (AesBlock{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(iv_from_sequence(0), AesBlock{});
  // Beyond 16 bits: the last segment of a day-long movie in 1 s segments.
  EXPECT_EQ(iv_from_sequence(86399), (AesBlock{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x51, 0x7F}));
  EXPECT_EQ(iv_from_sequence(0x0102030405060708),
            (AesBlock{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
}

// Only the first 32 characters are read. Hex letters of either case are accepted, and anything
// after the 32 characters is ignored.
TEST(KeyFromText, ReadsSixteenHexPairs) {
  EXPECT_EQ(key_from_text("2b7e151628aed2a6abf7158809cf4f3c"), kKey);
  EXPECT_EQ(key_from_text("2B7E151628AED2A6ABF7158809CF4F3C\n"), kKey);  // case, trailing text
  EXPECT_EQ(key_from_text("2b7e151628aed2a6abf7158809cf4f3cZZ"), kKey);
}

// Refused: empty text, fewer than 32 hex digits, a non-hex character anywhere in the first 32, and
// a leading sign or space.
TEST(KeyFromText, RefusesShortOrNonHexText) {
  for (const char* text : {"", "2b7e151628aed2a6abf7158809cf4f3",  // 31 characters
                           "2b7e151628aed2a6abf7158809cf4fg3", "+b7e151628aed2a6abf7158809cf4f3c",
                           " 2b7e151628aed2a6abf7158809cf4f3c"}) {
    EXPECT_FALSE(key_from_text(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace mirla::hls
