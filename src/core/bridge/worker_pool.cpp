/*
 * Runs queued tasks on a fixed set of threads that share a State with the pool. submit adds a task
 * and wakes one thread; run takes it, executes it unlocked and reports it finished. stop closes
 * the queue, discards what has not started and waits a limited time for the running count to reach
 * zero.
 */
#include "core/bridge/worker_pool.hpp"

#include <cstdio>
#include <exception>

namespace tavrilon {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(run, state_);
}

WorkerPool::~WorkerPool() {
  if (!stopped_) stop();
}

bool WorkerPool::stop(std::chrono::milliseconds grace, const std::function<void()>& cancel_running) {
  stopped_ = true;
  std::deque<std::function<void()>> dropped;
  bool busy;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->tasks);
    busy = state_->running > 0;
  }
  state_->wake.notify_all();
  // Destroyed outside the lock, because what a task captured may call back into the pool as it
  // goes.
  dropped.clear();
  if (busy && cancel_running) cancel_running();
  bool all_done;
  {
    std::unique_lock lock(state_->mutex);
    all_done = state_->idle.wait_for(lock, grace, [this] { return state_->running == 0; });
  }
  // With nothing running, the threads are about to leave their loop and join is brief; otherwise
  // join could outlast the grace.
  for (auto& t : threads_) {
    if (all_done) t.join();
    else t.detach();
  }
  threads_.clear();
  return all_done;
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void WorkerPool::run(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->stopping) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
      // Counted under the lock that took it off the queue, so stop sees a task as either queued or
      // running.
      ++state->running;
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a worker task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a worker task failed\n");
    }
    task = nullptr;  // what it holds goes before the pool counts it done
    std::lock_guard lock(state->mutex);
    --state->running;
    state->idle.notify_all();
  }
}

}  // namespace tavrilon
