// Whole tracks a cache holds without a manifest that names them: a
// fragmented MP4 file of one track, picture or sound, with its
// initialization and an index of its fragments, read in byte ranges (each
// track of a video site's DASH stream is one). A picture track and a sound
// track of one video pair up: they last as long, and of several that fit,
// the one sharing most words of its address wins, then the closest in
// length, then the larger. A track waits for its partner a bounded time,
// and at most kMaxLoneTracks wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "media/cache/SegmentProbe.h"

namespace ravo::media {

// True when the probed file is such a whole track.
bool IsTrackFile(const SegmentProbe& probe);

class TrackPairing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxLoneTracks = 64;

  struct Track {
    std::string path;
    std::string address;
    SegmentProbe probe;
    Clock::time_point since;  // when it was seen first
  };

  // `patience`: how long a track waits for its partner; `sizeOf`: a track
  // file's size (the larger wins a tie).
  TrackPairing(Clock::duration patience, std::function<std::uint64_t(const std::string& path)> sizeOf)
      : patience_(patience), sizeOf_(std::move(sizeOf)) {}

  // The partner of the track, taken from those waiting; nullopt when none
  // fits, and the track waits (in place of what waited of the same file).
  std::optional<Track> Pair(Track track, Clock::time_point now);

 private:
  Clock::duration patience_;
  std::function<std::uint64_t(const std::string&)> sizeOf_;
  std::deque<Track> lone_;
};

}  // namespace ravo::media
