#include "web/search.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "web/constants.hpp"
#include "web/query.hpp"

namespace lexavane::web {
namespace {

constexpr std::string_view kNoMatchMessage = "No words matched those letters in the current dictionary.";

// Room beyond the template's fixed text for the inserted values: enough for
// the letters and twenty result rows, so a page renders into one allocation.
constexpr std::size_t kPageSlack = 4096;

}  // namespace

pageData buildPageData(const solver::Engine& engine, std::string_view rawQuery) {
  pageData data;
  data.MinLength = kDefaultMinLength;
  if (auto letters = queryValue(rawQuery, "letters")) data.Letters = std::move(*letters);

  auto rawMinLength = queryValue(rawQuery, "min");
  if (rawMinLength && !rawMinLength->empty()) {
    auto minLength = parseInteger(*rawMinLength);
    if (minLength && *minLength >= kLowestMinLength && *minLength <= kHighestMinLength) {
      data.MinLength = *minLength;
    } else {
      data.Error = kMinLengthMessage;
    }
  }

  if (data.Letters.empty() || !data.Error.empty()) return data;
  auto matches = engine.FindMatches(data.Letters, data.MinLength, kResultLimit);
  if (!matches) {
    data.Error = matches.error().message();
  } else if (matches->empty()) {
    data.Error = kNoMatchMessage;
  } else {
    std::vector<solver::Result>& results = *matches;
    data.Best = std::move(results.front());
    results.erase(results.begin());
    data.Results = std::move(results);
  }
  return data;
}

bool isCostlySearch(std::string_view rawQuery) {
  std::optional<std::string> letters = queryValue(rawQuery, "letters");
  if (!letters) return false;
  // Every byte but a UTF-8 continuation byte begins a code point.
  const auto codePoints = std::count_if(letters->begin(), letters->end(), [](char c) {
    constexpr unsigned kContinuationMask = 0xC0;
    constexpr unsigned kContinuation = 0x80;
    return (static_cast<unsigned char>(c) & kContinuationMask) != kContinuation;
  });
  return static_cast<std::size_t>(codePoints) > kInlineRackLetters;
}

http::Response renderFailure(const http::Request& request, const Error& error) {
  return http::textResponse(http::status::internal_server_error, request.version(), "render page: " + error.message());
}

http::Response handleSearch(const http::Request& request, const http::Target& target, const solver::Engine& engine,
                            const PageTemplate& tmpl) {
  pageData data = buildPageData(engine, target.query());

  // The whole page is rendered before anything is sent, so a failure can
  // still be answered with a proper error status.
  http::Response response{http::status::ok, request.version()};
  std::string& page = response.body();
  page.reserve(tmpl.fixedSize() + kPageSlack);
  if (ErrorOr<void> rendered = tmpl.render(data, page); !rendered) return renderFailure(request, rendered.error());
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.prepare_payload();
  return response;
}

}  // namespace lexavane::web
