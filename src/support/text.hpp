#pragma once

// Small helpers for ASCII text that the protocol and the page share.

#include <string_view>

namespace lexavane {

// `text` without the spaces and horizontal tabs at either end (HTTP's
// "optional whitespace").
constexpr std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace lexavane
