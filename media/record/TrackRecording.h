// One stream that a page's player feeds (one SourceBuffer), kept on disk as
// it arrives, so that it can be seen to grow, and put in order when it ends:
// the bytes are one stream however the page split them, the segments the
// player appended after seeking back, or twice, are written once each in
// time order, and a stream that was given a new initialization segment
// (another quality) continues in a file of its own.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/container/MediaSegment.h"
#include "media/container/SegmentStream.h"

namespace ravo::media {

// From `position` on in an assembled track, the page had its samples moved
// by `microseconds` (the buffer's timestampOffset).
struct TimeShift {
  std::uint64_t position = 0;
  std::int64_t microseconds = 0;
};

// Where bytes of a track lie in its recording.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A track as one file, and where the page moved its samples. With spans,
// the track is `head` followed by those spans of the file at `path`, in
// order: the recording's segments put in order without being copied.
struct TrackFile {
  TrackFile(std::string file = {}) : path(std::move(file)) {}  // NOLINT: a plain file moves nothing
  std::string path;
  std::vector<TimeShift> shifts;
  std::string head;
  std::vector<Span> spans;
  // When its first and its last segment are decoded, microseconds (the
  // page's shifts included); 0 where the container does not say.
  std::int64_t first = 0;
  std::int64_t last = 0;
};

class TrackRecording {
 public:
  // Segments kept track of, and distinct initialization segments: more is
  // no stream a page plays.
  static constexpr std::size_t kMaxSegments = 1 << 20;
  static constexpr std::size_t kMaxInits = 64;

  // Chunks go to the file at `path` (made anew), at most `maxBytes` of them.
  TrackRecording(Container container, std::string path, std::uint64_t maxBytes);

  // kUnreadable: the bytes are not the container (nothing more is kept);
  // kTooManyRuns: more than kMaxInits distinct initialization segments.
  enum class Appended { kWritten, kTooLarge, kFailed, kUnreadable, kTooManyRuns };
  // `offset`: the buffer's timestampOffset as the page appended, in
  // microseconds.
  [[nodiscard]] Appended Append(std::string_view chunk, std::int64_t offset = 0);

  // A whole segment of a container that has no initialization segments
  // (MPEG-TS), decoded from `time` microseconds on; `run` names the
  // stream in one quality: another quality is another run, written to a
  // file of its own.
  [[nodiscard]] Appended AppendWhole(std::string_view segment, std::int64_t time,
                                     std::string_view run);

  // The page aborted the segment it was appending.
  void Abort() { Take(stream_.Reset(), offset_); }

  Container Kind() const { return container_; }
  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }
  bool HasMedia() const { return !pieces_.empty(); }

  // The stream in time order, each media segment once, a track per
  // initialization segment (the one with the most media first), as spans
  // of the recording: nothing is copied, and the recording must stay until
  // the tracks are read.
  std::vector<TrackFile> Arrange();

  // The same written out, a file per track named by `nameOf` (from 0). The
  // files written, or an empty list with the reason.
  using NameFn = std::function<std::string(int run)>;
  std::vector<TrackFile> Assemble(const NameFn& nameOf, std::string& error);
  // The same, named stem + extension, then stem + " (2)" + extension, ...
  std::vector<TrackFile> Assemble(const std::string& stem, std::string& error);

 private:
  struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int run = 0;            // which initialization segment it follows
    std::int64_t time = 0;  // decode time and shift, microseconds
    std::int64_t shift = 0;
    bool timed = false;
  };

  Appended Take(const std::vector<SegmentStream::Found>& found, std::int64_t offset);
  // Writes the chunk to the recording; false when it cannot be.
  Appended Write(std::string_view chunk);
  int RunFor(std::string_view init);

  Container container_;
  std::string path_;
  std::uint64_t maxBytes_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
  std::int64_t offset_ = 0;  // of the last append
  SegmentStream stream_;
  // The distinct initialization segments (MPEG-TS: the names of the runs,
  // which are no part of the file).
  std::vector<std::string> inits_;
  int run_ = -1;                    // the one in force
  std::vector<Piece> pieces_;       // media segments, in arrival order
};

}  // namespace ravo::media
