#pragma once

// The HTTP/1.1 server: a listener that accepts connections and one session
// per connection that reads requests, hands each to the handler and writes
// the answers back in order. Sessions only move bytes; everything a request
// means is up to the handler.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/error.hpp"
#include "web/http.hpp"

namespace lexavane::web {

// A listening server. Created by listen(), run by serve().
//
//   auto server = Server::listen(8080, handler);
//   if (!server) return fail(server.error());
//   auto served = (*server)->serve(std::thread::hardware_concurrency());
class Server {
 public:
  // Listens on `port` (0: a free one) on every interface: one dual-stack IPv6
  // socket where the system has IPv6, IPv4 otherwise. Errors read like
  // "listen tcp :8080: bind: address already in use".
  static ErrorOr<std::unique_ptr<Server>> listen(std::uint16_t port, Handler handler);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The port actually bound.
  std::uint16_t port() const { return port_; }

  // Serves connections on `threads` threads, the calling one among them,
  // until stop() or until accepting fails for good; returns that failure.
  ErrorOr<void> serve(unsigned threads);

  // Makes serve() return soon. Safe from any thread, and before serve().
  void stop();

 private:
  explicit Server(Handler handler);
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::optional<Error> failure_;
};

}  // namespace lexavane::web
