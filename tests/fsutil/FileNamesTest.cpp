// Names made from a page's title or an address: one plain name that every
// file system takes, whatever the text holds.
#include <gtest/gtest.h>

#include "fsutil/FileNames.h"

namespace ravo {
namespace {

// UTF-8 spelled out, so that the Windows build (whose literals are GBK)
// tests the same bytes: "我的视频 - 第1集" and "视频视频".
const std::string kTitle = "\xE6\x88\x91\xE7\x9A\x84\xE8\xA7\x86\xE9\xA2\x91" " - " "\xE7\xAC\xAC\x31\xE9\x9B\x86";
const std::string kVideoTwice = "\xE8\xA7\x86\xE9\xA2\x91\xE8\xA7\x86\xE9\xA2\x91";

TEST(FileNamesTest, TextBecomesOnePlainName) {
  struct Case {
    const char* what;
    PathSyntax syntax;
    std::string text;
    std::size_t max;
    std::string name;
  };
  const Case cases[] = {
      {"a title", PathSyntax::Posix, kTitle, 120, kTitle},
      {"dots only", PathSyntax::Posix, "..", 120, ""},
      {"a path", PathSyntax::Posix, "../../etc/passwd", 120, "_.._etc_passwd"},
      {"a root", PathSyntax::Posix, "/", 120, "_"},
      {"characters Windows refuses", PathSyntax::Posix, "a:b*c?\"<d>|e\\f", 120, "a_b_c___d__e_f"},
      {"control characters", PathSyntax::Posix, std::string("a\nb\tc\0d\x7F", 8), 120, "a_b_c_d_"},
      {"spaces and dots at the ends", PathSyntax::Posix, " .hidden. ", 120, "hidden"},
      {"a device name", PathSyntax::Posix, "con.mp4", 120, "_con.mp4"},
      {"bytes that are no UTF-8", PathSyntax::Posix, "\xC4\xE3\xBA\xC3 ok", 120, "____ ok"},
      {"lead bytes no UTF-8 has", PathSyntax::Posix, "\xF8\x80\x80\xFF", 120, "____"},
      {"a four-byte character kept whole", PathSyntax::Posix, "ab\xF0\x9F\x98\x80", 5, "ab"},
      {"cut at a character's end", PathSyntax::Posix, kVideoTwice, 10, kVideoTwice.substr(0, 9)},
      {"GBK kept in the Windows syntax", PathSyntax::Windows, "\xC4\xE3\xBA\xC3", 120, "\xC4\xE3\xBA\xC3"},
      {"GBK cut at a character's end", PathSyntax::Windows, "\xC4\xE3\xBA\xC3", 3, "\xC4\xE3"},
      {"a GBK trail byte that is a back slash", PathSyntax::Windows, "\xB1\x5C", 120, "\xB1\x5C"},
      {"a lone GBK lead byte", PathSyntax::Windows, "a\xB1", 120, "a_"},
  };
  for (const Case& c : cases) {
    std::string name = PortableFileName(c.text, c.max, c.syntax);
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_LE(name.size(), c.max) << c.what;
  }
  std::string long_title(4000, 'x');
  EXPECT_EQ(PortableFileName(long_title, 120, PathSyntax::Posix), std::string(120, 'x'));
}

TEST(FileNamesTest, AnAddressGivesTheLastNameOfItsPath) {
  struct Case {
    std::string address;
    std::string name;
  };
  const Case cases[] = {
      {"https://a.cn/v/clip.mp4", "clip.mp4"},
      {"https://a.cn/v/clip.mp4?token=1#t=5", "clip.mp4"},
      {"https://a.cn/v/%E8%A7%86%E9%A2%91.mp4", "视频.mp4"},
      {"https://a.cn/v/%C4%E3%BA%C3.jpg", "你好.jpg"},  // GBK, as older Chinese sites send it
      {"https://a.cn/v/a%2Fb.png", "a/b.png"},          // a plain name only once made portable
      {"https://a.cn/v/100%.png", "100%.png"},
      {"https://a.cn/", ""},
      {"https://a.cn", ""},
      {"https://a.cn?x=/y.mp4", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameFromAddress(c.address), c.name) << c.address;
}

}  // namespace
}  // namespace ravo
