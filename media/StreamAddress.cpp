#include "media/StreamAddress.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace ravo::media {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Where the path begins: after "scheme://host", or 0 for a plain path.
std::size_t PathStart(std::string_view address) {
  std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || address.find_first_of("/?#") < scheme) return 0;
  std::size_t path = address.find_first_of("/?#", scheme + 3);
  return path == std::string_view::npos ? address.size() : path;
}

std::string_view PathOnly(std::string_view address) {
  address = WithoutFragment(address);
  std::size_t start = PathStart(address);
  std::size_t query = address.find('?', start);
  return address.substr(start, (query == std::string_view::npos ? address.size() : query) - start);
}

std::string_view NameOf(std::string_view address) {
  std::string_view path = PathOnly(address);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "." and ".." segments of a path taken out.
std::string WithoutDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool absolute = path.starts_with('/');
  std::size_t at = absolute ? 1 : 0;
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view segment = path.substr(at, end - at);
    bool last = end == path.size();
    // A ".." pops the segment kept before it, if any. When ".." or "." ends the path, an empty
    // segment is kept so the result ends in "/": "/a/b/../c/." gives "/a/c/".
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    at = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::set<std::string_view> Words(std::string_view text) {
  std::set<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && !IsWordChar(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    if (end > at) words.insert(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::string_view WithoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

std::string ResolveAddress(std::string_view base, std::string_view reference) {
  base = WithoutFragment(base);
  reference = WithoutFragment(reference);
  std::size_t colon = reference.find(':');
  // A scheme is letters, digits, "+", "-" and "." ahead of a colon that comes before any "/" or
  // "?", so "./a:b" is still resolved as relative.
  if (colon != std::string_view::npos && colon > 0 && reference.find_first_of("/?") > colon &&
      std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return IsWordChar(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::string(reference);  // absolute
  }
  std::size_t pathStart = PathStart(base);
  std::string_view origin = base.substr(0, pathStart);
  if (reference.starts_with("//")) {
    std::size_t scheme = base.find("://");
    return std::string(base.substr(0, scheme == std::string_view::npos ? 0 : scheme + 1)) +
           std::string(reference);
  }
  std::string_view basePath = PathOnly(base);
  if (reference.empty()) return std::string(base);
  if (reference.starts_with('?')) return std::string(origin) + std::string(basePath) + std::string(reference);
  std::string_view query;
  std::size_t q = reference.find('?');
  if (q != std::string_view::npos) {
    query = reference.substr(q);
    reference = reference.substr(0, q);
  }
  std::string path;
  if (reference.starts_with('/')) {
    path = reference;
  } else {
    std::size_t slash = basePath.rfind('/');
    path = std::string(slash == std::string_view::npos ? std::string_view{} : basePath.substr(0, slash + 1)) +
           std::string(reference);
  }
  return std::string(origin) + WithoutDotSegments(path) + std::string(query);
}

std::string SiteOf(std::string_view address) {
  std::size_t start = PathStart(address);
  if (start == 0) return {};
  std::string_view host = address.substr(0, start);
  host.remove_prefix(host.find("://") + 3);
  host = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
  if (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::string AddressFolder(std::string_view address) {
  address = WithoutFragment(address);
  std::size_t start = PathStart(address);
  std::size_t query = address.find('?', start);
  std::string_view upToQuery = address.substr(0, query);
  std::size_t slash = upToQuery.rfind('/');
  if (slash == std::string_view::npos || slash < start) return std::string(upToQuery.substr(0, start)) + "/";
  return std::string(upToQuery.substr(0, slash + 1));
}

int SharedNameWords(std::string_view a, std::string_view b) {
  std::set<std::string_view> theirs = Words(NameOf(b));
  int shared = 0;
  // Each distinct run of `a`'s name counts once when `b`'s name holds it too, compared case
  // included.
  for (std::string_view word : Words(NameOf(a))) shared += theirs.count(word) ? 1 : 0;
  return shared;
}

}  // namespace ravo::media
