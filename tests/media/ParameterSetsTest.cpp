// The decoder settings of H.264 and H.265 read from a track's configuration
// and put in the form its samples carry.
#include <gtest/gtest.h>

#include "media/make/ParameterSets.h"

namespace ravo::media {
namespace {

using namespace std::string_literals;

// avcC: version 1, profile 0x64, 0, level 0x1F, length size 4, one SPS of 4
// bytes, one PPS of 2.
const std::string kAvc = "\x01\x64\x00\x1F\xFF\xE1\x00\x04\x67\x64\x00\x1F\x01\x00\x02\x68\xEE"s;

// hvcC: 21 bytes of profile, the length size (4), then three arrays: VPS,
// SPS, PPS of one unit each.
std::string Hevc(char lengthByte = '\x0F') {
  std::string config = "\x01"s + std::string(20, '\0') + lengthByte + "\x03"s;
  config += "\xA0\x00\x01\x00\x02\x40\x01"s;
  config += "\xA1\x00\x01\x00\x03\x42\x01\x01"s;
  config += "\xA2\x00\x01\x00\x02\x44\x01"s;
  return config;
}

TEST(ParameterSetsTest, TheSettingsGoIntoTheSamplesAfterTheirLengths) {
  std::optional<ParameterSets> avc = ReadAvcConfig(kAvc);
  ASSERT_TRUE(avc);
  EXPECT_EQ(avc->lengthSize, 4);
  EXPECT_EQ(InSampleForm(*avc), "\x00\x00\x00\x04\x67\x64\x00\x1F\x00\x00\x00\x02\x68\xEE"s);

  std::optional<ParameterSets> hevc = ReadHevcConfig(Hevc());
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->units, (std::vector<std::string>{"\x40\x01"s, "\x42\x01\x01"s, "\x44\x01"s}));
  std::optional<ParameterSets> shortLengths = ReadHevcConfig(Hevc('\x0D'));  // 2-byte lengths
  ASSERT_TRUE(shortLengths);
  EXPECT_EQ(InSampleForm(*shortLengths), "\x00\x02\x40\x01\x00\x03\x42\x01\x01\x00\x02\x44\x01"s);
}

TEST(ParameterSetsTest, WhatIsNoConfigurationIsRefused) {
  const struct {
    const char* what;
    std::string config;
    bool hevc;
  } cases[] = {
      {"Annex B start codes", "\x00\x00\x00\x01\x67\x64\x00\x1F"s, false},
      {"a unit longer than the bytes", kAvc.substr(0, 10), false},
      {"no count of picture settings", kAvc.substr(0, 12), false},
      {"the reserved length size", "\x01\x64\x00\x1F\xFE"s + kAvc.substr(5), false},
      {"no units", "\x01\x64\x00\x1F\xFF\xE0\x00"s, false},
      {"an H.265 array cut short", Hevc().substr(0, 30), true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.hevc ? ReadHevcConfig(c.config) : ReadAvcConfig(c.config)) << c.what;
  }
}

}  // namespace
}  // namespace ravo::media
