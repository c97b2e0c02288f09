/*
 * Turns outside text into one file name. PortableFileName walks the text by whole characters of
 * the syntax's encoding, puts "_" for forbidden or invalid bytes, trims the ends, cuts at a
 * character's end and guards device names. NameFromAddress takes an address's last path segment,
 * percent-decodes it and converts it from UTF-8 or GBK to the native encoding.
 */
#include "fsutil/FileNames.h"

#include <array>

#include "platform/Utf8.h"

namespace ravo {
namespace {

// The length of the character at the text's start in its encoding; 0 for a
// byte that starts none.
std::size_t CharLength(std::string_view text, PathSyntax syntax) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(0);
  if (c < 0x80) return 1;
  // In GBK a lead byte 0x81..0xFE needs a trail byte 0x40..0xFE other than 0x7F, so a lead byte at
  // the text's end gives 0.
  if (syntax == PathSyntax::Windows) {
    bool lead = c >= 0x81 && c <= 0xFE;
    return lead && text.size() >= 2 && byte(1) >= 0x40 && byte(1) <= 0xFE && byte(1) != 0x7F ? 2 : 0;
  }
  std::size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xC2 && c < 0xE0  ? 2
                                                : 0;
  // An unknown lead byte (a continuation byte, 0xC0, 0xC1, or 0xF5 and up) gives 0, and so does a
  // sequence cut off by the text's end.
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) >= 0xA0) ||
      (c == 0xF0 && byte(1) < 0x90) || (c == 0xF4 && byte(1) >= 0x90)) {
    return 0;
  }
  return length;
}

bool IsForbidden(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

bool IsTrimmed(char c) { return c == ' ' || c == '.'; }

std::string Trim(std::string text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool IsDeviceName(std::string_view name) {
  // The stem is the text before the first dot, with trailing spaces dropped and letters
  // upper-cased, so "con .txt" becomes "CON".
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = CharLength(text, PathSyntax::Posix);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it: "a%41" gives "aA", while "%4" at the
    // end or "%zz" stay as they are.
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (text[i] == '%' && high >= 0 && low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string PortableFileName(std::string_view text, std::size_t maxBytes, PathSyntax syntax) {
  std::string clean;
  while (!text.empty()) {
    std::size_t length = CharLength(text, syntax);
    // Only single-byte characters are tested, so a GBK trail byte equal to '\\' stays part of its
    // character.
    if (length == 0 || (length == 1 && IsForbidden(text[0]))) {
      clean.push_back('_');
      text.remove_prefix(1);
      continue;
    }
    clean.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  clean = Trim(std::move(clean));
  if (clean.size() > maxBytes) {
    std::size_t end = 0;
    std::string_view rest(clean);
    while (end < clean.size()) {
      std::size_t length = CharLength(rest.substr(end), syntax);
      // Stops before the character that would pass maxBytes: with maxBytes 5, "abcd视" keeps
      // "abcd". The cut may leave a space or dot at the end, hence the second Trim.
      if (length == 0 || end + length > maxBytes) break;
      end += length;
    }
    clean = Trim(clean.substr(0, end));
  }
  if (!clean.empty() && IsDeviceName(clean)) clean.insert(0, "_");
  // The "_" can push a name past maxBytes: "CON" with maxBytes 3 becomes "_CON" and gives an empty
  // text.
  return clean.size() > maxBytes ? std::string() : clean;
}

std::string NameFromAddress(std::string_view address) {
  address = address.substr(0, address.find('#'));
  address = address.substr(0, address.find('?'));
  std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) {
    std::size_t path = address.find('/', scheme + 3);
    if (path == std::string_view::npos) return {};
    address.remove_prefix(path);
  }
  std::size_t last = address.rfind('/');
  std::string name = PercentDecoded(last == std::string_view::npos ? address : address.substr(last + 1));
  return IsUtf8(name) ? platform::NativeFromUtf8(name) : platform::NativeFromGbk(name);
}

}  // namespace ravo
