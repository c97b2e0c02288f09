// A part's bytes handed to the program by the page that fetched them, as
// the body of a request to the program's own address on 127.0.0.1: far
// cheaper than text through the page's channel. The head of such a request
// is read here:
//
//   POST /<token>/<id>/<status>/<total> HTTP/1.1   (total -1: not known)
//   Content-Length: <bytes>
//
// and a preflight (OPTIONS) that a browser may send first. The bytes come
// from the network: the head is bounded, and so is the body it announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::media {

struct PartUpload {
  static constexpr std::size_t kMaxHead = 16 << 10;
  static constexpr std::uint64_t kMaxBody = 96 << 20;

  bool preflight = false;  // OPTIONS: answered, nothing taken
  std::string token;
  std::uint64_t id = 0;
  int status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t length = 0;  // of the body
};

// Where the head ends (after its blank line) in what came so far; nullopt
// while it has not come whole.
std::optional<std::size_t> UploadHeadEnd(std::string_view received);

// The request a whole head makes; nullopt for any other request (another
// method or path, no length, a body beyond kMaxBody).
std::optional<PartUpload> ReadPartUpload(std::string_view head);

}  // namespace ravo::media
