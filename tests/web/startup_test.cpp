// The built executable, run in a scratch directory: its start-up line, and
// the fatal paths that end it with status 1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "child_exit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
const std::regex kStartupLine(kPrefix + "Lexavane solver running at http://localhost:8080");

// A scratch working directory, removed afterwards.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "lexavane-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

// The executable running in `dir`, its standard error captured.
class Process {
 public:
  explicit Process(const fs::path& dir) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // As a service manager would start it, whatever this test inherited.
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(pipeFds[1], STDERR_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(LEXAVANE_BINARY, LEXAVANE_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    stderr_ = pipeFds[0];
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
  }

  // The next line on standard error, without its line end; nullopt when the
  // stream ends or nothing arrives within the deadline.
  std::optional<std::string> readLine(std::chrono::milliseconds deadline = 10s) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      std::size_t newline = output_.find('\n');
      if (newline != std::string::npos) {
        std::string line = output_.substr(0, newline);
        output_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd ready{stderr_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t got = ::read(stderr_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The exit status, once the process ends within the deadline.
  std::optional<int> exitStatus(std::chrono::milliseconds deadline = 10s) {
    if (!status_) status_ = lexavane::childExitStatusWithin(pid_, deadline);
    return status_;
  }

  // Stops reading its standard error, as a log reader that went away.
  void closeStandardError() {
    ::close(stderr_);
    stderr_ = -1;
  }

  void terminate() { signal(SIGTERM); }
  void signal(int number) { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// A listening IPv4 socket on `port`, or -1 when the port is taken.
int listenOn(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether nothing listens on `port`, so that the executable can take it.
bool portIsFree(std::uint16_t port) {
  int probe = listenOn(port);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// The raw answer to a GET for "/" on 127.0.0.1:8080, retried while the
// server is still coming up.
std::string fetchRoot() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string request = "GET / HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n";
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string answer;
      char chunk[4096];
      ssize_t got;
      while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(got));
      ::close(fd);
      return answer;
    }
    ::close(fd);
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

TEST(Startup, ServesOnPort8080AndFailsWhenThePortIsTaken) {
  if (!portIsFree(8080)) GTEST_SKIP() << "port 8080 is in use on this machine";

  ScratchDir dir;
  {
    Process server(dir.path);
    std::optional<std::string> line = server.readLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(std::regex_match(*line, kStartupLine)) << *line;
    std::string answer = fetchRoot();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("<title>Lexavane Solver</title>"), std::string::npos);
    server.terminate();
    EXPECT_EQ(server.exitStatus(), 0);
  }

  int holder = listenOn(8080);
  if (holder < 0) GTEST_SKIP() << "port 8080 was taken meanwhile";
  Process server(dir.path);
  std::optional<std::string> startup = server.readLine();
  std::optional<std::string> failure = server.readLine();
  EXPECT_EQ(server.exitStatus(), 1);
  ::close(holder);
  ASSERT_TRUE(startup.has_value() && failure.has_value());
  EXPECT_TRUE(std::regex_match(*startup, kStartupLine)) << *startup;
  EXPECT_TRUE(std::regex_match(*failure, std::regex(kPrefix + "listen tcp :8080: bind: address already in use")))
      << *failure;
}

TEST(Startup, StopsOnSigintAndSigtermWithStatusZero) {
  if (!portIsFree(8080)) GTEST_SKIP() << "port 8080 is in use on this machine";

  ScratchDir dir;
  for (auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    Process server(dir.path);
    std::optional<std::string> line = server.readLine();
    ASSERT_TRUE(line.has_value()) << name;
    ASSERT_TRUE(fetchRoot().starts_with("HTTP/1.1 200 OK\r\n")) << name;
    server.signal(number);
    EXPECT_EQ(server.exitStatus(), 0) << name;
    std::optional<std::string> last = server.readLine();
    ASSERT_TRUE(last.has_value()) << name;
    EXPECT_TRUE(std::regex_match(*last, std::regex(kPrefix + "stopped on " + name))) << *last;
    EXPECT_EQ(server.readLine(200ms), std::nullopt) << name;
  }
}

// With nobody left to read its log, the server's next log line ("stopped on
// SIGTERM") must not end it by SIGPIPE.
TEST(Startup, StopsCleanlyWhenItsLogReaderIsGone) {
  if (!portIsFree(8080)) GTEST_SKIP() << "port 8080 is in use on this machine";

  ScratchDir dir;
  Process server(dir.path);
  std::optional<std::string> line = server.readLine();
  ASSERT_TRUE(line.has_value());
  server.closeStandardError();
  ASSERT_TRUE(fetchRoot().starts_with("HTTP/1.1 200 OK\r\n"));
  server.terminate();
  EXPECT_EQ(server.exitStatus(), 0);
}

TEST(Startup, UnreadableCustomDictionaryIsFatal) {
  ScratchDir dir;
  fs::create_directory(dir.path / "words");
  std::ofstream(dir.path / "words" / "words.txt") << "tea\n" << std::string(70000, 'a') << "\nrate\n";

  Process server(dir.path);
  std::optional<std::string> line = server.readLine();
  EXPECT_EQ(server.exitStatus(), 1);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(std::regex_match(*line, std::regex(kPrefix + "load dictionary: read custom dictionary: .+"))) << *line;
  EXPECT_EQ(server.readLine(1s), std::nullopt);
}

}  // namespace
