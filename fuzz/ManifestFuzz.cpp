// Arbitrary text as a stream's manifest (an HLS playlist or a DASH MPD)
// that a browser cached, and arbitrary addresses. What is read stays within
// the manifest's bounds, every segment it names is named by its track, and
// the addresses made from references and segment names are never longer
// than what they were made from. The parts of a whole fetch have their
// times and ranges, and together stay within the bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "media/manifest/Manifest.h"
#include "media/cache/StreamAddress.h"

namespace {

using ravo::fuzz::Expect;
using namespace ravo::media;

void CheckAddresses(std::string_view text) {
  std::size_t cut = text.find('\n');
  std::string_view base = text.substr(0, cut);
  std::string_view reference = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  reference = reference.substr(0, reference.find('\n'));
  Expect(ResolveAddress(base, reference).size() <= base.size() + reference.size() + 1,
         "a resolved address is no longer than its base and reference");
  Expect(AddressFolder(reference).size() <= reference.size() + 1, "a folder lies within its address");
  if (std::optional<AddressRange> range = RangeInAddress(reference)) {
    Expect(range->resource.size() <= reference.size(), "a range's resource is no longer than its address");
    Expect(!range->last || *range->last >= range->first, "a range ends where it starts or after");
  }
  Expect(SiteOf(reference).size() <= reference.size(), "a site lies within its address");
  SharedNameWords(base, reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckAddresses(text);
  for (const char* address : {"http://cdn.example.com/v/1/stream.mpd?t=1", "/home/u/cache/x"}) {
    std::optional<Manifest> manifest = ReadManifest(text, address);
    if (!manifest) continue;
    Expect(manifest->tracks.size() <= Manifest::kMaxTracks, "tracks are bounded");
    Expect(manifest->playlists.size() <= Manifest::kMaxTracks, "playlists are bounded");
    std::size_t segments = 0;
    std::size_t parts = 0;
    std::size_t addressBytes = 0;
    for (const ManifestTrack& track : manifest->tracks) {
      segments += track.segments.size();
      parts += track.parts.size();
      for (const ManifestPart& part : track.parts) {
        addressBytes += part.address.size();
        Expect(part.start >= 0 && part.duration >= 0, "a part's time is no negative number");
        Expect(!part.range || part.range->length > 0, "a part's range holds bytes");
        Expect(part.key <= manifest->keys.size(), "a part's key is one the manifest names");
      }
      for (const std::string& segment : track.segments) {
        Expect(TrackNames(track, segment), "a track names the segments it lists");
      }
      if (!track.media.empty()) TrackNames(track, track.media);
      Expect(track.encryption.empty() || track.encryption.size() == track.segments.size(),
             "a track's segments each have their encryption, or none has");
      for (const ManifestTrack::Encryption& encryption : track.encryption) {
        Expect(encryption.key <= manifest->keys.size(), "a segment's key is one the manifest names");
      }
    }
    Expect(manifest->keys.size() <= Manifest::kMaxKeys, "keys are bounded");
    Expect(segments <= Manifest::kMaxSegments, "segments are bounded");
    Expect(parts <= Manifest::kMaxSegments, "parts are bounded");
    Expect(addressBytes <= Manifest::kMaxAddressTotal * 2, "the parts' addresses are bounded");
  }
  return 0;
}
