/*
 * Turns a Range header value into byte ranges clamped to a representation's size, or into a
 * verdict to send all of it or to refuse. parseByteRanges checks the unit, cuts the list at commas
 * and hands each trimmed element to parseSpec, which reads its numbers through parseDigits. One
 * malformed element discards the ranges gathered so far, while one without overlap is merely
 * skipped. Nothing is kept between calls.
 */
#include "http/byte_ranges.hpp"

#include <limits>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "support/text.hpp"

namespace lexavane::http {
namespace {

namespace beast = boost::beast;

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kDecimal = 10;

// 1*DIGIT; a value too large for 64 bits saturates, since any position past
// the end of the representation means the same as the largest one.
std::optional<std::uint64_t> parseDigits(std::string_view text) {
  // Without this check the loop would yield 0 for no digits, and a lone "-" would pass as the
  // suffix "-0" instead of being malformed.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // True exactly when value * 10 + digit would not fit, tested without computing it. Once
    // saturated, the value stays so for further digits, while the loop still rejects non-digits.
    if (value > (kSaturated - digit) / kDecimal) {
      value = kSaturated;
    } else {
      value = value * kDecimal + digit;
    }
  }
  return value;
}

enum class SpecResult { kRange, kNoOverlap, kMalformed };

// One range element of the list: "first-last", "first-" or "-suffix".
SpecResult parseSpec(std::string_view element, std::uint64_t size, ByteRange& out) {
  std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return SpecResult::kMalformed;
  std::string_view firstText = element.substr(0, dash);
  std::string_view lastText = element.substr(dash + 1);

  if (firstText.empty()) {
    std::optional<std::uint64_t> suffix = parseDigits(lastText);
    if (!suffix) return SpecResult::kMalformed;
    if (*suffix == 0 || size == 0) return SpecResult::kNoOverlap;
    // A suffix longer than the representation covers all of it: "-500" of 100 bytes gives {0,
    // 100}.
    std::uint64_t length = *suffix < size ? *suffix : size;
    out = ByteRange{size - length, length};
    return SpecResult::kRange;
  }

  std::optional<std::uint64_t> first = parseDigits(firstText);
  if (!first) return SpecResult::kMalformed;
  std::uint64_t last = kSaturated;
  if (!lastText.empty()) {
    std::optional<std::uint64_t> parsed = parseDigits(lastText);
    // Tested before the size is looked at, so "9-0" is malformed even where both ends lie past the
    // end.
    if (!parsed || *parsed < *first) return SpecResult::kMalformed;
    last = *parsed;
  }
  // Past this line size is at least 1, so size - 1 cannot wrap. With size 100, "90-" has its
  // saturated last clamped to 99 and gives {90, 10}.
  if (*first >= size) return SpecResult::kNoOverlap;
  if (last >= size) last = size - 1;
  out = ByteRange{*first, last - *first + 1};
  return SpecResult::kRange;
}

}  // namespace

ByteRanges parseByteRanges(std::string_view value, std::uint64_t size) {
  ByteRanges whole;
  std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || !beast::iequals(value.substr(0, equals), "bytes")) {
    return whole;
  }

  std::vector<ByteRange> ranges;
  std::size_t specs = 0;
  // Never exceeds size, so the subtraction below cannot wrap. With size 100, "0-59,50-99" is given
  // up at the second range, as 50 > 100 - 60.
  std::uint64_t total = 0;
  std::string_view rest = value.substr(equals + 1);
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view element = trimBlanks(rest.substr(0, comma));
    // The list syntax allows empty elements; they carry no range.
    if (!element.empty()) {
      // Counts specs without overlap too, so the limit bounds parsing and not just the ranges
      // kept.
      if (++specs > kMaxByteRanges) return whole;
      ByteRange range;
      switch (parseSpec(element, size, range)) {
        case SpecResult::kMalformed: return whole;
        case SpecResult::kNoOverlap: break;
        case SpecResult::kRange:
          // Compared before adding, so a sum near 2^64 cannot wrap past it.
          if (range.length > size - total) return whole;
          total += range.length;
          ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  if (specs == 0) return whole;
  if (ranges.empty()) return ByteRanges{RangeDecision::kUnsatisfiable, {}};
  return ByteRanges{RangeDecision::kPartial, std::move(ranges)};
}

}  // namespace lexavane::http
