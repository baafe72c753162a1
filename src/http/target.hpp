#pragma once

// Splitting a request target into its path and its raw query.

#include <optional>
#include <string>
#include <string_view>

namespace lexavane::http {

// The parts of a request target, still percent-encoded. Views into the
// target they came from.
struct RequestTarget {
  std::string_view path;   // begins with "/"
  std::string_view query;  // after the first "?", "" when there is none
};

// Splits an origin-form ("/a/b?x=1") or absolute-form ("http://h/a?x=1")
// target; nullopt for any other form ("*", authority form, garbage).
std::optional<RequestTarget> splitTarget(std::string_view target);

// The path with its %XX escapes decoded ("+" stays "+"); nullopt when an
// escape is malformed.
std::optional<std::string> decodePath(std::string_view path);

// Decodes one %XX escape: the value of the two hex digits after `text[at]`,
// or -1 when they are missing or not hex digits.
int decodeEscape(std::string_view text, std::size_t at);

}  // namespace lexavane::http
