/*
 * Reads and writes the origin address as the file's "user.xdg.origin.url" extended attribute; a
 * read takes at most kMaxOriginBytes, and a write refuses an empty or overlong address.
 */
#include <sys/xattr.h>

#include "platform/Origin.h"

namespace ravo::platform {
namespace {

constexpr char kAttribute[] = "user.xdg.origin.url";

}  // namespace

std::string OriginAddress(const std::string& path) {
  std::string address(kMaxOriginBytes, '\0');
  ssize_t length = ::getxattr(path.c_str(), kAttribute, address.data(), address.size());
  // A missing attribute, a value longer than the buffer (ERANGE), or a filesystem without extended
  // attributes all give -1, so each reads as no address.
  if (length <= 0) return {};
  address.resize(static_cast<std::size_t>(length));
  while (!address.empty() && address.back() == '\0') address.pop_back();
  return address;
}

bool SetOriginAddress(const std::string& path, const std::string& address) {
  if (address.empty() || address.size() > kMaxOriginBytes) return false;
  return ::setxattr(path.c_str(), kAttribute, address.data(), address.size(), 0) == 0;
}

}  // namespace ravo::platform
