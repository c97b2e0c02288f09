// Which quality gives each moment of a track the player played in several.
#include <gtest/gtest.h>

#include "media/make/QualityRuns.h"

namespace ravo::media {
namespace {

// Times are counted in microseconds.
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kFrame = 40000;  // 25 pictures a second

// Pictures from `from` to `to` seconds, a key frame every `keyEvery` seconds
// counted from `from`.
std::vector<RunPacket> Pictures(double from, double to, double keyEvery = 2) {
  // Each picture lasts one frame and ends where the next one begins, so a run has no gaps.
  std::vector<RunPacket> packets;
  const auto start = static_cast<std::int64_t>(from * kSecond);
  const auto keys = static_cast<std::int64_t>(keyEvery * kSecond);
  for (std::int64_t t = start; t < static_cast<std::int64_t>(to * kSecond); t += kFrame) {
    // A picture is a key frame when its offset from `from` is a whole number of `keyEvery`. For
    // example, Pictures(1.99, 5.99) has key frames at 1.99 and 3.99.
    packets.push_back({t, t + kFrame, (t - start) % keys == 0});
  }
  return packets;
}

std::vector<RunPacket> Joined(std::vector<RunPacket> a, const std::vector<RunPacket>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TimeWindow Seconds(double from, double to) {
  return {static_cast<std::int64_t>(from * kSecond), static_cast<std::int64_t>(to * kSecond)};
}

// In the third case, the kept quality ends at 3, and the other quality's key frames fall at 0, 2,
// 4 and so on. That quality therefore takes over at 4, leaving 3 to 4 uncovered. In the fifth
// case, a key frame at 1.99 still takes over, so the window starts 10 ms before the kept quality
// ends. In the last case, two pictures without a key frame yield no window.
TEST(QualityRunsTest, EachMomentComesFromTheKeptQualityWhereItHasIt) {
  struct Case {
    const char* what;
    std::vector<std::vector<RunPacket>> runs;  // the kept quality first
    std::vector<std::vector<TimeWindow>> windows;
  };
  const Case cases[] = {
      {"climbing: the low quality's start, then the kept one",
       {Pictures(2, 12), Pictures(0, 2)},
       {{Seconds(2, 12)}, {Seconds(0, 2)}}},
      {"a segment fetched in both: the kept quality's",
       {Pictures(2, 12), Pictures(0, 4)},
       {{Seconds(2, 12)}, {Seconds(0, 2)}}},
      {"a dip in the middle, taken over at a key frame",
       {Joined(Pictures(0, 4), Pictures(8, 12)), Pictures(0, 12)},
       {{Seconds(0, 4), Seconds(8, 12)}, {Seconds(4, 8)}}},
      {"the other quality has no key frame where the kept one ends: from its next",
       {Pictures(0, 3), Pictures(0, 12)},
       {{Seconds(0, 3)}, {Seconds(4, 12)}}},
      {"a key frame a little early still takes over",
       {Pictures(0, 2), Pictures(1.99, 5.99)},
       {{Seconds(0, 2)}, {Seconds(1.99, 5.99)}}},
      {"a hole in the kept quality stays where no other has it",
       {Joined(Pictures(0, 2), Pictures(6, 8)), Pictures(10, 12)},
       {{Seconds(0, 2), Seconds(6, 8)}, {Seconds(10, 12)}}},
      {"three qualities: the second before the third",
       {Pictures(4, 12), Pictures(2, 6), Pictures(0, 4)},
       {{Seconds(4, 12)}, {Seconds(2, 4)}, {Seconds(0, 2)}}},
      {"a quality without a key frame gives nothing",
       {Pictures(2, 4), {{0, kFrame, false}, {kFrame, 2 * kFrame, false}}},
       {{Seconds(2, 4)}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PlanRuns returns one list of windows for each quality, in the same order as the runs passed
    // in, with each list's windows in time order.
    const std::vector<std::vector<TimeWindow>> plan = PlanRuns(c.runs);
    ASSERT_EQ(plan.size(), c.windows.size());
    for (std::size_t r = 0; r < plan.size(); ++r) {
      ASSERT_EQ(plan[r].size(), c.windows[r].size()) << "quality " << r;
      for (std::size_t i = 0; i < plan[r].size(); ++i) {
        EXPECT_EQ(plan[r][i].from, c.windows[r][i].from) << "quality " << r << " window " << i;
        EXPECT_EQ(plan[r][i].to, c.windows[r][i].to) << "quality " << r << " window " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ravo::media
