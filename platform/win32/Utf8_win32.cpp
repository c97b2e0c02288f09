#include <windows.h>

#include <climits>

#include "platform/Utf8.h"

namespace ravo::platform {

namespace {

// Text in one code page through UTF-16 into another; empty when it is not
// text of the first.
std::string Convert(std::string_view text, UINT from, UINT to, DWORD flags) {
  if (text.empty() || text.size() > INT_MAX / 4) return {};
  const int length = static_cast<int>(text.size());
  int wideLength = MultiByteToWideChar(from, flags, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(from, flags, text.data(), length, wide.data(), wideLength);
  int bytes = WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wideLength, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

// A text the system cannot convert is given back as it is.
std::string ToUtf8(std::string_view text) {
  std::string utf8 = Convert(text, CP_ACP, CP_UTF8, 0);
  return utf8.empty() ? std::string(text) : utf8;
}

std::string NativeFromUtf8(std::string_view utf8) { return Convert(utf8, CP_UTF8, CP_ACP, 0); }

std::string NativeFromGbk(std::string_view gbk) {
  return Convert(gbk, 936, CP_ACP, MB_ERR_INVALID_CHARS);
}

}  // namespace ravo::platform
