// The directory watcher component on Windows: full paths with back slashes,
// and re-opening while the worker waits on a read.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/watch/WatcherFixture.h"
#include "tests/win32/Win32TestSupport.h"

namespace ravo {
namespace {

using Event = test::WatcherEvent;

class WatcherWin32Test : public test::WatcherFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"one", "two"}) test::MakeAnsiDir(Folder(name));
  }

  // Points the watcher at the folder, switching it on the first time (one
  // worker throughout), and waits until watching is in force there.
  void Repoint(const std::string& name) {
    watcher.SetWatchedDir(Folder(name));
    if (!watcher.Actived()) {
      watcher.SetOnChange(Recorder(events));
      watcher.SetActived(true);
    }
    WaitReady();
  }

  std::string Folder(const std::string& name) const { return test::Join(root.Path(), name); }
};

TEST_F(WatcherWin32Test, EventsCarryFullPathsWithBackSlashes) {
  std::string one = Folder("one");
  test::WriteAnsiFile(test::Join(one, "a.jpg"), "a");
  WatchIn(one);  // given without a trailing back slash
  // Made after the start, see ChangePortTest.
  test::MakeAnsiDir(test::Join(one, "sub"));
  ASSERT_TRUE(Pumped([&] { return Saw(events, {foAdded, one + "\\sub", ""}); }));

  ASSERT_TRUE(MoveFileA(test::Join(one, "a.jpg").c_str(), test::Join(one, "sub\\b.jpg").c_str()));
  test::WriteAnsiFile(test::Join(one, "c.mp3"), "c");
  Event last{foAdded, one + "\\c.mp3", ""};
  ASSERT_TRUE(Pumped([&] { return Saw(events, last); }));
  EXPECT_EQ(Count(events, {foRenamed, one + "\\a.jpg", one + "\\sub\\b.jpg"}), 1);
}

TEST_F(WatcherWin32Test, ReopeningWhileAReadIsPendingReportsTheNewFolderOnlyAndOnce) {
  for (int round = 0; round < 10; ++round) {
    const char* name = round % 2 ? "one" : "two";
    const char* other = round % 2 ? "two" : "one";
    Repoint(name);
    std::string file = "f" + std::to_string(round);
    // The folder no longer watched first, then the sentinel in the watched one.
    test::WriteAnsiFile(test::Join(Folder(other), file), "");
    test::WriteAnsiFile(test::Join(Folder(name), file), "");
    Event expected{foAdded, test::Join(Folder(name), file), ""};
    ASSERT_TRUE(Pumped([&] { return Saw(events, expected); })) << round;
  }
  dispatcher.RunPending();
  for (const Event& e : events) {
    if (e.operation != foAdded) continue;
    EXPECT_EQ(Count(events, e), 1) << e.fileName1;
    std::string round = e.fileName1.substr(e.fileName1.rfind('f') + 1);
    const char* name = std::stoi(round) % 2 ? "one" : "two";
    EXPECT_EQ(e.fileName1.find(Folder(name)), 0u) << e.fileName1;
  }
  EXPECT_TRUE(watcher.Thread() && !watcher.Thread()->Finished());
}

}  // namespace
}  // namespace ravo
