// The AES-128 keys of encrypted HLS streams that a cache holds: each a
// 16-byte file at its own address, which playlists name in #EXT-X-KEY.
// At most kMaxKeys are kept, the oldest going first.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "media/manifest/HlsDecrypt.h"

namespace ravo::media {

class CacheKeys {
 public:
  static constexpr std::size_t kMaxKeys = 256;

  // The key file at `address` holds `key` (16 bytes; anything else is no key).
  void Add(const std::string& address, std::string_view key);

  // The key at the address; nullptr when none came.
  const AesBlock* Find(const std::string& address) const;

 private:
  std::map<std::string, AesBlock> keys_;  // by address
  std::deque<std::string> order_;         // oldest first
};

}  // namespace ravo::media
