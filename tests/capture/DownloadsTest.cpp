#include <gtest/gtest.h>

#include "capture/DownloadGate.h"
#include "capture/Downloads.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

TEST(DownloadsTest, AFreeNameNeverOverwritesAndKeepsTheExtension) {
  test::TempDir dir;
  for (const char* taken : {"film.mp4", "film (1).mp4", "archive.tar.gz", "README", ".hidden"}) {
    dir.Write(taken, "x");
  }
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"photo.webp", "photo.webp"},
      {"film.mp4", "film (2).mp4"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},
      {".hidden", ".hidden (1)"},
      {"../../etc/passwd", "passwd"},  // a page names no folder
      {"..", "download"},
      {"", "download"},
      {"\tsong.mp3\r\n", "song.mp3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeSaveName(dir.Path(), c.suggested), c.name) << c.suggested;
  // Names of downloads still on their way, not on the disk yet, are taken.
  auto running = [](const std::string& name) { return name == "film (2).mp4" || name == "a.bin"; };
  EXPECT_EQ(FreeSaveName(dir.Path(), "film.mp4", running), "film (3).mp4");
  EXPECT_EQ(FreeSaveName(dir.Path(), "a.bin", running), "a (1).bin");
}

// One download a click or key press in the page's pane, shortly after it;
// the others wait for the answer, asked once; the answer holds until the
// page is left.
TEST(DownloadsTest, APagesOwnDownloadsWaitForTheUsersAnswer) {
  using Gate = DownloadGate;
  using V = Gate::Verdict;
  Gate gate;
  int a = 0, b = 0;  // two pages
  const Gate::Clock::time_point t0{};
  const auto s = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
  gate.UserInput(&a, s(0));
  EXPECT_EQ(gate.Request(&a, s(3)), V::kGo);   // the click's download
  EXPECT_EQ(gate.Request(&a, s(3)), V::kAsk);  // a second one it did not ask for
  EXPECT_EQ(gate.Request(&a, s(4)), V::kHold);
  EXPECT_EQ(gate.Request(&b, s(4)), V::kAsk);  // each page asks for itself
  gate.UserInput(&a, s(5));
  EXPECT_EQ(gate.Request(&a, s(5) + Gate::kGestureLifetime + std::chrono::seconds(1)), V::kHold);
  gate.Answer(&a, true);
  gate.Answer(&b, false);
  EXPECT_EQ(gate.Request(&a, s(100)), V::kGo);
  EXPECT_EQ(gate.Request(&b, s(100)), V::kDrop);
  gate.UserInput(&b, s(100));
  EXPECT_EQ(gate.Request(&b, s(100)), V::kGo);  // clicked for, on a refused page
  EXPECT_EQ(gate.Request(&b, s(100)), V::kDrop);
  gate.Left(&a);
  gate.Left(&b);
  EXPECT_EQ(gate.Request(&a, s(200)), V::kAsk);
  gate.UserInput(&b, s(200));
  EXPECT_EQ(gate.Request(&b, s(201)), V::kGo);
}

TEST(DownloadsTest, TheDownloadFolderIsTheUsersOwn) {
  UserEnvironment env{"/home/ann", "", "", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"};
  EXPECT_EQ(DownloadFolder(env), "/home/ann/下载");
  env.userDirsText = "XDG_DOWNLOAD_DIR=\"$HOME\"\n";  // not set up
  EXPECT_EQ(DownloadFolder(env), "/home/ann/Downloads");
  EXPECT_EQ(DownloadFolder(UserEnvironment{}), "");
}

}  // namespace
}  // namespace ravo
