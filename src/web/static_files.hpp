#pragma once

// The static file service mounted under "/static/".

#include "support/file_set.hpp"
#include "web/http.hpp"

namespace lexavane::web {

// Answers a request routed to "/static/" from `staticFS`, the tree of
// built-in static files: the file's bytes, a listing for the tree's root, or
// 404 for names the tree does not hold.
Response serveStatic(const Request& request, const FileSet& staticFS);

}  // namespace lexavane::web
