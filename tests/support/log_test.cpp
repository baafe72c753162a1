#include "support/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>

namespace lexavane {
namespace {

using namespace std::chrono_literals;

// Everything the pipe holds now.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string out;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(got));
  return out;
}

TEST(LogPrefix, IsTheLocalDateAndTime) {
  EXPECT_TRUE(std::regex_match(logPrefix(std::time(nullptr)), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

// Standard error is a pipe whose reader stopped reading and left it full:
// the line is dropped instead of holding up the thread that logs. Once the
// reader drains the pipe, lines arrive whole again.
TEST(LogLine, DropsALineRatherThanWaitForAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Filled without blocking, then made a plain blocking pipe again, as a
  // shell or a service manager would hand it over.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  char block[4096] = {};
  while (::write(fds[1], block, sizeof block) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);
  const int savedStderr = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);

  std::future<void> logged = std::async(std::launch::async, [] { logLine("into a full pipe"); });
  const bool returned = logged.wait_for(10s) == std::future_status::ready;
  // Drained either way, so that a write that waits can finish.
  std::string drained = drain(fds[0]);
  logged.wait();
  drained += drain(fds[0]);
  logLine("after the drain");
  const std::string after = drain(fds[0]);
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ::close(fds[0]);
  ::close(fds[1]);

  EXPECT_TRUE(returned) << "logLine waited for the reader";
  EXPECT_EQ(drained.find("into a full pipe"), std::string::npos);
  EXPECT_TRUE(std::regex_match(after, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} after the drain\n)"))) << after;
}

}  // namespace
}  // namespace lexavane
