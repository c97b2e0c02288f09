#include "media/cache/TrackPairing.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "media/cache/StreamAddress.h"

namespace ravo::media {
namespace {

// How far apart two tracks' lengths are, in seconds.
double LengthApart(const SegmentProbe& a, const SegmentProbe& b) { return std::abs(*a.seconds - *b.seconds); }

// Two tracks of one video last as long: within half a second, or 1 % of
// longer ones (a track's last frame or audio packet ends it).
bool SameLength(const SegmentProbe& a, const SegmentProbe& b) {
  if (!a.seconds || !b.seconds) return false;
  return LengthApart(a, b) <= std::max(0.5, 0.01 * std::max(*a.seconds, *b.seconds));
}

}  // namespace

bool IsTrackFile(const SegmentProbe& probe) {
  return probe.container == Container::kMp4 && probe.init && probe.media && probe.indexed &&
         probe.seconds && probe.video != probe.audio;
}

std::optional<TrackPairing::Track> TrackPairing::Pair(Track track, Clock::time_point now) {
  std::erase_if(lone_, [&](const Track& lone) {
    return lone.path == track.path || now - lone.since > patience_;
  });
  auto best = lone_.end();
  std::tuple<int, double, std::uint64_t> bestRank;
  for (auto lone = lone_.begin(); lone != lone_.end(); ++lone) {
    if (lone->probe.video == track.probe.video || !SameLength(lone->probe, track.probe)) continue;
    std::tuple<int, double, std::uint64_t> rank{SharedNameWords(lone->address, track.address),
                                                 -LengthApart(lone->probe, track.probe), sizeOf_(lone->path)};
    if (best == lone_.end() || rank > bestRank) {
      best = lone;
      bestRank = rank;
    }
  }
  if (best == lone_.end()) {
    if (lone_.size() >= kMaxLoneTracks) lone_.pop_front();
    lone_.push_back(std::move(track));
    return std::nullopt;
  }
  Track partner = std::move(*best);
  lone_.erase(best);
  return partner;
}

}  // namespace ravo::media
