// The addresses of a stream's manifest and segments, as text: resolving a
// reference the manifest holds against the manifest's own address, and
// what of a segment's address tells the stream it belongs to. Addresses
// come from caches and manifests: nothing here fetches or decodes them,
// and every result is at most as long as the inputs together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::media {

// The reference (absolute, "//host/...", "/path", or relative, with "." and
// ".." segments) resolved against the base address, without a fragment.
std::string ResolveAddress(std::string_view base, std::string_view reference);

// The address without its fragment: what a cache keeps a response under.
std::string_view WithoutFragment(std::string_view address);

// "host" of "scheme://host[:port]/...", without "www."; empty for an
// address of no host (a plain file's path).
std::string SiteOf(std::string_view address);

// The address up to and with the last "/" of its path (no query): the
// folder a segment lies in.
std::string AddressFolder(std::string_view address);

// The number a text of decimal digits and nothing else writes, of at most
// maxDigits (19 at most) digits; nullopt for anything else.
std::optional<std::uint64_t> Decimal(std::string_view text, std::size_t maxDigits);

// An address that names one byte range of a resource, as players reading a
// file in pieces ask for them ("?range=0-65535", "&bytestart=0&byteend=…",
// "brs"/"bre", "start"/"end", a path segment "0-65535" or "bytes=0-65535"):
// the range's first byte and, when said, its last, and the resource's own
// address: without the range, and without the tokens made anew for every
// request (signatures, expiry times, session ids), so that every piece of
// one resource gives the same.
struct AddressRange {
  std::string resource;
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};
// nullopt for an address that names no range.
std::optional<AddressRange> RangeInAddress(std::string_view address);

// How many runs of letters and digits of `a`'s name (the last part of its
// path) are also runs of `b`'s name: "init-stream1.m4s" shares "stream1"
// with "chunk-stream1-00005.m4s" and nothing with "chunk-stream0-00005.m4s".
int SharedNameWords(std::string_view a, std::string_view b);

}  // namespace ravo::media
