// What web sites store in a browser profile's folder besides cookies: local
// and session storage, IndexedDB, service workers, web databases, file
// systems. The browser engine holds them open while it runs, so forgetting
// them is asked for while it runs and done at the next start, before the
// engine opens them. The profile's cache and its other files stay. Paths are
// in the program's encoding.
#pragma once

#include <string>

namespace ravo {

// Notes in the profile's folder that its site storage is to go; the
// reason when the note cannot be written, else an empty text.
[[nodiscard]] std::string RequestSiteStorageClear(const std::string& profileFolder);

// Where the note is there, removes the site storage, then the note; true
// when all of it went (else the note stays, for the next start).
bool ClearSiteStorageIfRequested(const std::string& profileFolder);

}  // namespace ravo
