// Pieces of one resource that a browser cached apart, each the answer to a
// request whose address names its byte range ("…&range=65536-131071"),
// put back together by offset: one file per resource, holding its bytes
// from the first on as far as they are contiguous, growing as pieces that
// continue it come. A hole stays a hole: what lies past it waits for it.
//
// The pieces come from a cache: their count per resource, the resources
// and a resource's size are bounded. The files are hidden in the folder
// given and never listed; they go with the object.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "media/cache/StreamAddress.h"

namespace ravo::media {

class CachePieces {
 public:
  static constexpr std::size_t kMaxResources = 64;
  static constexpr std::size_t kMaxPieces = 8192;            // of one resource
  static constexpr std::uint64_t kMaxBytes = 8ull << 30;     // of one resource

  explicit CachePieces(std::string folder);
  ~CachePieces();
  CachePieces(const CachePieces&) = delete;
  CachePieces& operator=(const CachePieces&) = delete;

  // The cache file at `path` holds the piece of the resource that `range`
  // names (its body from the range's first byte on). The resource's file is
  // made once a piece comes that must be joined (`join`: it is no whole
  // segment of its own), of all its pieces. Returns the resource's file when
  // it grew, else an empty text.
  std::string Add(const AddressRange& range, const std::string& path, bool join);

  // The cache files whose bytes went into the resource's file; nullptr for
  // a file that is none of this object's.
  const std::vector<std::string>* PiecesOf(const std::string& file) const;

  // The resource whose file it is is done with: its file goes, and pieces
  // of it that come later start it anew.
  void Forget(const std::string& file);

 private:
  struct Resource {
    std::string file;
    std::uint64_t written = 0;
    struct Piece {
      std::string path;
      std::uint64_t length = 0;
    };
    std::map<std::uint64_t, Piece> pieces;  // by first byte
    std::vector<std::string> used;
    bool joined = false;
  };
  // Appends what the pieces hold past the file's end; true when it grew.
  bool Extend(const std::string& address, Resource& resource);

  std::string folder_;
  std::string token_;
  int made_ = 0;
  std::map<std::string, Resource> resources_;  // by address
  std::deque<std::string> order_;              // oldest first
};

}  // namespace ravo::media
