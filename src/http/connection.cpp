#include "http/connection.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace lexavane::http {

namespace beast = boost::beast;
namespace net = boost::asio;
using boost::system::error_code;

namespace {

// Bytes read at a time while lingering, and at most while reading a head.
constexpr std::size_t kDrainReadSize = 4096;
constexpr std::size_t kHeadReadSize = 4096;

// Bytes read at a time while reading a body, unless the buffer already has
// more room (as Beast's own read does).
constexpr std::size_t kBodyReadSize = 65536;
constexpr std::size_t kLeastBodyReadSize = 512;

// Reads of an idle connection, waiting for its next request, go into this
// much of the read buffer; a buffer that grew larger for a big head is given
// back once its request is answered, so idle connections stay small.
constexpr std::size_t kIdleReadSize = 1024;
constexpr std::size_t kKeptBufferSize = 4096;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A request line's version: "HTTP/", a digit, "." and a digit.
constexpr std::string_view kVersionPrefix = "HTTP/";
constexpr std::size_t kVersionSize = kVersionPrefix.size() + std::string_view("1.1").size();

constexpr unsigned kDecimal = 10;

// Where handOffToWorker() records its request while a connection's handler
// runs on this thread; none on workers and outside connections.
struct HandOffSlot {
  bool allowed = false;
  bool asked = false;
};
thread_local HandOffSlot* currentHandOff = nullptr;

class HandOffScope {
 public:
  explicit HandOffScope(HandOffSlot& slot) : previous_(currentHandOff) { currentHandOff = &slot; }
  HandOffScope(const HandOffScope&) = delete;
  HandOffScope& operator=(const HandOffScope&) = delete;
  ~HandOffScope() { currentHandOff = previous_; }

 private:
  HandOffSlot* previous_;
};

bool isParseError(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_target).category();
}

Response errorResponse(status status) {
  std::string text = std::to_string(static_cast<unsigned>(status));
  text += ' ';
  text += beast::http::obsolete_reason(status);
  return textResponse(status, kHttp11, text);
}

// The Date header's value for now. Formatting happens at most once a second
// per thread.
std::string_view httpDate() {
  thread_local std::time_t cachedSecond = -1;
  constexpr std::size_t kRoom = 40;  // "Sun, 06 Nov 1994 08:49:37 GMT" and to spare
  thread_local char text[kRoom];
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

// Appends the response's head: status line, header fields, the Date field
// unless the handler gave one, and the empty line that ends it.
void serializeHead(const Response& response, std::string& out) {
  const unsigned version = response.version();
  out += "HTTP/";
  out += static_cast<char>('0' + version / kDecimal % kDecimal);
  out += '.';
  out += static_cast<char>('0' + version % kDecimal);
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
  if (response.find(field::date) == response.end()) {
    out += "Date: ";
    out += httpDate();
    out += "\r\n";
  }
  out += "\r\n";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isVersionText(std::string_view text) {
  const std::size_t major = kVersionPrefix.size();
  return text.size() == kVersionSize && text.starts_with(kVersionPrefix) && isDigit(text[major]) &&
         text[major + 1] == '.' && isDigit(text[major + 2]);
}

}  // namespace

bool handOffToWorker() {
  HandOffSlot* slot = currentHandOff;
  if (slot == nullptr || !slot->allowed) return false;
  slot->asked = true;
  return true;
}

bool looksLikeRequestLine(std::string_view line) {
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  return isVersionText(line.substr(second + 1));
}

Connection::Connection(const Handler& handler, const SessionLimits& limits, const std::atomic<bool>* finishing)
    : handler_(handler), limits_(limits), serverFinishing_(finishing), buffer_(limits.readAheadLimit) {}

net::mutable_buffer Connection::prepareRead() {
  if (betweenRequests()) {
    if (buffer_.capacity() > kKeptBufferSize) buffer_.shrink_to_fit();
    return buffer_.prepare(std::min(kIdleReadSize, buffer_.max_size()));
  }
  std::size_t room = buffer_.max_size() - buffer_.size();
  if (state_ == State::kBody) {
    std::size_t spare = std::max(kLeastBodyReadSize, std::min(kBodyReadSize, buffer_.capacity() - buffer_.size()));
    return buffer_.prepare(std::min(room, spare));
  }
  return buffer_.prepare(std::min(room, kHeadReadSize));
}

void Connection::commitRead(std::size_t size) { buffer_.commit(size); }

net::mutable_buffer Connection::prepareDrain() {
  buffer_.clear();
  return buffer_.prepare(std::min(kDrainReadSize, buffer_.max_size()));
}

std::array<net::const_buffer, 2> Connection::output() const {
  if (!interim_.empty()) return {net::buffer(interim_.data(), interim_.size()), net::const_buffer()};
  return {net::buffer(head_), net::buffer(response_.body())};
}

void Connection::written() {
  if (!interim_.empty()) {
    interim_ = {};
    state_ = State::kBody;
    return;
  }
  response_ = {};
  if (!keepAlive_) {
    state_ = State::kClosed;
    return;
  }
  parser_.reset();
  state_ = State::kHead;
}

Connection::Next Connection::next() {
  switch (state_) {
    case State::kHead: return readHead();
    case State::kBody: return readBody();
    case State::kHandedOff: return Next::kHandOff;
    case State::kWriting: return Next::kWrite;
    case State::kClosed: return Next::kClose;
    case State::kAbandoned: return Next::kAbandon;
  }
  return Next::kAbandon;
}

void Connection::beginRequest() {
  ++requestsBegun_;
  // A parser reads exactly one message, so each request gets a fresh one,
  // which keeps the request's line and fields in the connection's own memory
  // once the last request's are gone.
  parser_.reset();
  headArena_.release();
  parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(RequestAllocator(&headArena_)));
  parser_->body_limit(limits_.bodyLimit);
  headBytes_ = 0;
}

Connection::Next Connection::readHead() {
  if (buffer_.size() == 0 && !parser_) {
    // Closing between requests is how a client ends a connection.
    if (endOfInput_) {
      state_ = State::kClosed;
      return Next::kClose;
    }
    return Next::kReadHead;
  }
  if (!parser_) beginRequest();
  error_code ec;
  if (!parseHead(ec)) return ec ? refuse(ec) : awaitRestOfHead();
  if (std::optional<status> refused = refuseHead()) return answerError(*refused);
  if (!parser_->is_done()) {
    state_ = State::kBody;
    // A client that asks first waits for leave to send its body; give it
    // rather than letting it stall until its own time-out.
    const auto& head = parser_->get();
    if (head.version() >= kHttp11 && beast::iequals(head[field::expect], "100-continue")) {
      interim_ = kContinue;
      state_ = State::kWriting;
      return Next::kWrite;
    }
    return readBody();
  }
  // Most requests carry no body and are complete already.
  return answer();
}

// The head is not whole yet: refuses what can already be refused, or asks
// for more.
Connection::Next Connection::awaitRestOfHead() {
  // The parser waits for the whole head before it reads the request line,
  // so a line that has ended and cannot be one would otherwise wait for
  // the head's time-out.
  if (headBytes_ == 0) {
    std::string_view bytes = buffered();
    std::size_t lineEnd = bytes.find('\n');
    if (lineEnd != std::string_view::npos) {
      std::string_view line = bytes.substr(0, lineEnd);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!looksLikeRequestLine(line)) return answerError(status::bad_request);
    }
  }
  // The parser looks for the head's end only within what the limit has
  // left, and asks for more when it is not there.
  if (headBytes_ + buffer_.size() >= limits_.headerLimit) return refuse(beast::http::error::header_limit);
  if (endOfInput_) {
    state_ = State::kAbandoned;
    return Next::kAbandon;
  }
  if (buffer_.size() == buffer_.max_size()) return refuse(beast::http::error::buffer_overflow);
  return Next::kReadHead;
}

// Feeds the buffered bytes to the parser; true once the head is whole.
// The parser takes each header field out of the buffer as soon as it is
// whole and checks its limit only against what is still buffered, so a
// head that arrives in pieces would never reach it. The limit passed on
// each step is what the head has left.
bool Connection::parseHead(error_code& ec) {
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

Connection::Next Connection::readBody() {
  while (buffer_.size() > 0 && !parser_->is_done()) {
    error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == beast::http::error::need_more) break;
    if (ec) return refuse(ec);
    if (used == 0) break;
  }
  if (parser_->is_done()) return answer();
  if (endOfInput_) {
    state_ = State::kAbandoned;
    return Next::kAbandon;
  }
  // A chunk's size line that fills the read-ahead without ending.
  if (buffer_.size() == buffer_.max_size()) return refuse(beast::http::error::buffer_overflow);
  return Next::kReadBody;
}

// Heads the parser accepts but this server will not serve: an over-long
// request line, framing that is ambiguous, a Host that HTTP/1.1 does not
// allow, or a target that is neither a path nor an absolute URI.
std::optional<status> Connection::refuseHead() {
  const auto& head = parser_->get();
  if (requestLineLength() > limits_.requestLineLimit) return status::uri_too_long;
  if (head.count(field::transfer_encoding) > 0) {
    // Unless chunked comes last, the body's end cannot be known, and an
    // HTTP/1.0 peer cannot mean chunked at all: the rest of the connection
    // could be read as a different request than the sender meant.
    if (head.version() < kHttp11 || !parser_->chunked()) return status::bad_request;
  }
  if (!hasValidHost(head)) return status::bad_request;
  target_ = Target::parse(head.target());
  if (!target_) return status::bad_request;
  return std::nullopt;
}

Connection::Next Connection::refuse(const error_code& ec) {
  // Answer what the peer can act on.
  if (!isParseError(ec)) {
    state_ = State::kAbandoned;
    return Next::kAbandon;
  }
  switch (static_cast<beast::http::error>(ec.value())) {
    case beast::http::error::header_limit:
    case beast::http::error::buffer_overflow:
      return answerError(requestLineTooLong() ? status::uri_too_long : status::request_header_fields_too_large);
    case beast::http::error::body_limit: return answerError(status::payload_too_large);
    case beast::http::error::bad_version:
      return answerError(wellFormedVersion() ? status::http_version_not_supported : status::bad_request);
    default: return answerError(status::bad_request);
  }
}

// Whether the head outgrew its limit before its request line ended. The
// parser consumes the request line once it has it whole.
bool Connection::requestLineTooLong() const {
  const auto& head = parser_->get();
  if (head.method_string().empty() && head.target().empty()) return true;
  return requestLineLength() > limits_.requestLineLimit;
}

std::size_t Connection::requestLineLength() const {
  const auto& head = parser_->get();
  return head.method_string().size() + 1 + head.target().size() + 1 + std::string_view("HTTP/1.1\r\n").size();
}

std::string_view Connection::buffered() const {
  auto data = buffer_.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Whether the refused request line is well formed but for a version other
// than 1.0 and 1.1 ("HTTP/2.0"), so that the version itself is what this
// server lacks. The parser leaves a request line it refuses in the buffer.
bool Connection::wellFormedVersion() const {
  std::string_view bytes = buffered();
  std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos || end <= kVersionSize) return false;
  std::string_view version = bytes.substr(end - kVersionSize, kVersionSize);
  return bytes[end - kVersionSize - 1] == ' ' && isVersionText(version) && version != "HTTP/1.0" &&
         version != "HTTP/1.1";
}

Connection::Next Connection::answerError(status status) {
  target_.reset();
  response_ = errorResponse(status);
  return send(false);
}

// Answers the parsed request, or hands it to a worker when its handler asks
// for one and may have one.
Connection::Next Connection::answer() {
  auto parsed = parser_->release();
  request_.emplace(std::move(parsed.base()));
  HandOffSlot slot{handOffAllowed_};
  {
    const HandOffScope scope(slot);
    response_ = callHandler();
  }
  if (slot.asked) {
    response_ = {};
    state_ = State::kHandedOff;
    return Next::kHandOff;
  }
  return answered();
}

void Connection::answerHandedOff() { response_ = callHandler(); }

void Connection::handedBack() { static_cast<void>(answered()); }

Response Connection::callHandler() const {
  try {
    return handler_(*request_, *target_);
  } catch (const std::exception&) {
    // A failing handler costs this one answer, not the server.
    return textResponse(status::internal_server_error, request_->version(), "500 Internal Server Error");
  }
}

// The handler's answer is in response_: frames it for the request.
Connection::Next Connection::answered() {
  target_.reset();
  dropBodyForHead(*request_, response_);
  // The shutdown may have begun while the handler ran.
  const bool keepAlive = request_->keep_alive() && !finishing_ &&
                         (serverFinishing_ == nullptr || !serverFinishing_->load()) &&
                         !beast::http::token_list(response_[field::connection]).exists("close");
  // The request must be gone before the next one is parsed into the memory
  // it occupies, and its target with it.
  request_.reset();
  return send(keepAlive);
}

Connection::Next Connection::send(bool keepAlive) {
  keepAlive_ = keepAlive;
  response_.keep_alive(keepAlive);
  head_.clear();
  serializeHead(response_, head_);
  state_ = State::kWriting;
  return Next::kWrite;
}

}  // namespace lexavane::http
