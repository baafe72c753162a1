// normalizeWord on arbitrary bytes, checked against a straightforward
// rendering of the rule on top of ICU's own UTF-8 decoder: the project's
// decoder and its ASCII fast paths must agree with it byte for byte.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "solver/normalize.hpp"

namespace {

// Lower-case each well-formed code point, keep it if it is then a letter.
// ICU skips an ill-formed sequence as a whole where the rule skips one byte
// at a time, but every byte after the first of such a sequence is a
// continuation byte, which the rule skips too, so both keep the same letters.
std::string referenceNormalize(std::string_view value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  const auto length = static_cast<std::int32_t>(value.size());
  std::string out;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    const UChar32 lower = u_tolower(c);
    if ((U_GET_GC_MASK(lower) & U_GC_L_MASK) == 0) continue;
    std::uint8_t encoded[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, lower);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return out;
}

bool onlyLetters(std::string_view text) {
  return lexavane::fuzz::everyCodePoint(text, [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lexavane::solver;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string word = normalizeWord(input);
  FUZZ_CHECK(word == referenceNormalize(input));
  FUZZ_CHECK(lexavane::fuzz::isValidUtf8(word));
  FUZZ_CHECK(onlyLetters(word));
  FUZZ_CHECK(normalizeWord(word) == word);

  // A buffer of exactly the advertised bound: AddressSanitizer catches any
  // byte written past it, including scratch bytes that are not kept.
  const std::size_t bound = maxNormalizedBytes(size);
  auto buffer = std::make_unique<char[]>(bound == 0 ? 1 : bound);
  const std::size_t written = normalizeInto(input, buffer.get());
  FUZZ_CHECK(written <= bound);
  FUZZ_CHECK(std::string_view(buffer.get(), written) == word);
  return 0;
}
