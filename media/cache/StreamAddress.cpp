#include "media/cache/StreamAddress.h"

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
  // The last path segment: "seg.mp4" above. A path ending in '/' gives an empty name.
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "." and ".." segments of a path taken out.
std::string WithoutDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool absolute = path.starts_with('/');
  std::size_t at = absolute ? 1 : 0;
  // Using <= lets a trailing slash yield a final empty segment, so "/a/" stays "/a/".
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view segment = path.substr(at, end - at);
    bool last = end == path.size();
    if (segment == "..") {
      // ".." above the root is dropped: "/../x" becomes "/x", and "/a/b/../c" becomes "/a/c".
      if (!kept.empty()) kept.pop_back();
      // A final ".." or "." leaves an empty last segment, so the result ends in '/': "/a/b/.."
      // gives "/a/".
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
  // Words are maximal runs of letters and digits; the set drops repeats. The views point into
  // text, so text must outlive them.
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
  // With no '#', find returns npos, which keeps the whole address.
  return address.substr(0, address.find('#'));
}

std::string ResolveAddress(std::string_view base, std::string_view reference) {
  base = WithoutFragment(base);
  reference = WithoutFragment(reference);
  std::size_t colon = reference.find(':');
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
  // An empty reference yields the base without its fragment.
  if (reference.empty()) return std::string(base);
  // A query-only reference replaces the base's query and keeps its path.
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

std::optional<std::uint64_t> Decimal(std::string_view text, std::size_t maxDigits) {
  // At most 19 digits are allowed, since 19 nines stay below 2^64. Signs, spaces and empty text
  // give nullopt.
  if (text.empty() || text.size() > maxDigits || maxDigits > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

namespace {

// A byte position has at most 15 digits (a petabyte).
constexpr std::size_t kPositionDigits = 15;

// "a-b" or "a-": the range; nullopt for anything else or b before a.
std::optional<AddressRange> RangeText(std::string_view text) {
  // Only the first dash splits: "0-999" gives 0..999 and "500-" an open end. "-5", "9-3" and
  // "1-2-3" (whose "2-3" is no number) give nullopt.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> first = Decimal(text.substr(0, dash), kPositionDigits);
  if (!first) return std::nullopt;
  AddressRange range;
  range.first = *first;
  if (dash + 1 < text.size()) {
    range.last = Decimal(text.substr(dash + 1), kPositionDigits);
    if (!range.last || *range.last < *first) return std::nullopt;
  }
  return range;
}

// Query names of tokens made anew for each request.
bool IsToken(std::string_view name) {
  static constexpr std::string_view kTokens[] = {
      "sig", "signature", "sign", "token", "auth", "auth_key", "expire", "expires", "expiry",
      "e", "t", "ts", "time", "timestamp", "sid", "session", "sessionid", "nonce", "hash",
      "lsig", "cpn", "rn", "rbuf"};
  // Names match case-insensitively but whole: "Sig" is a token, "sigma" is not.
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(kTokens), std::end(kTokens), lower) != std::end(kTokens);
}

}  // namespace

std::optional<AddressRange> RangeInAddress(std::string_view address) {
  address = WithoutFragment(address);
  const std::size_t start = PathStart(address);
  const std::size_t queryAt = std::min(address.find('?', start), address.size());
  std::string_view path = address.substr(start, queryAt - start);
  std::string_view query = address.substr(std::min(queryAt + 1, address.size()));
  std::optional<AddressRange> range;
  // A path segment that is a range: "bytes=a-b", "range=a-b", "a-b" after
  // a segment "range" or "bytes", or "a-b" as the last.
  std::vector<std::string_view> segments;
  for (std::size_t at = path.starts_with('/') ? 1 : 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  std::size_t from = segments.size();
  std::size_t to = segments.size();
  // The first segment that parses wins, and the search stops there.
  for (std::size_t i = 0; i < segments.size() && !range; ++i) {
    std::string_view segment = segments[i];
    const bool keyword = i > 0 && (segments[i - 1] == "range" || segments[i - 1] == "bytes");
    if (segment.starts_with("bytes=") || segment.starts_with("range=")) {
      range = RangeText(segment.substr(6));
    } else if (keyword || i + 1 == segments.size()) {
      range = RangeText(segment);
    }
    if (range) {
      // A keyword segment is removed along with its range: "/v/range/0-999/seg" keeps "/v/seg".
      from = keyword ? i - 1 : i;
      to = i + 1;
    }
  }
  std::string kept(address.substr(0, start));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i >= from && i < to) continue;
    // Each kept segment gets a slash before it, except the first segment of a relative path.
    if (i > 0 || path.starts_with('/')) kept += '/';
    kept += segments[i];
  }
  // The query's range, and the names it keeps.
  std::vector<std::pair<std::string_view, std::string_view>> parameters;
  for (std::size_t at = 0; at < query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string_view parameter = query.substr(at, end - at);
    std::size_t equals = parameter.find('=');
    // Parameters keep their order; a name without '=' gets an empty value.
    parameters.emplace_back(parameter.substr(0, equals),
                            equals == std::string_view::npos ? std::string_view{} : parameter.substr(equals + 1));
    at = end + 1;
  }
  // Returns the value of the first parameter with that name.
  auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& [n, v] : parameters) {
      if (n == name) return v;
    }
    return std::nullopt;
  };
  std::vector<std::string_view> dropped;
  // A range in the path wins over the query, and "range" is tried before "bytes".
  if (!range) {
    for (std::string_view name : {"range", "bytes"}) {
      if (auto v = value(name); v && (range = RangeText(*v))) {
        dropped = {name};
        break;
      }
    }
  }
  if (!range) {
    // Each pair of start and end names is joined as "a-b" and parsed like one range.
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"bytestart", "byteend"},
                            {"brs", "bre"}, {"start", "end"}}) {
      auto a = value(from);
      auto b = value(to);
      if (!a || !b) continue;
      range = RangeText(std::string(*a) + "-" + std::string(*b));
      if (range) {
        dropped = {from, to};
        break;
      }
    }
  }
  if (!range) return std::nullopt;
  char separator = '?';
  for (const auto& [name, v] : parameters) {
    if (name.empty() || IsToken(name) || std::find(dropped.begin(), dropped.end(), name) != dropped.end()) {
      continue;
    }
    kept += separator;
    kept += name;
    // A parameter without a value is written back as its bare name.
    if (!v.empty()) kept += "=" + std::string(v);
    separator = '&';
  }
  range->resource = std::move(kept);
  return range;
}

int SharedNameWords(std::string_view a, std::string_view b) {
  std::set<std::string_view> theirs = Words(NameOf(b));
  int shared = 0;
  // Each distinct word counts once: "video_720_seg12.mp4" and "video_720_seg13.mp4" share "video",
  // "720" and "mp4", giving 3.
  for (std::string_view word : Words(NameOf(a))) shared += theirs.count(word) ? 1 : 0;
  return shared;
}

}  // namespace ravo::media
