#pragma once

// A deliberately plain model of the solver: hash-map multisets of code
// points, a set of std::string, every word tested, one sort.
// Tests compare the real engine against it, and the benchmarks use it as
// their baseline. It shares only normalizeWord with the engine.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "solver/engine.hpp"
#include "solver/normalize.hpp"

namespace lexavane::literal {

using Multiset = std::unordered_map<char32_t, std::int64_t>;

// Code points of well-formed UTF-8 (all that normalizeWord produces).
inline std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t width = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = width == 1 ? b : width == 2 ? (b & 0x1Fu) : width == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < width; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out.push_back(cp);
    i += width;
  }
  return out;
}

inline Multiset letterCounts(std::string_view text) {
  Multiset counts;
  for (char32_t cp : codePoints(text)) ++counts[cp];
  return counts;
}

inline bool canBuild(std::string_view word, const Multiset& available) {
  Multiset used;
  for (char32_t cp : codePoints(word)) {
    const std::int64_t n = ++used[cp];
    const auto it = available.find(cp);
    if (n > (it == available.end() ? 0 : it->second)) return false;
  }
  return true;
}

inline const std::unordered_map<char32_t, std::int64_t>& scoreTable() {
  static const std::unordered_map<char32_t, std::int64_t> table = {
      {U'a', 1}, {U'b', 4}, {U'c', 4}, {U'd', 3}, {U'e', 1}, {U'f', 5}, {U'g', 3}, {U'h', 3}, {U'i', 1},
      {U'j', 7}, {U'k', 6}, {U'l', 2}, {U'm', 4}, {U'n', 2}, {U'o', 1}, {U'p', 4}, {U'q', 8}, {U'r', 2},
      {U's', 1}, {U't', 2}, {U'u', 2}, {U'v', 5}, {U'w', 5}, {U'x', 7}, {U'y', 4}, {U'z', 8},
  };
  return table;
}

inline std::int64_t wordScore(std::string_view word) {
  std::int64_t base = 0;
  for (char32_t cp : codePoints(word)) {
    const auto it = scoreTable().find(cp);
    if (it != scoreTable().end()) base += it->second;
  }
  const auto n = static_cast<std::int64_t>(word.size());
  return base + n * n;
}

struct Matches {
  std::string error;
  std::vector<solver::Result> results;
};

inline Matches findMatches(const std::vector<std::string>& dictionary, std::string_view letters, std::int64_t minLength,
                           std::int64_t limit) {
  const std::string cleaned = solver::normalizeWord(letters);
  if (cleaned.size() < 2) return {"enter at least 2 letters", {}};
  if (minLength < 2) return {"minimum length must be at least 2", {}};
  if (limit < 1) limit = 1;
  const Multiset available = letterCounts(cleaned);
  std::vector<solver::Result> results;
  for (const std::string& word : dictionary) {
    const auto length = static_cast<std::int64_t>(word.size());
    if (length < minLength || length > static_cast<std::int64_t>(cleaned.size())) continue;
    if (!canBuild(word, available)) continue;
    results.push_back({word, wordScore(word), length});
  }
  std::sort(results.begin(), results.end(), [](const solver::Result& l, const solver::Result& r) {
    if (l.Score != r.Score) return l.Score > r.Score;
    if (l.Length != r.Length) return l.Length > r.Length;
    return l.Word < r.Word;
  });
  if (static_cast<std::int64_t>(results.size()) > limit) results.resize(static_cast<std::size_t>(limit));
  return {"", results};
}

// Adds the normalized lines of `text` (split at LF, one CR before it
// dropped) of at least 2 bytes to `entries`.
inline void addLines(std::unordered_set<std::string>& entries, std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string word = solver::normalizeWord(line);
    if (word.size() >= 2) entries.insert(std::move(word));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
}

inline std::vector<std::string> sortedWords(const std::unordered_set<std::string>& entries) {
  std::vector<std::string> words(entries.begin(), entries.end());
  std::sort(words.begin(), words.end());
  return words;
}

// The dictionary of the starter list plus the file at `path` (which must
// exist), read line by line with std::getline.
inline std::vector<std::string> loadDictionary(std::string_view starter, const std::string& path) {
  std::unordered_set<std::string> entries;
  addLines(entries, starter);
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string word = solver::normalizeWord(line);
    if (word.size() >= 2) entries.insert(std::move(word));
  }
  return sortedWords(entries);
}

}  // namespace lexavane::literal
