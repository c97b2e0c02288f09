/*
 * Reads a response body that lies in pieces of one file, taking the pieces in order as one run of
 * bytes. Also decides which body and address a cache entry or a plain file holds.
 */
#include "media/cache/CacheBody.h"

#include <algorithm>
#include <span>

#include "fsutil/PathText.h"
#include "platform/Origin.h"

namespace ravo::media {

bool ForEachChunk(const platform::ReadOnlyFile& file, const BodyPieces& pieces, std::uint64_t limit,
                  const std::function<void(std::string_view)>& take, std::uint64_t from) {
  std::string buffer;
  for (const BodyRange& piece : pieces) {
    // `from` is used up across pieces: with pieces of 100 and 50 bytes and from 120, the first
    // piece is skipped whole and the second starts at its byte 20.
    std::uint64_t skipped = std::min(from, piece.length);
    from -= skipped;
    for (std::uint64_t done = skipped; done < piece.length && limit > 0;) {
      std::uint64_t n = std::min<std::uint64_t>({piece.length - done, kBodyChunk, limit});
      buffer.resize(static_cast<std::size_t>(n));
      if (!file.ReadAt(piece.offset + done, std::span<char>(buffer.data(), buffer.size()))) {
        return false;
      }
      // The buffer is reused, so a view handed to take is valid only during that call. After a
      // failed read, the chunks already handed over stay taken.
      take(std::string_view(buffer));
      done += n;
      limit -= n;
    }
  }
  return true;
}

std::string ReadBody(const platform::ReadOnlyFile& file, const BodyPieces& pieces,
                     std::uint64_t limit, std::uint64_t from) {
  // Read straight into its place: segments are megabytes.
  const std::uint64_t size = BodySize(pieces);
  std::string body(static_cast<std::size_t>(std::min(limit, size - std::min(from, size))), '\0');
  std::size_t at = 0;
  for (const BodyRange& piece : pieces) {
    const std::uint64_t skipped = std::min(from, piece.length);
    from -= skipped;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length - skipped, body.size() - at));
    if (n > 0 && !file.ReadAt(piece.offset + skipped, std::span<char>(body.data() + at, n))) return {};
    at += n;
  }
  return body;
}

std::uint64_t BodySize(const BodyPieces& pieces) {
  std::uint64_t size = 0;
  for (const BodyRange& piece : pieces) size += piece.length;
  return size;
}

std::optional<Body> BodyOf(const platform::ReadOnlyFile& file, const std::string& path) {
  if (std::optional<BodyPieces> entry = CacheEntryBody(file)) {
    std::string address = CacheEntryAddress(file);
    if (address.empty()) return std::nullopt;
    return Body{std::move(*entry), std::move(address)};
  }
  // A cache file that does not parse as an entry is never read as a plain file.
  if (IsIncompleteCacheEntry(path) || IsCache2EntryName(NameOf(path))) return std::nullopt;
  std::string address = platform::OriginAddress(path);
  return Body{ContentPieces(file), address.empty() ? path : address};
}

}  // namespace ravo::media
