#include "media/fetch/StreamQualities.h"

#include <algorithm>
#include <cstdio>

namespace ravo::media {
namespace {

// More pixels, else more bits a second.
bool Finer(int widthA, int heightA, std::uint64_t bitsA, int widthB, int heightB, std::uint64_t bitsB) {
  const std::uint64_t pixelsA = static_cast<std::uint64_t>(widthA) * static_cast<std::uint64_t>(heightA);
  const std::uint64_t pixelsB = static_cast<std::uint64_t>(widthB) * static_cast<std::uint64_t>(heightB);
  if (pixelsA != pixelsB) return pixelsA > pixelsB;
  return bitsA > bitsB;
}

bool Better(const StreamQuality& a, const StreamQuality& b) {
  return Finer(a.width, a.height, a.bandwidth, b.width, b.height, b.bandwidth);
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

// A lone HLS playlist: its tracks (one per map) are one quality.
std::vector<StreamQuality> Playlist(const Manifest& m) {
  StreamQuality q;
  for (std::size_t t = 0; t < m.tracks.size(); ++t) {
    if (!m.tracks[t].parts.empty()) q.tracks.push_back(t);
  }
  if (q.tracks.empty()) return {};
  return {q};
}

bool BetterTrack(const ManifestTrack& a, const ManifestTrack& b) {
  return Finer(a.width, a.height, a.bandwidth, b.width, b.height, b.bandwidth);
}

// An MPD's pictures, each with its best sound; sound alone where there is
// no picture. Where the stream has several periods, a quality takes in
// each the picture of the same rank (its best for the best), and each
// period's best sound. A whole file read in pieces is fetched for the
// first period only: its pieces are listed as they come.
std::vector<StreamQuality> Representations(const Manifest& m) {
  struct Period {
    std::vector<std::size_t> pictures;  // best first
    std::optional<std::size_t> sound;
  };
  std::vector<Period> periods;
  for (std::size_t t = 0; t < m.tracks.size(); ++t) {
    const ManifestTrack& track = m.tracks[t];
    if (track.parts.empty() || (track.whole && track.period > 0)) continue;
    if (periods.size() <= track.period) {
      if (track.period >= Manifest::kMaxTracks) continue;
      periods.resize(track.period + 1);
    }
    Period& p = periods[track.period];
    if (track.buffer != "audio") {
      p.pictures.push_back(t);
    } else if (!p.sound || track.bandwidth > m.tracks[*p.sound].bandwidth) {
      p.sound = t;
    }
  }
  std::erase_if(periods, [](const Period& p) { return p.pictures.empty() && !p.sound; });
  if (periods.empty()) return {};
  for (Period& p : periods) {
    std::stable_sort(p.pictures.begin(), p.pictures.end(),
                     [&](std::size_t a, std::size_t b) { return BetterTrack(m.tracks[a], m.tracks[b]); });
  }
  const Period& first = periods.front();
  std::vector<StreamQuality> found;
  for (std::size_t rank = 0; rank < std::max<std::size_t>(1, first.pictures.size()); ++rank) {
    StreamQuality q;
    if (!first.pictures.empty()) {
      const ManifestTrack& shown = m.tracks[first.pictures[rank]];
      q.width = shown.width;
      q.height = shown.height;
      q.bandwidth = shown.bandwidth;
    }
    if (first.sound) q.bandwidth += m.tracks[*first.sound].bandwidth;
    for (const Period& p : periods) {
      if (!p.pictures.empty()) q.tracks.push_back(p.pictures[std::min(rank, p.pictures.size() - 1)]);
      if (p.sound) q.tracks.push_back(*p.sound);
    }
    found.push_back(std::move(q));
  }
  return found;
}

}  // namespace

std::vector<StreamQuality> QualitiesOf(const Manifest& manifest) {
  if (manifest.encrypted) return {};
  const bool playlist = !manifest.tracks.empty() && manifest.tracks.front().buffer == "main";
  std::vector<StreamQuality> found = manifest.tracks.empty() ? Variants(manifest)
                                     : playlist              ? Playlist(manifest)
                                                             : Representations(manifest);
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
