#pragma once

// Start-up work spread over the CPUs the process may use: the tasks of one
// call are numbered, each runs exactly once, and the call returns when all
// have run.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace lexavane::solver {

// Runs task(0) ... task(count - 1) on up to `workers` threads (the calling
// one among them), each task taken by whichever thread is free. Tasks must
// not throw.
template <class Task>
void runTasks(std::size_t count, unsigned workers, const Task& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  const std::size_t helpers = std::min<std::size_t>(workers, count) - (count > 0 && workers > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace lexavane::solver
