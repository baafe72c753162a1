// Sockets passed by a service manager: reading LISTEN_PID and LISTEN_FDS,
// telling a listening TCP socket from anything else, and the executable
// serving on a passed socket, also across a restart, so that a connection
// made while no process runs is answered by the next one.

#include "http/listen_fds.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_exit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lexavane::http::checkListeningStream;
using lexavane::http::passedDescriptors;

TEST(PassedDescriptors, ReadsTheVariablesMeantForThisProcess) {
  struct Case {
    const char* name;
    const char* pid;
    const char* fds;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"nothing passed", nullptr, nullptr, {}},
      {"no count", "100", nullptr, {}},
      {"no process id", nullptr, "1", {}},
      {"one socket", "100", "1", {3}},
      {"three sockets", "100", "3", {3, 4, 5}},
      {"a count of none", "100", "0", {}},
      {"meant for another process", "101", "1", {}},
      {"meant for another process, whatever the count says", "101", "x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fds = passedDescriptors(c.pid, c.fds, 100);
    ASSERT_TRUE(fds) << fds.error().message();
    EXPECT_EQ(*fds, c.expected);
  }
}

TEST(PassedDescriptors, RefusesValuesThatAreNotNumbers) {
  struct Case {
    const char* pid;
    const char* fds;
    const char* message;
  };
  const Case cases[] = {
      {"", "1", "LISTEN_PID is not a process id: \"\""},
      {"10x", "1", "LISTEN_PID is not a process id: \"10x\""},
      {"-100", "1", "LISTEN_PID is not a process id: \"-100\""},
      {"100", "", "LISTEN_FDS is not a descriptor count: \"\""},
      {"100", "-1", "LISTEN_FDS is not a descriptor count: \"-1\""},
      {"100", "+1", "LISTEN_FDS is not a descriptor count: \"+1\""},
      {"100", "1 ", "LISTEN_FDS is not a descriptor count: \"1 \""},
      {"100", "99999999999999999999", "LISTEN_FDS is not a descriptor count: \"99999999999999999999\""},
      {"100", "100000", "LISTEN_FDS is not a descriptor count: \"100000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pid) + " / " + c.fds);
    auto fds = passedDescriptors(c.pid, c.fds, 100);
    ASSERT_FALSE(fds);
    EXPECT_EQ(fds.error().message(), c.message);
  }
}

// A descriptor closed when it goes out of scope.
struct Fd {
  explicit Fd(int value = -1) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// A TCP socket bound to an ephemeral loopback port, listening if asked.
int loopbackSocket(int family, int type, bool listening) {
  int fd = ::socket(family, type, 0);
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  }
  if (listening && ::listen(fd, 16) != 0) return -1;
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

TEST(CheckListeningStream, TakesOnlyAListeningTcpSocket) {
  Fd v4(loopbackSocket(AF_INET, SOCK_STREAM, true));
  Fd v6(loopbackSocket(AF_INET6, SOCK_STREAM, true));
  ASSERT_GE(v4.fd, 0);
  EXPECT_TRUE(checkListeningStream(v4.fd));
  if (v6.fd >= 0) {
    EXPECT_TRUE(checkListeningStream(v6.fd));
  }

  Fd bound(loopbackSocket(AF_INET, SOCK_STREAM, false));
  Fd datagram(loopbackSocket(AF_INET, SOCK_DGRAM, false));
  Fd local(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un path{};
  path.sun_family = AF_UNIX;  // an abstract name: nothing on disk
  std::snprintf(path.sun_path + 1, sizeof path.sun_path - 1, "lexavane-test-%d", static_cast<int>(::getpid()));
  ASSERT_EQ(::bind(local.fd, reinterpret_cast<sockaddr*>(&path), sizeof path), 0);
  ASSERT_EQ(::listen(local.fd, 1), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  Fd pipeRead(pipeFds[0]);
  Fd pipeWrite(pipeFds[1]);
  Fd closed(::dup(v4.fd));
  int closedFd = closed.fd;
  ::close(closed.fd);
  closed.fd = -1;

  struct Case {
    int fd;
    std::string suffix;
  };
  const Case cases[] = {
      {bound.fd, "not a listening socket"},     {datagram.fd, "not a stream socket"},
      {local.fd, "not an IPv4 or IPv6 socket"}, {pipeRead.fd, "not a socket"},
      {closedFd, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    auto checked = checkListeningStream(c.fd);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "descriptor " + std::to_string(c.fd) + ": " + c.suffix);
  }
}

// The executable in a scratch directory, started as systemd starts a
// socket-activated service: `sockets` from descriptor 3 on, LISTEN_FDS
// their count and LISTEN_PID its own process id. Standard error goes to a
// file.
class Activated {
 public:
  Activated(const fs::path& dir, const std::vector<int>& sockets) : log_(dir / "stderr") {
    // Everything the child needs is made before fork(), so that it only
    // makes system calls.
    std::string count = "LISTEN_FDS=" + std::to_string(sockets.size());
    char* env[] = {count.data(), nullptr};
    std::vector<int> copies(sockets.size());
    pid_ = ::fork();
    if (pid_ == 0) {
      // Out of the way first, so that moving one into place never
      // overwrites another.
      for (std::size_t i = 0; i < sockets.size(); ++i) copies[i] = ::fcntl(sockets[i], F_DUPFD, 100);
      for (std::size_t i = 0; i < copies.size(); ++i) ::dup2(copies[i], 3 + static_cast<int>(i));
      int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(err, STDERR_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      // The shell's own process id is the server's once it execs.
      ::execle("/bin/sh", "sh", "-c", "LISTEN_PID=$$ exec \"$0\"", LEXAVANE_BINARY, static_cast<char*>(nullptr), env);
      ::_exit(127);
    }
  }
  Activated(const Activated&) = delete;
  Activated& operator=(const Activated&) = delete;
  ~Activated() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  std::optional<int> exitStatus(std::chrono::milliseconds deadline = 10s) {
    if (!status_) status_ = lexavane::childExitStatusWithin(pid_, deadline);
    return status_;
  }

  std::string standardError() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct ScratchDir {
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "lexavane-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

// Connects to 127.0.0.1:port and sends one search; the kernel queues the
// connection whether or not anything accepts yet.
int sendSearch(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request = "GET /?letters=triangle HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  return fd;
}

// Everything the server sends on `fd` until it closes (or 20 s pass).
std::string readAll(int fd) {
  std::string answer;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(got));
  return answer;
}

std::string search(std::uint16_t port) {
  Fd client(sendSearch(port));
  return client.fd < 0 ? std::string() : readAll(client.fd);
}

// The first try may come before the server accepts; the connection then
// waits in the queue, so one search is enough.
const std::string kAnswered = "HTTP/1.1 200 OK";
const std::string kBestWord = "<h2>triangle</h2>";

TEST(SocketActivation, ServesThePassedSocketAcrossARestart) {
  ScratchDir dir;
  Fd listener(loopbackSocket(AF_INET, SOCK_STREAM, true));
  ASSERT_GE(listener.fd, 0);
  std::uint16_t port = portOf(listener.fd);
  ASSERT_NE(port, 8080);

  auto first = std::make_unique<Activated>(dir.path, std::vector<int>{listener.fd});
  std::string answer = search(port);
  EXPECT_EQ(answer.substr(0, kAnswered.size()), kAnswered) << first->standardError();
  EXPECT_NE(answer.find(kBestWord), std::string::npos);
  EXPECT_NE(first->standardError().find("Lexavane solver running at http://localhost:" + std::to_string(port)),
            std::string::npos)
      << first->standardError();
  // Nothing the server starts may inherit the socket.
  std::ifstream fdinfo("/proc/" + std::to_string(first->pid()) + "/fdinfo/3");
  std::string key;
  std::string flags;
  while (fdinfo >> key >> flags && key != "flags:") {
  }
  ASSERT_EQ(key, "flags:");
  EXPECT_NE(std::stol(flags, nullptr, 8) & O_CLOEXEC, 0) << "flags " << flags;

  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->exitStatus(), 0);
  first.reset();

  // No process runs now; the socket is still open here, as systemd keeps
  // it, so the connection waits for the next one instead of being refused.
  Fd waiting(sendSearch(port));
  ASSERT_GE(waiting.fd, 0) << "refused while no server ran";
  Activated second(dir.path, {listener.fd});
  answer = readAll(waiting.fd);
  EXPECT_EQ(answer.substr(0, kAnswered.size()), kAnswered) << second.standardError();
  EXPECT_NE(answer.find(kBestWord), std::string::npos);
  ::kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.exitStatus(), 0);
}

TEST(SocketActivation, EndsWithStatusOneOnSocketsItCannotServe) {
  ScratchDir dir;
  Fd one(loopbackSocket(AF_INET, SOCK_STREAM, true));
  Fd two(loopbackSocket(AF_INET, SOCK_STREAM, true));
  Fd bound(loopbackSocket(AF_INET, SOCK_STREAM, false));
  struct Case {
    std::vector<int> sockets;
    std::string message;
  };
  const Case cases[] = {
      {{one.fd, two.fd}, "passed sockets: 2 sockets passed, but the server listens on one"},
      {{bound.fd}, "passed sockets: descriptor 3: not a listening socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Activated server(dir.path, c.sockets);
    EXPECT_EQ(server.exitStatus(), 1);
    EXPECT_NE(server.standardError().find(c.message), std::string::npos) << server.standardError();
    fs::remove(dir.path / "stderr");
  }
}

}  // namespace
