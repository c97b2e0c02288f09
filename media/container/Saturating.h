// Sums of times that come from outside (a page's offsets, a segment's decode
// time): held at the ends of the range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace ravo::media {

inline std::int64_t SaturatingSum(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace ravo::media
