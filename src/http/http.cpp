/*
 * Builds the small stock answers and applies the Host and HEAD rules around them. Each builder
 * writes the body before prepare_payload(), which derives Content-Length from the body's size at
 * that moment. dropBodyForHead() therefore has to run last, on a finished response.
 */
#include "http/http.hpp"

#include <string>

#include "support/html.hpp"

namespace lexavane::http {

Response textResponse(status status, unsigned version, std::string_view message) {
  Response response{status, version};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  std::string& body = response.body();
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  response.prepare_payload();
  return response;
}

Response badRequest(const Request& request) {
  Response response = textResponse(status::bad_request, request.version(), "400 Bad Request");
  response.keep_alive(false);
  return response;
}

Response notFound(const Request& request) {
  return textResponse(status::not_found, request.version(), "404 page not found");
}

Response redirect(const Request& request, std::string_view location) {
  Response response{status::moved_permanently, request.version()};
  response.set(field::location, location);
  response.set(field::content_type, "text/html; charset=utf-8");
  std::string& body = response.body();
  body = "<a href=\"";
  // The location can carry request text, such as the query that Mux::serve() appends, so it is
  // escaped before it enters the quoted attribute.
  appendEscaped(body, location);
  body += "\">Moved Permanently</a>.\n";
  response.prepare_payload();
  return response;
}

bool hasValidHost(const RequestHead& head) {
  std::size_t hosts = head.count(field::host);
  return hosts == 1 || (hosts == 0 && head.version() < kHttp11);
}

void dropBodyForHead(const Request& request, Response& response) {
  // An answer without a body is left as it is, its length fields included.
  if (request.method() != verb::head || response.body().empty()) return;
  // Keep the length the GET answer would carry; the serializer sends no
  // body for a header-only message.
  response.content_length(response.body().size());
  response.body().clear();
}

}  // namespace lexavane::http
