/*
 * Decides from a request's conditional fields and the current entity tag whether to serve it,
 * answer without the content, or honour its Range. The field checks rest on one small parser,
 * takeEntityTag, which cuts a tag off the front of a view, and on tagsMatch, which compares two
 * parsed tags. Parsed tags are views into the caller's text, so that text must outlive them.
 */
#include "http/conditional.hpp"

#include <optional>
#include <string>

#include "support/text.hpp"

namespace lexavane::http {
namespace {

// Weakness is kept apart from the quoted part, so a weak comparison can simply ignore it.
struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// etagc: "!", then everything from "#" on but DEL, obs-text included.
bool isEtagChar(char c) {
  constexpr unsigned char kExclamation = 0x21;
  constexpr unsigned char kHash = 0x23;
  constexpr unsigned char kDelete = 0x7F;
  auto byte = static_cast<unsigned char>(c);
  return byte == kExclamation || (byte >= kHash && byte != kDelete);
}

// Reads one entity tag at the front of `text` and removes it; nullopt when
// `text` does not begin with one.
std::optional<EntityTag> takeEntityTag(std::string_view& text) {
  // Works on a copy, so `text` is left unchanged when no tag is found. "W/" is matched in upper
  // case only.
  EntityTag tag;
  std::string_view rest = text;
  if (rest.starts_with("W/")) {
    tag.weak = true;
    rest.remove_prefix(2);
  }
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::size_t end = 1;
  while (end < rest.size() && isEtagChar(rest[end])) ++end;
  // The scan stops at a quote because isEtagChar excludes it; a space or control character also
  // stops it and fails here. Commas are allowed inside a tag, so `"a,b"` is one tag and a list
  // cannot be split at commas beforehand.
  if (end == rest.size() || rest[end] != '"') return std::nullopt;
  tag.opaque = rest.substr(0, end + 1);
  text = rest.substr(end + 1);
  return tag;
}

// The whole of `text` as one entity tag, or nullopt.
std::optional<EntityTag> parseEntityTag(std::string_view text) {
  std::optional<EntityTag> tag = takeEntityTag(text);
  if (!tag || !text.empty()) return std::nullopt;
  return tag;
}

bool tagsMatch(const EntityTag& a, const EntityTag& b, TagComparison comparison) {
  if (comparison == TagComparison::kStrong && (a.weak || b.weak)) return false;
  return a.opaque == b.opaque;
}

// Every line of `name` joined into one list, as the rules let a recipient
// combine them.
std::string joinedField(const RequestHead& request, field name) {
  std::string joined;
  auto [begin, end] = request.equal_range(name);
  for (auto line = begin; line != end; ++line) {
    if (!joined.empty()) joined += ", ";
    joined.append(line->value());
  }
  return joined;
}

bool isReadOnly(const RequestHead& request) { return request.method() == verb::get || request.method() == verb::head; }

}  // namespace

bool entityTagsMatch(std::string_view fieldValue, std::string_view etag, TagComparison comparison) {
  std::string_view value = trimBlanks(fieldValue);
  if (value == "*") return true;
  // Empty when the representation has no valid tag; the list is then still read, but nothing in it
  // can match.
  std::optional<EntityTag> current = parseEntityTag(etag);

  bool matched = false;
  std::string_view rest = value;
  while (true) {
    // Empty list elements are allowed and carry nothing.
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t')) {
      rest.remove_prefix(1);
    }
    if (rest.empty()) return matched;
    std::optional<EntityTag> listed = takeEntityTag(rest);
    if (!listed) return false;
    // Goes on after a match, because a syntax error later in the list must still make the result
    // false: `"a", b` does not match `"a"`.
    if (current && tagsMatch(*listed, *current, comparison)) matched = true;
    rest = trimBlanks(rest);
    // Tags need a comma between them, so `"a" "b"` is malformed.
    if (!rest.empty() && rest.front() != ',') return false;
  }
}

Precondition evaluatePreconditions(const RequestHead& request, std::string_view etag) {
  // Presence is tested apart from the value: an If-Match that is present but empty matches nothing
  // and fails, while an absent one is skipped. A failure here ends the evaluation for every
  // method, GET included, before If-None-Match is read.
  if (request.find(field::if_match) != request.end() &&
      !entityTagsMatch(joinedField(request, field::if_match), etag, TagComparison::kStrong)) {
    return Precondition::kFailed;
  }
  if (request.find(field::if_none_match) != request.end() &&
      entityTagsMatch(joinedField(request, field::if_none_match), etag, TagComparison::kWeak)) {
    // A match means the condition does not hold: GET and HEAD can reuse their copy, other methods
    // must not go ahead.
    return isReadOnly(request) ? Precondition::kNotModified : Precondition::kFailed;
  }
  return Precondition::kProceed;
}

bool rangeAllowedByIfRange(const RequestHead& request, std::string_view etag) {
  std::size_t lines = request.count(field::if_range);
  if (lines == 0) return true;
  // Repeated lines are not joined here, since If-Range holds a single value and not a list.
  if (lines > 1) return false;
  std::optional<EntityTag> wanted = parseEntityTag(trimBlanks(request[field::if_range]));
  std::optional<EntityTag> current = parseEntityTag(etag);
  // A date does not start with a quote, so it leaves `wanted` empty and gives false, as does a
  // missing `etag`.
  return wanted && current && tagsMatch(*wanted, *current, TagComparison::kStrong);
}

}  // namespace lexavane::http
