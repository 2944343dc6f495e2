/*
 * Drives the pool through stopping and through a task that throws. Promises mark when a task has
 * started, may go on or has ended, so the tests wait on events more than on timing. Stop reports
 * true when running work ended within the given time and false when it had to be left behind.
 */
#include "core/bridge/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tavrilon {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, StopCancelsRunningWorkAndDropsQueuedWork) {
  WorkerPool pool(1);
  std::promise<void> started;
  std::atomic<bool> gave_up{false}, queued_ran{false}, cancel_ran{false};
  pool.submit([&] {
    started.set_value();
    while (!pool.cancelled()) std::this_thread::sleep_for(1ms);
    gave_up = true;
  });
  pool.submit([&] { queued_ran = true; });
  // Without this wait, stop could come before the first task runs, and `gave_up` would stay false.
  started.get_future().wait();
  EXPECT_TRUE(pool.stop(10s, [&] { cancel_ran = true; }));
  EXPECT_TRUE(gave_up);
  EXPECT_TRUE(cancel_ran);
  EXPECT_FALSE(queued_ran);
  pool.submit([&] { queued_ran = true; });  // refused once stopped
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(queued_ran);
}

TEST(WorkerPool, WorkThatDoesNotGiveUpIsLeftBehindAndMayFinishLater) {
  // Shared ownership lets the task hold this promise's partner on its own, since it goes on after
  // the pool's scope has closed.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  std::promise<void> started;
  {
    WorkerPool pool(2);
    pool.submit([released, finished, &started] {
      started.set_value();
      released.wait();
      finished->set_value();
    });
    started.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.stop(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // not waiting for the task
  }  // the pool is gone while its thread still runs
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
  release->set_value();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, ATaskThatThrowsLeavesThePoolWorking) {
  WorkerPool pool(1);
  std::promise<void> next;
  testing::internal::CaptureStderr();
  pool.submit([] { throw std::runtime_error("broken task"); });
  // The pool has one thread, so this task runs only if that thread got past the exception.
  pool.submit([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(pool.stop());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("broken task"), std::string::npos);
}

}  // namespace
}  // namespace tavrilon
