// The window's dispatcher: work a worker hands over runs on the main thread
// through the event loop, and when the dispatcher is destroyed before its
// queued calls ran, Qt destroys them unrun, which lets a worker waiting in
// RunSync go instead of waiting for ever.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/QtDispatcher.h"
#include "tests/support/Deadline.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

// Hands what it is given to another dispatcher and notes that it has: a
// worker's RunSync through it tells the test when its call is queued.
class Announcing final : public MainThreadDispatcher {
 public:
  explicit Announcing(MainThreadDispatcher& to) : to_(to) {}
  void Post(std::function<void()> fn) override {
    to_.Post(std::move(fn));
    posted_ = true;
  }
  bool Posted() const { return posted_; }

 private:
  MainThreadDispatcher& to_;
  std::atomic<bool> posted_{false};
};

// RunSync called on a worker thread, as the watchers' workers call it.
std::future<bool> FromWorker(MainThreadDispatcher& dispatcher, std::function<void()> fn) {
  return std::async(std::launch::async,
                    [&dispatcher, fn = std::move(fn)] { return dispatcher.RunSync(fn); });
}

bool Returned(std::future<bool>& done) {
  return test::FinishesWithin("the worker's RunSync", [&] { return done.get(); });
}

TEST(QtDispatcherTest, RunsHandedOverWorkOnTheMainThreadThroughTheEventLoop) {
  QtDispatcher dispatcher;
  std::thread::id ranOn;
  auto done = FromWorker(dispatcher, [&] { ranOn = std::this_thread::get_id(); });
  ASSERT_TRUE(test::WaitForQt([&] { return done.wait_for(std::chrono::seconds(0)) ==
                                           std::future_status::ready; }));
  EXPECT_TRUE(Returned(done));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtDispatcherTest, ADispatcherDestroyedFirstDropsItsQueuedCallAndLetsTheWorkerGo) {
  auto dispatcher = std::make_unique<QtDispatcher>();
  Announcing announcing(*dispatcher);
  std::atomic<bool> ran{false};
  auto done = FromWorker(announcing, [&] { ran = true; });
  // Queued, and not run: the event loop has not run since.
  ASSERT_TRUE(test::WaitFor([&] { return announcing.Posted(); }));
  dispatcher.reset();
  EXPECT_FALSE(Returned(done));

  // Another dispatcher's call, handed over after, runs: the event loop has
  // delivered what was queued before it, and the dropped call was not.
  QtDispatcher other;
  auto sentinel = FromWorker(other, [] {});
  ASSERT_TRUE(test::WaitForQt([&] { return sentinel.wait_for(std::chrono::seconds(0)) ==
                                           std::future_status::ready; }));
  EXPECT_TRUE(Returned(sentinel));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ravo
