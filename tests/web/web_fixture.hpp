#pragma once

// A small, known dictionary with the built-in page template and the real
// route table, for tests that exercise the web front without the starter list.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "solver/engine.hpp"
#include "web/app.hpp"
#include "web/assets.hpp"
#include "web/page.hpp"

namespace lexavane::web::testing {

struct WebFixture {
  WebFixture()
      : engine{solver::Dictionary::fromWords({"alerting", "altering", "integral", "relating", "triangle", "rate",
                                              "tare", "tear", "art", "rat", "tar", "ate", "eat", "tea", "quiz"})},
        tmpl(parseBuiltInTemplate()),
        staticFS(*webAssets.sub("web/static")),
        mux(newMux(engine, tmpl, staticFS)) {}

  static PageTemplate parseBuiltInTemplate() {
    auto source = webAssets.open("web/templates/index.html");
    EXPECT_TRUE(source.has_value());
    auto parsed = PageTemplate::parse(source.value_or(""));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message());
    return std::move(parsed).value();
  }

  solver::Engine engine;
  PageTemplate tmpl;
  FileSet staticFS;
  http::Mux mux;
};

// How many times `needle` occurs in `haystack`.
inline std::size_t countOf(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace lexavane::web::testing
