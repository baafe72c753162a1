#include "web/static_files.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/byte_ranges.hpp"
#include "http/conditional.hpp"
#include "support/html.hpp"

namespace lexavane::web {
namespace {

namespace beast = boost::beast;

constexpr std::string_view kPrefix = "/static/";

// A built-in file changes only with a new build, but under the same URL, so
// a cache must ask before each use: any max-age would let a browser pair a
// new page with the stylesheet of the build before, for that long after an
// upgrade. Asking costs one 304 of a few bytes, and the entity tag, made
// from the content, is the same on every replica of one build.
constexpr std::string_view kFileCacheControl = "no-cache";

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
  constexpr unsigned kNibbleBits = 4;
  constexpr unsigned kLowNibble = 0xF;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved || (c == '/' && i + 1 == name.size())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> kNibbleBits];
      out += kHex[c & kLowNibble];
    }
  }
  return out;
}

// A request path below the prefix, decoded and relative to the tree's root.
// Accepts only names that address something inside the tree by one
// spelling: no empty, "." or ".." segments, no NUL, no backslash and no
// escaped slash, so that no decoding trick can step outside the tree or
// reach a file under a second name.
std::optional<std::string_view> staticName(const http::Target& target) {
  std::string_view encoded = target.escapedPath();
  std::string_view decoded = target.path();
  if (!encoded.starts_with(kPrefix) || !decoded.starts_with(kPrefix)) return std::nullopt;
  for (std::size_t at = encoded.find('%'); at != std::string_view::npos; at = encoded.find('%', at + 1)) {
    std::string_view escape = encoded.substr(at, 3);
    if (beast::iequals(escape, "%2F") || beast::iequals(escape, "%5C")) return std::nullopt;
  }

  std::string_view name = decoded.substr(kPrefix.size());
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return std::nullopt;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return name;
}

// A redirect to `location`, the request's query kept.
http::Response redirectKeepingQuery(const http::Request& request, const http::Target& target, std::string location) {
  if (target.hasQuery()) {
    location += '?';
    location += target.query();
  }
  return http::redirect(request, location);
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

// Range requests are defined for GET only (HEAD mirrors GET's headers); an
// If-Range that does not name the file's current entity tag asks for the
// whole file.
std::string_view rangeHeader(const http::Request& request, std::string_view etag) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) return {};
  auto range = request.find(http::field::range);
  if (range == request.end()) return {};
  if (!http::rangeAllowedByIfRange(request, etag)) return {};
  return range->value();
}

// The fields that let a cache keep the file and ask whether it is current.
void setCacheFields(http::Response& response, std::string_view etag) {
  if (!etag.empty()) response.set(http::field::etag, etag);
  response.set(http::field::cache_control, kFileCacheControl);
}

http::Response file(const http::Request& request, std::string_view name, const FileSet::Entry& entry) {
  std::string_view data = entry.data;
  switch (http::evaluatePreconditions(request, entry.entityTag)) {
    case http::Precondition::kProceed: break;
    case http::Precondition::kNotModified: {
      http::Response response{http::status::not_modified, request.version()};
      // No prepare_payload: it would add "Content-Length: 0", which a 304
      // must not send, since it would describe the stored file instead.
      setCacheFields(response, entry.entityTag);
      return response;
    }
    case http::Precondition::kFailed:
      return http::textResponse(http::status::precondition_failed, request.version(), "412 precondition failed");
  }

  std::string_view type = contentTypeFor(name);
  std::string_view range = rangeHeader(request, entry.entityTag);
  http::ByteRanges selected = range.empty() ? http::ByteRanges{} : http::parseByteRanges(range, data.size());

  http::Response response{http::status::ok, request.version()};
  response.set(http::field::accept_ranges, "bytes");
  setCacheFields(response, entry.entityTag);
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

http::Response serveStatic(const http::Request& request, const http::Target& target, const FileSet& staticFS) {
  std::optional<std::string_view> found = staticName(target);
  if (!found) return http::notFound(request);
  std::string_view name = *found;
  std::string_view encodedPath = target.escapedPath();

  if (name.empty()) return listing(request, staticFS, "");
  if (name.ends_with('/')) {
    std::string_view dir = name.substr(0, name.size() - 1);
    if (staticFS.isDirectory(dir)) return listing(request, staticFS, dir);
    // A file asked for as a directory goes to its own name.
    if (staticFS.open(dir)) {
      return redirectKeepingQuery(request, target, std::string(encodedPath.substr(0, encodedPath.size() - 1)));
    }
    return http::notFound(request);
  }
  if (const FileSet::Entry* entry = staticFS.find(name)) return file(request, name, *entry);
  if (staticFS.isDirectory(name)) return redirectKeepingQuery(request, target, std::string(encodedPath) + "/");
  return http::notFound(request);
}

}  // namespace lexavane::web
