#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"
#include "watch/QueueDispatcher.h"

namespace ravo {
namespace {

class RunSyncTest : public testing::Test {
 protected:
  // RunSync called from a worker, as the change thread calls it.
  std::future<bool> FromWorker(std::function<void()> fn, std::stop_token stop = {}) {
    return std::async(std::launch::async,
                      [this, fn = std::move(fn), stop] { return dispatcher.RunSync(fn, stop); });
  }

  bool Pending() { return dispatcher.PendingCount() > 0; }

  // What the worker's RunSync returned, once it has; a worker left waiting
  // fails the test.
  static bool Returned(std::future<bool>& done) {
    return test::FinishesWithin("the worker's RunSync", [&] { return done.get(); });
  }

  QueueDispatcher dispatcher;
};

TEST_F(RunSyncTest, RunsOnThePumpingThreadAndCarriesAnExceptionBack) {
  std::thread::id ranOn;
  auto done = FromWorker([&] { ranOn = std::this_thread::get_id(); });
  ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
  EXPECT_EQ(dispatcher.RunPending(), 1);
  EXPECT_TRUE(Returned(done));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  auto failed = FromWorker([] { throw std::runtime_error("database unreadable"); });
  ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
  dispatcher.RunPending();  // the exception does not escape here
  EXPECT_THROW(Returned(failed), std::runtime_error);
}

TEST_F(RunSyncTest, ShutdownLetsAWaitingWorkerGoWithoutRunningTheWork) {
  bool ran = false;
  auto done = FromWorker([&] { ran = true; });
  ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
  dispatcher.Shutdown();
  EXPECT_FALSE(Returned(done));
  auto late = FromWorker([&] { ran = true; });
  EXPECT_FALSE(Returned(late));  // after shutdown: at once
  EXPECT_FALSE(ran);
}

TEST_F(RunSyncTest, AStopBeforeTheWorkRanCancelsIt) {
  std::stop_source stop;
  bool ran = false;
  auto done = FromWorker([&] { ran = true; }, stop.get_token());
  ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
  stop.request_stop();
  EXPECT_FALSE(Returned(done));
  dispatcher.RunPending();
  EXPECT_FALSE(ran);
}

TEST_F(RunSyncTest, AStopWhileTheWorkRunsReleasesTheWorkerAtOnce) {
  // The work stops its own worker and then waits for it to have returned:
  // this only ends if the stop lets the worker go before the work is done.
  std::stop_source stop;
  std::future<bool> done;
  std::atomic<bool> finished{false};
  done = FromWorker(
      [&] {
        stop.request_stop();
        done.wait();
        finished = true;
      },
      stop.get_token());
  ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
  test::FinishesWithin("work that waits for its own stopped worker",
                       [&] { dispatcher.RunPending(); });
  EXPECT_TRUE(finished);
  EXPECT_FALSE(Returned(done));
}

// The hand-over every watcher report goes through, many times over, with
// the stop landing while the worker waits, before it has begun to, and
// after the work ran. A stop request or wake-up lost anywhere in the
// waiting (in RunSync or in the library's stop machinery under it) leaves
// one worker waiting for ever.
TEST_F(RunSyncTest, RoundsOfPostStopAndRunAlwaysLetTheWorkerGo) {
  enum class When { kWhileWaiting, kAtOnce, kAfterTheWorkRan };
  constexpr int kRounds = 600;
  test::FinishesWithin(std::chrono::seconds(120), "rounds of post, stop and run", [&] {
    for (int round = 0; round < kRounds; ++round) {
      const When when = static_cast<When>(round % 3);
      std::stop_source stop;
      std::atomic<bool> ran{false};
      auto done = FromWorker([&] { ran = true; }, stop.get_token());
      if (when != When::kAtOnce) {
        ASSERT_TRUE(test::WaitFor([&] { return Pending(); }));
      }
      if (when == When::kAfterTheWorkRan) dispatcher.RunPending();
      stop.request_stop();
      const bool returned = done.get();
      dispatcher.RunPending();
      const bool expected = when == When::kAfterTheWorkRan;
      ASSERT_EQ(returned, expected) << "round " << round;
      ASSERT_EQ(ran.load(), expected) << "round " << round;
    }
  });
}

}  // namespace
}  // namespace ravo
