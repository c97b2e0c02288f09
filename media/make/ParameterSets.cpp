#include "media/make/ParameterSets.h"

#include "media/container/MediaBoxes.h"

namespace ravo::media {
namespace {

using boxes::BigEndian;

// Reads `count` units, each after a 16-bit length, from `at` on; false when
// they run past the bytes or past the bound.
bool ReadUnits(std::string_view bytes, std::size_t& at, std::size_t count, ParameterSets& sets) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return false;
    std::size_t length = BigEndian(bytes, at, 2);
    at += 2;
    if (bytes.size() - at < length || sets.units.size() == kMaxParameterSets) return false;
    // The samples must be able to say its length.
    if (sets.lengthSize < 4 && length >> (8 * sets.lengthSize) != 0) return false;
    if (length > 0) sets.units.emplace_back(bytes.substr(at, length));
    at += length;
  }
  return true;
}

}  // namespace

std::optional<ParameterSets> ReadAvcConfig(std::string_view config) {
  // version 1, profile, compatibility, level, 6 bits set and the length size
  if (config.size() < 7 || config[0] != 1) return std::nullopt;
  ParameterSets sets;
  sets.lengthSize = (static_cast<unsigned char>(config[4]) & 3) + 1;
  if (sets.lengthSize == 3) return std::nullopt;
  std::size_t at = 5;
  if (!ReadUnits(config, at, static_cast<unsigned char>(config[at++]) & 0x1F, sets)) return std::nullopt;
  if (at >= config.size()) return std::nullopt;
  if (!ReadUnits(config, at, static_cast<unsigned char>(config[at++]), sets)) return std::nullopt;
  if (sets.units.empty()) return std::nullopt;
  return sets;
}

std::optional<ParameterSets> ReadHevcConfig(std::string_view config) {
  // 21 bytes of profile and format, then the length size and the arrays
  constexpr std::size_t kArrays = 22;
  if (config.size() <= kArrays || config[0] != 1) return std::nullopt;
  ParameterSets sets;
  sets.lengthSize = (static_cast<unsigned char>(config[21]) & 3) + 1;
  if (sets.lengthSize == 3) return std::nullopt;
  std::size_t at = kArrays + 1;
  for (std::size_t array = static_cast<unsigned char>(config[kArrays]); array > 0; --array) {
    if (config.size() - at < 3) return std::nullopt;
    std::size_t count = BigEndian(config, at + 1, 2);
    at += 3;
    if (!ReadUnits(config, at, count, sets)) return std::nullopt;
  }
  if (sets.units.empty()) return std::nullopt;
  return sets;
}

std::string InSampleForm(const ParameterSets& sets) {
  std::string bytes;
  for (const std::string& unit : sets.units) {
    for (int shift = (sets.lengthSize - 1) * 8; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((unit.size() >> shift) & 0xFF));
    }
    bytes += unit;
  }
  return bytes;
}

}  // namespace ravo::media
