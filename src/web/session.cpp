#include "web/session.hpp"

#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>

#include "web/limits.hpp"

namespace lexavane::web {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using boost::system::error_code;

// The Date header's value for now. Formatting happens at most once a second
// per thread.
std::string_view httpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[40];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cachedSecond = now;
  }
  return {text, length};
}

// The status for a request that could not be read, or nullopt when the
// connection is simply gone (closed, reset, timed out).
std::optional<http::status> statusForReadError(const error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
      return std::nullopt;
    case http::error::header_limit:
      return http::status::request_header_fields_too_large;
    case http::error::body_limit:
      return http::status::payload_too_large;
    default:
      return http::status::bad_request;
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(net::ip::tcp::socket socket, const Handler& handler) : stream_(std::move(socket)), handler_(handler) {}

  void run() {
    // Start on the connection's strand: everything below runs there.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::doRead, shared_from_this()));
  }

 private:
  void doRead() {
    // A parser reads exactly one message, so each request gets a fresh one.
    parser_.emplace();
    parser_->header_limit(limits::kHeaderLimit);
    parser_->body_limit(limits::kBodyLimit);
    stream_.expires_after(limits::kReadTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::onReadHeader, shared_from_this()));
  }

  void onReadHeader(error_code ec, std::size_t bytesRead) {
    // Most requests carry no body and are complete already.
    if (ec || parser_->is_done()) return onRead(ec, bytesRead);
    // A client that asks first waits for leave to send its body; give it
    // rather than letting it stall until its own time-out.
    const Request& head = parser_->get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                              beast::bind_front_handler(&Session::onContinue, shared_from_this()));
    }
    readBody();
  }

  void onContinue(error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(error_code ec, std::size_t /*bytesRead*/) {
    if (ec == http::error::end_of_stream) return doClose();
    if (ec) {
      // Answer what the peer can act on; a vanished peer gets nothing.
      if (auto status = statusForReadError(ec)) {
        std::string text = std::to_string(static_cast<unsigned>(*status));
        text += ' ';
        text += http::obsolete_reason(*status);
        response_ = textResponse(*status, 11, text);
        return doWrite(false);
      }
      return;
    }

    Request request = parser_->release();
    try {
      response_ = handler_(request);
    } catch (const std::exception&) {
      // A failing handler costs this one answer, not the server.
      response_ = textResponse(http::status::internal_server_error, request.version(), "500 Internal Server Error");
    }
    bool keepAlive = request.keep_alive() && !http::token_list(response_[http::field::connection]).exists("close");
    doWrite(keepAlive);
  }

  void doWrite(bool keepAlive) {
    response_.keep_alive(keepAlive);
    response_.set(http::field::date, httpDate());
    stream_.expires_after(limits::kWriteTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::onWrite, shared_from_this(), keepAlive));
  }

  void onWrite(bool keepAlive, error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    if (!keepAlive) return doClose();
    // Further pipelined requests may already wait in buffer_.
    doRead();
  }

  void doClose() {
    // Send a FIN, then read until the peer closes too: closing with unread
    // input would reset the connection and could destroy the last answer.
    error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits::kLingerTimeout);
    doDrain();
  }

  void doDrain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(4096), beast::bind_front_handler(&Session::onDrain, shared_from_this()));
  }

  void onDrain(error_code ec, std::size_t bytesRead) {
    drained_ += bytesRead;
    if (ec || drained_ > limits::kLingerDrainLimit) return;
    doDrain();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  const Handler& handler_;
  std::size_t drained_ = 0;
};

}  // namespace

void startSession(net::ip::tcp::socket socket, const Handler& handler) {
  std::make_shared<Session>(std::move(socket), handler)->run();
}

}  // namespace lexavane::web
