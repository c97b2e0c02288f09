// The addresses of a stream's manifest and segments, as text: resolving a
// reference the manifest holds against the manifest's own address, and
// what of a segment's address tells the stream it belongs to. Addresses
// come from caches and manifests: nothing here fetches or decodes them,
// and every result is at most as long as the inputs together.
#pragma once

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

// How many runs of letters and digits of `a`'s name (the last part of its
// path) are also runs of `b`'s name: "init-stream1.m4s" shares "stream1"
// with "chunk-stream1-00005.m4s" and nothing with "chunk-stream0-00005.m4s".
int SharedNameWords(std::string_view a, std::string_view b);

}  // namespace ravo::media
