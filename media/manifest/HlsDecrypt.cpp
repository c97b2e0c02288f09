/*
 * Works out the IVs of AES-128 HLS segments and decrypts them. SequenceIv or ParseIv gives a
 * segment's IV. DecryptAes128Cbc then decrypts the whole segment in one OpenSSL call with padding
 * turned off, and strips and checks the PKCS#7 padding itself.
 */
#include "media/manifest/HlsDecrypt.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace ravo::media {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// makes ParseIv fail.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

AesBlock SequenceIv(std::uint64_t sequence) {
  AesBlock iv{};
  // Fills bytes 15 down to 8 with the lowest byte first, so sequence 258 gives iv[15]=2 and
  // iv[14]=1; bytes 0 to 7 stay zero.
  for (int i = 15; i >= 8; --i, sequence >>= 8) iv[i] = static_cast<std::uint8_t>(sequence & 0xFF);
  return iv;
}

std::optional<AesBlock> ParseIv(std::string_view text) {
  // The text must be 34 characters: the prefix, then two digits for each of the 16 bytes.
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

std::optional<std::string> DecryptAes128Cbc(std::string cipher, const AesBlock& key, const AesBlock& iv) {
  // The length is bounded by INT_MAX because EVP_DecryptUpdate takes it as an int.
  if (cipher.empty() || cipher.size() % 16 != 0 || cipher.size() > INT_MAX) return std::nullopt;
  // OpenSSL's AES, which uses the processor's AES instructions where it
  // has them; the padding is checked below.
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::nullopt;
  }
  // In place: CBC decryption may write over the block it has read.
  std::string clear = std::move(cipher);
  auto* bytes = reinterpret_cast<unsigned char*>(clear.data());
  int written = 0;
  // With padding off and whole blocks, every byte must come out of this one call.
  if (EVP_DecryptUpdate(context.get(), bytes, &written, bytes, static_cast<int>(clear.size())) != 1 ||
      static_cast<std::size_t>(written) != clear.size()) {
    return std::nullopt;
  }
  const auto pad = static_cast<unsigned char>(clear.back());
  // A last byte of 4 needs the last four bytes all to be 4, and those four are dropped; a 16-byte
  // cipher padded with 16 gives an empty text.
  if (pad == 0 || pad > 16) return std::nullopt;
  for (std::size_t i = clear.size() - pad; i < clear.size(); ++i) {
    if (static_cast<unsigned char>(clear[i]) != pad) return std::nullopt;
  }
  clear.resize(clear.size() - pad);
  return clear;
}

}  // namespace ravo::media
