// The decoder settings of H.264 and H.265 as MP4 keeps them: once, in the
// track's configuration (avcC, hvcC), not in the samples. A track that
// changes to another quality part-way (other settings, another picture
// size) carries them in its samples instead, at each change, as a stream
// with in-band parameter sets does; every decoder takes them there.
//
// The configuration comes from a web page's initialization segment: every
// length is checked against the bytes, and the units read are bounded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::media {

struct ParameterSets {
  int lengthSize = 4;               // bytes of each NAL unit's length in the samples
  std::vector<std::string> units;   // VPS, SPS and PPS as the configuration lists them
};

// Parameter sets read past: a real configuration has a handful.
inline constexpr std::size_t kMaxParameterSets = 64;

// An AVCDecoderConfigurationRecord (avcC) or an HEVCDecoderConfigurationRecord
// (hvcC); nullopt for anything else, Annex B start codes included.
std::optional<ParameterSets> ReadAvcConfig(std::string_view config);
std::optional<ParameterSets> ReadHevcConfig(std::string_view config);

// The units as the samples hold them: each after its length, in
// `lengthSize` bytes.
std::string InSampleForm(const ParameterSets& sets);

}  // namespace ravo::media
