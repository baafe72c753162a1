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
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return systemError("read", path_, errno);
  }
}

std::optional<std::string> WordFile::readWhole(std::size_t fromBytes, std::size_t upToBytes) {
  const std::optional<std::size_t> size = regularSize();
  if (!size || *size < fromBytes || *size > upToBytes) return std::nullopt;
  std::string text(*size + 1, '\0');  // one byte more shows the end of a file that did not grow
  std::size_t filled = 0;
  while (filled < text.size()) {
    ErrorOr<std::size_t> n = read(text.data() + filled, text.size() - filled);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    filled += *n;
  }
  if (filled == text.size()) return std::nullopt;  // the file grew meanwhile
  text.resize(filled);
  return text;
}

}  // namespace lexavane::solver
