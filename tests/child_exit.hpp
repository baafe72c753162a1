#pragma once

// Waiting for a child process of a test to end.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace lexavane {

// The exit status of child `pid` once it ends within `deadline` (128 plus
// the signal's number when a signal ended it), reaped; none if it still
// runs then.
inline std::optional<int> childExitStatusWithin(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace lexavane
