/*
 * Finds the listening socket that a service manager may have passed and checks it before the
 * server uses it. takePassedListener() drives the rest: passedDescriptors() turns the two
 * variables into descriptor numbers without touching the descriptors, each one is then marked
 * close-on-exec, and checkListeningStream() asks the kernel about the socket when there is exactly
 * one. An empty result means that none was passed, while an error means that the hand-over could
 * not be used.
 */
#include "http/listen_fds.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace lexavane::http {
namespace {

// The count a manager may pass at most: far beyond any real unit, and low
// enough that a stray value cannot walk over the whole descriptor table.
constexpr long kMaxPassed = 1024;

// from_chars() accepts a leading minus, so the first character must be a digit. Comparing `end`
// with the end of the text refuses trailing characters, as in "12x", and a value too large for
// long comes back as an error code.
std::optional<long> decimal(std::string_view text) {
  long value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Error systemError(const std::string& context, int error) {
  std::error_code code(error, std::generic_category());
  return Error(context + ": " + code.message(), code);
}

std::string descriptorName(int fd) { return "descriptor " + std::to_string(fd); }

}  // namespace

ErrorOr<std::vector<int>> passedDescriptors(const char* listenPid, const char* listenFds, pid_t self) {
  std::vector<int> fds;
  if (listenPid == nullptr || listenFds == nullptr) return fds;
  std::optional<long> pid = decimal(listenPid);
  if (!pid) return Error("LISTEN_PID is not a process id: \"" + std::string(listenPid) + "\"");
  // Judged before the count is parsed, so variables meant for another process give no descriptors
  // even when LISTEN_FDS is malformed.
  if (*pid != self) return fds;
  std::optional<long> count = decimal(listenFds);
  if (!count || *count > kMaxPassed) {
    return Error("LISTEN_FDS is not a descriptor count: \"" + std::string(listenFds) + "\"");
  }
  // A count of 2 gives descriptors 3 and 4; a count of 0 gives an empty list.
  for (long i = 0; i < *count; ++i) fds.push_back(kFirstPassedDescriptor + static_cast<int>(i));
  return fds;
}

ErrorOr<void> checkListeningStream(int fd) {
  const std::string context = descriptorName(fd);
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0) {
    if (errno == ENOTSOCK) return Error(context + ": not a socket");
    return systemError(context, errno);
  }
  if (value != SOCK_STREAM) return Error(context + ": not a stream socket");
  // getsockopt() writes the size it used back into `length`, so it is reset before each call.
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0) return systemError(context, errno);
  if (value != AF_INET && value != AF_INET6) return Error(context + ": not an IPv4 or IPv6 socket");
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0) return systemError(context, errno);
  if (value == 0) return Error(context + ": not a listening socket");
  return {};
}

ErrorOr<std::optional<int>> takePassedListener() {
  // Read and parsed before the variables are unset, because getenv() returns pointers into the
  // environment.
  ErrorOr<std::vector<int>> fds = passedDescriptors(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
  // Whatever they said, they were meant for this process alone.
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!fds) return Error::wrap("passed sockets", fds.error());
  for (int fd : *fds) {
    // A descriptor that was announced but is not open fails here.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      return Error::wrap("passed sockets", systemError(descriptorName(fd), errno));
    }
  }
  if (fds->empty()) return std::optional<int>();
  if (fds->size() > 1) {
    return Error("passed sockets: " + std::to_string(fds->size()) +
                 " sockets passed, but the server listens on one (one ListenStream= in the socket unit)");
  }
  if (ErrorOr<void> checked = checkListeningStream(fds->front()); !checked) {
    return Error::wrap("passed sockets", checked.error());
  }
  return std::optional<int>(fds->front());
}

}  // namespace lexavane::http
