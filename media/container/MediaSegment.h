// The containers streamed video comes in: fragmented MP4 and WebM, which
// pages feed their players (Media Source Extensions), and MPEG-TS, whose
// segments HLS players fetch. What a page or a cache hands over is read as
// data only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ravo::media {

enum class Container { kMp4, kWebm, kTs };

// The container a SourceBuffer's MIME type names ("video/mp4;
// codecs=..."), or nullopt for any other.
std::optional<Container> ContainerOfMime(std::string_view mime);

// The codecs an initialization segment announces, in track order (WebM:
// the tracks' CodecIDs, "V_VP9,A_OPUS"). Segments of two initialization
// segments with the same codecs can follow each other in one file: the
// codec's own bitstream carries what changed (the picture size of another
// quality). nullopt where that is not so (MP4, whose decoder settings
// live in the initialization segment) or nothing can be read.
std::optional<std::string> JoinableCodecs(Container container, std::string_view init);

// The size of the picture an MP4 initialization segment announces: that
// of its first track that shows one (its tkhd); nullopt where none does.
std::optional<std::pair<int, int>> PictureSizeOf(std::string_view init);

// The extension of files of the container, dot included.
const char* ExtensionOf(Container container);

}  // namespace ravo::media
