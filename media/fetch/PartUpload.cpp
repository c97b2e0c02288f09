/*
 * Finds where an HTTP request head ends and reads from it either a preflight or an upload of a
 * part. The upload's path carries a token, id, status and total, and its Content-Length sets the
 * body size. Both steps cap the head at PartUpload::kMaxHead bytes, and any head that does not fit
 * the expected form yields nullopt.
 */
#include "media/fetch/PartUpload.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "media/cache/StreamAddress.h"

namespace ravo::media {
namespace {

// Compares ASCII case-insensitively. Strings of different lengths never match.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns at most `most` parts, and the last one keeps any remaining separators. For example,
// "a/b/c/d/e" split on '/' with most 5 gives "a","b","c","d","e", but with most 4 the last part is
// "d/e".
std::vector<std::string_view> Split(std::string_view text, char by, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    std::size_t at = text.find(by);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

std::optional<std::size_t> UploadHeadEnd(std::string_view received) {
  // Only the first kMaxHead bytes are searched, so a longer head keeps returning nullopt however
  // much more arrives.
  std::size_t end = received.substr(0, PartUpload::kMaxHead).find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The result counts the blank line itself: a "\r\n\r\n" found at 10 gives 14.
  return end + 4;
}

std::optional<PartUpload> ReadPartUpload(std::string_view head) {
  if (head.size() > PartUpload::kMaxHead) return std::nullopt;
  std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  // A limit of 4 lets a request line with an extra space show up as a fourth part, which the size
  // check then rejects.
  std::vector<std::string_view> request = Split(head.substr(0, lineEnd), ' ', 4);
  if (request.size() != 3 || !request[2].starts_with("HTTP/1.")) return std::nullopt;
  PartUpload upload;
  if (request[0] == "OPTIONS") {
    upload.preflight = true;
    return upload;
  }
  if (request[0] != "POST" || !request[1].starts_with('/')) return std::nullopt;
  // A stray slash in the total puts a fifth part here, so the size check fails.
  std::vector<std::string_view> path = Split(request[1].substr(1), '/', 5);
  if (path.size() != 4 || path[0].empty() || path[0].size() > 64) return std::nullopt;
  upload.token = std::string(path[0]);
  std::optional<std::uint64_t> id = Decimal(path[1], 16);
  std::optional<std::uint64_t> status = Decimal(path[2], 3);
  if (!id || !status) return std::nullopt;
  upload.id = *id;
  upload.status = static_cast<int>(*status);
  // "-1" leaves total empty, meaning the total is not known.
  if (path[3] != "-1") {
    upload.total = Decimal(path[3], 18);
    if (!upload.total) return std::nullopt;
  }
  std::optional<std::uint64_t> length;
  for (std::string_view rest = head.substr(lineEnd + 2); !rest.empty();) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // A final line without CRLF consumes the rest, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !SameLetters(line.substr(0, colon), "Content-Length")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    // A second Content-Length is refused even when its value is the same.
    if (length) return std::nullopt;  // said twice
    length = Decimal(value, 12);
    if (!length) return std::nullopt;
  }
  if (!length || *length > PartUpload::kMaxBody) return std::nullopt;
  upload.length = *length;
  return upload;
}

}  // namespace ravo::media
