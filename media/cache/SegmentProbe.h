// What a piece of streamed video that reached the disk holds, read from
// its first bytes: a browser's cache entry of one segment (or of a whole
// track read in byte ranges), or a plain file. It tells which container,
// whether it holds an initialization segment, media or both, the tracks it
// names, what kinds they are and whether the media is protected, which is
// what grouping segments into streams goes by.
//
// The bytes come from a cache: every length is checked against them, and
// only a bounded number of boxes, elements and packets is looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/container/MediaSegment.h"

namespace ravo::media {

struct SegmentProbe {
  // The bytes of the head looked at: enough for a fragment's moof, an
  // initialization segment and a TS segment's tables and first packets.
  static constexpr std::size_t kHeadBytes = 256 << 10;

  std::optional<Container> container;  // nullopt: no streamed video
  bool init = false;   // an initialization segment (MP4 with mvex; WebM Tracks)
  bool media = false;  // a fragment, a cluster, TS packets
  bool video = false;  // the tracks named include a picture
  bool audio = false;  // ... and sound
  bool encrypted = false;
  // MP4: track IDs; WebM: track numbers; TS: the programs' elementary PIDs.
  std::vector<std::uint32_t> tracks;
  // The codecs named (MP4 sample entries, WebM CodecIDs, TS stream types),
  // joined by commas.
  std::string codecs;
  // TS: when the first packet with a time is shown, microseconds.
  std::optional<std::int64_t> time;
  // MP4: an index of the fragments (sidx) before the first of them, as a
  // whole track read in byte ranges has, and the seconds it covers.
  bool indexed = false;
  std::optional<double> seconds;
};

// Reads the head of a body (its first kHeadBytes, or all of a shorter one).
SegmentProbe ProbeSegment(std::string_view head);

// False when a body's first bytes (a few hundred are enough) show that it
// is no segment: a quick look before the head is read.
bool MayBeSegment(std::string_view first);

}  // namespace ravo::media
