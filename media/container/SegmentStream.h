// What a page appends to one buffer of its player is one byte stream, and
// the page may split it anywhere: a box or element over several appends,
// several segments in one append, single bytes. This reads the stream as
// it comes and says where its initialization segments and media segments
// lie, whatever the split. Boxes a segment may carry besides the fragment
// itself (styp, sidx, emsg, prft, free; a WebM SeekHead, Cues, Void) are
// read past and are no part of any segment.
//
// The bytes come from a web page: what is held in memory at once is one
// header and the few small boxes that are read (the initialization segment,
// a fragment's moof, a cluster's time), each bounded; bytes that make no
// sense as the container stop the reading until the page starts afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/container/MediaSegment.h"

namespace ravo::media {

class SegmentStream {
 public:
  // The most one box read into memory may take, and the most all the
  // initialization segments of a stream may take together (a real one has
  // a few kilobytes).
  static constexpr std::uint64_t kMaxKeptBytes = 16 << 20;
  static constexpr std::uint64_t kMaxInitBytes = 64 << 20;
  // WebM's time unit, in nanoseconds, where Info names none.
  static constexpr std::uint64_t kDefaultTimecodeScale = 1000000;

  explicit SegmentStream(Container container) : container_(container) {}

  struct Found {
    enum Kind { kInit, kMedia };
    Kind kind = kMedia;
    // kInit: the initialization segment as a file of the container begins
    // (MP4: ftyp and moov; WebM: the EBML header, a segment of unknown size,
    // Info and Tracks).
    std::string init;
    // kMedia: where the segment lies in the stream (MP4: moof and mdat;
    // WebM: a cluster), and its decode time in microseconds when known.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::optional<std::int64_t> time;
  };

  // The stream's next bytes; the segments they complete, in stream order.
  std::vector<Found> Feed(std::string_view bytes);

  // The stream ended: a segment that only the end closes (a WebM cluster of
  // unknown size).
  std::vector<Found> Finish();

  // The page aborted the segment being appended: what was begun of it is
  // dropped, and the next bytes start a box or element. A cluster of
  // unknown size keeps the blocks that came whole: what that closes.
  std::vector<Found> Reset();

  // True once bytes came that cannot be the container.
  bool Broken() const { return broken_; }

 private:
  struct Open {  // the box or element being read
    std::uint32_t id = 0;  // WebM
    std::string type;      // MP4
    std::uint64_t start = 0;
    std::size_t headerLength = 0;
    std::uint64_t remaining = 0;
    bool keep = false;
    std::string bytes;  // header and body, when kept
  };
  struct Fragment {  // MP4: a moof waiting for its mdat
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::optional<std::int64_t> time;
  };
  struct Cluster {  // WebM
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
    std::optional<std::int64_t> time;
  };

  bool ReadHeader(std::string_view& bytes, std::vector<Found>& found);
  void BeginMp4(std::string_view header, std::uint64_t start, std::uint64_t size);
  void BeginWebm(std::string_view header, std::uint64_t start, std::uint32_t id,
                 std::optional<std::uint64_t> size, std::vector<Found>& found);
  void Complete(std::vector<Found>& found);
  void CompleteMp4(const Open& box, std::vector<Found>& found);
  void CompleteWebm(const Open& element);
  void CloseCluster(std::uint64_t end, std::vector<Found>& found);
  void CloseClusterAtItsEnd(std::vector<Found>& found);
  void AddInit(std::string init, std::vector<Found>& found);
  // Where the box or element being read began (the stream's place when none is).
  std::uint64_t BegunAt() const;

  Container container_;
  bool broken_ = false;
  std::uint64_t pos_ = 0;  // stream offset of the next byte
  std::uint64_t initBytes_ = 0;
  std::string head_;       // a header begun
  std::optional<Open> open_;

  // MP4
  std::string ftyp_;
  std::map<std::uint32_t, std::uint32_t> timescales_;  // track ID to units per second
  std::optional<Fragment> moof_;

  // WebM
  std::string ebml_;  // of the initialization segment begun
  std::string info_;
  std::uint64_t infoTimecodeScale_ = kDefaultTimecodeScale;  // of the init begun
  std::uint64_t timecodeScale_ = kDefaultTimecodeScale;      // of the init in force
  std::optional<Cluster> cluster_;
};

}  // namespace ravo::media
