// Saving a captured file: what the user keeps of it is what the server sent.
#pragma once

#include <string>

#include "platform/Files.h"

namespace ravo {

// Where a captured file came from, when that can be known.
struct CapturedSource {
  std::string address;
  bool cacheEntry = false;  // the address is a browser cache entry's own
};

// The address a captured file came from: a browser cache entry's key
// (Chromium simple and sparse entries, Firefox cache2), else the address
// browsers and this program note beside a file they download. Empty when
// the file says none.
CapturedSource SourceOf(const std::string& path);

// The name to save a captured file under when many are saved at once: a
// browser cache entry is named after its address (the last name of its
// path; the real type's extension added where the name lacks it), other
// files, and entries whose address gives no name, as `suggested`.
std::string BatchSaveName(const CapturedSource& source, const std::string& type,
                          const std::string& suggested);

// Writes the captured file at source to target, replacing a file there: the
// body alone of a browser's cache entry (Chromium simple cache, Firefox
// cache2), any other file whole. Never writes onto the source itself.
// Returns an empty text on success, else the reason, in the user's language
// (platform::kCopyStopped, platform::kTargetExists as control asks).
[[nodiscard]] std::string SaveCapturedFile(const std::string& source, const std::string& target,
                                           const platform::CopyControl& control = {});

}  // namespace ravo
