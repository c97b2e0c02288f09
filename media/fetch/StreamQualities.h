// The qualities a stream's manifest offers for fetching it whole, best
// first (most pixels, then most bits a second), each with what fetching it
// takes: for a DASH MPD or a lone HLS playlist, which of its tracks; for an
// HLS master playlist, which media playlists (the variant's, and the sound
// rendition of its group) are read first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/manifest/Manifest.h"

namespace ravo::media {

struct StreamQuality {
  int width = 0;
  int height = 0;
  std::uint64_t bandwidth = 0;  // bits a second, picture and sound
  // The tracks of the manifest it takes (DASH, a lone playlist)...
  std::vector<std::size_t> tracks;
  // ... or the media playlists of a master, each with the buffer it feeds
  // ("main": the variant, "audio": its sound rendition).
  std::vector<Manifest::Playlist> playlists;
};

// Best first; empty when the manifest offers nothing to fetch (protected,
// or no track with parts).
std::vector<StreamQuality> QualitiesOf(const Manifest& manifest);

// What the user chooses by: "1280x720 · 2.5 Mbit/s", "128 kbit/s", with
// the size when the stream's length is known ("约 180 MB").
std::string QualityLabel(const StreamQuality& quality, double seconds);

}  // namespace ravo::media
