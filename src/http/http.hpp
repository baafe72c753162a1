#pragma once

// The request and response types that handlers work with, and the small
// answers every part of a service gives. Handlers are plain functions from a
// request and its parsed target to a response; only the session touches
// sockets.

#include <functional>
#include <memory_resource>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/target.hpp"

namespace lexavane::http {

// Beast's protocol vocabulary under this library's name, so that handlers
// write http::status, http::field and http::verb.
using boost::beast::http::field;
using boost::beast::http::status;
using boost::beast::http::string_body;
using boost::beast::http::verb;

// HTTP versions as Beast numbers them: major times ten plus minor.
inline constexpr unsigned kHttp10 = 10;
inline constexpr unsigned kHttp11 = 11;

// A request's line and header fields live wherever its allocator says: the
// server parses each request into memory that its connection keeps for the
// next one; a Request built anywhere else uses the heap.
using RequestAllocator = std::pmr::polymorphic_allocator<char>;
using Request = boost::beast::http::request<string_body, boost::beast::http::basic_fields<RequestAllocator>>;
using Response = boost::beast::http::response<string_body>;
// A request's line and fields alone, as the parser holds them before the body.
using RequestHead = boost::beast::http::request_header<boost::beast::http::basic_fields<RequestAllocator>>;

// A route's handler. `target` is the request's own target, already read.
using Handler = std::function<Response(const Request& request, const Target& target)>;

// Called by a handler whose answer costs far more than most: asks the server
// to call the handler again for the same request on one of its worker
// threads, so that the event loop goes on with its other connections, and
// to send that answer in this one's place. True when it will; the handler
// should then return at once, and what it returns is dropped. False where
// no worker takes the request (a server without workers, a handler already
// on a worker, or one called outside a connection): the handler answers by
// itself. A handler that asks must give the same answer on either thread.
//
//   if (costly(target) && http::handOffToWorker()) return {};
//   return answer(request, target);
bool handOffToWorker();

// A plain-text reply ("text/plain; charset=utf-8", "nosniff") whose body is
// `message` and a line end; for errors.
Response textResponse(status status, unsigned version, std::string_view message);

// 400 "400 Bad Request", closing the connection.
Response badRequest(const Request& request);

// 404 "404 page not found".
Response notFound(const Request& request);

// 301 to `location`, with a small HTML page that links there.
Response redirect(const Request& request, std::string_view location);

// Whether the request's Host fields are as HTTP/1.1 needs: exactly one, or
// for HTTP/1.0 at most one.
bool hasValidHost(const RequestHead& head);

// Turns the answer to a GET into the answer to a HEAD of the same target:
// the same header fields, Content-Length included, and no body.
void dropBodyForHead(const Request& request, Response& response);

}  // namespace lexavane::http
