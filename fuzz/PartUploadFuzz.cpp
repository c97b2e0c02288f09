// Arbitrary bytes as what a connection to the program's own address sends
// before a part's body: the head is found within its bound, and a request
// read from it names a fetch and announces a body within its bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "media/fetch/PartUpload.h"

using ravo::fuzz::Expect;
using ravo::media::PartUpload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view received(reinterpret_cast<const char*>(data), size);
  std::optional<std::size_t> end = ravo::media::UploadHeadEnd(received);
  if (!end) return 0;
  Expect(*end <= size && *end <= PartUpload::kMaxHead + 4, "a head ends within what came and its bound");
  std::optional<PartUpload> upload = ravo::media::ReadPartUpload(received.substr(0, *end));
  if (!upload || upload->preflight) return 0;
  Expect(!upload->token.empty() && upload->token.size() <= 64, "an upload names a token of bounded length");
  Expect(upload->length <= PartUpload::kMaxBody, "the body announced is within its bound");
  Expect(upload->status < 1000, "a status has three digits at most");
  return 0;
}
