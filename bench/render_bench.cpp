// Rendering the search page: the compiled template against kainjow mustache
// over the same template text and the same data, and the whole search
// handler around it.

#include <benchmark/benchmark.h>

#include <kainjow/mustache.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/engine.hpp"
#include "web/assets.hpp"
#include "web/page.hpp"
#include "web/search.hpp"

namespace {

using namespace lexavane;
using namespace lexavane::http;
using namespace lexavane::web;
namespace mustache = kainjow::mustache;

// The open result is dereferenced unchecked, so the asset has to exist. Both renderers are parsed
// from the string returned here, which keeps their input identical.
std::string templateSource() { return std::string(*webAssets.open("web/templates/index.html")); }

pageData emptyPage() { return pageData{}; }

// The markup characters in Letters make both renderers escape HTML. Best plus 19 further results
// give twenty in all, with scores falling from 60 to 42 after the best one.
pageData resultsPage() {
  pageData data;
  data.Letters = "triangle<&>";
  data.Best = solver::Result{"alerting", 78, 8};
  for (int i = 0; i < 19; ++i) data.Results.push_back({"word" + std::to_string(i), 60 - i, 6});
  return data;
}

mustache::data toMustache(const solver::Result& result) {
  mustache::data object;
  object.set("Word", result.Word);
  object.set("Score", std::to_string(result.Score));
  object.set("Length", std::to_string(result.Length));
  return object;
}

// What a renderer over a generic value tree has to build for every request.
mustache::data toMustache(const pageData& page) {
  mustache::data data;
  data.set("Letters", page.Letters);
  data.set("MinLength", std::to_string(page.MinLength));
  // Error is left unset when empty, because a Mustache section over a missing key renders nothing.
  if (!page.Error.empty()) data.set("Error", page.Error);
  if (page.Best) {
    mustache::data best = toMustache(*page.Best);
    mustache::data results{mustache::data::type::list};
    for (const auto& result : page.Results) results.push_back(toMustache(result));
    // The list goes inside Best, not beside it, so a page without a best result hands over no
    // results at all. Best is completed before it is put into the outer object.
    best.set("Results", results);
    data.set("Best", best);
  }
  return data;
}

// Keeps each line together with its newline and drops those made only of spaces and newlines: "a\n
// \nb" becomes "a\nb". A last line without a newline ends at the last character, so it is still
// compared.
std::string withoutBlankLines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    std::string_view line(text.data() + start, end - start + 1);
    if (line.find_first_not_of(" \n") != std::string_view::npos) kept.append(line);
    start = end + 1;
  }
  return kept;
}

// Parsed on the first call and shared from then on, so the timed loops measure rendering alone. A
// template that does not parse aborts the program.
const PageTemplate& compiled() {
  static const PageTemplate tmpl = [] {
    auto parsed = PageTemplate::parse(templateSource());
    if (!parsed) std::abort();
    return std::move(parsed).value();
  }();
  return tmpl;
}

mustache::mustache& kainjowTemplate() {
  static mustache::mustache tmpl{templateSource()};
  return tmpl;
}

void BM_CompiledTemplate(benchmark::State& state, pageData (*make)()) {
  pageData data = make();
  for (auto _ : state) {
    std::string page;
    // The string is new in each iteration, so its allocation is part of the figure. The reserve
    // covers the template's fixed text plus 4096 bytes for the inserted data.
    page.reserve(compiled().fixedSize() + 4096);
    if (!compiled().render(data, page)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(page.data());
  }
}

void BM_KainjowMustache(benchmark::State& state, pageData (*make)()) {
  pageData data = make();
  for (auto _ : state) {
    // The value tree is built inside the timed loop on purpose, since a server would have to build
    // it for each request.
    std::string page = kainjowTemplate().render(toMustache(data));
    benchmark::DoNotOptimize(page.data());
  }
}

void BM_SearchHandler(benchmark::State& state, const char* target) {
  static const auto engine = solver::NewEngine("");
  if (!engine) {
    state.SkipWithError("no engine");
    return;
  }
  Request request{http::verb::get, target, 11};
  request.set(http::field::host, "localhost");
  // The target is parsed once before the loop, so its cost is not in the handler's figure. The
  // static engine is likewise shared by both captures.
  const Target parsed = *Target::parse(request.target());
  for (auto _ : state) {
    Response response = handleSearch(request, parsed, *engine, compiled());
    benchmark::DoNotOptimize(response.body().data());
  }
}

BENCHMARK_CAPTURE(BM_CompiledTemplate, empty_form, emptyPage);
BENCHMARK_CAPTURE(BM_KainjowMustache, empty_form, emptyPage);
BENCHMARK_CAPTURE(BM_CompiledTemplate, twenty_results, resultsPage);
BENCHMARK_CAPTURE(BM_KainjowMustache, twenty_results, resultsPage);
BENCHMARK_CAPTURE(BM_SearchHandler, empty_form, "/");
BENCHMARK_CAPTURE(BM_SearchHandler, triangle, "/?letters=triangle");

}  // namespace

int main(int argc, char** argv) {
  // Both renderers must produce the same page, or the comparison means
  // nothing. kainjow keeps the indentation of section-only lines, which the
  // Mustache rules drop, so blank lines are left out of the comparison.
  for (pageData (*make)() : {emptyPage, resultsPage}) {
    std::string page;
    if (!compiled().render(make(), page)) return 1;
    std::string other = kainjowTemplate().render(toMustache(make()));
    if (withoutBlankLines(page) != withoutBlankLines(other)) {
      std::fprintf(stderr, "renderers disagree:\n--- compiled\n%s\n--- kainjow\n%s\n", page.c_str(), other.c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
