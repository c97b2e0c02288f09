// HLS segments encrypted whole with AES-128 (METHOD=AES-128 in the
// playlist's #EXT-X-KEY): AES in CBC mode over the segment, padded with
// PKCS#7, with a 16-byte key that is a file of its own at the tag's URI and
// the IV the tag gives or, where it gives none, the segment's media
// sequence number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::media {

using AesBlock = std::array<std::uint8_t, 16>;

// The IV of a segment whose tag gives none: its media sequence number as a
// 128-bit big-endian number.
AesBlock SequenceIv(std::uint64_t sequence);

// The IV a tag's IV attribute gives ("0x" and 32 hexadecimal digits; the
// prefix's case as either); nullopt for anything else.
std::optional<AesBlock> ParseIv(std::string_view text);

// The clear bytes of a segment, decrypted where the cipher was; nullopt
// when its length is no multiple of 16, or its end is no PKCS#7 padding
// (what a wrong key gives).
std::optional<std::string> DecryptAes128Cbc(std::string cipher, const AesBlock& key, const AesBlock& iv);

}  // namespace ravo::media
