#include "web/page.hpp"

#include "support/html.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <new>
#include <optional>
#include <stdexcept>

namespace lexavane::web {
namespace {

void appendInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Joins message parts; appending sidesteps a false -Wrestrict warning that
// g++ 12 raises for chains of operator+ on strings.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

}  // namespace

ErrorOr<PageTemplate> PageTemplate::parse(std::string_view source) {
  struct OpenSection {
    Field field;
    Kind kind;
    std::size_t op;
    std::string_view name;
  };
  PageTemplate tmpl;
  std::vector<OpenSection> open;
  std::size_t lineNumber = 0;
  std::optional<Error> failure;
  auto fail = [&](const std::string& what) {
    if (!failure) failure = Error(concat({"line ", std::to_string(lineNumber), ": ", what}));
  };

  // Text joins the previous text op only while no tag came between: a
  // section's end must stay a boundary.
  bool textOpen = false;
  auto addText = [&](std::string_view text) {
    if (text.empty()) return;
    if (textOpen) {
      tmpl.ops_.back().size += static_cast<std::uint32_t>(text.size());
    } else {
      tmpl.ops_.push_back({Kind::kText, Field::kLetters, static_cast<std::uint32_t>(tmpl.text_.size()),
                           static_cast<std::uint32_t>(text.size())});
    }
    tmpl.text_.append(text);
    textOpen = true;
  };

  auto lookup = [](std::string_view name) -> std::optional<Field> {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"Letters", Field::kLetters}, {"MinLength", Field::kMinLength}, {"Error", Field::kError},
        {"Best", Field::kBest},       {"Results", Field::kResults},     {"Word", Field::kWord},
        {"Score", Field::kScore},     {"Length", Field::kLength},
    };
    for (const auto& [fieldName, field] : kFields) {
      if (fieldName == name) return field;
    }
    return std::nullopt;
  };

  auto insideResult = [&] {
    return std::ranges::any_of(open, [](const OpenSection& section) {
      return section.kind == Kind::kSection && (section.field == Field::kBest || section.field == Field::kResults);
    });
  };

  auto addTag = [&](std::string_view tag) {
    if (tag.empty()) return fail("empty tag");
    char sigil = tag.front();
    if (sigil == '!') return;
    textOpen = false;
    if (sigil == '{' || sigil == '&') return fail(concat({"unescaped insert {{", tag, "}}"}));
    if (sigil == '>' || sigil == '=') return fail(concat({"unsupported tag {{", tag, "}}"}));
    std::string_view name = trimBlanks(sigil == '#' || sigil == '^' || sigil == '/' ? tag.substr(1) : tag);
    std::optional<Field> field = lookup(name);
    if (!field) return fail(concat({"unknown field \"", name, "\""}));
    bool resultField = *field == Field::kWord || *field == Field::kScore || *field == Field::kLength;
    if (resultField && !insideResult()) {
      return fail(concat({"\"", name, "\" outside a Best or Results section"}));
    }
    if (sigil == '#' || sigil == '^') {
      if (*field == Field::kMinLength || resultField) {
        return fail(concat({"\"", name, "\" cannot open a section"}));
      }
      Kind kind = sigil == '#' ? Kind::kSection : Kind::kInvertedSection;
      open.push_back({*field, kind, tmpl.ops_.size(), name});
      tmpl.ops_.push_back({kind, *field, 0, 0});
    } else if (sigil == '/') {
      if (open.empty() || open.back().field != *field) {
        return fail(concat({"unexpected {{/", name, "}}"}));
      }
      tmpl.ops_[open.back().op].size = static_cast<std::uint32_t>(tmpl.ops_.size());
      open.pop_back();
    } else {
      if (*field == Field::kBest || *field == Field::kResults) {
        return fail(concat({"\"", name, "\" is a section, not a value"}));
      }
      tmpl.ops_.push_back({Kind::kValue, *field, 0, 0});
    }
  };

  while (!source.empty() && !failure) {
    ++lineNumber;
    std::size_t newline = source.find('\n');
    std::string_view line = source.substr(0, newline == std::string_view::npos ? source.size() : newline + 1);
    source.remove_prefix(line.size());

    // A line holding nothing but one section or comment tag disappears.
    std::string_view content = line;
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
    std::string_view bare = trimBlanks(content);
    if (bare.size() >= 5 && bare.starts_with("{{") && bare.ends_with("}}") &&
        bare.find("{{", 2) == std::string_view::npos && bare.find("}}") == bare.size() - 2 &&
        std::string_view("#^/!").find(bare[2]) != std::string_view::npos) {
      addTag(trimBlanks(bare.substr(2, bare.size() - 4)));
      continue;
    }

    while (!line.empty() && !failure) {
      std::size_t start = line.find("{{");
      addText(line.substr(0, start));
      if (start == std::string_view::npos) break;
      std::size_t end = line.find("}}", start + 2);
      if (end == std::string_view::npos) {
        fail("unclosed tag");
        break;
      }
      addTag(trimBlanks(line.substr(start + 2, end - start - 2)));
      line.remove_prefix(end + 2);
    }
  }
  if (!failure && !open.empty()) {
    fail(concat({"section \"", open.back().name, "\" is never closed"}));
  }
  if (failure) return *failure;
  return tmpl;
}

void PageTemplate::renderRange(const pageData& data, const solver::Result* item, std::size_t first, std::size_t last,
                               std::string& out) const {
  for (std::size_t i = first; i < last; ++i) {
    const Op& op = ops_[i];
    switch (op.kind) {
      case Kind::kText: out.append(text_, op.offset, op.size); break;
      case Kind::kValue:
        switch (op.field) {
          case Field::kLetters: appendEscaped(out, data.Letters); break;
          case Field::kMinLength: appendInteger(out, data.MinLength); break;
          case Field::kError: appendEscaped(out, data.Error); break;
          case Field::kWord: appendEscaped(out, item->Word); break;
          case Field::kScore: appendInteger(out, item->Score); break;
          case Field::kLength: appendInteger(out, item->Length); break;
          case Field::kBest:
          case Field::kResults: break;  // rejected by parse
        }
        break;
      case Kind::kSection:
      case Kind::kInvertedSection: {
        bool inverted = op.kind == Kind::kInvertedSection;
        std::size_t bodyEnd = op.size;
        switch (op.field) {
          case Field::kBest:
            if (data.Best.has_value() != inverted) {
              renderRange(data, inverted ? item : &*data.Best, i + 1, bodyEnd, out);
            }
            break;
          case Field::kResults:
            if (inverted) {
              if (data.Results.empty()) renderRange(data, item, i + 1, bodyEnd, out);
            } else {
              for (const solver::Result& result : data.Results) renderRange(data, &result, i + 1, bodyEnd, out);
            }
            break;
          case Field::kLetters:
            if (data.Letters.empty() == inverted) renderRange(data, item, i + 1, bodyEnd, out);
            break;
          case Field::kError:
            if (data.Error.empty() == inverted) renderRange(data, item, i + 1, bodyEnd, out);
            break;
          default: break;  // rejected by parse
        }
        i = bodyEnd - 1;
        break;
      }
    }
  }
}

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
