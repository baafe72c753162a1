#include "web/query.hpp"

#include <limits>

#include "http/target.hpp"

namespace lexavane::web {

bool formDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The bytes up to the next '+' or '%' stand for themselves: copied as
    // one piece.
    std::size_t plain = i;
    while (plain < text.size() && text[plain] != '+' && text[plain] != '%') ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    if (text[i] == '+') {
      out.push_back(' ');
      ++i;
      continue;
    }
    const int value = http::decodeEscape(text, i);
    if (value < 0) return false;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return true;
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name) {
  std::string decodedName;
  std::string value;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Names are short, so decoding them mostly stays within the small-string
    // buffer; skip the work when the lengths cannot match.
    if (rawName.size() < name.size()) continue;
    if (!formDecode(rawName, decodedName) || decodedName != name) continue;
    if (!formDecode(rawValue, value)) continue;
    return value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number: its range is one larger, so the most
  // negative value parses without overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kBase = 10;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / kBase) return std::nullopt;
    value = value * kBase - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace lexavane::web
