#include "media/record/TrackRecording.h"

#include <algorithm>

#include "media/container/Saturating.h"

namespace ravo::media {
namespace {

// Segments are copied through a buffer of this size: an mdat may be large.
constexpr std::size_t kCopyChunk = 1 << 20;

}  // namespace

TrackRecording::TrackRecording(Container container, std::string path, std::uint64_t maxBytes)
    : container_(container),
      path_(std::move(path)),
      maxBytes_(maxBytes),
      out_(path_, std::ios::binary | std::ios::trunc),
      stream_(container) {}

// The run an initialization segment continues: the one it repeats, or one
// of the same codecs where the container lets their segments follow each
// other (another quality of the same stream); else a new one.
int TrackRecording::RunFor(std::string_view init) {
  auto same = std::find(inits_.begin(), inits_.end(), init);
  if (same != inits_.end()) return static_cast<int>(same - inits_.begin());
  if (std::optional<std::string> codecs = JoinableCodecs(container_, init)) {
    for (std::size_t run = 0; run < inits_.size(); ++run) {
      if (JoinableCodecs(container_, inits_[run]) == codecs) return static_cast<int>(run);
    }
  }
  if (inits_.size() == kMaxInits) return -1;
  inits_.emplace_back(init);
  return static_cast<int>(inits_.size() - 1);
}

// Notes the segments the stream's bytes completed; refused when there are
// more than a stream can have.
TrackRecording::Appended TrackRecording::Take(const std::vector<SegmentStream::Found>& found,
                                              std::int64_t offset) {
  for (const SegmentStream::Found& f : found) {
    if (f.kind == SegmentStream::Found::kInit) {
      run_ = RunFor(f.init);
      if (run_ < 0) return Appended::kTooManyRuns;
      continue;
    }
    if (run_ < 0) continue;  // nothing can be played before an initialization segment
    if (pieces_.size() == kMaxSegments) return Appended::kTooLarge;
    Piece piece{f.offset, f.length, run_, f.time.value_or(0), offset, f.time.has_value()};
    // Without a time of its own it keeps its place after the one before.
    if (!piece.timed && !pieces_.empty() && pieces_.back().run == run_) {
      piece.time = pieces_.back().time;
      piece.shift = pieces_.back().shift;
    }
    pieces_.push_back(piece);
  }
  return Appended::kWritten;
}

TrackRecording::Appended TrackRecording::Write(std::string_view chunk) {
  if (!out_) return Appended::kFailed;
  if (chunk.size() > maxBytes_ - std::min(maxBytes_, size_)) return Appended::kTooLarge;
  out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  out_.flush();
  if (!out_) return Appended::kFailed;
  size_ += chunk.size();
  return Appended::kWritten;
}

TrackRecording::Appended TrackRecording::AppendWhole(std::string_view segment, std::int64_t time,
                                                     std::string_view run) {
  std::uint64_t at = size_;
  if (Appended written = Write(segment); written != Appended::kWritten) return written;
  SegmentStream::Found found;
  found.offset = at;
  found.length = segment.size();
  found.time = time;
  SegmentStream::Found key;
  key.kind = SegmentStream::Found::kInit;
  key.init = run;
  return Take({key, found}, 0);
}

TrackRecording::Appended TrackRecording::Append(std::string_view chunk, std::int64_t offset) {
  if (Appended written = Write(chunk); written != Appended::kWritten) return written;
  offset_ = offset;
  if (Appended taken = Take(stream_.Feed(chunk), offset); taken != Appended::kWritten) return taken;
  return stream_.Broken() ? Appended::kUnreadable : Appended::kWritten;
}

std::vector<TrackFile> TrackRecording::Assemble(const std::string& stem, std::string& error) {
  return Assemble(
      [&](int run) {
        return stem + (run == 0 ? "" : " (" + std::to_string(run + 1) + ")") +
               ExtensionOf(container_);
      },
      error);
}

std::vector<TrackFile> TrackRecording::Arrange() {
  Take(stream_.Finish(), offset_);
  out_.flush();
  std::vector<TrackFile> tracks;
  auto at = [](const Piece& p) { return SaturatingSum(p.time, p.shift); };
  // The run with the most of the stream comes first (it is the one played
  // with the other tracks); runs of as much keep their order.
  std::vector<int> runs(inits_.size());
  std::vector<std::uint64_t> bytes(inits_.size());
  for (int run = 0; run < static_cast<int>(runs.size()); ++run) runs[run] = run;
  for (const Piece& p : pieces_) bytes[p.run] += p.length;
  std::stable_sort(runs.begin(), runs.end(), [&](int a, int b) { return bytes[a] > bytes[b]; });
  for (int run : runs) {
    std::vector<Piece> media;
    std::copy_if(pieces_.begin(), pieces_.end(), std::back_inserter(media),
                 [&](const Piece& p) { return p.run == run; });
    if (media.empty()) continue;
    // Of segments of the same time, the longest first: a file that grew
    // since it was first taken holds more.
    std::stable_sort(media.begin(), media.end(), [&](const Piece& a, const Piece& b) {
      if (at(a) != at(b)) return at(a) < at(b);
      return a.timed && b.timed && a.length > b.length;
    });
    // A segment appended again (seeking back over it) is taken once.
    media.erase(std::unique(media.begin(), media.end(),
                            [&](const Piece& a, const Piece& b) {
                              return a.timed && b.timed && at(a) == at(b);
                            }),
                media.end());
    TrackFile& track = tracks.emplace_back(path_);
    if (container_ != Container::kTs) track.head = inits_[run];
    track.first = at(media.front());
    track.last = at(media.back());
    std::uint64_t position = track.head.size();
    std::int64_t shift = 0;
    for (const Piece& piece : media) {
      if (piece.shift != shift) track.shifts.push_back({position, piece.shift});
      shift = piece.shift;
      track.spans.push_back({piece.offset, piece.length});
      position += piece.length;
    }
  }
  return tracks;
}

std::vector<TrackFile> TrackRecording::Assemble(const NameFn& nameOf, std::string& error) {
  std::vector<TrackFile> files = Arrange();
  std::ifstream in(path_, std::ios::binary);
  std::string buffer(kCopyChunk, '\0');
  for (std::size_t i = 0; i < files.size(); ++i) {
    TrackFile& file = files[i];
    file.path = nameOf(static_cast<int>(i));
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(file.head.data(), static_cast<std::streamsize>(file.head.size()));
    for (const Span& span : file.spans) {
      in.seekg(static_cast<std::streamoff>(span.offset));
      for (std::uint64_t left = span.length; left > 0;) {
        auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), n)) {
          error = "无法读取 " + path_;
          return {};
        }
        out.write(buffer.data(), n);
        left -= static_cast<std::uint64_t>(n);
      }
    }
    out.close();
    if (!out) {
      error = "无法写入 " + file.path;
      return {};
    }
    file.head.clear();
    file.spans.clear();
  }
  return files;
}

}  // namespace ravo::media
