/*
 * Sends requests to serveStatic and compares status, headers and body with what a table row
 * expects: over the embedded assets, over a small fixture tree with known bytes and tags, and
 * through a router that hands /static/ to the same handler. A row is a StaticCase; send() or the
 * routed test turns it into a request, and check() compares the answer and adds rules that hold
 * whatever the row says. Small builder functions fill in rows that share most of their fields. The
 * trees and the router are built on first use and then shared, so no test may depend on changing
 * them.
 */
#include "web/static_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/router.hpp"
#include "web/assets.hpp"

namespace lexavane::web {
namespace {

// A tree with a sub-directory and a file whose bytes are easy to slice,
// mounted below "site/" so that "secret.txt" lies outside it.
constexpr FileSet::Entry kFixtureEntries[] = {
    {"secret.txt", "outside the tree"}, {"site/app.js", "0123456789abcdefghij", "\"v1\""},
    {"site/fonts/serif.woff2", "wOF2"}, {"site/a b:c.txt", "spaced"},
    {"site/LOGO.PNG", "png"},           {"site/data.bin", "raw"},
};

// Cut down to site/, so names are relative to it: site/app.js is asked for as /static/app.js, and
// secret.txt has no name in this tree at all.
const FileSet& fixtureFS() {
  static const FileSet tree = *FileSet(kFixtureEntries).sub("site");
  return tree;
}

// The same cut that WebFixture makes from the embedded assets. The page template lies beside it,
// under web/templates, which is what the dot dot rows try to reach.
const FileSet& realStaticFS() {
  static const FileSet tree = *webAssets.sub("web/static");
  return tree;
}

// One request and what its answer must look like. Rows are filled by position, so the order of the
// fields matters to each table below; the method comes last so that GET rows can leave it out.
struct StaticCase {
  std::string label;
  std::string target;
  std::vector<std::pair<http::field, std::string>> headers = {};
  http::status status = http::status::ok;
  // Empty means that check() does not compare the type.
  std::string contentType;
  // No value leaves the body unchecked, while an empty string demands an empty body, as the HEAD
  // rows do.
  std::optional<std::string> body = std::nullopt;
  // An expected value of "" passes when the field is absent, because looking up a missing field
  // gives an empty string. conditional() uses this to say that no ETag is sent.
  std::vector<std::pair<std::string, std::string>> expectHeaders = {};
  http::verb method = http::verb::get;
};

// The target as the server hands it over; the server refuses the others
// before any handler sees them.
http::Target targetOf(const http::Request& request) {
  std::optional<http::Target> target = http::Target::parse(request.target());
  EXPECT_TRUE(target.has_value()) << request.target();
  // EXPECT_TRUE records the failure but does not leave the function, so a target that does not
  // parse still needs a value to return.
  return target.value_or(*http::Target::parse("/"));
}

// A GET without headers, for tests that look at the response themselves. No router is involved, so
// /static answers 404 here, while through router() it is redirected.
http::Response getStatic(const std::string& target, const FileSet& tree) {
  http::Request request{http::verb::get, target, 11};
  return serveStatic(request, targetOf(request), tree);
}

// GoogleTest finds this through the namespace of StaticCase when it prints a parameter, so it has
// to stay in the same namespace as the struct. The label then names the failing row.
void PrintTo(const StaticCase& c, std::ostream* os) { *os << c.label << ": " << c.target; }

// Calls the handler directly with the row's method and headers. The target must parse, so a row
// with a bad escape belongs in the routed table, where serveHttp gets the raw request.
http::Response send(const StaticCase& c, const FileSet& tree) {
  http::Request request{c.method, c.target, 11};
  for (const auto& [field, value] : c.headers) request.set(field, value);
  return serveStatic(request, targetOf(request), tree);
}

// Compares what the row states, then applies the general rules: no Last-Modified, nothing that
// describes content on a 304, and otherwise a Content-Length equal to the body. HEAD is left out
// of the last rule because its length describes the body that GET would send; the routed test
// compares that one.
void check(const StaticCase& c, const http::Response& response) {
  EXPECT_EQ(response.result(), c.status);
  if (!c.contentType.empty()) {
    EXPECT_EQ(response[http::field::content_type], c.contentType);
  }
  if (c.body) {
    EXPECT_EQ(response.body(), *c.body);
  }
  for (const auto& [field, value] : c.expectHeaders) {
    EXPECT_EQ(response[field], value) << field;
  }
  // No answer offers a date to validate against. This fits the If-Range rows that send a date and
  // get the whole file back.
  EXPECT_EQ(response.find(http::field::last_modified), response.end());
  if (c.status == http::status::not_modified) {
    // A 304 carries no content, so no length that would describe it.
    EXPECT_EQ(response.find(http::field::content_length), response.end());
    EXPECT_EQ(response.find(http::field::content_type), response.end());
    EXPECT_TRUE(response.body().empty());
  } else if (c.method != http::verb::head) {
    EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
  }
}

const std::string kNotFoundBody = "404 page not found\n";
const std::string kTextPlain = "text/plain; charset=utf-8";
const std::string kCss = "text/css; charset=utf-8";
const std::string kJs = "text/javascript; charset=utf-8";
const std::vector<std::pair<std::string, std::string>> kNotFoundHeaders = {{"X-Content-Type-Options", "nosniff"}};

// A GET that must end in the plain text 404, compared byte for byte with its final newline. In the
// routed table the same row also shows that the request did not reach the "/" handler, which
// answers 200.
StaticCase missing(std::string label, std::string target) {
  return {std::move(label), std::move(target), {}, http::status::not_found, kTextPlain,
          kNotFoundBody,    kNotFoundHeaders};
}

// --- the built-in tree ---------------------------------------------------

class ServeBuiltIn : public testing::TestWithParam<StaticCase> {};

// GoogleTest runs these rows as the suite Paths/ServeBuiltIn, so the plain TESTs that use the bare
// name ServeBuiltIn are a separate suite and do not conflict with the fixture class.
TEST_P(ServeBuiltIn, Answers) { check(GetParam(), send(GetParam(), realStaticFS())); }

TEST(ServeBuiltIn, ServesTheStylesheetBytes) {
  http::Response response = getStatic("/static/styles.css", realStaticFS());
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response.body(), *realStaticFS().open("styles.css"));
  // The comparison above would also hold if both sides were empty; a known piece of the stylesheet
  // shows that real content was served.
  EXPECT_NE(response.body().find("--ink"), std::string::npos);
  EXPECT_EQ(response[http::field::accept_ranges], "bytes");
}

// The tag comes from the bytes when the tree is built: quoted, strong, and
// different for different files.
TEST(ServeBuiltIn, TagsTheStylesheetFromItsContent) {
  std::string_view tag = realStaticFS().find("styles.css")->entityTag;
  // 34 is 32 hexadecimal digits plus two quotes. The assertion must stop the test, because
  // substr(1, 32) throws on an empty tag. A weak tag would begin with W/ and fail the next check.
  ASSERT_EQ(tag.size(), 34u) << tag;
  EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
  EXPECT_EQ(tag.substr(1, 32).find_first_not_of("0123456789abcdef"), std::string_view::npos) << tag;
  // The template is not part of the static tree, so it is looked up in the full asset set.
  EXPECT_NE(webAssets.find("web/templates/index.html")->entityTag, tag);

  http::Response response = getStatic("/static/styles.css", realStaticFS());
  EXPECT_EQ(response[http::field::etag], tag);
  EXPECT_EQ(response[http::field::cache_control], "no-cache");
  // no-cache tells a client to revalidate before reuse, which takes a tag. A listing and a 404
  // have no tag, so they carry neither field.
  for (const char* untagged : {"/static/", "/static/missing.css"}) {
    http::Response other = getStatic(untagged, realStaticFS());
    EXPECT_EQ(other.find(http::field::etag), other.end()) << untagged;
    EXPECT_EQ(other.find(http::field::cache_control), other.end()) << untagged;
  }
}

TEST(ServeBuiltIn, ListsTheRootAsAnHtmlPage) {
  http::Response response = getStatic("/static/", realStaticFS());
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8");
  const std::string& body = response.body();
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << body;
  EXPECT_NE(body.find("<title>Index of /static/</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("<li><a href=\"styles.css\">styles.css</a></li>"), std::string::npos) << body;
  // The first and the last link start at the same place only if there is one link, or none, and
  // the check above already fails on none. A second file in web/static would therefore break this
  // test, and so would a link to the parent.
  EXPECT_EQ(body.find("<a "), body.rfind("<a ")) << "exactly one link: " << body;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServeBuiltIn,
    testing::Values(
        StaticCase{
            "stylesheet", "/static/styles.css", {}, http::status::ok, kCss, std::nullopt, {{"Accept-Ranges", "bytes"}}},
        StaticCase{"query ignored", "/static/styles.css?v=2", {}, http::status::ok, kCss},
        StaticCase{"escaped letter", "/static/%73tyles.css", {}, http::status::ok, kCss},
        StaticCase{"absolute form", "http://localhost:8080/static/styles.css", {}, http::status::ok, kCss},
        StaticCase{"any method", "/static/styles.css", {}, http::status::ok, kCss, std::nullopt, {}, http::verb::post},
        missing("missing name", "/static/missing.css"), missing("page template is not static", "/static/index.html"),
        missing("case matters", "/static/STYLES.CSS"), missing("no prefix", "/styles.css"),
        missing("prefix without slash", "/static"), missing("prefix as a longer name", "/staticstyles.css"),
        missing("prefix only when decoded", "/%73tatic/styles.css"),
        missing("dot dot", "/static/../templates/index.html"),
        missing("escaped dot dot", "/static/%2e%2e/templates/index.html"),
        missing("escaped slashes", "/static/%2E%2E%2Ftemplates%2Findex.html"),
        missing("escaped slash in a name", "/static/x%2f..%2fstyles.css"),
        missing("backslashes", "/static/..%5Ctemplates%5Cindex.html"), missing("raw backslash", "/static/\\styles.css"),
        missing("dot segment", "/static/./styles.css"), missing("empty segment", "/static//styles.css"),
        missing("NUL", "/static/styles.css%00.txt"),
        StaticCase{"file asked as a directory",
                   "/static/styles.css/?v=1",
                   {},
                   http::status::moved_permanently,
                   "",
                   std::nullopt,
                   {{"Location", "/static/styles.css?v=1"}}}));

// --- ranges and directories, on a fixture tree ----------------------------

class ServeFixture : public testing::TestWithParam<StaticCase> {};

// Runs the rows of three tables: Ranges, Conditional and Directories.
TEST_P(ServeFixture, Answers) { check(GetParam(), send(GetParam(), fixtureFS())); }

// The content of site/app.js, which must be changed together with the fixture entry. Its 20 bytes
// all differ, so a slice shows where it was taken: "a" is at offset 10 and "f" at 15.
const std::string kAll = "0123456789abcdefghij";

// A single range that is honoured: 206 with the file's own type and the slice as body. Both ends
// in Content-Range are inclusive, and the number after the slash is the size of the whole file.
StaticCase ranged(std::string label, std::string range, std::string body, std::string contentRange) {
  return {std::move(label),
          "/static/app.js",
          {{http::field::range, std::move(range)}},
          http::status::partial_content,
          kJs,
          std::move(body),
          {{"Content-Range", std::move(contentRange)}, {"Accept-Ranges", "bytes"}}};
}

// A Range header that must have no effect: the answer is 200 with all 20 bytes, and Accept-Ranges
// still says that ranges are supported.
StaticCase ignored(std::string label, std::vector<std::pair<http::field, std::string>> headers,
                   http::verb method = http::verb::get) {
  return {std::move(label),
          "/static/app.js",
          std::move(headers),
          http::status::ok,
          kJs,
          kAll,
          {{"Accept-Ranges", "bytes"}},
          method};
}

// None of the requested parts lies in the file. The star in Content-Range means that no range is
// sent, and the 20 tells the client the real size. The wording of the body is left open.
StaticCase unsatisfiable(std::string label, std::string range) {
  return {
      std::move(label), "/static/app.js", {{http::field::range, std::move(range)}}, http::status::range_not_satisfiable,
      kTextPlain,       std::nullopt,     {{"Content-Range", "bytes */20"}}};
}

// The last offset is 19 and ends are clamped to it: 18-99 gives "ij", and a suffix of 3 covers 17
// to 19. Parts that start at 20 or later are dropped; if one part remains it is sent as a plain
// single range, and if none does the answer is 416. A malformed header such as 5-2 counts as no
// header, not as 416. The overlapping parts ask for 16 + 15 = 31 bytes, more than the file holds,
// so the whole file is sent instead.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ServeFixture,
    testing::Values(ranged("first bytes", "bytes=0-4", "01234", "bytes 0-4/20"),
                    ranged("open ended", "bytes=15-", "fghij", "bytes 15-19/20"),
                    ranged("suffix", "bytes=-3", "hij", "bytes 17-19/20"),
                    ranged("past the end is clamped", "bytes=18-99", "ij", "bytes 18-19/20"),
                    ranged("suffix longer than the file", "bytes=-50", kAll, "bytes 0-19/20"),
                    ranged("unsatisfiable part dropped", "bytes=30-40,2-3", "23", "bytes 2-3/20"),
                    unsatisfiable("starts at the end", "bytes=20-"), unsatisfiable("empty suffix", "bytes=-0"),
                    unsatisfiable("every part past the end", "bytes=25-30,40-"),
                    ignored("malformed", {{http::field::range, "bytes=5-2"}}),
                    ignored("other unit", {{http::field::range, "items=0-4"}}),
                    ignored("overlapping parts add up past the file", {{http::field::range, "bytes=0-15,5-19"}}),
                    ignored("If-Range with an entity tag",
                            {{http::field::range, "bytes=0-4"}, {http::field::if_range, "\"x\""}}),
                    ignored("If-Range with a date", {{http::field::range, "bytes=0-4"},
                                                     {http::field::if_range, "Sun, 20 Dec 2026 04:00:00 GMT"}}),
                    ignored("range on POST", {{http::field::range, "bytes=0-4"}}, http::verb::post)));

// Derives the expected type and headers from the status, so a row states only what it sends and
// which outcome it wants. The body defaults to the whole file; rows for a 304 must pass "", since
// check() requires an empty body there.
StaticCase conditional(std::string label, std::vector<std::pair<http::field, std::string>> headers, http::status status,
                       std::string body = kAll, http::verb method = http::verb::get) {
  std::vector<std::pair<std::string, std::string>> expect = {{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}};
  std::string type = kJs;
  // Empty skips the comparison; check() itself requires that a 304 has no Content-Type.
  if (status == http::status::not_modified) type.clear();
  if (status == http::status::precondition_failed) {
    // Expects the tag to be missing, since a 412 describes an error text and not the file.
    // Cache-Control is not looked at in this case.
    expect = {{"ETag", ""}};
    type = kTextPlain;
  }
  return {std::move(label), "/static/app.js", std::move(headers), status,
          std::move(type),  std::move(body),  std::move(expect),  method};
}

constexpr auto kNotModified = http::status::not_modified;
constexpr auto kOk = http::status::ok;
// Selects "01234", so a row shows by its body whether the range was applied.
const std::string kRange = "bytes=0-4";

// If-None-Match compares weakly, so W/"v1" matches "v1", and one match in a list is enough.
// If-Range compares strongly: the weak form, another tag or a date drops the range and gives 200
// with the whole file. A match of If-None-Match is decided before the range and gives 304 on GET
// but 412 on POST. An unquoted v1 is no tag and matches nothing. When If-None-Match misses,
// If-Range is still considered, so the last row ends in 206.
INSTANTIATE_TEST_SUITE_P(
    Conditional, ServeFixture,
    testing::Values(
        conditional("If-None-Match with the tag", {{http::field::if_none_match, "\"v1\""}}, kNotModified, ""),
        conditional("If-None-Match compares weakly", {{http::field::if_none_match, "W/\"v1\""}}, kNotModified, ""),
        conditional("If-None-Match star", {{http::field::if_none_match, "*"}}, kNotModified, ""),
        conditional("If-None-Match list", {{http::field::if_none_match, "\"v0\", W/\"x\",\"v1\""}}, kNotModified, ""),
        conditional("If-None-Match with another tag", {{http::field::if_none_match, "\"v0\", \"v2\""}}, kOk),
        conditional("If-None-Match malformed", {{http::field::if_none_match, "v1"}}, kOk),
        conditional("If-None-Match before the range",
                    {{http::field::if_none_match, "\"v1\""}, {http::field::range, kRange}}, kNotModified, ""),
        conditional("If-None-Match on POST", {{http::field::if_none_match, "\"v1\""}},
                    http::status::precondition_failed, "412 precondition failed\n", http::verb::post),
        conditional("If-Match with the tag", {{http::field::if_match, "\"v1\""}}, kOk),
        conditional("If-Match with another tag", {{http::field::if_match, "\"v0\""}}, http::status::precondition_failed,
                    "412 precondition failed\n"),
        conditional("If-Range with the tag", {{http::field::if_range, "\"v1\""}, {http::field::range, kRange}},
                    http::status::partial_content, "01234"),
        conditional("If-Range with another tag", {{http::field::if_range, "\"v0\""}, {http::field::range, kRange}},
                    kOk),
        conditional("If-Range with the weak tag", {{http::field::if_range, "W/\"v1\""}, {http::field::range, kRange}},
                    kOk),
        conditional("If-Range with a date",
                    {{http::field::if_range, "Sun, 20 Dec 2026 04:00:00 GMT"}, {http::field::range, kRange}}, kOk),
        conditional("If-Range without a range", {{http::field::if_range, "\"v1\""}}, kOk),
        conditional(
            "If-None-Match misses, If-Range holds",
            {{http::field::if_none_match, "\"v0\""}, {http::field::if_range, "\"v1\""}, {http::field::range, kRange}},
            http::status::partial_content, "01234")));

// The added slash goes after the path and before the query, so /static/fonts?x=1 becomes
// /static/fonts/?x=1. The type follows the extension in either case, with application/octet-stream
// for an unknown one. The secret.txt row names a file that does exist one level above the tree, so
// its 404 shows that the tree is not left, and not just that the name is unknown.
INSTANTIATE_TEST_SUITE_P(
    Directories, ServeFixture,
    testing::Values(
        StaticCase{"directory gains a slash",
                   "/static/fonts",
                   {},
                   http::status::moved_permanently,
                   "",
                   std::nullopt,
                   {{"Location", "/static/fonts/"}}},
        StaticCase{"redirect keeps the query",
                   "/static/fonts?x=1",
                   {},
                   http::status::moved_permanently,
                   "",
                   std::nullopt,
                   {{"Location", "/static/fonts/?x=1"}}},
        StaticCase{"file in a directory", "/static/fonts/serif.woff2", {}, http::status::ok, "font/woff2", "wOF2"},
        StaticCase{"extension in capitals", "/static/LOGO.PNG", {}, http::status::ok, "image/png", "png"},
        StaticCase{"unknown extension", "/static/data.bin", {}, http::status::ok, "application/octet-stream", "raw"},
        StaticCase{"escaped name", "/static/a%20b:c.txt", {}, http::status::ok, kTextPlain, "spaced"},
        missing("no way out of the tree", "/static/%2E%2E/secret.txt"), missing("missing directory", "/static/images/"),
        missing("missing file in a directory", "/static/fonts/sans.woff2")));

// The href is percent-encoded while the link text keeps the readable name. The colon becomes %3A
// because a relative link with a bare colon in its first segment can be read as starting with a
// scheme. A directory is linked with its final slash, which saves the redirect.
TEST(ServeFixture, ListsEntriesAsEscapedLinks) {
  http::Response root = getStatic("/static/", fixtureFS());
  ASSERT_EQ(root.result(), http::status::ok);
  for (const char* link : {"<a href=\"LOGO.PNG\">LOGO.PNG</a>", "<a href=\"a%20b%3Ac.txt\">a b:c.txt</a>",
                           "<a href=\"app.js\">app.js</a>", "<a href=\"fonts/\">fonts/</a>"}) {
    EXPECT_NE(root.body().find(link), std::string::npos) << link << "\n" << root.body();
  }
  // The listing must not even name a file that lies above the tree.
  EXPECT_EQ(root.body().find("secret"), std::string::npos);

  // Links are relative to the page, so the entry is serif.woff2 without fonts/ in front. That
  // resolves correctly because the listing's own address ends in a slash.
  http::Response fonts = getStatic("/static/fonts/", fixtureFS());
  ASSERT_EQ(fonts.result(), http::status::ok);
  EXPECT_NE(fonts.body().find("<title>Index of /static/fonts/</title>"), std::string::npos) << fonts.body();
  EXPECT_NE(fonts.body().find("<a href=\"serif.woff2\">serif.woff2</a>"), std::string::npos) << fonts.body();
}

// Of the 20 bytes, 0-1 gives "01" and 15- gives "fghij". The boundary is read from the
// Content-Type header and used to build the expected body, so the test does not depend on its
// text.
TEST(ServeFixture, SendsSeveralRangesAsMultipart) {
  http::Request request{http::verb::get, "/static/app.js", 11};
  // The space after the comma is deliberate: blanks between parts are allowed.
  request.set(http::field::range, "bytes=0-1, 15-");
  http::Response response = serveStatic(request, targetOf(request), fixtureFS());
  ASSERT_EQ(response.result(), http::status::partial_content);
  std::string type(response[http::field::content_type]);
  const std::string lead = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(lead)) << type;
  std::string boundary = type.substr(lead.size());
  ASSERT_FALSE(boundary.empty());
  // Each part names its own range, so the response as a whole has no Content-Range.
  EXPECT_EQ(response.find(http::field::content_range), response.end());
  // Compared byte for byte: a delimiter line, two headers, an empty line and the slice for each
  // part, then the closing delimiter with two more hyphens. Every line ends in CRLF.
  EXPECT_EQ(response.body(), "--" + boundary + "\r\n" +
                                 "Content-Range: bytes 0-1/20\r\n"
                                 "Content-Type: " +
                                 kJs +
                                 "\r\n\r\n"
                                 "01\r\n"
                                 "--" +
                                 boundary + "\r\n" +
                                 "Content-Range: bytes 15-19/20\r\n"
                                 "Content-Type: " +
                                 kJs +
                                 "\r\n\r\n"
                                 "fghij\r\n"
                                 "--" +
                                 boundary + "--\r\n");
}

// A file that happens to hold the usual boundary must get another one, or a
// client would cut its parts short.
TEST(ServeFixture, PicksABoundaryThatTheFileDoesNotHold) {
  // Holds the usual boundary and also the same text with -0 appended, so a substitute formed that
  // way has to be checked against the file as well. The array is static so that it lives as long
  // as the tree built from it.
  static const FileSet::Entry entries[] = {
      {"t.txt", "--lexavane-byteranges-7f3c1a\r\n--lexavane-byteranges-7f3c1a-0\r\n"}};
  static const FileSet tree(entries);
  http::Request request{http::verb::get, "/static/t.txt", 11};
  // Two separate parts are needed to get a boundary at all. They ask for 4 + 11 = 15 of the 62
  // bytes, so they are not ignored for adding up past the file.
  request.set(http::field::range, "bytes=0-3,10-20");
  http::Response response = serveStatic(request, targetOf(request), tree);
  ASSERT_EQ(response.result(), http::status::partial_content);
  std::string type(response[http::field::content_type]);
  // 9 is the length of "boundary=".
  std::string boundary = type.substr(type.find("boundary=") + 9);
  // Searches the whole file and not only the two slices, which is stricter than this one response
  // needs.
  EXPECT_EQ(std::string_view(*tree.open("t.txt")).find(boundary), std::string_view::npos) << boundary;
}

// --- through the router, which owns HEAD and the bare prefix --------------

std::string_view stylesheetTag() { return realStaticFS().find("styles.css")->entityTag; }

// Puts a catch-all "/" beside /static/, so a request that slips past the static route shows up as
// a 200 with the search page instead of a 404.
const http::Mux& router() {
  static const http::Mux mux = [] {
    http::Mux m;
    m.handle("/static/", [](const http::Request& request, const http::Target& target) {
      return serveStatic(request, target, realStaticFS());
    });
    m.handle("/", [](const http::Request& request, const http::Target& /*target*/) {
      return http::textResponse(http::status::ok, request.version(), "the search page");
    });
    return m;
  }();
  return mux;
}

class ServeRouted : public testing::TestWithParam<StaticCase> {};

// Sends the row through serveHttp and the router, then checks it like the direct tests. The raw
// request goes in without targetOf(), so a target that does not parse can be tested here.
TEST_P(ServeRouted, Answers) {
  const StaticCase& c = GetParam();
  http::Request request{c.method, c.target, 11};
  // HTTP/1.1 requires a Host field. It is set before the row's headers, so a row could replace it.
  request.set(http::field::host, "localhost:8080");
  for (const auto& [field, value] : c.headers) request.set(field, value);
  http::Response response = http::serveHttp(request, router());
  check(c, response);
  // check() skips the length of HEAD answers, so it is compared here with a real GET. A 304 is
  // excluded because check() has already required that it has no length.
  if (c.method == http::verb::head && c.status != http::status::not_modified) {
    // HEAD answers with the headers of GET, Content-Range and length included.
    http::Request get = request;
    // Only the method changes in the copy; Range and the conditional headers stay, so both
    // requests select the same bytes.
    get.method(http::verb::get);
    http::Response full = http::serveHttp(get, router());
    EXPECT_EQ(response[http::field::content_length], std::to_string(full.body().size()));
    // Without a range both sides are empty and therefore equal.
    EXPECT_EQ(response[http::field::content_range], full[http::field::content_range]);
  }
}

// A HEAD for bytes=0-9 reports length 10 with an empty body. The bare prefix /static, a 404 from
// the handler alone, is a redirect here. Current tags are read from the tree, so editing the
// stylesheet does not break these rows. The last three must end in 404 even though "/" would
// accept them.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeRouted,
    testing::Values(StaticCase{"bad escape, refused before any route",
                               "/static/styles%zz.css",
                               {},
                               http::status::bad_request,
                               kTextPlain,
                               "400 Bad Request\n"},
                    StaticCase{"HEAD keeps the headers",
                               "/static/styles.css",
                               {},
                               http::status::ok,
                               kCss,
                               "",
                               {{"Accept-Ranges", "bytes"}},
                               http::verb::head},
                    StaticCase{"HEAD of a range",
                               "/static/styles.css",
                               {{http::field::range, "bytes=0-9"}},
                               http::status::partial_content,
                               kCss,
                               "",
                               {{"Content-Length", "10"}},
                               http::verb::head},
                    StaticCase{"HEAD with the current tag",
                               "/static/styles.css",
                               {{http::field::if_none_match, std::string(stylesheetTag())}},
                               http::status::not_modified,
                               "",
                               "",
                               {{"ETag", std::string(stylesheetTag())}, {"Cache-Control", "no-cache"}},
                               http::verb::head},
                    StaticCase{
                        "HEAD of a range under If-Range",
                        "/static/styles.css",
                        {{http::field::range, "bytes=0-9"}, {http::field::if_range, std::string(stylesheetTag())}},
                        http::status::partial_content,
                        kCss,
                        "",
                        {{"Content-Length", "10"}, {"ETag", std::string(stylesheetTag())}},
                        http::verb::head},
                    StaticCase{"stale tag gets the stylesheet",
                               "/static/styles.css",
                               {{http::field::if_none_match, "\"0123\""}},
                               http::status::ok,
                               kCss,
                               std::string(*realStaticFS().open("styles.css")),
                               {{"ETag", std::string(stylesheetTag())}}},
                    StaticCase{"HEAD of the listing",
                               "/static/",
                               {},
                               http::status::ok,
                               "text/html; charset=utf-8",
                               "",
                               {},
                               http::verb::head},
                    StaticCase{"bare prefix",
                               "/static",
                               {},
                               http::status::moved_permanently,
                               "",
                               std::nullopt,
                               {{"Location", "/static/"}}},
                    StaticCase{"stylesheet", "/static/styles.css", {}, http::status::ok, kCss, std::nullopt, {}},
                    missing("missing name is no search page", "/static/favicon.ico"),
                    missing("escaped prefix is no search page", "/%73tatic/styles.css"),
                    missing("dot dot is no search page", "/static/%2e%2e/")));

}  // namespace
}  // namespace lexavane::web
