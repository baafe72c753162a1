#include "http/session.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <exception>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/optional/optional.hpp>

namespace lexavane::http {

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
    template <bool IsRequest, class Fields>
    reader(beast::http::header<IsRequest, Fields>& /*head*/, value_type& seen) : seen_(seen) {}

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

using RequestParser = beast::http::request_parser<DiscardBody, RequestAllocator>;

bool isParseError(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_target).category();
}

Response errorResponse(http::status status) {
  std::string text = std::to_string(static_cast<unsigned>(status));
  text += ' ';
  text += beast::http::obsolete_reason(status);
  return textResponse(status, 11, text);
}

// Bytes read at a time while lingering, and at most while reading a head.
constexpr std::size_t kDrainReadSize = 4096;
constexpr std::size_t kHeadReadSize = 4096;

// Reads of an idle connection, waiting for its next request, go into this
// much of the read buffer; a buffer that grew larger for a big head is given
// back once its request is answered, so idle connections stay small.
constexpr std::size_t kIdleReadSize = 1024;
constexpr std::size_t kKeptBufferSize = 4096;

// Room for a request head's line and fields in the session itself: a
// browser's usual head, as Beast stores it, fits.
constexpr std::size_t kHeadArenaSize = 1536;

// Appends the response's head: status line, header fields, the Date field
// unless the handler gave one, and the empty line that ends it.
void serializeHead(const Response& response, std::string& out) {
  const unsigned version = response.version();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += std::to_string(response.result_int());
  out += ' ';
  out += response.reason();
  out += "\r\n";
  for (const auto& field : response) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  if (response.find(http::field::date) == response.end()) {
    out += "Date: ";
    out += httpDate();
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

// Every wait of a session, whether for bytes or for the socket to take an
// answer, runs against one deadline that the session moves as it goes; the
// loop's timer closes sessions whose deadline has passed (SessionSet). So a
// request costs no timer operations of its own.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ConnectionSocket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
          std::function<void()> onEnd)
      : socket_(std::move(socket)),
        buffer_(limits.readAheadLimit),
        handler_(handler),
        limits_(limits),
        sessions_(sessions),
        onEnd_(std::move(onEnd)),
        headDeadline_(Clock::now() + limits.headerTimeout) {}

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    if (registered_) sessions_.remove(this);
    if (onEnd_) onEnd_();
  }

  void run() {
    // Start on the connection's strand: everything below runs there.
    net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Session::start, shared_from_this()));
  }

  // Called by SessionSet::finishAll on the loop's thread.
  void requestFinish() {
    if (std::shared_ptr<Session> self = weak_from_this().lock()) {
      net::post(socket_.get_executor(), [self] { self->finish(); });
    }
  }

  // Called by the loop's timer, on the loop's thread, once the deadline has
  // passed.
  void requestExpiry() {
    if (std::shared_ptr<Session> self = weak_from_this().lock()) {
      net::post(socket_.get_executor(), [self] { self->expire(); });
    }
  }

 private:
  friend class SessionSet;

  enum class State { kIdle, kReading, kWriting, kClosing };

  void start() {
    // Answers are tried at once and only wait for the socket when it is
    // full; a failed try must not block the loop.
    error_code ignored;
    socket_.non_blocking(true, ignored);
    // The set belongs to this loop's thread, which is the one running now.
    sessions_.add(this);
    registered_ = true;
    finishing_ = sessions_.finishing();
    waitForRequest();
  }

  void finish() {
    if (finishing_) return;
    finishing_ = true;
    // An idle connection gets a short last chance; busy ones close after
    // their answer.
    if (state_ == State::kIdle) deadline_ = std::min(deadline_, Clock::now() + limits_.shutdownIdleGrace);
  }

  // The deadline has passed: whatever the session waits for, it waits no
  // longer. Closing the socket ends the pending operation, and with it the
  // session.
  void expire() {
    if (Clock::now() < deadline_) return;  // it moved on meanwhile
    deadline_ = Clock::time_point::max();
    error_code ignored;
    socket_.close(ignored);
  }

  // Waits for the first bytes of the next request.
  void waitForRequest() {
    state_ = State::kIdle;
    if (finishing_) {
      deadline_ = Clock::now() + limits_.shutdownIdleGrace;
    } else if (firstRequest_) {
      // A new connection's first head is due within the header time-out of
      // its acceptance, however its bytes are spread.
      deadline_ = headDeadline_;
    } else {
      deadline_ = Clock::now() + limits_.idleTimeout;
    }
    if (buffer_.capacity() > kKeptBufferSize) buffer_.shrink_to_fit();
    socket_.async_read_some(buffer_.prepare(std::min(kIdleReadSize, buffer_.max_size())),
                            beast::bind_front_handler(&Session::onHeadBytes, shared_from_this()));
  }

  void beginRequest() {
    state_ = State::kReading;
    if (!firstRequest_) headDeadline_ = Clock::now() + limits_.headerTimeout;
    // A parser reads exactly one message, so each request gets a fresh one,
    // which keeps the request's line and fields in the session's own memory
    // once the last request's are gone.
    parser_.reset();
    headArena_.release();
    parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(RequestAllocator(&headArena_)));
    parser_->body_limit(limits_.bodyLimit);
    headBytes_ = 0;
  }

  void onHeadBytes(error_code ec, std::size_t bytesRead) {
    buffer_.commit(bytesRead);
    if (ec == net::error::eof) {
      // Closing between requests is how a client ends a connection.
      bool started = headBytes_ > 0 || buffer_.size() > 0;
      return onReadError(started ? beast::http::error::partial_message : beast::http::error::end_of_stream);
    }
    if (ec) return;
    if (state_ == State::kIdle) beginRequest();
    serveBuffered();
  }

  // Parses and answers what the buffer holds, one request at a time, until a
  // request needs more bytes or an answer has to wait for the socket. A loop
  // rather than a chain of calls, so that a long pipeline cannot deepen the
  // stack.
  void serveBuffered() {
    for (;;) {
      error_code ec;
      if (!parseHead(ec)) {
        if (ec) return onReadError(ec);
        return readMoreHead();
      }
      firstRequest_ = false;
      if (std::optional<http::status> refused = refuseHead()) return answerError(*refused);
      // Most requests carry no body and are complete already.
      if (!parser_->is_done()) return startBody();
      if (!answer()) return;
    }
  }

  // Feeds the buffered bytes to the parser; true once the head is whole.
  // The parser takes each header field out of the buffer as soon as it is
  // whole and checks its limit only against what is still buffered, so a
  // head that arrives in pieces would never reach it. The limit passed on
  // each step is what the head has left.
  bool parseHead(error_code& ec) {
    while (buffer_.size() > 0) {
      parser_->header_limit(
          static_cast<std::uint32_t>(limits_.headerLimit - std::min<std::size_t>(headBytes_, limits_.headerLimit)));
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      headBytes_ += used;
      if (ec == beast::http::error::need_more) {
        ec = {};
        return false;
      }
      if (ec) return false;
      if (parser_->is_header_done()) return true;
      if (used == 0) return false;
    }
    return false;
  }

  void readMoreHead() {
    std::size_t room = std::min(buffer_.max_size() - buffer_.size(), kHeadReadSize);
    if (room == 0) return onReadError(beast::http::error::buffer_overflow);
    deadline_ = headDeadline_;
    socket_.async_read_some(buffer_.prepare(room),
                            beast::bind_front_handler(&Session::onHeadBytes, shared_from_this()));
  }

  void startBody() {
    // A client that asks first waits for leave to send its body; give it
    // rather than letting it stall until its own time-out.
    const auto& head = parser_->get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline_ = Clock::now() + limits_.writeTimeout;
      return net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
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
    deadline_ = Clock::now() + limits_.bodyTimeout;
    beast::http::async_read(socket_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::onReadBody, shared_from_this()));
  }

  void onReadBody(error_code ec, std::size_t /*bytesRead*/) {
    if (ec) return onReadError(ec);
    if (answer()) serveBuffered();
  }

  void onReadError(const error_code& ec) {
    if (ec == beast::http::error::end_of_stream) return doClose();
    // Answer what the peer can act on; a vanished or timed-out peer gets
    // nothing.
    if (!isParseError(ec) || ec == beast::http::error::partial_message) return;
    switch (static_cast<beast::http::error>(ec.value())) {
      case beast::http::error::header_limit:
      case beast::http::error::buffer_overflow:
        return answerError(requestLineTooLong() ? http::status::uri_too_long
                                                : http::status::request_header_fields_too_large);
      case beast::http::error::body_limit: return answerError(http::status::payload_too_large);
      case beast::http::error::bad_version:
        return answerError(wellFormedVersion() ? http::status::http_version_not_supported : http::status::bad_request);
      default: return answerError(http::status::bad_request);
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
    writeResponse(false);
  }

  // Answers the parsed request; true when the answer is written and the
  // next request is already buffered.
  bool answer() {
    bool keepAlive = false;
    {
      // The request must be gone before the next one is parsed into the
      // memory it occupies.
      auto parsed = parser_->release();
      Request request(std::move(parsed.base()));
      try {
        response_ = handler_(request);
      } catch (const std::exception&) {
        // A failing handler costs this one answer, not the server.
        response_ = textResponse(http::status::internal_server_error, request.version(), "500 Internal Server Error");
      }
      // The shutdown may have begun while the handler ran.
      keepAlive = request.keep_alive() && !finishing_ && !sessions_.finishing() &&
                  !beast::http::token_list(response_[http::field::connection]).exists("close");
    }
    return writeResponse(keepAlive);
  }

  // Sends the response: at once when the socket takes it whole, which is
  // nearly always, otherwise by waiting for the socket. True when it was
  // written at once and the next request is already buffered.
  bool writeResponse(bool keepAlive) {
    state_ = State::kWriting;
    response_.keep_alive(keepAlive);
    head_.clear();
    serializeHead(response_, head_);
    std::array<net::const_buffer, 2> pending{net::buffer(head_), net::buffer(response_.body())};
    error_code ec;
    std::size_t written = socket_.write_some(pending, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return false;
    if (written == net::buffer_size(pending)) return afterWrite(keepAlive);
    for (net::const_buffer& part : pending) {
      const std::size_t done = std::min(written, part.size());
      part += done;
      written -= done;
    }
    deadline_ = Clock::now() + limits_.writeTimeout;
    net::async_write(socket_, pending, beast::bind_front_handler(&Session::onWrite, shared_from_this(), keepAlive));
    return false;
  }

  void onWrite(bool keepAlive, error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    if (afterWrite(keepAlive)) serveBuffered();
  }

  // True when the next request is already buffered and should be served.
  bool afterWrite(bool keepAlive) {
    response_ = {};
    if (!keepAlive) {
      doClose();
      return false;
    }
    parser_.reset();
    // Further pipelined requests may already wait in buffer_.
    if (buffer_.size() > 0) {
      beginRequest();
      return true;
    }
    waitForRequest();
    return false;
  }

  void doClose() {
    state_ = State::kClosing;
    // Send a FIN, then read until the peer closes too: closing with unread
    // input would reset the connection and could destroy the last answer.
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    deadline_ = Clock::now() + limits_.lingerTimeout;
    doDrain();
  }

  void doDrain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(std::min(kDrainReadSize, buffer_.max_size())),
                            beast::bind_front_handler(&Session::onDrain, shared_from_this()));
  }

  void onDrain(error_code ec, std::size_t bytesRead) {
    drained_ += bytesRead;
    if (ec || drained_ > limits::kLingerDrainLimit) return;
    doDrain();
  }

  ConnectionSocket socket_;
  beast::flat_buffer buffer_;
  // Holds the request line and fields of the request being read; a head
  // larger than the inline part borrows from the heap until the next one.
  alignas(std::max_align_t) std::array<std::byte, kHeadArenaSize> headArenaBytes_;
  std::pmr::monotonic_buffer_resource headArena_{headArenaBytes_.data(), headArenaBytes_.size(),
                                                 std::pmr::new_delete_resource()};
  std::optional<RequestParser> parser_;
  Response response_;
  std::string head_;
  const Handler& handler_;
  const SessionLimits& limits_;
  SessionSet& sessions_;
  std::function<void()> onEnd_;
  Clock::time_point headDeadline_;
  Clock::time_point deadline_ = Clock::time_point::max();
  State state_ = State::kIdle;
  bool firstRequest_ = true;
  bool finishing_ = false;
  bool registered_ = false;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;
  std::size_t headBytes_ = 0;
  std::size_t drained_ = 0;
};

void SessionSet::useTimer(net::steady_timer& timer, std::chrono::milliseconds interval) {
  timer_ = &timer;
  interval_ = interval;
}

void SessionSet::add(Session* session) {
  session->next_ = first_;
  if (first_ != nullptr) first_->prev_ = session;
  first_ = session;
  ++size_;
  if (timer_ != nullptr && !timerArmed_) armTimer();
}

void SessionSet::remove(Session* session) {
  if (session->prev_ != nullptr) session->prev_->next_ = session->next_;
  if (session->next_ != nullptr) session->next_->prev_ = session->prev_;
  if (first_ == session) first_ = session->next_;
  --size_;
}

void SessionSet::armTimer() {
  timerArmed_ = true;
  timer_->expires_after(interval_);
  timer_->async_wait([this](error_code ec) {
    timerArmed_ = false;
    if (ec) return;
    closeOverdue();
    // An empty loop sleeps until its next connection.
    if (size_ > 0) armTimer();
  });
}

void SessionSet::closeOverdue() {
  const Clock::time_point now = Clock::now();
  for (Session* session = first_; session != nullptr; session = session->next_) {
    if (session->deadline_ <= now) session->requestExpiry();
  }
}

std::chrono::milliseconds deadlineCheckInterval(const SessionLimits& limits) {
  const std::chrono::milliseconds shortest =
      std::min({limits.headerTimeout, limits.bodyTimeout, limits.idleTimeout, limits.writeTimeout, limits.lingerTimeout,
                limits.shutdownIdleGrace});
  return std::clamp(shortest / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
}

void SessionSet::finishAll() {
  finishing_ = true;
  for (Session* session = first_; session != nullptr; session = session->next_) session->requestFinish();
}

void startSession(ConnectionSocket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
                  std::function<void()> onEnd) {
  std::make_shared<Session>(std::move(socket), handler, limits, sessions, std::move(onEnd))->run();
}

}  // namespace lexavane::http
