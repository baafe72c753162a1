// The Range parser on arbitrary header values and representation sizes. The
// first byte picks the size (small values as they are, then sizes near the
// edges of 32 and 64 bits); the rest is the header value.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/byte_ranges.hpp"

namespace {

using namespace lexavane::http;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kEdgeSizes[] = {
    0,
    1000,
    65535,
    65536,
    (std::uint64_t{1} << 31) - 1,
    std::uint64_t{1} << 31,
    (std::uint64_t{1} << 32) - 1,
    std::uint64_t{1} << 32,
    std::uint64_t{1} << 53,
    999999999999999999,
    kMax / 10,
    kMax / 10 + 1,
    (std::uint64_t{1} << 63) - 1,
    std::uint64_t{1} << 63,
    kMax - 1,
    kMax,
};

bool startsWithBytesUnit(std::string_view value) {
  if (value.size() < 6 || value[5] != '=') return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if ((value[i] | 0x20) != "bytes"[i]) return false;
  }
  return true;
}

void checkInvariants(const ByteRanges& parsed, std::string_view value, std::uint64_t size) {
  if (parsed.decision != RangeDecision::kPartial) {
    FUZZ_CHECK(parsed.ranges.empty());
  } else {
    FUZZ_CHECK(!parsed.ranges.empty());
  }
  if (parsed.decision != RangeDecision::kWhole) FUZZ_CHECK(startsWithBytesUnit(value));
  FUZZ_CHECK(parsed.ranges.size() <= kMaxByteRanges);
  std::uint64_t total = 0;
  for (const ByteRange& range : parsed.ranges) {
    FUZZ_CHECK(range.length > 0);
    FUZZ_CHECK(range.first < size);
    FUZZ_CHECK(range.length <= size - range.first);
    // Checked before adding, so the sum cannot wrap.
    FUZZ_CHECK(range.length <= size - total);
    total += range.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t representation = data[0] < 0xF0 ? data[0] : kEdgeSizes[data[0] - 0xF0];
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);

  const ByteRanges parsed = parseByteRanges(value, representation);
  checkInvariants(parsed, value, representation);
  if (parsed.decision != RangeDecision::kPartial) return 0;

  // The ranges written back in their plainest form ask for the same bytes.
  std::string canonical = "bytes=";
  for (const ByteRange& range : parsed.ranges) {
    if (canonical.size() > 6) canonical += ',';
    canonical += std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1);
  }
  const ByteRanges again = parseByteRanges(canonical, representation);
  FUZZ_CHECK(again.decision == RangeDecision::kPartial);
  FUZZ_CHECK(again.ranges == parsed.ranges);
  return 0;
}
