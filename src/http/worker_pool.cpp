/*
 * Runs posted jobs on threads that share one queue and one flag, both under `mutex_`. The threads
 * sleep on `wake_` until a job or a stop arrives, and `stop` joins them before the destructor
 * empties the queue.
 */
#include "http/worker_pool.hpp"

#include <utility>

namespace lexavane::http {

WorkerPool::~WorkerPool() {
  stop();
  // Destroyed outside the lock: a job's captures may post again as they go.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
}

void WorkerPool::start(unsigned threads) {
  {
    std::lock_guard lock(mutex_);
    // Set before the threads exist, or they would see false and return at once.
    running_ = true;
  }
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

void WorkerPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void WorkerPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !running_ || !jobs_.empty(); });
      // Tested before the queue is, so a stop leaves waiting jobs unrun.
      if (!running_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run unlocked, so a job may itself post.
    job();
  }
}

}  // namespace lexavane::http
