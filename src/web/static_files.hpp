#pragma once

// The static file service mounted under "/static/".

#include "http/http.hpp"
#include "support/file_set.hpp"

namespace lexavane::web {

// Answers a request routed to "/static/", whose target is `target`, from `staticFS`, the tree of
// built-in static files. The prefix is stripped from both the decoded and the
// escaped path of the target; a name that is not spelled one plain way inside
// the tree ("..", ".", empty segments, NUL, backslashes, escaped slashes) is
// not found. A file comes whole or in byte ranges (206, multipart for several,
// 416 when none fits; a malformed Range is ignored), with its entity tag and
// "Cache-Control: no-cache"; If-None-Match naming that tag (or "*") gets 304
// for GET and HEAD and 412 otherwise, a failed If-Match 412, and an If-Range
// that is not that tag the whole file. A directory ends in "/"
// and lists its entries, and is redirected there without it; anything else
// is 404 "404 page not found". HEAD and the bare "/static" are the router's.
http::Response serveStatic(const http::Request& request, const http::Target& target, const FileSet& staticFS);

}  // namespace lexavane::web
