#pragma once

// Request routing by path, and the protocol rules every route shares.

#include <string>
#include <utility>
#include <vector>

#include "http/http.hpp"

namespace lexavane::http {

// A router over the request's decoded path. A pattern ending in "/" matches
// every path below it ("/static/" matches "/static/a.css"), any other pattern
// only its own path; the longest matching pattern wins, whatever the order of
// registration. A request for a tree's root without the slash ("/static") is
// redirected (301) to the tree ("/static/"), query kept. Any method reaches
// the handler of its route.
class Mux {
 public:
  void handle(std::string pattern, Handler handler);

  Response serve(const Request& request, const Target& target) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// Serves `request` through `mux` as the server does: after the checks a
// server owes every request (HTTP/1.1 needs exactly one Host header; the
// target must be a path or an absolute URI), and answering HEAD with the
// headers of the GET answer, Content-Length included, but no body. For
// tests, benchmarks and fuzzers, which have no connection to read from.
Response serveHttp(const Request& request, const Mux& mux);

}  // namespace lexavane::http
