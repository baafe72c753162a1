#pragma once

// The request and response types that handlers work with. Handlers are plain
// functions from a Request to a Response; only the session touches sockets.

#include <functional>
#include <memory_resource>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace lexavane::http {

// Beast's protocol vocabulary under this library's name, so that handlers
// write http::status, http::field and http::verb.
using boost::beast::http::field;
using boost::beast::http::status;
using boost::beast::http::string_body;
using boost::beast::http::verb;

// A request's line and header fields live wherever its allocator says: the
// server parses each request into memory that its connection keeps for the
// next one; a Request built anywhere else uses the heap.
using RequestAllocator = std::pmr::polymorphic_allocator<char>;
using Request = boost::beast::http::request<string_body, boost::beast::http::basic_fields<RequestAllocator>>;
using Response = boost::beast::http::response<string_body>;

// A route's handler.
using Handler = std::function<Response(const Request&)>;

// A plain-text reply ("text/plain; charset=utf-8", "nosniff") whose body is
// `message` and a line end; for errors.
Response textResponse(http::status status, unsigned version, std::string_view message);

}  // namespace lexavane::http
