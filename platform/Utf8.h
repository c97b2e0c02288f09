// The program's texts and the encodings of text from outside. Texts are
// UTF-8 on Linux; on Windows they are in the ANSI code page (GBK).
#pragma once

#include <string>
#include <string_view>

namespace ravo::platform {

// The program's text as UTF-8, for files that other programs read as such
// (an exported list).
std::string ToUtf8(std::string_view text);

// UTF-8 text from outside (an address, a page's title) in the program's
// encoding; characters the system cannot hold become "?".
std::string NativeFromUtf8(std::string_view utf8);

// GBK text from outside in the program's encoding; empty when it is no GBK.
std::string NativeFromGbk(std::string_view gbk);

}  // namespace ravo::platform
