#include "web/static_files.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/byte_ranges.hpp"
#include "support/html.hpp"

namespace lexavane::web {
namespace {

constexpr std::string_view kPrefix = "/static/";

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 20> kContentTypes{{
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
}};

std::string_view contentTypeFor(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const ContentType& entry : kContentTypes) {
      if (entry.extension == extension) return entry.type;
    }
  }
  return "application/octet-stream";
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

// Escapes a listed name for use as a relative link; the trailing slash of a
// sub-directory stays literal. Escaping ':' as well keeps a name such as
// "a:b" from being read as a URL scheme.
std::string pathEscape(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved || (c == '/' && i + 1 == name.size())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) {
      char c = text[i + j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      match = c == needle[j];
    }
    if (match) return true;
  }
  return false;
}

// A request path below the prefix, in both its decoded and escaped forms.
struct StaticPath {
  std::string name;         // decoded, relative to the tree's root
  std::string encodedPath;  // the full path as sent, for redirects
  std::string encodedQuery;
  bool hasQuery = false;
};

// Splits the request target and strips the prefix from both forms of the
// path. Accepts only names that address something inside the tree by one
// spelling: no empty, "." or ".." segments, no NUL, no backslash and no
// escaped slash, so that no decoding trick can step outside the tree or
// reach a file under a second name.
std::optional<StaticPath> staticPath(std::string_view target) {
  auto parsed =
      target.starts_with('/') ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;

  std::string_view encoded(url.encoded_path().data(), url.encoded_path().size());
  std::string decoded = url.path();
  if (!encoded.starts_with(kPrefix) || !std::string_view(decoded).starts_with(kPrefix)) return std::nullopt;
  if (containsIgnoringCase(encoded, "%2F") || containsIgnoringCase(encoded, "%5C")) return std::nullopt;

  std::string name = decoded.substr(kPrefix.size());
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  StaticPath result;
  result.name = std::move(name);
  result.encodedPath = std::string(encoded);
  result.hasQuery = url.has_query();
  result.encodedQuery = std::string(url.encoded_query().data(), url.encoded_query().size());
  return result;
}

http::Response notFound(const http::Request& request) {
  return http::textResponse(http::status::not_found, request.version(), "404 page not found");
}

http::Response redirect(const http::Request& request, const StaticPath& path, std::string location) {
  if (path.hasQuery) location += "?" + path.encodedQuery;
  http::Response response{http::status::moved_permanently, request.version()};
  response.set(http::field::location, location);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n";
  response.prepare_payload();
  return response;
}

http::Response listing(const http::Request& request, const FileSet& staticFS, std::string_view dir) {
  std::string title = htmlEscape(std::string(kPrefix) + std::string(dir) + (dir.empty() ? "" : "/"));
  std::string body =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Index of " +
      title +
      "</title>\n"
      "</head>\n"
      "<body>\n"
      "<h1>Index of " +
      title +
      "</h1>\n"
      "<ul>\n";
  for (const std::string& name : staticFS.list(dir)) {
    body += "<li><a href=\"" + pathEscape(name) + "\">" + htmlEscape(name) + "</a></li>\n";
  }
  body += "</ul>\n</body>\n</html>\n";

  http::Response response{http::status::ok, request.version()};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

std::string contentRange(const http::ByteRange& range, std::size_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/" +
         std::to_string(size);
}

// A multipart boundary that does not occur in the file, so that no part
// can end early.
std::string boundaryFor(std::string_view data) {
  std::string boundary = "lexavane-byteranges-7f3c1a";
  for (int attempt = 0; data.find(boundary) != std::string_view::npos; ++attempt) {
    boundary = "lexavane-byteranges-7f3c1a-" + std::to_string(attempt);
  }
  return boundary;
}

// Range requests are defined for GET only (HEAD mirrors GET's headers), and
// an If-Range can never match a file that has neither a modification time
// nor an entity tag, so either way the whole file is sent.
std::string_view rangeHeader(const http::Request& request) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) return {};
  auto range = request.find(http::field::range);
  if (range == request.end()) return {};
  if (request.find(http::field::if_range) != request.end()) return {};
  return range->value();
}

http::Response file(const http::Request& request, std::string_view name, std::string_view data) {
  std::string_view type = contentTypeFor(name);
  std::string_view range = rangeHeader(request);
  http::ByteRanges selected = range.empty() ? http::ByteRanges{} : http::parseByteRanges(range, data.size());

  http::Response response{http::status::ok, request.version()};
  response.set(http::field::accept_ranges, "bytes");
  switch (selected.decision) {
    case http::RangeDecision::kWhole:
      response.set(http::field::content_type, type);
      response.body() = std::string(data);
      break;
    case http::RangeDecision::kUnsatisfiable:
      response = http::textResponse(http::status::range_not_satisfiable, request.version(),
                                    "416 requested range not satisfiable");
      response.set(http::field::accept_ranges, "bytes");
      response.set(http::field::content_range, "bytes */" + std::to_string(data.size()));
      return response;
    case http::RangeDecision::kPartial:
      response.result(http::status::partial_content);
      if (selected.ranges.size() == 1) {
        const http::ByteRange& only = selected.ranges.front();
        response.set(http::field::content_type, type);
        response.set(http::field::content_range, contentRange(only, data.size()));
        response.body() = std::string(data.substr(only.first, only.length));
      } else {
        std::string boundary = boundaryFor(data);
        std::string body;
        for (const http::ByteRange& part : selected.ranges) {
          body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n";
          body += "Content-Range: " + contentRange(part, data.size()) + "\r\n";
          body += "Content-Type: " + std::string(type) + "\r\n\r\n";
          body += data.substr(part.first, part.length);
        }
        body += "\r\n--" + boundary + "--\r\n";
        response.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
        response.body() = std::move(body);
      }
      break;
  }
  response.prepare_payload();
  return response;
}

}  // namespace

http::Response serveStatic(const http::Request& request, const FileSet& staticFS) {
  std::optional<StaticPath> path = staticPath(request.target());
  if (!path) return notFound(request);
  const std::string& name = path->name;

  if (name.empty()) return listing(request, staticFS, "");
  if (name.ends_with('/')) {
    std::string_view dir = std::string_view(name).substr(0, name.size() - 1);
    if (staticFS.isDirectory(dir)) return listing(request, staticFS, dir);
    // A file asked for as a directory goes to its own name.
    if (staticFS.open(dir)) return redirect(request, *path, path->encodedPath.substr(0, path->encodedPath.size() - 1));
    return notFound(request);
  }
  if (std::optional<std::string_view> data = staticFS.open(name)) return file(request, name, *data);
  if (staticFS.isDirectory(name)) return redirect(request, *path, path->encodedPath + "/");
  return notFound(request);
}

}  // namespace lexavane::web
