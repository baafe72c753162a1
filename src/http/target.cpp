/*
 * Splits a request target into path and query as views of the caller's string, and decodes the
 * path into a string of its own only when it holds a `%`. Origin form is cut at the first `?` by
 * hand, while anything else goes through Boost.URL. Both branches then meet in one check, where a
 * single bad escape rejects the whole target.
 */
#include "http/target.hpp"

#include <boost/url/parse.hpp>

namespace lexavane::http {
namespace {

constexpr int kHexBase = 16;
constexpr int kFirstLetterDigit = 10;  // the value of 'a' and 'A'

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + kFirstLetterDigit;
  if (c >= 'A' && c <= 'F') return c - 'A' + kFirstLetterDigit;
  return -1;
}

std::optional<std::string> decodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded.push_back(path[i]);
      continue;
    }
    int value = decodeEscape(path, i);
    if (value < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(value));
    // Skips the two digits; the loop's own step passes the `%`. What was decoded is not read
    // again, so `%2541` gives `%41`, not `A`.
    i += 2;
  }
  return decoded;
}

}  // namespace

int decodeEscape(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return -1;
  int high = hexValue(text[at + 1]);
  int low = hexValue(text[at + 2]);
  if (high < 0 || low < 0) return -1;
  return high * kHexBase + low;
}

std::optional<Target> Target::parse(std::string_view target) {
  Target parsed;
  if (target.starts_with('/')) {
    std::size_t mark = target.find('?');
    parsed.escapedPath_ = target.substr(0, mark);
    if (mark != std::string_view::npos) {
      parsed.query_ = target.substr(mark + 1);
      parsed.hasQuery_ = true;
    }
  } else {
    auto uri = boost::urls::parse_absolute_uri(target);
    if (!uri) return std::nullopt;
    std::string_view path = uri->encoded_path();
    if (path.empty()) path = "/";
    if (!path.starts_with('/')) return std::nullopt;
    parsed.escapedPath_ = path;
    parsed.hasQuery_ = uri->has_query();
    if (parsed.hasQuery_) parsed.query_ = uri->encoded_query();
  }
  if (parsed.escapedPath_.find('%') != std::string_view::npos) {
    parsed.decoded_ = decodePath(parsed.escapedPath_);
    if (!parsed.decoded_) return std::nullopt;
  }
  return parsed;
}

}  // namespace lexavane::http
