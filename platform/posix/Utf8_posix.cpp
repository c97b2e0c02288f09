/*
 * On POSIX the native text is taken as UTF-8, so the first two functions hand the bytes back
 * unchanged. Only GBK goes through iconv, and any failure there gives an empty string.
 */
#include "platform/Utf8.h"

#include <iconv.h>

namespace ravo::platform {

std::string ToUtf8(std::string_view text) { return std::string(text); }

std::string NativeFromUtf8(std::string_view utf8) { return std::string(utf8); }

std::string NativeFromGbk(std::string_view gbk) {
  iconv_t convert = iconv_open("UTF-8", "GBK");
  if (convert == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in(gbk);
  std::string out(in.size() * 2 + 4, '\0');  // a GBK character takes 1 or 2 bytes, 3 in UTF-8
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  std::size_t done = iconv(convert, &from, &fromLeft, &to, &toLeft);
  iconv_close(convert);
  // Input left unconverted counts as failure too, so a partial result is never returned.
  if (done == static_cast<std::size_t>(-1) || fromLeft != 0) return {};
  out.resize(out.size() - toLeft);
  return out;
}

}  // namespace ravo::platform
