#pragma once

// The request and response types that handlers work with. Handlers are plain
// functions from a Request to a Response; only the session touches sockets.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace lexavane::web {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

}  // namespace lexavane::web
