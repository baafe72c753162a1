#pragma once

// Reading form values from a raw URL query, and the page's minimum-length
// field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexavane::web {

// The first value of `name` in `rawQuery`, form-decoded; nullopt when no
// usable pair carries that name. The query splits at "&"; a pair holding ";"
// is rejected; name and value split at the first "="; "+" decodes to a space
// and %XX to its byte; a pair whose name or value holds a malformed escape is
// skipped as if it were absent.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name);

// Form-decodes `text` into `out`; false when an escape is malformed.
bool formDecode(std::string_view text, std::string& out);

// A base-10 integer with an optional "+" or "-" and at least one digit,
// nothing else; nullopt when `text` is not one or does not fit 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace lexavane::web
