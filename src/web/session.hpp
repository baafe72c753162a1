#pragma once

// One connection's request/response loop.

#include <boost/asio/ip/tcp.hpp>

#include "web/http.hpp"

namespace lexavane::web {

// Serves HTTP/1.1 on `socket` until the peer closes, a time-out or an error:
// reads one request at a time (pipelined requests wait in the read buffer, so
// answers go out in request order), answers it with `handler` and keeps the
// connection alive when both sides allow it. Malformed requests are answered
// 400, oversized heads 431 and oversized bodies 413, then the connection is
// closed. `handler` must outlive the session; all the session's work runs on
// the socket's executor, which should be a strand.
void startSession(boost::asio::ip::tcp::socket socket, const Handler& handler);

}  // namespace lexavane::web
