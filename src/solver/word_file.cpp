/*
 * Owns one POSIX descriptor from open to close, reading it in order or at given offsets.
 * Sequential reads share the descriptor's position and positioned reads leave it alone, so the two
 * can be mixed. Failures become errors built from errno.
 */
#include "solver/word_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace lexavane::solver {
namespace {

// Takes errno by value, so building the message cannot disturb it.
Error systemError(std::string_view operation, const std::string& path, int errorNumber) {
  std::error_code code(errorNumber, std::generic_category());
  return Error(std::string(operation) + " " + path + ": " + code.message(), code);
}

}  // namespace

ErrorOr<WordFile> WordFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);
  return WordFile(fd, path);
}

// Leaves -1 in the source, whose destructor then skips the close.
WordFile::WordFile(WordFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WordFile::~WordFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> WordFile::regularSize() const noexcept {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(info.st_size);
}

ErrorOr<std::size_t> WordFile::read(char* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, into, size);
    // A count short of `size` is also success; callers needing more must call again.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return systemError("read", path_, errno);
  }
}

ErrorOr<std::size_t> WordFile::readAt(char* into, std::size_t size, std::size_t offset) {
  while (true) {
    const ssize_t n = ::pread(fd_, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means nothing was transferred, so the same offset is retried.
    if (errno != EINTR) return systemError("read", path_, errno);
  }
}

}  // namespace lexavane::solver
