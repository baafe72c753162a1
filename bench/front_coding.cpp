// What front coding makes of a list's text: each word stored as the length
// of the beginning it shares with the word before it and the rest, the
// first word of every block of B words whole. Prints the bytes a word for
// blocks of 4, 8 and 16 words and for the dictionary's own text (blocks of
// 16), beside the plain words, and what reading a word at a random place
// costs each way: the plain words read from a start kept per word, against
// the block's start and its words decoded up to that one.
//
//   build/bench/bench/front_coding [LIST]    # LIST defaults to the 663k list
//
// The reads are the median of 5 rounds of 2^20 places on one thread; pin it
// to one core (taskset) and compare the ratio, not the times.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"
#include "solver/load_words.hpp"

namespace {

using lexavane::solver::Dictionary;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPlaces = std::size_t{1} << 20;
constexpr int kRounds = 5;
// A shared beginning is counted up to this, as one byte holds it.
constexpr std::size_t kLongestShared = UINT8_MAX;

// The list front-coded in blocks of `block` words.
struct FrontCoded {
  std::size_t block;
  std::vector<char> bytes;             // per word: shared length (not for a block's first), then the rest
  std::vector<std::uint32_t> starts;   // per block
  std::vector<std::uint8_t> lengths;   // per word, as the dictionary keeps them
  std::size_t longest = 0;

  FrontCoded(const std::vector<std::string>& words, std::size_t blockWords) : block(blockWords) {
    std::string_view previous;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view word = words[i];
      lengths.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(word.size(), Dictionary::kLongLength)));
      longest = std::max(longest, word.size());
      std::size_t shared = 0;
      if (i % block == 0) {
        starts.push_back(static_cast<std::uint32_t>(bytes.size()));
      } else {
        const std::size_t most = std::min({word.size(), previous.size(), kLongestShared});
        while (shared < most && word[shared] == previous[shared]) ++shared;
        bytes.push_back(static_cast<char>(shared));
      }
      bytes.insert(bytes.end(), word.begin() + static_cast<std::ptrdiff_t>(shared), word.end());
      previous = word;
    }
  }

  // Word i, decoded into `out`, which holds the longest word. (Words of
  // kLongLength bytes and more would take their length from elsewhere, as
  // in the dictionary; the lists measured here have none.)
  std::string_view decode(std::size_t i, char* out) const {
    const std::size_t first = i - i % block;
    const char* at = bytes.data() + starts[first / block];
    std::memcpy(out, at, lengths[first]);
    at += lengths[first];
    for (std::size_t j = first + 1; j <= i; ++j) {
      const auto shared = static_cast<unsigned char>(*at++);
      const std::size_t rest = lengths[j] - shared;
      std::memcpy(out + shared, at, rest);
      at += rest;
    }
    return {out, lengths[i]};
  }
};

// A stand-in for the test a scan makes of a word it reads: its bytes summed.
unsigned touch(std::string_view word) {
  unsigned sum = 0;
  for (const char c : word) sum += static_cast<unsigned char>(c);
  return sum;
}

// Where each round's sum goes, so that the reads it sums are not dropped.
volatile unsigned roundSum = 0;

template <class Read>
double medianNs(const std::vector<std::uint32_t>& places, Read read) {
  std::array<double, kRounds> rounds{};
  for (double& round : rounds) {
    const auto start = Clock::now();
    unsigned sum = 0;
    for (const std::uint32_t i : places) sum += touch(read(i));
    roundSum = sum;
    round = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(places.size());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[kRounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string list = argc > 1 ? argv[1] : "/usr/share/dict/american-english-insane";
  auto loaded = lexavane::solver::loadWordSet(list);
  if (!loaded) {
    std::fprintf(stderr, "front_coding: %s\n", loaded.error().message().c_str());
    return 1;
  }
  const Dictionary& dictionary = *loaded;
  const std::vector<std::string> words(dictionary.begin(), dictionary.end());
  const std::size_t n = words.size();
  if (n == 0) return 0;
  const auto perWord = [&](std::size_t bytes) { return static_cast<double>(bytes) / static_cast<double>(n); };

  // The plain words, one after the other, and a start per word.
  std::string text;
  std::vector<std::uint32_t> starts(n);
  for (std::size_t i = 0; i < n; ++i) {
    starts[i] = static_cast<std::uint32_t>(text.size());
    text += words[i];
  }
  std::mt19937 random(1);
  std::vector<std::uint32_t> places(kPlaces);
  for (std::uint32_t& place : places) place = static_cast<std::uint32_t>(random() % n);
  const double plainNs =
      medianNs(places, [&](std::uint32_t i) { return std::string_view(text.data() + starts[i], words[i].size()); });

  std::printf("%s: %zu words\n", list.c_str(), n);
  std::printf("%-28s %9s %16s %14s\n", "text", "B/word", "+ starts B/word", "random read");
  std::printf("%-28s %9.2f %16.2f %11.1f ns\n", "plain (a start per word)", perWord(text.size()), 4.0, plainNs);
  for (const std::size_t block : {std::size_t{4}, std::size_t{8}, std::size_t{16}}) {
    const FrontCoded coded(words, block);
    std::vector<char> buffer(coded.longest);
    const double codedNs = medianNs(places, [&](std::uint32_t i) { return coded.decode(i, buffer.data()); });
    char label[32];
    std::snprintf(label, sizeof label, "front-coded, blocks of %zu", block);
    std::printf("%-28s %9.2f %16.2f %11.1f ns (%.2fx)\n", label, perWord(coded.bytes.size()), 4.0 / static_cast<double>(block),
                codedNs, codedNs / plainNs);
  }
  Dictionary::WordBuffer buffer(dictionary);
  const double keptNs = medianNs(places, [&](std::uint32_t i) { return dictionary.read(i, buffer); });
  std::printf("%-28s %9.2f %16.2f %11.1f ns (%.2fx)\n", "the dictionary's", perWord(dictionary.textBytes()),
              4.0 / static_cast<double>(Dictionary::kStartEvery), keptNs, keptNs / plainNs);
  return 0;
}
