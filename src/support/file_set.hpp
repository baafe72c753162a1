#pragma once

// A read-only tree of files compiled into the executable (see
// cmake/LexavaneEmbed.cmake). Paths use forward slashes and have no leading
// slash: "web/static/styles.css".

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lexavane {

class FileSet {
 public:
  struct Entry {
    std::string_view path;
    std::string_view data;
    // A strong entity tag (`"…"`) made from `data` when the set was built,
    // so that it changes exactly when the bytes do; empty for a set made by
    // hand without one.
    std::string_view entityTag = {};
  };

  template <std::size_t N>
  explicit constexpr FileSet(const Entry (&entries)[N]) : entries_(entries, N) {}

  // The bytes of the file at `path`, relative to this set's root; nullopt when
  // the set holds no such file (a directory is not a file).
  std::optional<std::string_view> open(std::string_view path) const {
    const Entry* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    return entry->data;
  }

  // The entry of the file at `path`, relative to this set's root, or null.
  // Its own `path` stays the one the set was built with.
  const Entry* find(std::string_view path) const {
    for (const Entry& entry : entries_) {
      if (relative(entry.path) == path) return &entry;
    }
    return nullptr;
  }

  // Whether `dir` ("" for the root) is a directory of this set.
  bool isDirectory(std::string_view dir) const {
    if (dir.empty()) return true;
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      std::string_view path = relative(entry.path);
      return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
    });
  }

  // The sub-tree rooted at directory `dir`; nullopt when `dir` is not a
  // directory of this set.
  std::optional<FileSet> sub(std::string_view dir) const {
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || !isDirectory(dir)) return std::nullopt;
    FileSet result = *this;
    result.prefix_ = prefix_ + std::string(dir) + "/";
    return result;
  }

  // The names directly inside directory `dir` ("" for the root), sorted;
  // sub-directories carry a trailing slash.
  std::vector<std::string> list(std::string_view dir) const {
    std::string base = dir.empty() ? std::string() : std::string(dir) + "/";
    std::vector<std::string> names;
    for (const Entry& entry : entries_) {
      std::string_view path = relative(entry.path);
      if (path.empty() || !path.starts_with(base)) continue;
      std::string_view rest = path.substr(base.size());
      std::size_t slash = rest.find('/');
      std::string name(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // The entry's path relative to this set's root; empty when it lies outside.
  std::string_view relative(std::string_view path) const {
    if (!path.starts_with(prefix_)) return {};
    return path.substr(prefix_.size());
  }

  std::span<const Entry> entries_;
  std::string prefix_;
};

}  // namespace lexavane
