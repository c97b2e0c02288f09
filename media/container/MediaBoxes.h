// Reading the two containers pages stream in: MP4 boxes and WebM (EBML)
// elements. Everything read comes from a web page, so every length is
// checked against the bytes there, and the number of items looked at per
// level is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace ravo::media::boxes {

// Boxes and elements looked at per level: a real segment has a handful.
inline constexpr int kMaxItemsPerLevel = 64;

inline std::uint64_t BigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// --- MP4: boxes of a 32-bit size (1: a 64-bit size follows the type;
// 0: to the end) and a four-letter type.

struct Box {
  std::string_view type;
  std::string_view body;
};

// Calls visit(box) for the boxes of `bytes` in order; visit returns false
// to stop. A box cut short is visited with what there is of it, and ends
// the walk.
template <typename Visit>
void ForEachBox(std::string_view bytes, Visit visit) {
  for (int n = 0; n < kMaxItemsPerLevel && bytes.size() >= 8; ++n) {
    std::uint64_t size = BigEndian(bytes, 0, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() < 16) return;
      size = BigEndian(bytes, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size();
    }
    if (size < header || size > bytes.size()) size = bytes.size();
    if (!visit(Box{bytes.substr(4, 4), bytes.substr(header, size - header)})) return;
    bytes.remove_prefix(size);
  }
}

// The first box of the type among `bytes`' boxes.
inline std::optional<std::string_view> FindBox(std::string_view bytes, std::string_view type) {
  std::optional<std::string_view> found;
  ForEachBox(bytes, [&](const Box& box) {
    if (box.type != type) return true;
    found = box.body;
    return false;
  });
  return found;
}

// The version-0 and version-1 layouts of tkhd and mdhd put the track ID and
// the timescale at the same place.
inline std::optional<std::uint32_t> FieldAfterTimes(std::string_view body) {
  if (body.size() < 24) return std::nullopt;
  std::size_t at = body[0] == 1 ? 20 : 12;
  return static_cast<std::uint32_t>(BigEndian(body, at, 4));
}

// --- WebM: EBML elements, an ID of 1 to 4 bytes (marker kept) and a size
// of 1 to 8 bytes (marker dropped; all ones: unknown, to the end).

inline constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
inline constexpr std::uint32_t kSegment = 0x18538067;
inline constexpr std::uint32_t kSeekHead = 0x114D9B74;
inline constexpr std::uint32_t kInfo = 0x1549A966;
inline constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
inline constexpr std::uint32_t kTracks = 0x1654AE6B;
inline constexpr std::uint32_t kTrackEntry = 0xAE;
inline constexpr std::uint32_t kCodecId = 0x86;
inline constexpr std::uint32_t kTrackNumber = 0xD7;
inline constexpr std::uint32_t kTrackType = 0x83;
inline constexpr std::uint32_t kContentEncodings = 0x6D80;
inline constexpr std::uint32_t kContentEncoding = 0x6240;
inline constexpr std::uint32_t kContentEncryption = 0x5035;
inline constexpr std::uint32_t kSimpleBlock = 0xA3;
inline constexpr std::uint32_t kBlockGroup = 0xA0;
inline constexpr std::uint32_t kBlock = 0xA1;
inline constexpr std::uint32_t kCluster = 0x1F43B675;
inline constexpr std::uint32_t kTimecode = 0xE7;
inline constexpr std::uint32_t kCues = 0x1C53BB6B;
inline constexpr std::uint32_t kTags = 0x1254C367;
inline constexpr std::uint32_t kChapters = 0x1043A770;
inline constexpr std::uint32_t kAttachments = 0x1941A469;

// The length of the variable-size integer starting with `first`; 0 when
// it is longer than `max` bytes.
inline std::size_t VintLength(unsigned char first, std::size_t max) {
  for (std::size_t length = 1; length <= max; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

// An element's header: its ID, the size of its body (nullopt: unknown) and
// how many bytes the header takes.
struct ElementHeader {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;
  std::size_t length = 0;
};

// The header at the start of `bytes`; nullopt when it is not all there
// (`*bad` set when the bytes can be no header at all).
inline std::optional<ElementHeader> ReadElementHeader(std::string_view bytes, bool* bad = nullptr) {
  if (bytes.empty()) return std::nullopt;
  std::size_t idLength = VintLength(static_cast<unsigned char>(bytes[0]), 4);
  if (idLength == 0) {
    if (bad) *bad = true;
    return std::nullopt;
  }
  if (bytes.size() < idLength + 1) return std::nullopt;
  std::size_t sizeLength = VintLength(static_cast<unsigned char>(bytes[idLength]), 8);
  if (sizeLength == 0) {
    if (bad) *bad = true;
    return std::nullopt;
  }
  if (bytes.size() < idLength + sizeLength) return std::nullopt;
  ElementHeader header;
  header.id = static_cast<std::uint32_t>(BigEndian(bytes, 0, idLength));
  std::uint64_t raw = BigEndian(bytes, idLength, sizeLength);
  std::uint64_t marker = std::uint64_t{1} << (7 * sizeLength);
  if ((raw & (marker - 1)) != marker - 1) header.size = raw & (marker - 1);
  header.length = idLength + sizeLength;
  return header;
}

struct Element {
  std::uint32_t id = 0;
  std::string_view body;
};

// Calls visit(element) for the elements of `bytes` in order, up to the
// first that cannot be read; visit returns false to stop. An element of
// unknown size, or cut short, takes the rest.
template <typename Visit>
void ForEachElement(std::string_view bytes, Visit visit) {
  for (int n = 0; n < kMaxItemsPerLevel; ++n) {
    std::optional<ElementHeader> header = ReadElementHeader(bytes);
    if (!header) return;
    std::size_t available = bytes.size() - header->length;
    std::size_t size = header->size && *header->size <= available
                           ? static_cast<std::size_t>(*header->size)
                           : available;
    if (!visit(Element{header->id, bytes.substr(header->length, size)})) return;
    bytes.remove_prefix(header->length + size);
  }
}

// An unsigned integer element's value (at most 8 bytes).
inline std::optional<std::uint64_t> UnsignedOf(std::string_view body) {
  if (body.empty() || body.size() > 8) return std::nullopt;
  return BigEndian(body, 0, body.size());
}

}  // namespace ravo::media::boxes
