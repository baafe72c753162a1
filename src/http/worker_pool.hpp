#pragma once

// A few threads beside the event loops for the answers that cost far more
// than most, so that those never hold up a loop's other connections.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lexavane::http {

// A fixed number of threads that run jobs one at a time each, in the order
// they were posted. The queue has no cap of its own: the server posts at
// most one job per connection, and a connection posts its next one only
// after the last has come back, so the connection cap bounds it.
//
//   WorkerPool pool;
//   pool.start(2);
//   pool.post([] { ... });  // runs on one of the two threads
//   pool.stop();            // waits for the jobs running now; the rest stay queued
class WorkerPool {
 public:
  using Job = std::function<void()>;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the pool and destroys the jobs still queued, unrun.
  ~WorkerPool();

  // Starts `threads` threads. REQUIRES: not started since the last stop().
  void start(unsigned threads);

  // Queues `job` for the next free thread; safe from any thread.
  void post(Job job);

  // Waits for the jobs running now to end and joins the threads. Jobs still
  // queued stay there, unrun, until start() or the destructor. Safe to call
  // twice.
  void stop();

  // Jobs queued and not yet taken by a thread.
  std::size_t queued() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lexavane::http
