#include "web/app.hpp"

#include "web/search.hpp"
#include "web/static_files.hpp"

namespace lexavane::web {

http::Mux newMux(const solver::Engine& engine, const PageTemplate& tmpl, const FileSet& staticFS) {
  http::Mux mux;
  mux.handle("/static/", [&staticFS](const http::Request& request, const http::Target& target) {
    return serveStatic(request, target, staticFS);
  });
  mux.handle("/", [&engine, &tmpl](const http::Request& request, const http::Target& target) {
    // A long rack would hold up every other connection on this event loop.
    if (isCostlySearch(target.query()) && http::handOffToWorker()) return http::Response{};
    return handleSearch(request, target, engine, tmpl);
  });
  return mux;
}

}  // namespace lexavane::web
