// Query decoding on arbitrary bytes, checked against a plain rendering of
// the form rules, plus a round trip: any bytes, escaped in any legal way and
// placed among other pairs, must come back exactly.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "web/query.hpp"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> referenceDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::optional<std::string> referenceValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const auto decodedName = referenceDecode(pair.substr(0, eq));
    if (!decodedName || *decodedName != name) continue;
    const auto decodedValue = referenceDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (decodedValue) return decodedValue;
  }
  return std::nullopt;
}

std::optional<std::int64_t> referenceInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `bytes` as a form value, escaping what must be escaped and, as `choice`
// says, some other bytes too, in either case of hex digit.
std::string encode(std::string_view bytes, std::uint8_t choice) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool special = byte == '%' || byte == '&' || byte == ';' || byte == '=' || byte == '+' || byte == '#' ||
                         byte <= ' ' || byte >= 0x7F;
    const bool pick = ((choice >> (i % 8)) & 1) != 0;
    if (byte == ' ' && pick) {
      out += '+';
    } else if (special || pick) {
      const char* hex = i % 2 == 0 ? kUpper : kLower;
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lexavane::web;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string decoded = "stale";
  const bool decodedOk = formDecode(input, decoded);
  const auto expectedDecoded = referenceDecode(input);
  FUZZ_CHECK(decodedOk == expectedDecoded.has_value());
  if (decodedOk) FUZZ_CHECK(decoded == *expectedDecoded);

  for (std::string_view name : {"letters", "min", "", "a b", "x%"}) {
    FUZZ_CHECK(queryValue(input, name) == referenceValue(input, name));
  }

  FUZZ_CHECK(parseInteger(input) == referenceInteger(input));

  // The page asks for the first "letters" pair; earlier pairs that do not
  // decode, and later pairs with the same name, must not get in the way.
  const std::uint8_t choice = size > 0 ? data[0] : 0;
  const std::string query = "min=3&letters=%zz&let%74ers;=x&&letters=" + encode(input, choice) + "&letters=later";
  FUZZ_CHECK(queryValue(query, "letters") == std::string(input));
  return 0;
}
