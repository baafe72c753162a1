#pragma once

// Parsing of the HTTP Range header for byte ranges, kept free of any request
// or response type so that it can be tested and fuzzed on plain strings.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lexavane::http {

// One byte range of a representation, already clamped to its size:
// `first + length <= size` and `length > 0`.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a server should do with a Range header.
enum class RangeDecision {
  // Send the whole representation with 200: the header is not a byte range
  // set, is malformed, or asks for more than is worth serving in parts.
  kWhole,
  // Send the ranges in `ByteRanges::ranges` with 206.
  kPartial,
  // No range overlaps the representation: answer 416.
  kUnsatisfiable,
};

struct ByteRanges {
  RangeDecision decision = RangeDecision::kWhole;
  std::vector<ByteRange> ranges;  // non-empty exactly when decision is partial
};

// The most range specs a header may hold before it is ignored as a whole;
// bounds the work and the size of a multipart answer.
inline constexpr std::size_t kMaxByteRanges = 32;

// Reads the value of a Range header ("bytes=0-99, -20") against a
// representation of `size` bytes.
//
// Range units other than "bytes" and syntax errors give `kWhole`, as a server
// may ignore a Range it cannot use. Specs that start at or past the end (and
// "-0") are dropped; when none remain the answer is `kUnsatisfiable`. When the
// remaining ranges add up to more than the representation (overlaps,
// repeats) or there are more than `kMaxByteRanges` specs, the answer is
// `kWhole` again, so that a small request cannot ask for a large reply.
//
//   parseByteRanges("bytes=0-9", 100)   -> kPartial {0, 10}
//   parseByteRanges("bytes=-10", 100)   -> kPartial {90, 10}
//   parseByteRanges("bytes=100-", 100)  -> kUnsatisfiable
//   parseByteRanges("bytes=9-0", 100)   -> kWhole (malformed)
ByteRanges parseByteRanges(std::string_view value, std::uint64_t size);

}  // namespace lexavane::http
