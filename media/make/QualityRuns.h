// A player that changes quality part-way leaves one track in several
// recordings (runs), each in a quality of its own, that may overlap in time:
// it fetched a segment in one quality and again in another, or tried one
// and went back. The made file holds each moment once: from the run kept
// (the one with the most media) wherever it has the moment, else from the
// next run that has it, and a run takes over only at a picture that
// decodes on its own (a key frame).
#pragma once

#include <cstdint>
#include <vector>

namespace ravo::media {

// One packet of a run: when it is shown and until when, in microseconds,
// and whether it decodes on its own.
struct RunPacket {
  std::int64_t shown = 0;
  std::int64_t end = 0;
  bool key = false;
};

// Shown times from `from` up to `to`.
struct TimeWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool Holds(std::int64_t t) const { return t >= from && t < to; }
};

// Where nothing was shown for longer than this, a run has a hole.
inline constexpr std::int64_t kLongestRunHole = 500000;
// A key frame this much before where a run is to take over still starts it:
// the qualities of one stream cut their segments at the same times, give or
// take the rounding of their time scales.
inline constexpr std::int64_t kTakeOverSlack = 20000;

// For each run (the one kept first, then the others in the order they are
// wanted), the times whose packets of it go into the file; sorted, apart.
std::vector<std::vector<TimeWindow>> PlanRuns(const std::vector<std::vector<RunPacket>>& runs);

// The window that holds the time; nullptr when none does.
const TimeWindow* WindowAt(const std::vector<TimeWindow>& windows, std::int64_t t);

// True when one of the windows holds the time.
inline bool InWindows(const std::vector<TimeWindow>& windows, std::int64_t t) { return WindowAt(windows, t); }

}  // namespace ravo::media
