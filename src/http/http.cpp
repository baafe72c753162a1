#include "http/http.hpp"

#include <string>

namespace lexavane::http {

Response textResponse(http::status status, unsigned version, std::string_view message) {
  Response response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  std::string& body = response.body();
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  response.prepare_payload();
  return response;
}

}  // namespace lexavane::http
