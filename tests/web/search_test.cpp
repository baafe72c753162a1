// The search page through the real route table, as plain function calls.

#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/router.hpp"
#include "web/assets.hpp"
#include "web/constants.hpp"
#include "web/search.hpp"
#include "web/web_fixture.hpp"

namespace lexavane::web {
namespace {

using testing::countOf;
using testing::WebFixture;

constexpr const char* kRangeMessage = "Minimum length must be between 2 and 12.";
constexpr const char* kNoMatchMessage = "No words matched those letters in the current dictionary.";

// The number of attribute `name` in the first tag of `html` that holds
// `marker`; nullopt when there is no such tag, attribute or number.
std::optional<std::int64_t> tagNumber(std::string_view html, std::string_view marker, std::string_view name) {
  // Works outward from the marker: the nearest '<' before it and the first '>' after it bound the
  // tag, so an attribute is found whether it stands before or after the marker.
  std::size_t at = html.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t open = html.rfind('<', at);
  std::size_t close = html.find('>', at);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  std::string_view tag = html.substr(open, close - open);
  // The leading space keeps a longer attribute that merely ends in `name` from matching: a search
  // for "min" must not stop at "data-min".
  std::string prefix = " " + std::string(name) + "=\"";
  std::size_t value = tag.find(prefix);
  if (value == std::string_view::npos) return std::nullopt;
  value += prefix.size();
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(tag.data() + value, tag.data() + tag.size(), number);
  // Digits have to run right up to the closing quote, so "12px" gives nullopt instead of 12. If
  // they reach the end of the tag, `end` points at the '>' that the substring leaves out; that
  // character is still inside `html`, which makes the dereference valid.
  if (error != std::errc{} || end == tag.data() + value || *end != '"') return std::nullopt;
  return number;
}

constexpr std::string_view kMinInput = "name=\"min\"";

// Builds an HTTP/1.1 request (version 11) with one Host field, which serveHttp demands of that
// version. A non-empty body is sent as a form; prepare_payload derives Content-Length from it, so
// it must come after the body is assigned.
http::Request makeRequest(http::verb method, std::string_view target, std::string body = "") {
  http::Request request{method, target, 11};
  request.set(http::field::host, "localhost:8080");
  if (!body.empty()) {
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = std::move(body);
    request.prepare_payload();
  }
  return request;
}

// One request and what its page must show. An empty `message` or `best` is an expectation too: the
// panel or grid must be missing.
struct PageCase {
  const char* name;
  http::verb method;
  const char* target;
  const char* letters;  // the input's value attribute, as written in the page
  // The minimum shown in the form, which is not the one asked for when that is refused: "min=13"
  // shows 3.
  int minLength;
  const char* message;  // "" for no message panel
  const char* best;     // "" for no results
  // Counts list items in the page, where the best word appears again as the first row; with
  // results it is therefore one more than the number of other words.
  std::size_t rows;
};

class SearchPage : public ::testing::TestWithParam<PageCase> {
 protected:
  // Built on first use and shared by the cases, which saves setting up the engine and routes for
  // each row. The cases must leave it unchanged, or their results would depend on the order they
  // run in.
  static WebFixture& fixture() {
    static WebFixture shared;
    return shared;
  }
};

TEST_P(SearchPage, ShowsFormMessageAndResults) {
  const PageCase& c = GetParam();
  // A POST carries letters and a minimum that differ from its query, "quiz" and 4 against "tea"
  // and the default 3, so a handler that read the body would show the wrong form values.
  http::Request request = makeRequest(c.method, c.target, c.method == http::verb::post ? "letters=quiz&min=4" : "");
  http::Response response = http::serveHttp(request, fixture().mux);
  const std::string& page = response.body();

  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(response[http::field::content_length], std::to_string(page.size()));
  // Every answer is made for its query, so the page carries nothing a cache could keep or revalidate.
  EXPECT_EQ(response.find(http::field::etag), response.end());
  EXPECT_EQ(response.find(http::field::cache_control), response.end());
  EXPECT_NE(page.find(std::string("name=\"letters\" value=\"") + c.letters + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"min\" min=\"2\" max=\"12\" value=\"" + std::to_string(c.minLength) + "\""),
            std::string::npos);
  if (*c.message == '\0') {
    EXPECT_EQ(page.find("message-panel"), std::string::npos);
  } else {
    EXPECT_EQ(countOf(page, "message-panel"), 1u);
    EXPECT_NE(page.find(std::string("<p class=\"message\">") + c.message + "</p>"), std::string::npos) << page;
  }
  if (*c.best == '\0') {
    EXPECT_EQ(page.find("results-grid"), std::string::npos);
  } else {
    EXPECT_NE(page.find(std::string("<h2>") + c.best + "</h2>"), std::string::npos) << page;
    std::size_t list = page.find("<ul class=\"results-list\">");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(page.find("<li>", list), page.find(std::string("<li><span>") + c.best + "</span>", list));
  }
  EXPECT_EQ(countOf(page, "<li>"), c.rows);
  // Nothing typed may open an element.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

constexpr auto kGet = http::verb::get;

// Best words and row counts hold for the fixture's dictionary. The two plus signs differ: "min=+5"
// decodes to a space and 5, which is refused, while "min=%2B5" decodes to "+5" and is read as 5.
// An empty "min=" counts as absent and takes the default 3 without a message. Row names become
// part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchPage,
    ::testing::Values(
        PageCase{"EmptyForm", kGet, "/", "", 3, "", "", 0},
        PageCase{"Triangle", kGet, "/?letters=triangle", "triangle", 3, "", "alerting", 14},
        PageCase{"TooLongMinKeepsLetters", kGet, "/?letters=triangle&min=13", "triangle", 3, kRangeMessage, "", 0},
        PageCase{"MinAlone", kGet, "/?min=5", "", 5, "", "", 0},
        PageCase{"MinNotANumber", kGet, "/?min=abc", "", 3, kRangeMessage, "", 0},
        PageCase{"EmptyMinIsAbsent", kGet, "/?letters=triangle&min=", "triangle", 3, "", "alerting", 14},
        PageCase{"EncodedPlusSign", kGet, "/?letters=triangle&min=%2B5", "triangle", 5, "", "alerting", 5},
        PageCase{"LeadingZero", kGet, "/?letters=triangle&min=05", "triangle", 5, "", "alerting", 5},
        PageCase{"PlusDecodesToSpace", kGet, "/?letters=triangle&min=+5", "triangle", 3, kRangeMessage, "", 0},
        PageCase{"NegativeMin", kGet, "/?min=-5", "", 3, kRangeMessage, "", 0},
        PageCase{"OverflowingMin", kGet, "/?min=99999999999999999999", "", 3, kRangeMessage, "", 0},
        PageCase{"LowestMin", kGet, "/?min=2", "", 2, "", "", 0},
        PageCase{"HighestMin", kGet, "/?min=12", "", 12, "", "", 0},
        PageCase{"FirstMinWins", kGet, "/?min=5&min=7", "", 5, "", "", 0},
        PageCase{"TooFewLetters", kGet, "/?letters=a", "a", 3, "enter at least 2 letters", "", 0},
        PageCase{"NoMatch", kGet, "/?letters=zzxx", "zzxx", 3, kNoMatchMessage, "", 0},
        PageCase{"MarkupIsEscaped", kGet, "/?letters=%3Cb%3Ehi%3C%2Fb%3E%22%27&min=2",
                 "&lt;b&gt;hi&lt;/b&gt;&#34;&#39;", 2, kNoMatchMessage, "", 0},
        PageCase{"OtherPath", kGet, "/favicon.ico", "", 3, "", "", 0},
        PageCase{"PostUsesQueryOnly", http::verb::post, "/?letters=tea", "tea", 3, "", "ate", 3},
        PageCase{"SemicolonPairDropped", kGet, "/?letters=quiz;x&letters=t+e+a", "t e a", 3, "", "ate", 3},
        PageCase{"BadEscapePairIgnored", kGet, "/?letters=%zz&letters=tea", "tea", 3, "", "ate", 3},
        PageCase{"FirstValueWinsEvenEmpty", kGet, "/?letters&letters=tea", "", 3, "", "", 0},
        PageCase{"EncodedName", kGet, "/?lett%65rs=tea", "tea", 3, "", "ate", 3},
        PageCase{"AbsoluteFormTarget", kGet, "http://localhost:8080/?letters=tea", "tea", 3, "", "ate", 3},
        PageCase{"UnknownMethod", http::verb::patch, "/anything?letters=tea", "tea", 3, "", "ate", 3}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

// Calls buildPageData without HTTP or the template. The best word stays out of Results, and longer
// words lead: "tare" and "tear" come before the three-letter ones. Words of equal length are not
// in plain alphabetical order, as "tar" comes before "ate".
TEST(SearchPageData, SplitsBestFromTheRestInRankOrder) {
  WebFixture fixture;
  pageData data = buildPageData(fixture.engine, "letters=tare&min=3");
  ASSERT_TRUE(data.Best.has_value());
  EXPECT_EQ(data.Best->Word, "rate");
  std::vector<std::string> rest;
  for (const auto& result : data.Results) rest.push_back(result.Word);
  EXPECT_EQ(rest, (std::vector<std::string>{"tare", "tear", "art", "rat", "tar", "ate", "eat", "tea"}));
  EXPECT_TRUE(data.Error.empty());
}

// The form offers, and the page shows, what the handler takes: a browser
// keeps the number input within the template's bounds, so a bound the
// handler does not share would turn a value the form allows into the range
// message, or let the page show a default the form refuses.
TEST(SearchForm, TemplateBoundsAndDefaultAreTheHandlers) {
  // This is the raw template, before rendering, so its bounds must be literal numbers. If they
  // came from template data instead, tagNumber would find no number and the assertion below would
  // stop the test before the optionals are read.
  std::optional<std::string_view> source = webAssets.open("web/templates/index.html");
  ASSERT_TRUE(source.has_value());
  std::optional<std::int64_t> lowest = tagNumber(*source, kMinInput, "min");
  std::optional<std::int64_t> highest = tagNumber(*source, kMinInput, "max");
  ASSERT_TRUE(lowest && highest) << "no number input with min and max in the template";
  EXPECT_EQ(*lowest, kLowestMinLength);
  EXPECT_EQ(*highest, kHighestMinLength);
  EXPECT_EQ(kMinLengthMessage,
            "Minimum length must be between " + std::to_string(*lowest) + " and " + std::to_string(*highest) + ".");

  WebFixture fixture;
  http::Response empty = http::serveHttp(makeRequest(http::verb::get, "/"), fixture.mux);
  std::optional<std::int64_t> shown = tagNumber(empty.body(), kMinInput, "value");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, kDefaultMinLength);
  EXPECT_GE(*shown, *lowest);
  EXPECT_LE(*shown, *highest);

  // With bounds 2 and 12 and default 3 this tries 1, 2, 3, 12 and 13. The two outside values must
  // give the message and fall back to the default; the three inside are kept. No letters are sent,
  // so an error here concerns the minimum.
  for (std::int64_t min : {*lowest - 1, *lowest, *shown, *highest, *highest + 1}) {
    pageData data = buildPageData(fixture.engine, "min=" + std::to_string(min));
    bool allowed = min >= *lowest && min <= *highest;
    EXPECT_EQ(data.Error, allowed ? "" : kMinLengthMessage) << "min=" << min;
    EXPECT_EQ(data.MinLength, allowed ? min : kDefaultMinLength) << "min=" << min;
  }
}

TEST(SearchForm, ShowsAtMostTheResultLimit) {
  // Every two-letter word over six letters: thirty matches for the rack.
  std::vector<std::string> words;
  const std::string letters = "abcdef";
  for (char first : letters) {
    for (char second : letters) {
      if (first != second) words.push_back({first, second});
    }
  }
  // Without more matches than the limit the cap would not be reached, and the checks below would
  // prove nothing about it.
  ASSERT_GT(words.size(), static_cast<std::size_t>(kResultLimit));
  solver::Engine engine{solver::Dictionary::fromWords(words)};
  pageData data = buildPageData(engine, "letters=abcdef&min=2");
  ASSERT_TRUE(data.Best.has_value());
  // The best word counts towards the limit: with twenty allowed, Results holds nineteen.
  EXPECT_EQ(data.Results.size() + 1, static_cast<std::size_t>(kResultLimit));
  // The page's list repeats the best word first: twenty rows in all.
  std::string page;
  ASSERT_TRUE(WebFixture::parseBuiltInTemplate().render(data, page).ok());
  EXPECT_EQ(countOf(page, "<li>"), 20u);
}

TEST(ServeHttp, HeadAnswersWithTheGetHeadersAndNoBody) {
  WebFixture fixture;
  for (const char* target : {"/?letters=triangle", "/static/styles.css"}) {
    http::Response get = http::serveHttp(makeRequest(http::verb::get, target), fixture.mux);
    http::Response head = http::serveHttp(makeRequest(http::verb::head, target), fixture.mux);
    ASSERT_FALSE(get.body().empty()) << target;
    EXPECT_EQ(head.result(), get.result()) << target;
    EXPECT_EQ(head[http::field::content_type], get[http::field::content_type]) << target;
    // HEAD must announce the length the GET body has, although it sends none of it.
    EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size())) << target;
    EXPECT_TRUE(head.body().empty()) << target;
  }
}

TEST(ServeHttp, RedirectsTheStaticTreeRootWithoutSlash) {
  WebFixture fixture;
  struct Case {
    const char* target;
    const char* location;
  };
  // The query string survives the redirect, and the path is decoded before it is compared:
  // "/st%61tic" is taken as "/static", and Location carries the decoded form.
  for (Case c : {Case{"/static", "/static/"}, Case{"/static?v=2", "/static/?v=2"}, Case{"/st%61tic", "/static/"}}) {
    http::Response response = http::serveHttp(makeRequest(http::verb::get, c.target), fixture.mux);
    EXPECT_EQ(response.result(), http::status::moved_permanently) << c.target;
    EXPECT_EQ(response[http::field::location], c.location) << c.target;
  }
  http::Response css = http::serveHttp(makeRequest(http::verb::get, "/static/styles.css"), fixture.mux);
  EXPECT_EQ(css.result(), http::status::ok);
  EXPECT_TRUE(css[http::field::content_type].starts_with("text/css"));
}

TEST(ServeHttp, RejectsRequestsNoServerMayAnswer) {
  WebFixture fixture;
  http::Request noHost{http::verb::get, "/", 11};
  http::Request twoHosts = makeRequest(http::verb::get, "/");
  // insert adds a second Host field next to the first; set would replace it and leave a valid
  // request.
  twoHosts.insert(http::field::host, "other");
  http::Request badEscape = makeRequest(http::verb::get, "/%zz");
  http::Request asterisk = makeRequest(http::verb::get, "*");
  for (const http::Request* request : {&noHost, &twoHosts, &badEscape, &asterisk}) {
    http::Response response = http::serveHttp(*request, fixture.mux);
    EXPECT_EQ(response.result(), http::status::bad_request) << request->target();
    EXPECT_FALSE(response.keep_alive()) << request->target();
  }
  http::Request headNoHost{http::verb::head, "/", 11};
  http::Response head = http::serveHttp(headNoHost, fixture.mux);
  EXPECT_EQ(head.result(), http::status::bad_request);
  EXPECT_TRUE(head.body().empty());
  // HTTP/1.0 does not require Host, so the same request with version 10 is answered normally.
  http::Request http10{http::verb::get, "/", 10};
  EXPECT_EQ(http::serveHttp(http10, fixture.mux).result(), http::status::ok);
}

TEST(RenderFailure, AnswersPlainText500) {
  http::Request request = makeRequest(http::verb::get, "/");
  // The error text follows a fixed prefix and ends with a newline. With text/plain and nosniff, a
  // browser does not treat markup inside an error message as HTML.
  http::Response response = renderFailure(request, Error("template exploded"));
  EXPECT_EQ(response.result(), http::status::internal_server_error);
  EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(response.body(), "render page: template exploded\n");
}

// A rack counts by its code points, so that no rack of more letters than
// the limit passes for a short one, whatever its encoding.
TEST(IsCostlySearch, CountsTheRacksCodePoints) {
  // The limit itself is still cheap; one code point more is costly. The accented rack tells the
  // ways of counting apart: at the limit it has twice as many decoded bytes and six times as many
  // raw query characters, so a count of either would wrongly call it costly.
  const std::string most(kInlineRackLetters, 'a');
  std::string mostAccented;  // as many é, two bytes each
  for (std::size_t i = 0; i < kInlineRackLetters; ++i) mostAccented += "%C3%A9";
  const std::pair<std::string, bool> cases[] = {
      {"letters=" + most, false},
      {"letters=" + most + "k", true},
      {"min=2&letters=" + most + "k&letters=a", true},  // the first value is the one searched
      {"letters=" + mostAccented, false},
      {"letters=" + mostAccented + "%C3%A9", true},
      {"letters=%E2%84%AA" + most, true},  // the Kelvin sign, three bytes, lower-cases to k
      {"", false},
      {"min=2", false},
  };
  for (const auto& [query, costly] : cases) EXPECT_EQ(isCostlySearch(query), costly) << query;
}

}  // namespace
}  // namespace lexavane::web
