/*
 * Decrypts AES-128-CBC data with libavutil and builds the 16-byte IV it needs, either from a media
 * sequence number or from a "0x"-prefixed hex attribute. DecryptAes128Cbc decrypts whole blocks in
 * batches, then checks and strips PKCS#7 padding, returning nullopt on any bad length, key setup
 * or padding.
 */
#include "media/HlsDecrypt.h"

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <memory>

namespace ravo::media {
namespace {

// Returns -1 for any non-hex character, which makes ParseIv reject the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct AesFree {
  void operator()(AVAES* aes) const { av_free(aes); }
};

// Blocks decrypted at a time: the CBC chain runs on through the calls.
constexpr std::size_t kBlocksAtOnce = 4096;

}  // namespace

// The sequence goes big-endian into bytes 8 to 15 and the rest stay zero; sequence 258 gives
// iv[14] = 1 and iv[15] = 2.
AesBlock SequenceIv(std::uint64_t sequence) {
  AesBlock iv{};
  for (int i = 15; i >= 8; --i, sequence >>= 8) iv[i] = static_cast<std::uint8_t>(sequence & 0xFF);
  return iv;
}

std::optional<AesBlock> ParseIv(std::string_view text) {
  // 34 is "0x" plus two hex digits for each of the 16 bytes.
  if (text.size() != 34 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  AesBlock iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) {
    int high = HexDigit(text[2 + 2 * i]);
    int low = HexDigit(text[3 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    iv[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return iv;
}

std::optional<std::string> DecryptAes128Cbc(std::string_view cipher, const AesBlock& key,
                                            const AesBlock& iv) {
  // Only whole 16-byte blocks decrypt, and an empty input has no padding byte to check.
  if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<AVAES, AesFree> aes(av_aes_alloc());
  if (!aes || av_aes_init(aes.get(), key.data(), 128, 1) != 0) return std::nullopt;
  std::string clear(cipher.size(), '\0');
  AesBlock chain = iv;  // av_aes_crypt leaves the last cipher block here
  const auto* in = reinterpret_cast<const std::uint8_t*>(cipher.data());
  auto* out = reinterpret_cast<std::uint8_t*>(clear.data());
  for (std::size_t done = 0; done < cipher.size();) {
    std::size_t blocks = std::min((cipher.size() - done) / 16, kBlocksAtOnce);
    av_aes_crypt(aes.get(), out + done, in + done, static_cast<int>(blocks), chain.data(), 1);
    done += blocks * 16;
  }
  // The last byte gives the padding length, and each padding byte must equal it; a pad of 3 needs
  // the final three bytes to be 0x03.
  const auto pad = static_cast<unsigned char>(clear.back());
  if (pad == 0 || pad > 16) return std::nullopt;
  for (std::size_t i = clear.size() - pad; i < clear.size(); ++i) {
    if (static_cast<unsigned char>(clear[i]) != pad) return std::nullopt;
  }
  clear.resize(clear.size() - pad);
  return clear;
}

}  // namespace ravo::media
