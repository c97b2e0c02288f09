// The address a file was downloaded from, as browsers note it beside the
// file: on Linux the extended attribute "user.xdg.origin.url", on Windows
// the HostUrl line of the file's "Zone.Identifier" stream. The program
// notes it the same way on what it saves from the web itself.
#pragma once

#include <cstddef>
#include <string>

namespace ravo::platform {

// Longer than this is no address a browser notes: it is not read.
inline constexpr std::size_t kMaxOriginBytes = 8192;

// The address noted for the file; empty when there is none or it cannot be
// read.
std::string OriginAddress(const std::string& path);

// Notes the address for the file; false when the file system cannot hold
// it (or the address is empty or too long).
bool SetOriginAddress(const std::string& path, const std::string& address);

}  // namespace ravo::platform
