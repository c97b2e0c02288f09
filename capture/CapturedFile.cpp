#include "capture/CapturedFile.h"

#include "fsutil/FileNames.h"
#include "fsutil/PathText.h"
#include "platform/FileRead.h"
#include "platform/Files.h"
#include "platform/Origin.h"
#include "typedb/CacheEntry.h"

namespace ravo {
namespace {

// A saved file's name takes at most this many bytes, its extension and a
// " (n)" included: every file system holds it, in UTF-8 as in GBK.
constexpr std::size_t kMaxSaveNameBytes = 200;

}  // namespace

CapturedSource SourceOf(const std::string& path) {
  {
    platform::ReadOnlyFile file(path);
    std::string address = CacheEntryAddress(file);
    if (!address.empty()) return {address, true};
  }
  return {ShownAddress(platform::OriginAddress(path)), false};
}

std::string BatchSaveName(const CapturedSource& source, const std::string& type,
                          const std::string& suggested) {
  if (!source.cacheEntry) return suggested;
  std::string name = PortableFileName(NameFromAddress(source.address), kMaxSaveNameBytes - 16);
  if (name.empty()) return suggested;
  if (!type.empty() && LowerAscii(ExtOf(name)) != LowerAscii(type)) name += type;
  return name;
}

std::string SaveCapturedFile(const std::string& source, const std::string& target,
                             const platform::CopyControl& control) {
  // The range is worked out and copied on one open file, so that an entry
  // the browser replaces meanwhile cannot lend its range to another file.
  platform::ReadOnlyFile file(source);
  if (std::optional<BodyPieces> body = CacheEntryBody(file)) {
    return platform::CopyFileRangesReplacing(file, *body, target, control);
  }
  return platform::CopyFileReplacing(source, target, control);
}

}  // namespace ravo
