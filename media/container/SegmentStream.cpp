/*
 * Reads a Media Source append stream one piece at a time. Feed either gathers a header through
 * ReadHeader or drains the open item's body, copying it only when that item is kept; Complete acts
 * when the body's remaining count reaches zero. MP4 yields an init at each moov and a media
 * segment when an mdat directly follows its moof. WebM enters the Segment instead of reading it as
 * a body. Clusters are followed by position and close at their end or at the next segment-level
 * element. pos_ counts every byte fed, and broken_ stops all parsing until Reset.
 */
#include "media/container/SegmentStream.h"

#include <algorithm>

#include "media/container/MediaBoxes.h"

namespace ravo::media {
namespace {

using namespace boxes;

// Sixteen bytes also cover the longest EBML header this reads, a 4-byte ID plus an 8-byte size.
constexpr std::size_t kMaxHeader = 16;  // an MP4 box with a 64-bit size

// t units of num/den microseconds each, saturating rather than wrapping.
std::int64_t Microseconds(std::uint64_t t, std::uint64_t num, std::uint64_t den) {
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  // Dividing first keeps the product small: t=90090, num=1000000, den=90000 gives whole 1 and part
  // 90*1000000/90000 = 1000, so the result is 1001000.
  std::uint64_t whole = t / den;
  std::uint64_t part = (t % den) * num / den;  // num and den below 2^32
  // Checks whole*num + part > INT64_MAX without computing the product.
  if (whole != 0 && num > (kMax - part) / whole) return INT64_MAX;
  return static_cast<std::int64_t>(whole * num + part);
}

bool IsBoxType(std::string_view type) {
  return std::all_of(type.begin(), type.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Any byte outside printable ASCII and 0xA9 means the stream is not at a box boundary.
    return (u >= 0x20 && u < 0x7F) || u == 0xA9;
  });
}

// Traks that lack a tkhd ID or an mdhd timescale, or whose timescale is zero, are left out, so
// their fragments get no time. A later trak with the same ID overwrites an earlier one.
std::map<std::uint32_t, std::uint32_t> Mp4Timescales(std::string_view moov) {
  std::map<std::uint32_t, std::uint32_t> scales;
  ForEachBox(moov, [&](const Box& trak) {
    if (trak.type != "trak") return true;
    std::optional<std::string_view> tkhd = FindBox(trak.body, "tkhd");
    std::optional<std::string_view> mdia = FindBox(trak.body, "mdia");
    std::optional<std::string_view> mdhd = mdia ? FindBox(*mdia, "mdhd") : std::nullopt;
    std::optional<std::uint32_t> id = tkhd ? FieldAfterTimes(*tkhd) : std::nullopt;
    std::optional<std::uint32_t> scale = mdhd ? FieldAfterTimes(*mdhd) : std::nullopt;
    if (id && scale && *scale > 0) scales[*id] = *scale;
    return true;
  });
  return scales;
}

// The decode time of a fragment's first track, with that track's ID.
struct FragmentTime {
  std::optional<std::uint32_t> track;
  std::optional<std::uint64_t> time;
};
// Only the first traf is read. The track ID follows tfhd's 4-byte version and flags, and tfdt's
// time is 32 bits in version 0 and 64 bits in version 1, which needs 12 bytes.
FragmentTime ReadFragmentTime(std::string_view moof) {
  FragmentTime found;
  std::optional<std::string_view> traf = FindBox(moof, "traf");
  if (!traf) return found;
  if (std::optional<std::string_view> tfhd = FindBox(*traf, "tfhd"); tfhd && tfhd->size() >= 8) {
    found.track = static_cast<std::uint32_t>(BigEndian(*tfhd, 4, 4));
  }
  if (std::optional<std::string_view> tfdt = FindBox(*traf, "tfdt"); tfdt && tfdt->size() >= 8) {
    bool wide = (*tfdt)[0] == 1;
    if (!wide || tfdt->size() >= 12) found.time = BigEndian(*tfdt, 4, wide ? 8 : 4);
  }
  return found;
}

std::uint64_t WebmTimecodeScale(std::string_view info) {
  std::uint64_t scale = SegmentStream::kDefaultTimecodeScale;
  ForEachElement(info, [&](const Element& e) {
    if (e.id != kTimecodeScale) return true;
    std::optional<std::uint64_t> value = UnsignedOf(e.body);
    // The cap below 2^32 keeps num small, as Microseconds requires; a zero, oversized or missing
    // value leaves the default.
    if (value && *value > 0 && *value < (std::uint64_t{1} << 32)) scale = *value;
    return false;
  });
  return scale;
}

// Elements that belong to the segment itself: one of them ends a cluster
// of unknown size.
bool IsSegmentLevel(std::uint32_t id) {
  switch (id) {
    case kEbmlHeader: case kSegment: case kSeekHead: case kInfo: case kTracks: case kCluster:
    case kCues: case kTags: case kChapters: case kAttachments:
      return true;
    default:
      return false;
  }
}

// A segment header of unknown size: the clusters a file is made of may come
// from several qualities, more than the size the page's segment said.
const std::string kSegmentOfUnknownSize("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);

}  // namespace

std::vector<SegmentStream::Found> SegmentStream::Feed(std::string_view bytes) {
  std::vector<Found> found;
  while (!bytes.empty() && !broken_) {
    if (!open_) {
      if (!ReadHeader(bytes, found)) break;
      continue;
    }
    // Takes no more than the open item still needs, so the next item's bytes stay for the next
    // pass of the loop.
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(open_->remaining, bytes.size()));
    if (open_->keep) open_->bytes.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    pos_ += n;
    open_->remaining -= n;
    if (open_->remaining == 0) Complete(found);
  }
  pos_ += bytes.size();  // what a broken stream brings is read past
  return found;
}

// Reads the header that begins at the stream's place, from what is kept of
// it and the new bytes; false when they end before it does.
bool SegmentStream::ReadHeader(std::string_view& bytes, std::vector<Found>& found) {
  std::string joined = head_;
  joined.append(bytes.substr(0, kMaxHeader));
  std::string_view view(joined);
  // head_ holds bytes already counted in pos_, so the header began that far back.
  std::uint64_t start = pos_ - head_.size();
  // The header goes on in the next bytes: all of these are part of it.
  auto keepForLater = [&] {
    head_ = joined;
    // Reached only when all of `bytes` fit in joined, because a header is at most kMaxHeader long.
    // head_ therefore holds them all, and pos_ counts them.
    pos_ += bytes.size();
    bytes = {};
    return false;
  };
  std::size_t length = 0;
  if (container_ == Container::kMp4) {
    if (view.size() < 8) return keepForLater();
    std::uint64_t size = BigEndian(view, 0, 4);
    length = 8;
    if (size == 1) {
      if (view.size() < 16) return keepForLater();
      size = BigEndian(view, 8, 8);
      length = 16;
    }
    // A size smaller than the header, or a type that is not printable, means these bytes are no
    // box boundary, and the reading stops.
    if (size < length || !IsBoxType(view.substr(4, 4))) {
      broken_ = true;
      return false;
    }
    // Only the header bytes new to this call are taken here, since those already in head_ were
    // counted when head_ was kept.
    std::size_t taken = length - head_.size();
    bytes.remove_prefix(taken);
    pos_ += taken;
    head_.clear();
    BeginMp4(view.substr(0, length), start, size);
  } else {
    bool bad = false;
    std::optional<ElementHeader> header = ReadElementHeader(view, &bad);
    if (bad) {
      broken_ = true;
      return false;
    }
    if (!header) return keepForLater();
    length = header->length;
    std::size_t taken = length - head_.size();
    bytes.remove_prefix(taken);
    pos_ += taken;
    head_.clear();
    BeginWebm(view.substr(0, length), start, header->id, header->size, found);
  }
  // A box that is only a header, or an element of size zero, is complete at once.
  if (open_ && open_->remaining == 0) Complete(found);
  return !broken_;
}

void SegmentStream::BeginMp4(std::string_view header, std::uint64_t start, std::uint64_t size) {
  Open box;
  box.type = std::string(header.substr(4, 4));
  box.start = start;
  box.headerLength = header.size();
  box.remaining = size - header.size();
  // Only the boxes the parse needs are copied; mdat and the others are counted and passed over.
  box.keep = box.type == "ftyp" || box.type == "moov" || box.type == "moof";
  if (box.keep) {
    // The whole size is checked before anything is copied, so an oversized box marks the stream
    // broken and leaves nothing open.
    if (size > kMaxKeptBytes) {
      broken_ = true;
      return;
    }
    box.bytes.assign(header);
  }
  open_ = std::move(box);
}

void SegmentStream::BeginWebm(std::string_view header, std::uint64_t start, std::uint32_t id,
                              std::optional<std::uint64_t> size, std::vector<Found>& found) {
  // A segment-level element ends any cluster still open where the element starts.
  if (cluster_ && IsSegmentLevel(id)) CloseCluster(start, found);
  if (id == kSegment) return;  // its children are read as they come, the clusters among them
  if (id == kCluster) {
    // pos_ is already past the header, so a header at 100 of 6 bytes with size 500 gives an end of
    // 606.
    cluster_ = Cluster{start, size ? std::optional<std::uint64_t>(pos_ + *size) : std::nullopt, {}};
    // A cluster of size zero closes here at once.
    CloseClusterAtItsEnd(found);
    return;
  }
  if (!size) {  // only the segment and its clusters may leave their size open
    broken_ = true;
    return;
  }
  Open element;
  element.id = id;
  element.start = start;
  element.headerLength = header.size();
  element.remaining = *size;
  element.keep = id == kEbmlHeader || id == kInfo || id == kTracks ||
                 (cluster_ && id == kTimecode && *size <= 8);
  if (element.keep) {
    if (*size > kMaxKeptBytes) {
      broken_ = true;
      return;
    }
    element.bytes.assign(header);
  }
  open_ = std::move(element);
}

void SegmentStream::Complete(std::vector<Found>& found) {
  Open done = std::move(*open_);
  // open_ is cleared first, so that CloseClusterAtItsEnd can close a sized cluster whose last
  // child this is.
  open_.reset();
  if (container_ == Container::kMp4) {
    CompleteMp4(done, found);
  } else {
    CompleteWebm(done);
    if (done.id == kTracks) {
      // The Info read since the EBML header takes effect only once its Tracks complete the init,
      // and then it applies to the clusters that follow.
      timecodeScale_ = infoTimecodeScale_;
      // The header and Info belong to this initialization segment alone.
      AddInit(ebml_ + kSegmentOfUnknownSize + info_ + done.bytes, found);
      ebml_.clear();
      info_.clear();
    }
    CloseClusterAtItsEnd(found);
  }
}

void SegmentStream::CompleteMp4(const Open& box, std::vector<Found>& found) {
  if (box.type == "ftyp") {
    // ftyp is kept so that the moov that follows can be emitted with it as one file.
    ftyp_ = box.bytes;
  } else if (box.type == "moov") {
    timescales_ = Mp4Timescales(std::string_view(box.bytes).substr(box.headerLength));
    AddInit(ftyp_ + box.bytes, found);
    ftyp_.clear();
    // A new moov drops any moof still waiting for its mdat.
    moof_.reset();
  } else if (box.type == "moof") {
    FragmentTime t = ReadFragmentTime(std::string_view(box.bytes).substr(box.headerLength));
    // The length is that of the whole moof, header included, since its bytes hold both.
    Fragment fragment{box.start, box.bytes.size(), {}};
    auto scale = t.track ? timescales_.find(*t.track) : timescales_.end();
    if (t.time && scale != timescales_.end()) {
      fragment.time = Microseconds(*t.time, 1000000, scale->second);
    }
    moof_ = fragment;
  } else if (box.type == "mdat" && moof_ && moof_->start + moof_->length == box.start) {
    found.push_back(Found{Found::kMedia, {}, moof_->start, pos_ - moof_->start, moof_->time});
    moof_.reset();
  } else {
    moof_.reset();  // a moof without its samples is no segment
  }
}

void SegmentStream::CompleteWebm(const Open& element) {
  if (!element.keep) return;
  std::string_view body = std::string_view(element.bytes).substr(element.headerLength);
  switch (element.id) {
    case kEbmlHeader:
      ebml_ = element.bytes;
      info_.clear();
      // A new EBML header begins a new init, so the Info and scale from before no longer apply to
      // it.
      infoTimecodeScale_ = kDefaultTimecodeScale;
      break;
    case kInfo:
      info_ = element.bytes;
      infoTimecodeScale_ = WebmTimecodeScale(body);
      break;
    case kTimecode:
      if (std::optional<std::uint64_t> value = UnsignedOf(body); value && cluster_) {
        // A Timecode counts units of timecodeScale_ nanoseconds: 5000 at the default of 1000000 ns
        // gives 5000000 µs.
        cluster_->time = Microseconds(*value, timecodeScale_, 1000);
      }
      break;
    default:
      break;
  }
}

// An initialization segment, while the stream's share for them lasts; past
// it the stream is no stream a page plays.
void SegmentStream::AddInit(std::string init, std::vector<Found>& found) {
  // The size is counted before the check, so the init that passes the limit is itself dropped and
  // marks the stream broken.
  initBytes_ += init.size();
  if (initBytes_ > kMaxInitBytes) {
    broken_ = true;
    return;
  }
  found.push_back(Found{Found::kInit, std::move(init), 0, 0, {}});
}

// When a header is half gathered, it began where head_'s first byte was.
std::uint64_t SegmentStream::BegunAt() const { return open_ ? open_->start : pos_ - head_.size(); }

void SegmentStream::CloseCluster(std::uint64_t end, std::vector<Found>& found) {
  // A cluster that closes where it began yields no segment.
  if (end > cluster_->start) {
    found.push_back(Found{Found::kMedia, {}, cluster_->start, end - cluster_->start, cluster_->time});
  }
  cluster_.reset();
}

void SegmentStream::CloseClusterAtItsEnd(std::vector<Found>& found) {
  // It waits until no child is open, so a cluster closes only after its last element completes.
  if (cluster_ && cluster_->end && pos_ >= *cluster_->end && !open_) CloseCluster(pos_, found);
}

std::vector<SegmentStream::Found> SegmentStream::Finish() {
  std::vector<Found> found;
  // Only a cluster of unknown size is closed here. It ends where the unfinished item began, which
  // leaves out a block that was not read whole.
  if (!broken_ && cluster_ && !cluster_->end) CloseCluster(BegunAt(), found);
  return found;
}

std::vector<SegmentStream::Found> SegmentStream::Reset() {
  // Finish runs before the open state is dropped, so the blocks that came whole are still
  // reported.
  std::vector<Found> found = Finish();
  head_.clear();
  open_.reset();
  moof_.reset();
  ftyp_.clear();
  cluster_.reset();
  // pos_, initBytes_, timescales_, ebml_, info_ and both WebM scales survive a Reset, so segments
  // appended after an abort still get their offsets and times.
  broken_ = false;
  return found;
}

}  // namespace ravo::media
