/*
 * Chooses the handler for a request from its path. Mux::serve() scans the whole route table once,
 * noting the longest match and whether the path only lacks a tree pattern's final slash, and then
 * redirects, answers 404 or calls the handler. serveHttp() puts the Host and target checks before
 * that and the HEAD rule after it.
 */
#include "http/router.hpp"

#include <optional>

namespace lexavane::http {

void Mux::handle(std::string pattern, Handler handler) { routes_.emplace_back(std::move(pattern), std::move(handler)); }

Response Mux::serve(const Request& request, const Target& target) const {
  std::string_view path = target.path();
  const std::pair<std::string, Handler>* best = nullptr;
  const std::string* treeRoot = nullptr;
  bool exact = false;
  for (const auto& route : routes_) {
    const std::string& pattern = route.first;
    bool tree = pattern.ends_with('/');
    if (pattern == path) exact = true;
    // With the pattern "/docs/", the path "/docs" is one character shorter and a prefix of it, so
    // it is redirected unless "/docs" has a route itself.
    if (tree && pattern.size() == path.size() + 1 && pattern.starts_with(path)) treeRoot = &pattern;
    bool matches = tree ? path.starts_with(pattern) : path == pattern;
    // The strict comparison lets the first of two identical patterns win.
    if (matches && (best == nullptr || pattern.size() > best->first.size())) best = &route;
  }
  if (treeRoot != nullptr && !exact) {
    if (target.query().empty()) return redirect(request, *treeRoot);
    std::string location = *treeRoot;
    location += '?';
    location += target.query();
    return redirect(request, location);
  }
  if (best == nullptr) return notFound(request);
  return best->second(request, target);
}

Response serveHttp(const Request& request, const Mux& mux) {
  std::optional<Target> target = hasValidHost(request) ? Target::parse(request.target()) : std::nullopt;
  Response response = target ? mux.serve(request, *target) : badRequest(request);
  dropBodyForHead(request, response);
  return response;
}

}  // namespace lexavane::http
