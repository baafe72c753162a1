// Searching by length: every word, in buckets of equal byte length from the
// longest down, scanned bucket by bucket until no shorter bucket can enter.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "solver/candidates.hpp"
#include "solver/index_layout.hpp"
#include "solver/query.hpp"
#include "solver/search_index.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {
namespace {

// Runs of one letters' score shorter than this are scanned together with
// the runs after them.
constexpr std::uint32_t kJoinedRunWords = 4 * search::kBlockWords;

// Tests the words order[p + k] of the bits k of `passing` (those whose
// masks pass), all of `length` bytes, against the rack. Those of distinct
// letters are built, and taken without being read. The others lie anywhere
// in the text: all of them are asked for before the first is read, so that
// their misses overlap. Inlined by force: it is the scan's inner loop.
[[gnu::always_inline]] inline void considerBlock(const Dictionary& dictionary, const SearchIndex::Tables& t,
                                                 std::size_t p, std::uint32_t passing, std::uint32_t length,
                                                 const LetterCounts& available, Dictionary::WordBuffer& buffer,
                                                 search::Candidates& out) {
  std::uint32_t counted = 0;
  for (std::uint32_t bits = passing; bits != 0; bits &= bits - 1) {
    const auto k = static_cast<unsigned>(std::countr_zero(bits));
    if (!search::addIfBuiltByMask(t.masks[p + k], length, t.order[p + k], out)) {
      counted |= std::uint32_t{1} << k;
      dictionary.prefetch(t.order[p + k]);
    }
  }
  for (std::uint32_t bits = counted; bits != 0; bits &= bits - 1) {
    const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(bits));
    const std::uint32_t at = t.order[q];
    search::addIfBuilt(dictionary.read(at, buffer).data(), at, t.masks[q], length, available, out);
  }
}

// The words of a full scan whose masks pass and that need counting, each
// as its number with kOtherLettersBit when it has letters outside a-z
// (which the count test needs), to be read and tested in the order that
// costs least: while they are few, in the order found, each read from a
// block anywhere in the text; once they are more than one word in
// kListedPer, marked in a bitmap in the dictionary's order and read in
// that order, block after block.
class PassingWords {
 public:
  static_assert(Dictionary::kMostBytes / 2 < Dictionary::kOtherLettersBit, "words of 2 bytes and more");

  explicit PassingWords(std::size_t words) : words_(words), listedMost_(words / kListedPer) {
    listed_.reserve(listedMost_);
  }

  void add(std::uint32_t at, std::uint32_t mask) {
    const std::uint32_t entry = at | (mask & Dictionary::kOtherLettersBit);
    if (!marks_.empty()) {
      mark(entry);
    } else if (listed_.size() < listedMost_) {
      listed_.push_back(entry);
    } else {
      marks_.resize((words_ + kWordsPerMark - 1) / kWordsPerMark);
      for (const std::uint32_t e : listed_) mark(e);
      mark(entry);
    }
  }

  // Calls visit(entry) for each word, in the order to read them.
  template <class Visit>
  void forEach(Visit visit) const {
    if (marks_.empty()) {
      for (const std::uint32_t entry : listed_) visit(entry);
      return;
    }
    for (std::size_t m = 0; m < marks_.size(); ++m) {
      const std::uint64_t marks = marks_[m];
      for (std::uint64_t bits = marks & kPassBits; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(bits));
        const auto at = static_cast<std::uint32_t>(m * kWordsPerMark + bit / 2);
        visit(at | (((marks >> (bit + 1)) & 1) != 0 ? Dictionary::kOtherLettersBit : 0));
      }
    }
  }

 private:
  // Where the bitmap's fixed cost (zeroing it and walking it) starts to
  // pay, measured on the 663k list: a few thousand words.
  static constexpr std::size_t kListedPer = 256;
  // Two bits a word, 32 words to a mark: the word passes, and it has
  // letters outside a-z.
  static constexpr std::size_t kWordsPerMark = 32;
  static constexpr std::uint64_t kPassBits = 0x5555555555555555ULL;

  void mark(std::uint32_t entry) {
    const std::uint32_t at = entry & ~Dictionary::kOtherLettersBit;
    const std::uint64_t bits = (entry & Dictionary::kOtherLettersBit) != 0 ? 0b11 : 0b01;
    marks_[at / kWordsPerMark] |= bits << (2 * (at % kWordsPerMark));
  }

  std::size_t words_;
  std::size_t listedMost_;
  std::vector<std::uint32_t> listed_;
  std::vector<std::uint64_t> marks_;
};

// The words of the buckets in `range` whose masks pass, but for those that
// the masks alone show to be built, which go to `out` at once
// (addIfBuiltByMask).
PassingWords passingWords(std::size_t words, const SearchIndex::Tables& t, index::BucketRange range,
                          std::uint32_t rejected, search::Candidates& out) {
  const std::uint32_t* masks = t.masks.data();
  PassingWords passing(words);
  for (std::size_t b = range.first; b < range.last; ++b) {
    const std::uint32_t length = t.buckets[b].length;
    const std::size_t end = t.buckets[b + 1].start;
    for (std::size_t p = t.buckets[b].start; p < end; p += search::kBlockWords) {
      // The block's passing words as bits, without a branch on each test
      // (whether a mask passes is as good as random).
      std::uint32_t bits = search::blockMatches(masks + p, rejected);
      if (bits == 0) [[likely]]
        continue;
      bits &= search::firstWords(end - p);
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(bits));
        if (!search::addIfBuiltByMask(masks[q], length, t.order[q], out)) passing.add(t.order[q], masks[q]);
      }
    }
  }
  return passing;
}

}  // namespace

index::BucketRange SearchIndex::Tables::bucketsWithin(std::uint32_t lo, std::uint32_t hi) const noexcept {
  const auto words = buckets.begin();
  const auto end = buckets.end() - 1;  // the end marker
  const auto first = std::partition_point(words, end, [hi](const index::Bucket& b) { return b.length > hi; });
  const auto last = std::partition_point(first, end, [lo](const index::Bucket& b) { return b.length >= lo; });
  return {static_cast<std::size_t>(first - words), static_cast<std::size_t>(last - words)};
}

void SearchIndex::findByLength(const Dictionary& dictionary, const search::Query& query,
                               search::Candidates& out) const {
  const Tables& t = *tables_;
  const LetterCounts& available = query.available();
  const std::uint32_t rejected = ~available.mask;
  const index::BucketRange range = t.bucketsWithin(query.lo(), query.hi());
  Dictionary::WordBuffer buffer(dictionary);
  // Words [p, end) of one length, 16 masks at a time. A last block, and a
  // run shorter than one, is tested whole too (the masks past `end` are
  // those of the next words, or the padding after the last), and then
  // only its words' bits are kept.
  const auto scan = [&](std::size_t p, std::size_t end, std::uint32_t length) {
    for (; p < end; p += search::kBlockWords) {
      const std::uint32_t bits = search::blockMatches(t.masks.data() + p, rejected);
      if (bits != 0) [[unlikely]] {
        considerBlock(dictionary, t, p, bits & search::firstWords(end - p), length, available, buffer, out);
      }
    }
  };
  for (std::size_t b = range.first; b < range.last; ++b) {
    const index::Bucket& bucket = t.buckets[b];
    const std::uint32_t length = bucket.length;
    // Every later bucket is shorter, and its bound is lower still.
    if (!out.canEnter(query.bestScore(length), length)) break;
    scan(bucket.start, bucket.azStart, length);
    // Runs of one letters' score, the highest first: once a run's words
    // cannot enter, no later run's can. Short runs are scanned together
    // with the runs after them, up to kJoinedRunWords words: the words of
    // a later run that could not enter only add candidates that rank
    // below the best `limit`, and a test per short run costs more than
    // reading them.
    const std::uint32_t lastRun = t.buckets[b + 1].firstRun;
    const auto runEnd = [&](std::uint32_t r) { return r < lastRun ? t.runs[r].start : t.buckets[b + 1].start; };
    for (std::uint32_t r = bucket.firstRun; r < lastRun;) {
      if (!out.canEnter(score(t.runs[r].letters, length), length)) break;
      const std::uint32_t start = t.runs[r].start;
      std::uint32_t next = r + 1;
      while (next < lastRun && runEnd(next) - start < kJoinedRunWords) ++next;
      scan(start, runEnd(next), length);
      r = next;
    }
  }
}

void SearchIndex::findByFullScan(const Dictionary& dictionary, const search::Query& query,
                                 search::Candidates& out) const {
  const Tables& t = *tables_;
  const LetterCounts& available = query.available();
  const PassingWords passing =
      passingWords(dictionary.size(), t, t.bucketsWithin(query.lo(), query.hi()), ~available.mask, out);
  // Each word's block is asked for as the word comes, and the word is read
  // and tested kAhead words later.
  Dictionary::WordBuffer buffer(dictionary);
  constexpr std::size_t kAhead = 16;
  std::array<std::uint32_t, kAhead> ahead{};
  const auto test = [&](std::uint32_t entry) {
    const std::uint32_t at = entry & ~Dictionary::kOtherLettersBit;
    const std::string_view word = dictionary.read(at, buffer);
    search::addIfBuilt(word.data(), at, entry & Dictionary::kOtherLettersBit, static_cast<std::uint32_t>(word.size()),
                       available, out);
  };
  std::size_t found = 0;
  passing.forEach([&](std::uint32_t entry) {
    dictionary.prefetch(entry & ~Dictionary::kOtherLettersBit);
    std::uint32_t& slot = ahead[found++ % kAhead];
    if (found > kAhead) test(slot);
    slot = entry;
  });
  for (std::size_t k = found > kAhead ? found - kAhead : 0; k < found; ++k) test(ahead[k % kAhead]);
}

}  // namespace lexavane::solver
