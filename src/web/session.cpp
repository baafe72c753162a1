#include "web/session.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/optional/optional.hpp>

namespace lexavane::web {

namespace beast = boost::beast;
namespace net = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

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

// A request body that is counted and dropped as it arrives: no handler reads
// one, and keeping it would let every connection pin the whole body limit.
struct DiscardBody {
  using value_type = std::uint64_t;

  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& /*head*/, value_type& seen) : seen_(seen) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      std::size_t size = net::buffer_size(buffers);
      seen_ += size;
      ec = {};
      return size;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& seen_;
  };
};

using RequestParser = http::request_parser<DiscardBody>;

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

Response errorResponse(http::status status) {
  std::string text = std::to_string(static_cast<unsigned>(status));
  text += ' ';
  text += http::obsolete_reason(status);
  return textResponse(status, 11, text);
}

// Bytes read at a time while lingering, and at most while reading a head.
constexpr std::size_t kDrainReadSize = 4096;
constexpr std::size_t kHeadReadSize = 4096;

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(net::ip::tcp::socket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
          std::function<void()> onEnd)
      : stream_(std::move(socket)),
        idleTimer_(stream_.get_executor()),
        buffer_(limits.readAheadLimit),
        handler_(handler),
        limits_(limits),
        sessions_(sessions),
        onEnd_(std::move(onEnd)),
        headDeadline_(Clock::now() + limits.headerTimeout) {}

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    if (registered_) {
      if (prev_ != nullptr) prev_->next_ = next_;
      if (next_ != nullptr) next_->prev_ = prev_;
      if (sessions_.first_ == this) sessions_.first_ = next_;
      --sessions_.size_;
    }
    if (onEnd_) onEnd_();
  }

  void run() {
    // Start on the connection's strand: everything below runs there.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::start, shared_from_this()));
  }

  // Called by SessionSet::finishAll on the loop's thread.
  void requestFinish() {
    if (std::shared_ptr<Session> self = weak_from_this().lock()) {
      net::post(stream_.get_executor(), [self] { self->finish(); });
    }
  }

 private:
  friend class SessionSet;

  enum class State { idle, reading, writing, closing };

  void start() {
    // The set belongs to this loop's thread, which is the one running now.
    next_ = sessions_.first_;
    if (next_ != nullptr) next_->prev_ = this;
    sessions_.first_ = this;
    ++sessions_.size_;
    registered_ = true;
    finishing_ = sessions_.finishing();
    waitForRequest();
  }

  void finish() {
    if (finishing_) return;
    finishing_ = true;
    // An idle connection gets a short last chance; re-arming the timer
    // cancels the longer wait. Busy ones close after their answer.
    if (state_ == State::idle) armIdleTimer();
  }

  // Waits for the first byte of the next request without holding a buffer,
  // so that idle connections cost little memory.
  void waitForRequest() {
    state_ = State::idle;
    armIdleTimer();
    stream_.socket().async_wait(net::ip::tcp::socket::wait_read,
                                beast::bind_front_handler(&Session::onReadable, shared_from_this()));
  }

  void armIdleTimer() {
    if (finishing_) {
      idleTimer_.expires_after(limits_.shutdownIdleGrace);
    } else if (firstRequest_) {
      // A new connection's first head is due within the header time-out of
      // its acceptance, however its bytes are spread.
      idleTimer_.expires_at(headDeadline_);
    } else {
      idleTimer_.expires_after(limits_.idleTimeout);
    }
    idleTimer_.async_wait(beast::bind_front_handler(&Session::onIdleTimer, shared_from_this()));
  }

  void onIdleTimer(error_code ec) {
    // Cancelled, re-armed, or the request already started.
    if (ec || state_ != State::idle) return;
    error_code ignored;
    stream_.socket().close(ignored);
  }

  void onReadable(error_code ec) {
    if (ec || state_ != State::idle) return;
    idleTimer_.cancel();
    readHead();
  }

  void readHead() {
    state_ = State::reading;
    if (!firstRequest_) headDeadline_ = Clock::now() + limits_.headerTimeout;
    // A parser reads exactly one message, so each request gets a fresh one.
    parser_.emplace();
    parser_->body_limit(limits_.bodyLimit);
    headBytes_ = 0;
    parseHead();
  }

  // The parser takes each header field out of the buffer as soon as it is
  // whole and checks its limit only against what is still buffered, so a
  // head that arrives in pieces would never reach it. The limit passed on
  // each step is what the head has left.
  void parseHead() {
    while (buffer_.size() > 0) {
      parser_->header_limit(static_cast<std::uint32_t>(limits_.headerLimit - std::min<std::size_t>(
                                                                                 headBytes_, limits_.headerLimit)));
      error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      headBytes_ += used;
      if (ec == http::error::need_more) break;
      if (ec) return onReadError(ec);
      if (parser_->is_header_done()) return onReadHeader();
      if (used == 0) break;
    }
    std::size_t room = std::min(buffer_.max_size() - buffer_.size(), kHeadReadSize);
    if (room == 0) return onReadError(http::error::buffer_overflow);
    stream_.expires_at(headDeadline_);
    stream_.async_read_some(buffer_.prepare(room),
                            beast::bind_front_handler(&Session::onHeadBytes, shared_from_this()));
  }

  void onHeadBytes(error_code ec, std::size_t bytesRead) {
    buffer_.commit(bytesRead);
    if (ec == net::error::eof) {
      // Closing between requests is how a client ends a connection.
      bool started = headBytes_ > 0 || buffer_.size() > 0;
      return onReadError(started ? http::error::partial_message : http::error::end_of_stream);
    }
    if (ec) return;
    parseHead();
  }

  void onReadHeader() {
    firstRequest_ = false;
    if (std::optional<http::status> refused = refuseHead()) return answerError(*refused);
    // Most requests carry no body and are complete already.
    if (parser_->is_done()) return handle();
    // A client that asks first waits for leave to send its body; give it
    // rather than letting it stall until its own time-out.
    const auto& head = parser_->get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits_.writeTimeout);
      return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                              beast::bind_front_handler(&Session::onContinue, shared_from_this()));
    }
    readBody();
  }

  // Heads the parser accepts but this server will not serve: an over-long
  // request line, or framing that is ambiguous.
  std::optional<http::status> refuseHead() const {
    const auto& head = parser_->get();
    if (requestLineLength() > limits_.requestLineLimit) return http::status::uri_too_long;
    if (head.count(http::field::transfer_encoding) > 0) {
      // Unless chunked comes last, the body's end cannot be known, and an
      // HTTP/1.0 peer cannot mean chunked at all: the rest of the connection
      // could be read as a different request than the sender meant.
      if (head.version() < 11 || !parser_->chunked()) return http::status::bad_request;
    }
    return std::nullopt;
  }

  void onContinue(error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    readBody();
  }

  void readBody() {
    stream_.expires_after(limits_.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onReadBody, shared_from_this()));
  }

  void onReadBody(error_code ec, std::size_t /*bytesRead*/) {
    if (ec) return onReadError(ec);
    handle();
  }

  void onReadError(const error_code& ec) {
    if (ec == http::error::end_of_stream) return doClose();
    // Answer what the peer can act on; a vanished or timed-out peer gets
    // nothing (on a time-out the stream has closed the socket already).
    if (!isParseError(ec) || ec == http::error::partial_message) return;
    switch (static_cast<http::error>(ec.value())) {
      case http::error::header_limit:
      case http::error::buffer_overflow:
        return answerError(requestLineTooLong() ? http::status::uri_too_long
                                                : http::status::request_header_fields_too_large);
      case http::error::body_limit:
        return answerError(http::status::payload_too_large);
      case http::error::bad_version:
        return answerError(wellFormedVersion() ? http::status::http_version_not_supported
                                               : http::status::bad_request);
      default:
        return answerError(http::status::bad_request);
    }
  }

  // Whether the head outgrew its limit before its request line ended. The
  // parser consumes the request line once it has it whole.
  bool requestLineTooLong() const {
    const auto& head = parser_->get();
    if (head.method_string().empty() && head.target().empty()) return true;
    return requestLineLength() > limits_.requestLineLimit;
  }

  std::size_t requestLineLength() const {
    const auto& head = parser_->get();
    return head.method_string().size() + 1 + head.target().size() + 1 + std::string_view("HTTP/1.1\r\n").size();
  }

  // Whether the refused request line is well formed but for a version other
  // than 1.0 and 1.1 ("HTTP/2.0"), so that the version itself is what this
  // server lacks. The parser leaves a request line it refuses in the buffer.
  bool wellFormedVersion() const {
    auto data = buffer_.data();
    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos || end < 9) return false;
    std::string_view version = bytes.substr(end - 8, 8);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return bytes[end - 9] == ' ' && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
           digit(version[7]) && version != "HTTP/1.0" && version != "HTTP/1.1";
  }

  void answerError(http::status status) {
    response_ = errorResponse(status);
    doWrite(false);
  }

  void handle() {
    auto parsed = parser_->release();
    Request request(std::move(parsed.base()));
    try {
      response_ = handler_(request);
    } catch (const std::exception&) {
      // A failing handler costs this one answer, not the server.
      response_ = textResponse(http::status::internal_server_error, request.version(), "500 Internal Server Error");
    }
    // The shutdown may have begun while the handler ran.
    bool keepAlive = request.keep_alive() && !finishing_ && !sessions_.finishing() &&
                     !http::token_list(response_[http::field::connection]).exists("close");
    doWrite(keepAlive);
  }

  void doWrite(bool keepAlive) {
    state_ = State::writing;
    response_.keep_alive(keepAlive);
    response_.set(http::field::date, httpDate());
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::onWrite, shared_from_this(), keepAlive));
  }

  void onWrite(bool keepAlive, error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    response_ = {};
    if (!keepAlive) return doClose();
    parser_.reset();
    // Further pipelined requests may already wait in buffer_.
    if (buffer_.size() > 0) return readHead();
    buffer_.shrink_to_fit();
    waitForRequest();
  }

  void doClose() {
    state_ = State::closing;
    // Send a FIN, then read until the peer closes too: closing with unread
    // input would reset the connection and could destroy the last answer.
    error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits_.lingerTimeout);
    doDrain();
  }

  void doDrain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(std::min(kDrainReadSize, buffer_.max_size())),
                            beast::bind_front_handler(&Session::onDrain, shared_from_this()));
  }

  void onDrain(error_code ec, std::size_t bytesRead) {
    drained_ += bytesRead;
    if (ec || drained_ > limits::kLingerDrainLimit) return;
    doDrain();
  }

  beast::tcp_stream stream_;
  net::steady_timer idleTimer_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  const Handler& handler_;
  const SessionLimits& limits_;
  SessionSet& sessions_;
  std::function<void()> onEnd_;
  Clock::time_point headDeadline_;
  State state_ = State::idle;
  bool firstRequest_ = true;
  bool finishing_ = false;
  bool registered_ = false;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;
  std::size_t headBytes_ = 0;
  std::size_t drained_ = 0;
};

void SessionSet::finishAll() {
  finishing_ = true;
  for (Session* session = first_; session != nullptr; session = session->next_) session->requestFinish();
}

void startSession(net::ip::tcp::socket socket, const Handler& handler, const SessionLimits& limits,
                  SessionSet& sessions, std::function<void()> onEnd) {
  std::make_shared<Session>(std::move(socket), handler, limits, sessions, std::move(onEnd))->run();
}

}  // namespace lexavane::web
