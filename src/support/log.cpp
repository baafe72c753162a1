#include "support/log.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lexavane {
namespace {

// Where log lines go, and how. A log reader that stops reading must cost
// lines, never a stalled server: a pipe is opened a second time without
// blocking (its own open file, so the descriptor the process inherited keeps
// its flags), and a socket (the journal's) is written with MSG_DONTWAIT.
// Anything else, a terminal or a file, is written as it is.
struct LogSink {
  int fd = STDERR_FILENO;
  bool socket = false;
};

LogSink openLogSink() {
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return {};
  if (S_ISSOCK(info.st_mode)) return {STDERR_FILENO, true};
  if (S_ISFIFO(info.st_mode)) {
    int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return {fd, false};
  }
  return {};
}

}  // namespace

std::string logPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // "2026/12/20 17:28:12 " is 20 bytes; a year past 9999 takes a few more.
  constexpr std::size_t kPrefixRoom = 32;
  char buffer[kPrefixRoom];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, length);
}

void logLine(std::string_view message) {
  static const LogSink sink = openLogSink();
  std::string line = logPrefix(std::time(nullptr));
  line.append(message);
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written =
        sink.socket ? ::send(sink.fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(sink.fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone or full: the line is dropped
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace lexavane
