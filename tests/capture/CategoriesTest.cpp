/*
 * Checks the extension lists behind the capture categories. Membership is a case-insensitive
 * substring test on the list text, BelongsToTicked applies it to the ticked lists only, and
 * JoinTickedLists joins those lists with nothing in between.
 */
#include <gtest/gtest.h>

#include "capture/Categories.h"

namespace ravo {
namespace {

// Because the test looks for substrings, parts of entries such as .mp and .m4 match, and so does a
// separator, while .mpeg and .rmvb are in no list.
TEST(CategoriesTest, MembershipIsALowerCasedSubstringTest) {
  struct Case {
    const char* type;
    std::string_view list;
    bool member;
  } cases[] = {
      {".mp3", kMusicExts, true},   {".MP3", kMusicExts, true},    {".mp", kMusicExts, true},
      {".acc", kMusicExts, true},   {".aac", kMusicExts, false},   {"", kMusicExts, false},
      {".jpeg", kPictureExts, true}, {".jpe", kPictureExts, true}, {".rm", kVideoExts, true},
      {".mpeg", kVideoExts, false}, {".rmvb", kVideoExts, false},  {".swf", kFlashExts, true},
      {";", kVideoExts, true},  // separators are part of the text the test looks at
      {".webp", kModernExts, true}, {".WEBM", kModernExts, true}, {".opus", kModernExts, true},
      {".aac", kModernExts, true},  {".m4", kModernExts, true},   {".mp4", kModernExts, false},
      {".ogv", kModernExts, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BelongsTo(c.type, c.list), c.member) << c.type;
}

TEST(CategoriesTest, OnlyTickedCategoriesCount) {
  CategorySelection none{false, false, false, false, false};
  EXPECT_FALSE(BelongsToTicked(".jpg", none));
  CategorySelection pictures{false, false, false, true, false};
  // Case is ignored, and .webp is only in the modern list, not the pictures list.
  EXPECT_TRUE(BelongsToTicked(".JPG", pictures));
  EXPECT_FALSE(BelongsToTicked(".mp3", pictures));
  EXPECT_FALSE(BelongsToTicked(".webp", pictures));
  CategorySelection modern{false, false, false, false, true};
  EXPECT_TRUE(BelongsToTicked(".webp", modern));
  EXPECT_FALSE(BelongsToTicked(".jpg", modern));
  EXPECT_TRUE(BelongsToTicked(".avif", CategorySelection{}));  // ticked at start
}

// Because the lists are joined with no separator, one list's last entry runs into the next list's
// first: .acc and .avi become .acc.avi, and .svg and .webp become .svg.webp.
TEST(CategoriesTest, TickedListsAreJoinedWithNothingBetween) {
  EXPECT_EQ(JoinTickedLists({true, true, false, false, false}),
            ".wav;.mp3,.wma,.acc.avi;.mp4,.f4v,.flv;.wmv;.mov,.asf,.3gp,.mpg;.vob;.rm;.mov;.mpe");
  EXPECT_EQ(JoinTickedLists({false, false, true, true, false}), ".swf.jpg;.jpeg;.bmp;.png;.gif;.psd;.svg");
  EXPECT_EQ(JoinTickedLists({false, false, false, false, false}), "");
  EXPECT_EQ(JoinTickedLists({false, false, false, true, true}),
            ".jpg;.jpeg;.bmp;.png;.gif;.psd;.svg"
            ".webp;.avif;.heic;.heif;.webm;.mkv;.ogg;.oga;.opus;.flac;.m4a;.m4v;.aac");
  // The join makes ".acc.avi" a list member too.
  EXPECT_TRUE(BelongsTo(".acc.a", JoinTickedLists({true, true, false, false, false})));
}

}  // namespace
}  // namespace ravo
