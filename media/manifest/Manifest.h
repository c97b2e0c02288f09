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
  // (MPEG-TS) or the media files hold it themselves (`whole`).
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
  };
  std::vector<Playlist> playlists;
  // The addresses of the AES-128 keys its segments name (key files).
  static constexpr std::size_t kMaxKeys = 1024;
  std::vector<std::string> keys;
  // Any of it protected in a way that is not kept (DRM, SAMPLE-AES, DASH
  // ContentProtection, AES-128 over byte ranges or initialization segments).
  bool encrypted = false;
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
