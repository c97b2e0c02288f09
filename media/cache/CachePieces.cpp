/*
 * Joins cached pieces of one resource by their first byte. Add records each piece's file and body
 * length, and Extend chains the pieces that make the contiguous bytes from zero, each link with
 * its offset inside its piece. Read walks that chain and opens each link's cache file anew.
 * Resources are capped, and the oldest is dropped first.
 */
#include "media/cache/CachePieces.h"

#include <algorithm>
#include <random>

#include "fsutil/PathText.h"
#include "media/cache/CacheBody.h"
#include "platform/FileRead.h"

namespace ravo::media {

CachePieces::CachePieces(std::string folder) : folder_(std::move(folder)) {
  std::random_device random;
  // Two draws make the names of two objects sharing one folder differ.
  token_ = std::to_string(random()) + std::to_string(random());
}

std::string CachePieces::Add(const AddressRange& range, const std::string& path, bool join) {
  auto found = resources_.find(range.resource);
  if (found == resources_.end()) {
    if (resources_.size() >= kMaxResources) {
      resources_.erase(order_.front());
      order_.pop_front();
    }
    Resource resource;
    // Hidden, and with the ending of files being written, which are never
    // listed, should a name ever be shown.
    resource.name = JoinPath(folder_, ".ravo-pieces-" + token_ + "-" + std::to_string(++made_) + ".download");
    found = resources_.emplace(range.resource, std::move(resource)).first;
    order_.push_back(range.resource);
  }
  Resource& resource = found->second;
  // At the piece cap only a new first offset is refused; a piece at a known offset is still
  // replaced.
  if (resource.pieces.size() >= kMaxPieces && !resource.pieces.count(range.first)) return {};
  platform::ReadOnlyFile file(path);
  std::optional<Body> body = file.IsOpen() ? BodyOf(file, path) : std::nullopt;
  if (!body) return {};
  // A piece cached again in another file (the old one may leave the
  // cache): the resource is read anew from what its pieces are now.
  auto known = resource.pieces.find(range.first);
  // Only a replaced piece whose old file is in the chain resets the chain, and Extend then
  // rebuilds it from byte zero.
  if (known != resource.pieces.end() && known->second.path != path &&
      std::find(resource.used.begin(), resource.used.end(), known->second.path) != resource.used.end()) {
    resource.chain.clear();
    resource.used.clear();
    resource.size = 0;
  }
  resource.pieces[range.first] = {path, BodySize(body->pieces)};
  resource.joined |= join;
  if (!resource.joined) return {};
  return Extend(resource) ? resource.name : std::string();
}

bool CachePieces::Extend(Resource& resource) {
  bool grew = false;
  for (;;) {
    // Of the pieces that start at or before the end, the one that reaches
    // furthest past it.
    const Resource::Piece* next = nullptr;
    std::uint64_t first = 0;
    std::uint64_t end = resource.size;
    for (auto it = resource.pieces.begin(); it != resource.pieces.end() && it->first <= resource.size; ++it) {
      if (it->first + it->second.length > end) {
        end = it->first + it->second.length;
        next = &it->second;
        first = it->first;
      }
    }
    // A piece that would take the resource past kMaxBytes ends the growth, and nothing after it is
    // added.
    if (!next || end > kMaxBytes) return grew;
    // With pieces at 0 of 100 bytes and at 50 of 200 bytes, the links are {0, 0} and then {100,
    // 50}: byte 100 of the resource is byte 50 of the second piece, and the size becomes 250.
    resource.chain.push_back({resource.size, resource.size - first, next->path});
    resource.used.push_back(next->path);
    resource.size = end;
    grew = true;
  }
}

const CachePieces::Resource* CachePieces::Find(const std::string& name) const {
  for (const auto& [address, resource] : resources_) {
    if (resource.name == name) return &resource;
  }
  return nullptr;
}

std::optional<std::uint64_t> CachePieces::Size(const std::string& name) const {
  const Resource* resource = Find(name);
  // A resource exists from its first piece, but has a size only once a piece marked for joining
  // has come.
  if (!resource || !resource->joined) return std::nullopt;
  return resource->size;
}

bool CachePieces::Read(const std::string& name, const TakeFn& take, std::uint64_t from,
                       std::uint64_t limit) const {
  const Resource* resource = Find(name);
  if (!resource) return false;
  const std::uint64_t end = from + std::min(limit, resource->size - std::min(from, resource->size));
  for (std::size_t i = 0; i < resource->chain.size() && from < end; ++i) {
    const Resource::Used& link = resource->chain[i];
    // A link counts up to where the next link starts. With the chain above, from 120 and limit 10
    // read bytes 70 to 79 of the second piece.
    const std::uint64_t linkEnd = i + 1 < resource->chain.size() ? resource->chain[i + 1].first : resource->size;
    if (from >= linkEnd) continue;
    platform::ReadOnlyFile file(link.path);
    std::optional<Body> body = file.IsOpen() ? BodyOf(file, link.path) : std::nullopt;
    const std::uint64_t within = link.from + (from - link.first);
    const std::uint64_t count = std::min(linkEnd, end) - from;
    // The body is checked again because the file is opened anew for each read.
    if (!body || BodySize(body->pieces) < within + count) return false;
    if (!ForEachChunk(file, body->pieces, count, take, within)) return false;
    from += count;
  }
  return true;
}

const std::vector<std::string>* CachePieces::PiecesOf(const std::string& name) const {
  const Resource* resource = Find(name);
  return resource ? &resource->used : nullptr;
}

void CachePieces::Forget(const std::string& name) {
  for (auto it = resources_.begin(); it != resources_.end(); ++it) {
    if (it->second.name != name) continue;
    std::erase(order_, it->first);
    resources_.erase(it);
    return;
  }
}

}  // namespace ravo::media
