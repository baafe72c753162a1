#pragma once

// A request's target, read once and handed to the handlers.

#include <optional>
#include <string>
#include <string_view>

namespace lexavane::http {

// The target of a request in origin form ("/a/b?x=1") or absolute form
// ("http://h/a?x=1"): its path as sent and decoded, and its raw query. The
// views point into the target it was read from, which must outlive it.
class Target {
 public:
  // Reads `target`; nullopt for any other form ("*", authority form,
  // garbage) and for a path holding a malformed %XX escape. An absolute
  // URI's authority is ignored, as the Host header would be.
  static std::optional<Target> parse(std::string_view target);

  // The path with its %XX escapes decoded ("+" stays "+"); begins with "/".
  std::string_view path() const { return decoded_ ? std::string_view(*decoded_) : escapedPath_; }
  // The path as sent.
  std::string_view escapedPath() const { return escapedPath_; }
  // After the first "?", still escaped; "" when there is none.
  std::string_view query() const { return query_; }
  // Whether the target holds a "?", even with nothing after it.
  bool hasQuery() const { return hasQuery_; }

 private:
  std::string_view escapedPath_;
  std::string_view query_;
  bool hasQuery_ = false;
  // Most paths hold no escape; only those pay for a decoded copy.
  std::optional<std::string> decoded_;
};

// Decodes one %XX escape: the value of the two hex digits after `text[at]`,
// or -1 when they are missing or not hex digits.
int decodeEscape(std::string_view text, std::size_t at);

}  // namespace lexavane::http
