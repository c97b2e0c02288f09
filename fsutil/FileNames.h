// Names for files made from text that comes from outside: a page's title,
// the last part of an address. Such text may hold anything; what comes out
// is one plain name that every file system takes, never a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fsutil/PathText.h"

namespace ravo {

// The text as a file name: characters no file system takes (control
// characters, \ / : * ? " < > |) and bytes that are no character of the
// text's encoding (UTF-8 under the Posix syntax, GBK under the Windows one)
// become "_"; spaces and dots at either end go (a leading dot hides a file,
// a trailing one is dropped by Windows); the rest is cut at a character's
// end to at most maxBytes bytes, and a name Windows keeps for its devices
// (CON, NUL, COM1, ...) gets a "_" in front. Empty when nothing is left.
std::string PortableFileName(std::string_view text, std::size_t maxBytes,
                             PathSyntax syntax = kNativeSyntax);

// The last name of an address's path, without its query and fragment,
// percent-decoded, read as UTF-8 or else as GBK, in the system's encoding:
// "https://a.cn/v/%E8%A7%86%E9%A2%91.mp4?x=1" gives "视频.mp4". Empty when
// the path ends in "/" or the address has none.
std::string NameFromAddress(std::string_view address);

}  // namespace ravo
