// The directory watcher component with its worker, on real folders: what
// the POSIX and the Windows suites share. The test thread is the main
// thread: it pumps the dispatcher while it waits, so that every event the
// worker hands over is raised before a test looks at what came.
//
// That nothing came is shown with a sentinel: the unwanted change is made,
// then a wanted one; once the wanted event has come, whatever the unwanted
// change would have raised would have come before it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"
#include "watch/FileSystemWatcher.h"
#include "watch/QueueDispatcher.h"

namespace ravo::test {

struct WatcherEvent {
  TFileOperation operation;
  std::string fileName1;
  std::string fileName2;
  bool operator==(const WatcherEvent&) const = default;
};

inline void PrintTo(const WatcherEvent& e, std::ostream* out) {
  *out << int(e.operation) << " '" << e.fileName1 << "' '" << e.fileName2 << "'";
}

class WatcherFixture : public testing::Test {
 protected:
  using Event = WatcherEvent;

  WatcherFixture() {
    watcher.SetOnStatus([this](const std::string& text) { notices.push_back(text); });
  }

  // Switching off joins the worker: a stuck one fails here, not at ctest's
  // timeout in the destructor.
  void TearDown() override {
    FinishesWithin("switching the watcher off", [this] { watcher.SetActived(false); });
  }

  // dir + the system's separator + name.
  static std::string Join(const std::string& dir, const std::string& name) {
    return dir + static_cast<char>(std::filesystem::path::preferred_separator) + name;
  }

  TFileDealMethod Recorder(std::vector<Event>& into) {
    return [&into](TFileOperation op, const std::string& a, const std::string& b) {
      into.push_back({op, a, b});
    };
  }

  // Pumps the dispatcher until the condition holds or the timeout passes.
  bool Pumped(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor(condition, timeout, [this] { dispatcher.RunPending(); });
  }

  // Watches the folder with the handler (by default recording into
  // `events`) and waits until watching is in force.
  void WatchIn(const std::string& dir) { WatchIn(dir, Recorder(events)); }
  void WatchIn(const std::string& dir, TFileDealMethod handler) {
    watcher.SetWatchedDir(dir);
    watcher.SetOnChange(std::move(handler));
    watcher.SetActived(true);
    WaitReady();
  }

  // Waits until watching is in force (the set-up notice has come).
  void WaitReady() {
    std::size_t before = notices.size();
    ASSERT_TRUE(Pumped([&] { return notices.size() > before; })) << "watching never started";
  }

  static int Count(const std::vector<Event>& in, const Event& e) {
    return static_cast<int>(std::count(in.begin(), in.end(), e));
  }
  static bool Saw(const std::vector<Event>& in, const Event& e) { return Count(in, e) > 0; }

  // Writes the file dir/name and waits for its event in `in`: the sentinel
  // after which anything an earlier change raised has come.
  void Probe(const std::string& dir, const std::string& name, const std::vector<Event>& in) {
    WriteFile(Join(dir, name), "");
    EXPECT_TRUE(Pumped([&] { return Saw(in, {foAdded, Join(dir, name), ""}); }))
        << "no event for " << Join(dir, name);
  }

  TempDir root;
  QueueDispatcher dispatcher;
  std::vector<Event> events;
  std::vector<std::string> notices;
  TFileSystemWatcher watcher{dispatcher};
};

}  // namespace ravo::test
