// A stream's manifest, as a browser cached it: an HLS playlist (.m3u8,
// line text) or a DASH MPD (.mpd, XML). It tells which segments belong to
// the stream, to which of its tracks, and which initialization segment
// goes with which; the segments themselves carry their times.
//
// A manifest comes from a cache, so it is read as untrusted text: at most
// kMaxBytes of it, at most kMaxTracks tracks and kMaxSegments addresses of
// bounded length;
// XML with a document type (where entities are declared) is refused,
// nothing is fetched, and the parser's own depth limit holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/manifest/HlsDecrypt.h"

namespace ravo::media {

// A byte range of a file: `length` bytes from `offset`.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// One segment as a player fetches it: the request, and where it lies in
// the stream's time.
struct ManifestPart {
  std::string address;
  std::optional<ByteRange> range;  // nullopt: the whole file
  double start = 0;                // seconds from the track's first part
  double duration = 0;             // 0: the manifest does not say
  std::uint64_t sequence = 0;      // HLS media sequence number; DASH: its number
  bool discontinuity = false;      // HLS: the times may begin anew here
  std::uint32_t key = 0;           // as ManifestTrack::Encryption
  AesBlock iv{};
};

// One track of the stream in one quality: a DASH Representation, an HLS
// media playlist (or the part of it after a new initialization segment).
struct ManifestTrack {
  // Which of the stream's tracks it is: "video", "audio", or "main" for a
  // playlist that may hold both.
  std::string buffer;
  // What tells its qualities apart: the Representation's or playlist's
  // address and name.
  std::string run;
  // The address of its initialization segment; empty when there is none
  // (MPEG-TS) or the media files hold it themselves (`whole`, where an HLS
  // map may still name the range of the file that holds it).
  std::string init;
  // Addresses of its segments named one by one (SegmentList, a playlist).
  std::vector<std::string> segments;
  // A SegmentTemplate's media address with its $Number$ or $Time$ left in.
  std::string media;
  // Its file holds both the initialization segment and the media: one
  // file read in byte ranges (SegmentBase, a SegmentList of ranges).
  bool whole = false;
  // HLS segments encrypted whole with AES-128: for each of `segments` (the
  // list is empty when none is), its key as an index into the manifest's
  // `keys` plus one (0: in the clear) and its IV.
  struct Encryption {
    std::uint32_t key = 0;
    AesBlock iv{};
  };
  std::vector<Encryption> encryption;

  // Every part in play order, each byte range on its own, templates
  // counted out over the period: what fetching the whole track takes. A
  // file that holds the whole track (SegmentBase) is one part without a
  // range; its pieces are the fetcher's.
  std::vector<ManifestPart> parts;
  std::optional<ByteRange> initRange;
  // DASH: which Period it belongs to (from 0), and the seconds added to
  // its segments' own times to place them in the stream (the period's
  // start less its presentation time offset), as a player does.
  std::size_t period = 0;
  double shift = 0;
  // Its quality, as far as the manifest says.
  std::uint64_t bandwidth = 0;
  int width = 0;
  int height = 0;
  std::string codecs;
  std::string mime;  // DASH mimeType, when said
};

struct Manifest {
  static constexpr std::size_t kMaxBytes = 4 << 20;
  static constexpr std::size_t kMaxTracks = 64;
  static constexpr std::size_t kMaxSegments = 100000;
  // No address kept is longer, and all of a manifest's take at most
  // kMaxAddressTotal bytes: a short manifest can name many long ones.
  static constexpr std::size_t kMaxAddressBytes = 8192;
  static constexpr std::size_t kMaxAddressTotal = 16 << 20;

  std::vector<ManifestTrack> tracks;
  // HLS master playlist: the media playlists it names, with the track each
  // gives ("main" for a variant, "audio" for a rendition of sound).
  struct Playlist {
    std::string address;
    std::string buffer;
    // A variant's quality and the group of sound renditions it plays
    // with; a rendition's group and whether it is the one to take.
    std::uint64_t bandwidth = 0;
    int width = 0;
    int height = 0;
    std::string codecs;
    std::string group;
    bool isDefault = false;
  };
  std::vector<Playlist> playlists;
  // The addresses of the AES-128 keys its segments name (key files).
  static constexpr std::size_t kMaxKeys = 1024;
  std::vector<std::string> keys;
  // Any of it protected in a way that is not kept (DRM, SAMPLE-AES, DASH
  // ContentProtection, AES-128 over byte ranges or initialization segments).
  bool encrypted = false;
  // A live stream: the HLS playlist has no end yet, the MPD is dynamic.
  bool live = false;
  // Seconds: the whole stream's (DASH), and how often a live playlist is
  // fetched again (HLS target duration, DASH minimum update period); 0
  // when not said.
  double duration = 0;
  double refresh = 0;
};

// True when the text begins like a manifest (an HLS playlist's "#EXTM3U",
// an MPD element after the XML declaration and comments).
bool LooksLikeManifest(std::string_view head);

// The manifest that `text` at `address` holds; nullopt for text that is
// none, or longer than kMaxBytes.
std::optional<Manifest> ReadManifest(std::string_view text, const std::string& address);

// True when the track names the address: one of its segments, or an
// address its template makes.
bool TrackNames(const ManifestTrack& track, std::string_view address);

}  // namespace ravo::media
