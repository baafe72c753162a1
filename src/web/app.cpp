#include "web/app.hpp"

#include "web/search.hpp"
#include "web/static_files.hpp"

namespace lexavane::web {

Mux newMux(const solver::Engine& engine, const PageTemplate& tmpl, const FileSet& staticFS) {
  Mux mux;
  mux.handle("/static/", [&staticFS](const Request& request) { return serveStatic(request, staticFS); });
  mux.handle("/", [&engine, &tmpl](const Request& request) { return handleSearch(request, engine, tmpl); });
  return mux;
}

}  // namespace lexavane::web
