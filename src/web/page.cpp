/*
 * Compiles an HTML template into a flat list of ops over one string of fixed text, and renders
 * pages by walking that list. The parser reads the source line by line and reports its first
 * error. A section op holds the index just past its body, so nested sections need no tree:
 * renderRange and renderSection call each other over index ranges. The result being shown travels
 * down as a pointer, null at the top level. Rendering dereferences that pointer unchecked, relying
 * on the parser to reject result fields outside a Best or Results section.
 */
#include "web/page.hpp"

#include "support/html.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

namespace lexavane::web {
namespace {

// 205 is pushed as 205 / 100 = 2, 205 / 10 % 10 = 0, then 205 % 10 = 5. Negative values and those
// from 1000 up take the buffer below.
void appendInteger(std::string& out, std::int64_t value) {
  // Scores, lengths and the minimum length have one to three digits,
  // pushed one by one rather than copied from a buffer by a call.
  constexpr std::int64_t kShort = 1000;
  constexpr std::int64_t kTen = 10;
  if (value >= 0 && value < kShort) {
    const auto digit = [](std::int64_t d) { return static_cast<char>('0' + d); };
    if (value >= kTen * kTen) out.push_back(digit(value / (kTen * kTen)));
    if (value >= kTen) out.push_back(digit(value / kTen % kTen));
    out.push_back(digit(value % kTen));
    return;
  }
  // Digits of the longest value, its sign and one to spare.
  constexpr std::size_t kRoom = std::numeric_limits<std::int64_t>::digits10 + 3;
  char buffer[kRoom];
  // The error code needs no check: the buffer has 21 bytes and the longest value, the lowest
  // negative one, takes 20. to_chars writes no terminating NUL, so the append stops at `end`.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The bytes that HTML-escaping leaves as they are: printable ASCII but for
// the five that escaping replaces.
constexpr std::size_t kByteValues = std::size_t{std::numeric_limits<unsigned char>::max()} + 1;
// Control characters and bytes from 0x80 up stay false, so text with a line break or a non-ASCII
// letter takes the escaping path, where UTF-8 is checked.
constexpr std::array<bool, kByteValues> kPlainBytes = [] {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  std::array<bool, kByteValues> plain{};
  for (unsigned c = kFirstPrintable; c < kDelete; ++c) plain[c] = true;
  for (char c : std::string_view("&<>\"'")) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// Appends `text` escaped; the words and letters of a page are nearly always
// plain, and copying those whole costs a fraction of escaping them.
void appendValue(std::string& out, std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be a negative
  // index.
  const bool plain = std::ranges::all_of(text, [](char c) { return kPlainBytes[static_cast<unsigned char>(c)]; });
  if (plain) {
    out.append(text);
  } else {
    appendEscaped(out, text);
  }
}

// Joins message parts; appending sidesteps a false -Wrestrict warning that
// g++ 12 raises for chains of operator+ on strings.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// The tag of a line that holds nothing else but one section or comment tag
// ("{{#Best}}", "{{! note }}"), which leaves no trace in the output.
std::optional<std::string_view> standaloneTag(std::string_view line) {
  std::string_view content = line;
  // The line feed goes first, so that a CRLF ending is removed whole.
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.ends_with('\r')) content.remove_suffix(1);
  std::string_view bare = trimBlanks(content);
  if (!bare.starts_with(kOpen) || !bare.ends_with(kClose) || bare.size() <= kOpen.size() + kClose.size()) {
    return std::nullopt;
  }
  // Not empty, thanks to the size check above, so front() and back() are valid. For
  // "{{#Best}}{{/Best}}" this is "#Best}}{{/Best", which the next test turns down; addLine then
  // takes the two tags one by one.
  std::string_view inner = bare.substr(kOpen.size(), bare.size() - kOpen.size() - kClose.size());
  // A brace before the closing pair would make that pair end earlier.
  if (inner.find(kOpen) != std::string_view::npos || inner.find(kClose) != std::string_view::npos ||
      inner.back() == '}') {
    return std::nullopt;
  }
  if (std::string_view("#^/!").find(inner.front()) == std::string_view::npos) return std::nullopt;
  return trimBlanks(inner);
}

}  // namespace

// Compiles a template source line by line into the template's text and ops.
class PageTemplate::Parser {
 public:
  explicit Parser(PageTemplate& tmpl) : tmpl_(tmpl) {}

  std::optional<Error> run(std::string_view source) {
    while (!source.empty() && !failure_) {
      ++lineNumber_;
      std::size_t newline = source.find('\n');
      // The line keeps its newline, which addLine copies to the output; a standalone tag drops it
      // together with the indentation.
      std::string_view line = source.substr(0, newline == std::string_view::npos ? source.size() : newline + 1);
      source.remove_prefix(line.size());
      if (std::optional<std::string_view> tag = standaloneTag(line)) {
        addTag(*tag);
      } else {
        addLine(line);
      }
    }
    // The innermost open section is named, with the number of the last line.
    if (!failure_ && !open_.empty()) fail(concat({"section \"", open_.back().name, "\" is never closed"}));
    return failure_;
  }

 private:
  // A section whose closing tag is still to come. `op` is an index because ops_ may reallocate as
  // it grows; `name` points into the source being parsed.
  struct OpenSection {
    Field field;
    Kind kind;
    std::size_t op;
    std::string_view name;
  };

  void fail(const std::string& what) {
    if (!failure_) failure_ = Error(concat({"line ", std::to_string(lineNumber_), ": ", what}));
  }

  // Text and tags of a line, in order.
  void addLine(std::string_view line) {
    while (!line.empty() && !failure_) {
      std::size_t start = line.find(kOpen);
      addText(line.substr(0, start));
      if (start == std::string_view::npos) return;
      // Takes the first closing pair on the same line, so a tag can't span lines. "{{{Word}}}"
      // gives the tag "{Word", which addTag rejects by its leading brace.
      std::size_t end = line.find(kClose, start + kOpen.size());
      if (end == std::string_view::npos) return fail("unclosed tag");
      addTag(trimBlanks(line.substr(start + kOpen.size(), end - start - kOpen.size())));
      line.remove_prefix(end + kClose.size());
    }
  }

  // Text joins the previous text op only while no tag came between: a
  // section's end must stay a boundary.
  void addText(std::string_view text) {
    if (text.empty()) return;
    // While textOpen_ holds, the last op is a text op and its bytes end text_, so growing its size
    // is enough. In "{{#Error}}x{{/Error}}y" the flag is off at "y"; joined to "x", it would show
    // only with the error.
    if (textOpen_) {
      tmpl_.ops_.back().size += static_cast<std::uint32_t>(text.size());
    } else {
      // The offset is read before the text is appended below. The field is a filler that rendering
      // ignores for text.
      tmpl_.ops_.push_back({Kind::kText, Field::kLetters, static_cast<std::uint32_t>(tmpl_.text_.size()),
                            static_cast<std::uint32_t>(text.size())});
    }
    tmpl_.text_.append(text);
    textOpen_ = true;
  }

  static std::optional<Field> lookup(std::string_view name) {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"Letters", Field::kLetters}, {"MinLength", Field::kMinLength}, {"Error", Field::kError},
        {"Best", Field::kBest},       {"Results", Field::kResults},     {"Word", Field::kWord},
        {"Score", Field::kScore},     {"Length", Field::kLength},
    };
    for (const auto& [fieldName, field] : kFields) {
      if (fieldName == name) return field;
    }
    return std::nullopt;
  }

  static bool isResultField(Field field) {
    return field == Field::kWord || field == Field::kScore || field == Field::kLength;
  }

  // Searches all open sections, so Word is allowed in an Error section nested in Best. Inverted
  // sections don't count, since they supply no result.
  bool insideResult() const {
    return std::ranges::any_of(open_, [](const OpenSection& section) {
      return section.kind == Kind::kSection && (section.field == Field::kBest || section.field == Field::kResults);
    });
  }

  void addTag(std::string_view tag) {
    if (tag.empty()) return fail("empty tag");
    const char sigil = tag.front();
    // Returns before textOpen_ is cleared: a comment adds no op, so the text on both sides of it
    // may share one.
    if (sigil == '!') return;
    textOpen_ = false;
    if (sigil == '{' || sigil == '&') return fail(concat({"unescaped insert {{", tag, "}}"}));
    if (sigil == '>' || sigil == '=') return fail(concat({"unsupported tag {{", tag, "}}"}));
    const bool sectionTag = sigil == '#' || sigil == '^' || sigil == '/';
    std::string_view name = trimBlanks(sectionTag ? tag.substr(1) : tag);
    std::optional<Field> field = lookup(name);
    if (!field) return fail(concat({"unknown field \"", name, "\""}));
    if (isResultField(*field) && !insideResult()) {
      return fail(concat({"\"", name, "\" outside a Best or Results section"}));
    }
    if (sigil == '#' || sigil == '^')
      return openSection(*field, sigil == '#' ? Kind::kSection : Kind::kInvertedSection, name);
    if (sigil == '/') return closeSection(*field, name);
    if (*field == Field::kBest || *field == Field::kResults) {
      return fail(concat({"\"", name, "\" is a section, not a value"}));
    }
    tmpl_.ops_.push_back({Kind::kValue, *field, 0, 0});
  }

  void openSection(Field field, Kind kind, std::string_view name) {
    if (field == Field::kMinLength || isResultField(field)) {
      return fail(concat({"\"", name, "\" cannot open a section"}));
    }
    // Records the index the section op is about to get; its size stays 0 until closeSection fills
    // it in.
    open_.push_back({field, kind, tmpl_.ops_.size(), name});
    tmpl_.ops_.push_back({kind, field, 0, 0});
  }

  void closeSection(Field field, std::string_view name) {
    // Only the innermost section can be closed, so sections nest properly. One closing form serves
    // both "#" and "^".
    if (open_.empty() || open_.back().field != field) return fail(concat({"unexpected {{/", name, "}}"}));
    tmpl_.ops_[open_.back().op].size = static_cast<std::uint32_t>(tmpl_.ops_.size());
    open_.pop_back();
  }

  PageTemplate& tmpl_;
  std::vector<OpenSection> open_;
  std::size_t lineNumber_ = 0;
  bool textOpen_ = false;
  std::optional<Error> failure_;
};

ErrorOr<PageTemplate> PageTemplate::parse(std::string_view source) {
  PageTemplate tmpl;
  if (std::optional<Error> failure = Parser(tmpl).run(source)) return *failure;
  return tmpl;
}

// `item` must not be null for Word, Score and Length; insideResult ensures this at parse time.
void PageTemplate::renderValue(Field field, const pageData& data, const solver::Result* item, std::string& out) const {
  switch (field) {
    case Field::kLetters: appendValue(out, data.Letters); break;
    case Field::kMinLength: appendInteger(out, data.MinLength); break;
    case Field::kError: appendValue(out, data.Error); break;
    case Field::kWord: appendValue(out, item->Word); break;
    case Field::kScore: appendInteger(out, item->Score); break;
    case Field::kLength: appendInteger(out, item->Length); break;
    case Field::kBest:
    case Field::kResults: break;  // rejected by parse
  }
}

// Renders the body of the section op at `at` as often as its field says.
void PageTemplate::renderSection(std::size_t at, const pageData& data, const solver::Result* item,
                                 std::string& out) const {
  const Op& op = ops_[at];
  const bool inverted = op.kind == Kind::kInvertedSection;
  const std::size_t first = at + 1;
  const std::size_t last = op.size;
  switch (op.field) {
    case Field::kBest:
      // True for a plain section with a Best and for an inverted one without, so the optional is
      // dereferenced only when it holds a value. An inverted body keeps the enclosing result.
      if (data.Best.has_value() != inverted) renderRange(data, inverted ? item : &*data.Best, first, last, out);
      break;
    case Field::kResults:
      if (inverted) {
        if (data.Results.empty()) renderRange(data, item, first, last, out);
        break;
      }
      for (const solver::Result& result : data.Results) renderRange(data, &result, first, last, out);
      break;
    case Field::kLetters:
      // With letters "cat" a plain section renders (false == false); with none, the inverted one
      // does (true == true).
      if (data.Letters.empty() == inverted) renderRange(data, item, first, last, out);
      break;
    case Field::kError:
      if (data.Error.empty() == inverted) renderRange(data, item, first, last, out);
      break;
    default: break;  // rejected by parse
  }
}

void PageTemplate::renderRange(const pageData& data, const solver::Result* item, std::size_t first, std::size_t last,
                               std::string& out) const {
  for (std::size_t i = first; i < last; ++i) {
    const Op& op = ops_[i];
    switch (op.kind) {
      case Kind::kText: out.append(text_.data() + op.offset, op.size); break;
      case Kind::kValue: renderValue(op.field, data, item, out); break;
      case Kind::kSection:
      case Kind::kInvertedSection:
        renderSection(i, data, item, out);
        // Skips the body, which renderSection has already handled. With a section at 0 and size 2,
        // i becomes 1 and the loop's increment moves on to op 2.
        i = op.size - 1;
        break;
    }
  }
}

// On failure `out` may already hold part of the page, as nothing is rolled back.
ErrorOr<void> PageTemplate::render(const pageData& data, std::string& out) const {
  try {
    renderRange(data, nullptr, 0, ops_.size(), out);
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::length_error& error) {
    return Error(error.what());
  }
  return {};
}

}  // namespace lexavane::web
