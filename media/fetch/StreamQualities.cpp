#include "media/fetch/StreamQualities.h"

#include <algorithm>
#include <cstdio>

namespace ravo::media {
namespace {

bool Better(const StreamQuality& a, const StreamQuality& b) {
  const std::uint64_t pixelsA = static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
  const std::uint64_t pixelsB = static_cast<std::uint64_t>(b.width) * static_cast<std::uint64_t>(b.height);
  if (pixelsA != pixelsB) return pixelsA > pixelsB;
  return a.bandwidth > b.bandwidth;
}

// A master's variants, each with the sound rendition of its group (the
// group's default, else its first).
std::vector<StreamQuality> Variants(const Manifest& m) {
  std::vector<StreamQuality> found;
  for (const Manifest::Playlist& variant : m.playlists) {
    if (variant.buffer != "main") continue;
    StreamQuality q;
    q.width = variant.width;
    q.height = variant.height;
    q.bandwidth = variant.bandwidth;
    q.playlists.push_back(variant);
    const Manifest::Playlist* sound = nullptr;
    for (const Manifest::Playlist& rendition : m.playlists) {
      if (rendition.buffer != "audio" || variant.group.empty() || rendition.group != variant.group) continue;
      if (!sound || (rendition.isDefault && !sound->isDefault)) sound = &rendition;
    }
    if (sound && sound->address != variant.address) q.playlists.push_back(*sound);
    found.push_back(std::move(q));
  }
  return found;
}

// An MPD's pictures, each with its best sound; sound alone where there is
// no picture. A playlist's tracks (one per map) are one quality.
std::vector<StreamQuality> Representations(const Manifest& m) {
  std::vector<StreamQuality> found;
  std::optional<std::size_t> sound;
  for (std::size_t t = 0; t < m.tracks.size(); ++t) {
    if (m.tracks[t].parts.empty()) continue;
    if (m.tracks[t].buffer == "audio" && (!sound || m.tracks[t].bandwidth > m.tracks[*sound].bandwidth)) sound = t;
  }
  bool pictures = false;
  for (std::size_t t = 0; t < m.tracks.size(); ++t) {
    const ManifestTrack& track = m.tracks[t];
    if (track.parts.empty() || track.buffer == "audio") continue;
    if (track.buffer == "main") {
      if (found.empty()) found.emplace_back();
      found.front().tracks.push_back(t);
      continue;
    }
    pictures = true;
    StreamQuality q;
    q.width = track.width;
    q.height = track.height;
    q.bandwidth = track.bandwidth + (sound ? m.tracks[*sound].bandwidth : 0);
    q.tracks.push_back(t);
    if (sound) q.tracks.push_back(*sound);
    found.push_back(std::move(q));
  }
  if (!pictures && found.empty() && sound) {
    StreamQuality q;
    q.bandwidth = m.tracks[*sound].bandwidth;
    q.tracks.push_back(*sound);
    found.push_back(std::move(q));
  }
  return found;
}

}  // namespace

std::vector<StreamQuality> QualitiesOf(const Manifest& manifest) {
  if (manifest.encrypted) return {};
  std::vector<StreamQuality> found = manifest.tracks.empty() ? Variants(manifest) : Representations(manifest);
  std::stable_sort(found.begin(), found.end(), Better);
  return found;
}

std::string QualityLabel(const StreamQuality& quality, double seconds) {
  std::string label;
  char text[96];
  if (quality.width > 0 && quality.height > 0) {
    std::snprintf(text, sizeof text, "%dx%d", quality.width, quality.height);
    label = text;
  }
  if (quality.bandwidth > 0) {
    const double bits = static_cast<double>(quality.bandwidth);
    if (bits >= 1e6) {
      std::snprintf(text, sizeof text, "%.1f Mbit/s", bits / 1e6);
    } else {
      std::snprintf(text, sizeof text, "%.0f kbit/s", bits / 1e3);
    }
    label += (label.empty() ? "" : " · ") + std::string(text);
    if (seconds > 0) {
      std::snprintf(text, sizeof text, "约 %.0f MB", bits * seconds / 8 / 1e6);
      label += " · " + std::string(text);
    }
  }
  return label.empty() ? "默认" : label;
}

}  // namespace ravo::media
