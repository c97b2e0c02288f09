// What a browser's cache (or a plain file) holds of one response: its body,
// in the pieces of the file it lies in, and the address it came from; read
// in bounded chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileRead.h"
#include "typedb/CacheEntry.h"

namespace ravo::media {

// Bodies are read in chunks of this size: a track read in ranges may be
// hundreds of megabytes.
inline constexpr std::size_t kBodyChunk = 1 << 20;

// Calls take(bytes) for the body's bytes in order from `from` on, at most
// `limit` of them, in chunks of at most kBodyChunk; false when the file
// cannot be read.
bool ForEachChunk(const platform::ReadOnlyFile& file, const BodyPieces& pieces, std::uint64_t limit,
                  const std::function<void(std::string_view)>& take, std::uint64_t from = 0);

// At most `limit` bytes of the body from `from` on; empty when the file
// cannot be read.
std::string ReadBody(const platform::ReadOnlyFile& file, const BodyPieces& pieces,
                     std::uint64_t limit, std::uint64_t from = 0);

std::uint64_t BodySize(const BodyPieces& pieces);

// The body of the file and the address it came from: a cache entry's key,
// else the address a download noted, else the file's own path. nullopt
// while a cache entry is being written.
struct Body {
  BodyPieces pieces;
  std::string address;
};
std::optional<Body> BodyOf(const platform::ReadOnlyFile& file, const std::string& path);

}  // namespace ravo::media
