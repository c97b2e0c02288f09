// Pieces of one resource that a browser cached apart, each the answer to a
// request whose address names its byte range ("…&range=65536-131071"),
// read back together by offset as one resource: its bytes from the first
// on, as far as they are contiguous, growing as pieces that continue it
// come. A hole stays a hole: what lies past it waits for it. Nothing is
// copied: the resource is read from the pieces' own cache files.
//
// The pieces come from a cache: their count per resource, the resources
// and a resource's size are bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/cache/StreamAddress.h"

namespace ravo::media {

class CachePieces {
 public:
  static constexpr std::size_t kMaxResources = 64;
  static constexpr std::size_t kMaxPieces = 8192;            // of one resource
  static constexpr std::uint64_t kMaxBytes = 8ull << 30;     // of one resource

  // Resources are named inside `folder` (where no file of theirs is ever
  // made), so that their names are told from any cache file's.
  explicit CachePieces(std::string folder);

  // The cache file at `path` holds the piece of the resource that `range`
  // names (its body from the range's first byte on). The resource counts
  // once a piece comes that must be joined (`join`: it is no whole segment
  // of its own), with all its pieces. Returns the resource's name when its
  // contiguous bytes grew, else an empty text.
  std::string Add(const AddressRange& range, const std::string& path, bool join);

  // How many bytes of the resource are there from its first on; nullopt
  // for a name that is none of this object's resources.
  std::optional<std::uint64_t> Size(const std::string& name) const;

  // Hands the resource's bytes from `from` on, up to its size and at most
  // `limit` of them, to `take` in order; false when a piece's file cannot
  // be read (it left the cache).
  using TakeFn = std::function<void(std::string_view)>;
  bool Read(const std::string& name, const TakeFn& take, std::uint64_t from,
            std::uint64_t limit = UINT64_MAX) const;

  // The cache files whose bytes make the resource; nullptr for a name that
  // is none of this object's.
  const std::vector<std::string>* PiecesOf(const std::string& name) const;

  // The resource is done with: pieces of it that come later start it anew.
  void Forget(const std::string& name);

 private:
  struct Resource {
    std::string name;
    struct Piece {
      std::string path;
      std::uint64_t length = 0;
    };
    std::map<std::uint64_t, Piece> pieces;  // by first byte
    // The pieces that make its contiguous bytes, each with where it starts
    // to count (pieces may overlap), and how far they reach.
    struct Used {
      std::uint64_t first = 0;
      std::uint64_t from = 0;  // within the piece
      std::string path;
    };
    std::vector<Used> chain;
    std::vector<std::string> used;
    std::uint64_t size = 0;
    bool joined = false;
  };
  // Adds the pieces that continue the contiguous bytes; true when they grew.
  static bool Extend(Resource& resource);
  const Resource* Find(const std::string& name) const;

  std::string folder_;
  std::string token_;
  int made_ = 0;
  std::map<std::string, Resource> resources_;  // by address
  std::deque<std::string> order_;              // oldest first
};

}  // namespace ravo::media
