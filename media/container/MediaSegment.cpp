/*
 * Reads a few facts from a stream's container bytes or type: the container a SourceBuffer MIME
 * type names, the codecs a WebM initialization segment lists, the picture size an MP4 moov
 * announces, and a container's file extension. Each function stands alone and keeps no state. The
 * bytes are read through the bounded box and element walkers of MediaBoxes.h, so a cut-short or
 * malformed segment gives nullopt or an empty result.
 */
#include "media/container/MediaSegment.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "media/container/MediaBoxes.h"

namespace ravo::media {
namespace {

using namespace boxes;

// Goes down from the top level to the Segment, its Tracks and each TrackEntry, taking the first
// CodecID of each entry. Only the first Segment and its first Tracks are read, because those
// visitors return false once done, so two entries give "V_VP9,A_OPUS".
std::string WebmCodecs(std::string_view init) {
  std::string codecs;
  ForEachElement(init, [&](const Element& top) {
    if (top.id != kSegment) return true;
    ForEachElement(top.body, [&](const Element& child) {
      if (child.id != kTracks) return true;
      ForEachElement(child.body, [&](const Element& entry) {
        if (entry.id != kTrackEntry) return true;
        ForEachElement(entry.body, [&](const Element& field) {
          if (field.id != kCodecId) return true;
          // The comma goes only between entries, so a single track gives no separator.
          if (!codecs.empty()) codecs += ',';
          codecs += field.body;
          return false;
        });
        return true;
      });
      return false;
    });
    return false;
  });
  return codecs;
}

}  // namespace

std::optional<Container> ContainerOfMime(std::string_view mime) {
  // Drops the parameters, removes whitespace and lowercases: " Video/MP4 ; codecs=x" gives
  // "video/mp4".
  std::string type(mime.substr(0, mime.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (type == "video/mp4" || type == "audio/mp4") return Container::kMp4;
  if (type == "video/webm" || type == "audio/webm") return Container::kWebm;
  return std::nullopt;
}

std::optional<std::string> JoinableCodecs(Container container, std::string_view init) {
  if (container != Container::kWebm) return std::nullopt;
  std::string codecs = WebmCodecs(init);
  // An empty result means no Tracks or no CodecID was found, which is reported as nullopt like an
  // MP4 init.
  if (codecs.empty()) return std::nullopt;
  return codecs;
}

std::optional<std::pair<int, int>> PictureSizeOf(std::string_view init) {
  std::optional<std::string_view> movie = FindBox(init, "moov");
  if (!movie) return std::nullopt;
  std::optional<std::pair<int, int>> size;
  ForEachBox(*movie, [&](const Box& box) {
    if (box.type != "trak") return true;
    std::optional<std::string_view> header = FindBox(box.body, "tkhd");
    if (!header || header->empty()) return true;
    // Width and height close the box, in 16.16 fixed point, after fields
    // whose times are 4 bytes long in version 0 and 8 in version 1.
    const std::size_t at = (*header)[0] == 1 ? 88 : 76;
    if (header->size() < at + 8) return true;
    // Shifting right drops the 16 fractional bits: 0x07800000 gives 1920.
    const int width = static_cast<int>(BigEndian(*header, at, 4) >> 16);
    const int height = static_cast<int>(BigEndian(*header, at + 4, 4) >> 16);
    // A zero width or height is a track without a picture, such as sound, so the walk goes on to
    // the next trak.
    if (width == 0 || height == 0) return true;
    size = {width, height};
    return false;
  });
  return size;
}

const char* ExtensionOf(Container container) {
  switch (container) {
    case Container::kMp4:
      return ".mp4";
    case Container::kWebm:
      return ".webm";
    case Container::kTs:
      return ".ts";
  }
  // Reached only for a value outside the enum's three cases.
  return "";
}

}  // namespace ravo::media
