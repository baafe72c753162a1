#include "http/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexavane::http {
namespace {

struct RangeCase {
  std::string value;
  std::uint64_t size;
  RangeDecision decision;
  std::vector<ByteRange> ranges;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << '"' << c.value << "\" of " << c.size; }

class ParseByteRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(ParseByteRanges, Decides) {
  const RangeCase& c = GetParam();
  ByteRanges parsed = parseByteRanges(c.value, c.size);
  EXPECT_EQ(parsed.decision, c.decision);
  EXPECT_EQ(parsed.ranges, c.ranges);
}

constexpr auto kPartial = RangeDecision::kPartial;
constexpr auto kWhole = RangeDecision::kWhole;
constexpr auto kUnsatisfiable = RangeDecision::kUnsatisfiable;

std::string manyRanges(int count) {
  std::string value = "bytes=";
  for (int i = 0; i < count; ++i) value += std::to_string(i) + "-" + std::to_string(i) + ",";
  return value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseByteRanges,
    testing::Values(
        // The three forms, clamped to the representation.
        RangeCase{"bytes=0-9", 100, kPartial, {{0, 10}}}, RangeCase{"bytes=90-", 100, kPartial, {{90, 10}}},
        RangeCase{"bytes=-10", 100, kPartial, {{90, 10}}}, RangeCase{"bytes=95-200", 100, kPartial, {{95, 5}}},
        RangeCase{"bytes=-200", 100, kPartial, {{0, 100}}}, RangeCase{"bytes=99-99", 100, kPartial, {{99, 1}}},
        RangeCase{"bytes=0-99999999999999999999999", 100, kPartial, {{0, 100}}},
        // Lists keep their order; optional whitespace and empty elements are allowed.
        RangeCase{"bytes=0-1,5-6", 100, kPartial, {{0, 2}, {5, 2}}},
        RangeCase{"bytes=50-59, 0-9", 100, kPartial, {{50, 10}, {0, 10}}},
        RangeCase{"Bytes= 0-1 ,\t, 3-4 ", 100, kPartial, {{0, 2}, {3, 2}}},
        // Ranges past the end are dropped; with none left there is nothing to send.
        RangeCase{"bytes=200-300, 1-2", 100, kPartial, {{1, 2}}}, RangeCase{"bytes=100-", 100, kUnsatisfiable, {}},
        RangeCase{"bytes=100-150,300-", 100, kUnsatisfiable, {}},
        RangeCase{"bytes=99999999999999999999-", 100, kUnsatisfiable, {}},
        RangeCase{"bytes=-0", 100, kUnsatisfiable, {}}, RangeCase{"bytes=0-", 0, kUnsatisfiable, {}},
        // Ranges that together ask for more than the file, even where the sum wraps.
        RangeCase{"bytes=0-,-1", UINT64_MAX, kWhole, {}}, RangeCase{"bytes=-5", 0, kUnsatisfiable, {}},
        // Not a byte range set at all: ignored.
        RangeCase{"items=0-9", 100, kWhole, {}}, RangeCase{"0-9", 100, kWhole, {}},
        RangeCase{"bytes=", 100, kWhole, {}}, RangeCase{"bytes=,", 100, kWhole, {}},
        RangeCase{"bytes=9-0", 100, kWhole, {}}, RangeCase{"bytes=5", 100, kWhole, {}},
        RangeCase{"bytes=-", 100, kWhole, {}}, RangeCase{"bytes=--5", 100, kWhole, {}},
        RangeCase{"bytes=+1-2", 100, kWhole, {}}, RangeCase{"bytes=0x1-2", 100, kWhole, {}},
        RangeCase{"bytes=1-2-3", 100, kWhole, {}}, RangeCase{"bytes=0 -1", 100, kWhole, {}},
        RangeCase{"bytes=0-1,x", 100, kWhole, {}}, RangeCase{"bytes =0-1", 100, kWhole, {}},
        // Asking for more than the file in parts is answered with the file.
        RangeCase{"bytes=0-99,0-99", 100, kWhole, {}}, RangeCase{"bytes=0-60,-50", 100, kWhole, {}},
        RangeCase{manyRanges(kMaxByteRanges), 100, kPartial,
                  [] {
                    std::vector<ByteRange> all;
                    for (std::uint64_t i = 0; i < kMaxByteRanges; ++i) all.push_back({i, 1});
                    return all;
                  }()},
        RangeCase{manyRanges(kMaxByteRanges + 1), 100, kWhole, {}}));

}  // namespace
}  // namespace lexavane::http
