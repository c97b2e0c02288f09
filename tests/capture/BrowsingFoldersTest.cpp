/*
 * Tests ParseUserDirs, which reads a user-dirs text into a map from the bare folder name to an
 * absolute path. Also tests BrowsingFolders, which orders the folders to look through. The
 * program's own cache comes first, then the browsers' caches, then the media folders, with home
 * last and listed only once.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/BrowsingFolders.h"

namespace ravo {
namespace {

TEST(BrowsingFoldersTest, UserDirsAreReadLineByLineAndOddLinesSkipped) {
  // Only quoted values that start with $HOME or / are kept. A trailing slash is dropped, and the
  // last line needs no newline.
  const char text[] =
      "# written by xdg-user-dirs-update\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
      "XDG_PICTURES_DIR=\"/data/照片/\"\n"
      "XDG_MUSIC_DIR=\"relative/music\"\n"  // neither $HOME nor absolute
      "XDG_VIDEOS_DIR=$HOME/Videos\n"       // no quotes
      "XDG__DIR=\"$HOME/x\"\n"              // no name
      "XDG_TEMPLATES_DIR=\"$HOME\"\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"";  // last line without a newline
  std::map<std::string, std::string> dirs = ParseUserDirs(text, "/home/ann");
  std::map<std::string, std::string> expected{{"DOWNLOAD", "/home/ann/下载"},
                                              {"PICTURES", "/data/照片"},
                                              {"TEMPLATES", "/home/ann"},
                                              {"DESKTOP", "/home/ann/Desktop"}};
  EXPECT_EQ(dirs, expected);
  // With no home given, a $HOME value cannot be expanded and is dropped.
  EXPECT_TRUE(ParseUserDirs(text, "").count("DOWNLOAD") == 0);  // $HOME unknown
}

TEST(BrowsingFoldersTest, CachesFirstThenTheMediaFoldersThenHome) {
  UserEnvironment env{"/home/ann", "", "", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_MUSIC_DIR=\"$HOME\"\n"};
  std::vector<std::string> folders = BrowsingFolders(env, "/home/ann/.cache/ravo/QtWebEngine/ravo");
  auto at = [&](const std::string& f) {
    return std::find(folders.begin(), folders.end(), f) - folders.begin();
  };
  ASSERT_EQ(folders.front(), "/home/ann/.cache/ravo/QtWebEngine/ravo");
  EXPECT_EQ(folders.back(), "/home/ann");
  EXPECT_LT(at("/home/ann/.cache/google-chrome"), at("/home/ann/下载"));
  EXPECT_LT(at("/home/ann/.cache/mozilla/firefox"), at("/home/ann/下载"));
  EXPECT_LT(at("/home/ann/snap/firefox/common/.cache/mozilla/firefox"), at("/home/ann/下载"));
  // Pictures has no line in the text, so its default under home is used.
  EXPECT_LT(at("/home/ann/下载"), at("/home/ann/Pictures"));  // the default where none is set
  EXPECT_LT(at("/home/ann/Pictures"), at("/home/ann/Videos"));
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "/home/ann"), 1);  // music is $HOME

  // With a cache home and no engine folder given, the program's folder under that cache home comes
  // first, and the browsers' caches are looked for there too.
  env.cacheHome = "/var/cache/ann";
  folders = BrowsingFolders(env, "");
  EXPECT_EQ(folders.front(), "/var/cache/ann/ravo");
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/var/cache/ann/chromium"), folders.end());
  // An empty environment gives no folders at all.
  EXPECT_TRUE(BrowsingFolders(UserEnvironment{}, "").empty());
}

}  // namespace
}  // namespace ravo
