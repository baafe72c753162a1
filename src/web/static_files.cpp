#include "web/static_files.hpp"

namespace lexavane::web {

Response serveStatic(const Request& request, const FileSet& /*staticFS*/) {
  Response response{http::status::not_found, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::x_content_type_options, "nosniff");
  response.body() = "404 page not found\n";
  response.prepare_payload();
  return response;
}

}  // namespace lexavane::web
