#include "http/router.hpp"

#include <optional>

#include "http/target.hpp"
#include "support/html.hpp"

namespace lexavane::http {
namespace {

Response badRequest(const Request& request) {
  Response response = textResponse(http::status::bad_request, request.version(), "400 Bad Request");
  response.keep_alive(false);
  return response;
}

Response redirect(const Request& request, std::string_view location) {
  Response response{http::status::moved_permanently, request.version()};
  response.set(http::field::location, location);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  std::string& body = response.body();
  body = "<a href=\"";
  appendEscaped(body, location);
  body += "\">Moved Permanently</a>.\n";
  response.prepare_payload();
  return response;
}

}  // namespace

void Mux::handle(std::string pattern, Handler handler) { routes_.emplace_back(std::move(pattern), std::move(handler)); }

Response Mux::serve(const Request& request) const {
  std::optional<RequestTarget> target = splitTarget(request.target());
  if (!target) return badRequest(request);
  // Most paths hold no escape; only those pay for a decoded copy.
  std::string decoded;
  std::string_view path = target->path;
  if (path.find('%') != std::string_view::npos) {
    std::optional<std::string> decodedPath = decodePath(path);
    if (!decodedPath) return badRequest(request);
    decoded = std::move(*decodedPath);
    path = decoded;
  }

  const std::pair<std::string, Handler>* best = nullptr;
  const std::string* treeRoot = nullptr;
  bool exact = false;
  for (const auto& route : routes_) {
    const std::string& pattern = route.first;
    bool tree = pattern.ends_with('/');
    if (pattern == path) exact = true;
    if (tree && pattern.size() == path.size() + 1 && pattern.starts_with(path)) treeRoot = &pattern;
    bool matches = tree ? path.starts_with(pattern) : path == pattern;
    if (matches && (best == nullptr || pattern.size() > best->first.size())) best = &route;
  }
  if (treeRoot != nullptr && !exact) {
    if (target->query.empty()) return redirect(request, *treeRoot);
    std::string location = *treeRoot;
    location += '?';
    location += target->query;
    return redirect(request, location);
  }
  if (best == nullptr) return textResponse(http::status::not_found, request.version(), "404 page not found");
  return best->second(request);
}

Response serveHttp(const Request& request, const Mux& mux) {
  std::size_t hosts = request.count(http::field::host);
  const bool badHost = hosts > 1 || (hosts == 0 && request.version() >= 11);
  Response response = badHost ? badRequest(request) : mux.serve(request);
  if (request.method() == http::verb::head && !response.body().empty()) {
    // Keep the length the GET answer would carry; the serializer sends no
    // body for a header-only message.
    response.content_length(response.body().size());
    response.body().clear();
  }
  return response;
}

}  // namespace lexavane::http
