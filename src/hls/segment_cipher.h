#pragma once

// AES-128-CBC encryption of whole segment bodies (HLS "AES-128" method).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirla::hls {

using AesBlock = std::array<uint8_t, 16>;

/// The 16-byte key held in a key text: its first 32 characters as 16 pairs
/// of hexadecimal digits (either case), pair i giving byte i. Characters
/// after the 32nd are ignored. nullopt when the text is shorter or a
/// character among the first 32 is not a hexadecimal digit.
std::optional<AesBlock> key_from_text(std::string_view text);

/// The IV of segment `sequence`: the sequence number as a 128-bit big-endian
/// integer, as players derive it from the media sequence number when the
/// key tag carries no IV.
AesBlock iv_from_sequence(uint64_t sequence);

struct CipherError {
  std::string message;
  /// True when the failure came before any byte was changed, so the body
  /// still holds the plain segment; false when it is no longer usable.
  bool body_intact = true;
};

/// Encrypts `body` in place with AES-128-CBC and PKCS#7 padding: it grows by
/// 1 to 16 bytes to the next multiple of 16 (a full block when its length
/// already is one). Reserve 16 bytes of spare capacity to avoid a
/// reallocation.
std::expected<void, CipherError> aes128_cbc_encrypt(std::string& body, const AesBlock& key, const AesBlock& iv);

}  // namespace mirla::hls
