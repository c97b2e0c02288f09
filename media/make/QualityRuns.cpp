#include "media/make/QualityRuns.h"

#include <algorithm>
#include <iterator>

namespace ravo::media {
namespace {

// The stretches of time a run has without a hole.
std::vector<TimeWindow> Stretches(std::vector<RunPacket> packets) {
  std::sort(packets.begin(), packets.end(),
            [](const RunPacket& a, const RunPacket& b) { return a.shown < b.shown; });
  std::vector<TimeWindow> stretches;
  for (const RunPacket& p : packets) {
    // A packet of no known length still counts as shown.
    std::int64_t end = std::max(p.end, p.shown + 1);
    if (stretches.empty() || p.shown - stretches.back().to > kLongestRunHole) {
      stretches.push_back({p.shown, end});
    } else {
      stretches.back().to = std::max(stretches.back().to, end);
    }
  }
  return stretches;
}

// The parts of `stretch` that none of `taken` (sorted, apart) holds.
std::vector<TimeWindow> Uncovered(const TimeWindow& stretch, const std::vector<TimeWindow>& taken) {
  std::vector<TimeWindow> parts;
  std::int64_t from = stretch.from;
  for (const TimeWindow& t : taken) {
    if (t.to <= from) continue;
    if (t.from >= stretch.to) break;
    if (t.from > from) parts.push_back({from, t.from});
    from = std::max(from, t.to);
  }
  if (from < stretch.to) parts.push_back({from, stretch.to});
  return parts;
}

// Puts the window in its place, joined with those it touches.
void Insert(std::vector<TimeWindow>& windows, TimeWindow window) {
  auto at = std::lower_bound(windows.begin(), windows.end(), window,
                             [](const TimeWindow& a, const TimeWindow& b) { return a.from < b.from; });
  if (at != windows.begin() && std::prev(at)->to >= window.from) {
    --at;
    at->to = std::max(at->to, window.to);
  } else {
    at = windows.insert(at, window);
  }
  auto next = std::next(at);
  while (next != windows.end() && next->from <= at->to) {
    at->to = std::max(at->to, next->to);
    next = windows.erase(next);
  }
}

}  // namespace

std::vector<std::vector<TimeWindow>> PlanRuns(const std::vector<std::vector<RunPacket>>& runs) {
  std::vector<std::vector<TimeWindow>> plan(runs.size());
  std::vector<TimeWindow> taken;  // by the runs before, sorted and apart
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<std::int64_t> keys;
    for (const RunPacket& p : runs[r]) {
      if (p.key) keys.push_back(p.shown);
    }
    std::sort(keys.begin(), keys.end());
    for (const TimeWindow& stretch : Stretches(runs[r])) {
      for (const TimeWindow& part : Uncovered(stretch, taken)) {
        // The run starts at its first key frame in the part.
        auto key = std::lower_bound(keys.begin(), keys.end(), std::max(stretch.from, part.from - kTakeOverSlack));
        if (key == keys.end() || *key >= part.to) continue;
        Insert(plan[r], {*key, part.to});
      }
    }
    for (const TimeWindow& window : plan[r]) Insert(taken, window);
  }
  return plan;
}

const TimeWindow* WindowAt(const std::vector<TimeWindow>& windows, std::int64_t t) {
  auto after = std::upper_bound(windows.begin(), windows.end(), t,
                                [](std::int64_t time, const TimeWindow& w) { return time < w.from; });
  if (after == windows.begin() || !std::prev(after)->Holds(t)) return nullptr;
  return &*std::prev(after);
}

}  // namespace ravo::media
