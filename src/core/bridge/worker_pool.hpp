#pragma once
// Threads for the commands that wait on the network or the operating system,
// so the main thread stays free for the window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrilon {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 4);
  ~WorkerPool();  // stop() with the default grace, unless it ran already
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // A task that throws is caught here; the pool and the process go on.
  void submit(std::function<void()> task);

  // Drops queued tasks, tells running ones to give up (cancelled() turns
  // true, and `cancel_running` runs when any task is running) and waits up
  // to `grace` for them. A task still running then is left behind on its
  // thread: false. The caller must then keep everything such a task uses
  // alive until the process ends.
  bool stop(std::chrono::milliseconds grace = kDefaultGrace,
            const std::function<void()>& cancel_running = {});
  // True once stop() began: long tasks check it between steps.
  bool cancelled() const { return state_->stopping.load(); }

  static constexpr std::chrono::milliseconds kDefaultGrace{1000};

 private:
  // Shared with the threads, so one left behind never reaches freed state.
  struct State {
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> tasks;
    std::atomic<bool> stopping{false};
    unsigned running = 0;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace tavrilon
