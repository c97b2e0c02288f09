#include "media/cache/CachePieces.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "fsutil/PathText.h"
#include "media/cache/CacheBody.h"
#include "platform/Files.h"
#include "platform/Origin.h"

namespace ravo::media {

CachePieces::CachePieces(std::string folder) : folder_(std::move(folder)) {
  std::random_device random;
  token_ = std::to_string(random()) + std::to_string(random());
}

CachePieces::~CachePieces() {
  for (const auto& [address, resource] : resources_) platform::RemoveFile(resource.file);
}

std::string CachePieces::Add(const AddressRange& range, const std::string& path, bool join) {
  auto found = resources_.find(range.resource);
  if (found == resources_.end()) {
    if (resources_.size() >= kMaxResources) {
      platform::RemoveFile(resources_[order_.front()].file);
      resources_.erase(order_.front());
      order_.pop_front();
    }
    Resource resource;
    // Hidden, and with the ending of files being written, which are never
    // listed.
    resource.file = JoinPath(folder_, ".ravo-pieces-" + token_ + "-" + std::to_string(++made_) + ".download");
    found = resources_.emplace(range.resource, std::move(resource)).first;
    order_.push_back(range.resource);
  }
  Resource& resource = found->second;
  if (resource.pieces.size() >= kMaxPieces && !resource.pieces.count(range.first)) return {};
  platform::ReadOnlyFile file(path);
  std::optional<Body> body = file.IsOpen() ? BodyOf(file, path) : std::nullopt;
  if (!body) return {};
  resource.pieces[range.first] = {path, BodySize(body->pieces)};
  resource.joined |= join;
  if (!resource.joined) return {};
  return Extend(range.resource, resource) ? resource.file : std::string();
}

bool CachePieces::Extend(const std::string& address, Resource& resource) {
  bool grew = false;
  for (;;) {
    // Of the pieces that start at or before the end, the one that reaches
    // furthest past it.
    const Resource::Piece* next = nullptr;
    std::uint64_t from = 0;
    std::uint64_t end = resource.written;
    for (auto it = resource.pieces.begin(); it != resource.pieces.end() && it->first <= resource.written; ++it) {
      if (it->first + it->second.length > end) {
        end = it->first + it->second.length;
        next = &it->second;
        from = resource.written - it->first;
      }
    }
    if (!next || end > kMaxBytes) return grew;
    platform::ReadOnlyFile file(next->path);
    std::optional<Body> body = file.IsOpen() ? BodyOf(file, next->path) : std::nullopt;
    if (!body || BodySize(body->pieces) < end - resource.written + from) return grew;
    if (!platform::MakeFolders(folder_).empty()) return grew;
    std::ofstream out(resource.file, std::ios::binary | std::ios::app);
    bool read = out && ForEachChunk(
        file, body->pieces, end - resource.written,
        [&](std::string_view bytes) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        from);
    out.close();
    if (!read || !out) {
      // What was written of it is taken back: the file ends where it did.
      std::error_code ignored;
      std::filesystem::resize_file(resource.file, resource.written, ignored);
      return grew;
    }
    if (resource.written == 0) platform::SetOriginAddress(resource.file, address);
    resource.written = end;
    resource.used.push_back(next->path);
    grew = true;
  }
}

const std::vector<std::string>* CachePieces::PiecesOf(const std::string& file) const {
  for (const auto& [address, resource] : resources_) {
    if (resource.file == file) return &resource.used;
  }
  return nullptr;
}

void CachePieces::Forget(const std::string& file) {
  for (auto it = resources_.begin(); it != resources_.end(); ++it) {
    if (it->second.file != file) continue;
    platform::RemoveFile(file);
    std::erase(order_, it->first);
    resources_.erase(it);
    return;
  }
}

}  // namespace ravo::media
