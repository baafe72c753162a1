#pragma once

// One connection's HTTP/1.1 exchange with no I/O of its own: bytes in,
// answers out. The session moves the bytes between this and its socket and
// keeps the time; everything the server decides about a request is made
// here, so that tests and fuzzers drive the same code without a socket.
//
//   Connection connection(handler, limits);
//   for (;;) {
//     switch (connection.next()) {
//       case Connection::Next::kReadHead:
//       case Connection::Next::kReadBody: {
//         auto room = connection.prepareRead();
//         connection.commitRead(read(room));  // or endOfInput() at EOF
//         break;
//       }
//       case Connection::Next::kWrite: write(connection.output()); connection.written(); break;
//       case Connection::Next::kHandOff:  // only after allowHandOff()
//         onWorker([&] { connection.answerHandedOff(); });  // then, back here:
//         connection.handedBack(); break;
//       case Connection::Next::kClose: ...      // half-close, then linger
//       case Connection::Next::kAbandon: ...    // close at once
//     }
//   }

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/http.hpp"
#include "http/limits.hpp"

namespace lexavane::http {

// The protocol limits and time-outs of a connection; the defaults are the
// program's own (http/limits.hpp), tests shrink them.
struct SessionLimits {
  std::size_t requestLineLimit = limits::kRequestLineLimit;
  std::uint32_t headerLimit = limits::kHeaderLimit;
  std::uint64_t bodyLimit = limits::kBodyLimit;
  std::size_t readAheadLimit = limits::kReadAheadLimit;
  std::chrono::milliseconds headerTimeout = limits::kHeaderTimeout;
  std::chrono::milliseconds bodyTimeout = limits::kBodyTimeout;
  std::chrono::milliseconds idleTimeout = limits::kIdleTimeout;
  std::chrono::milliseconds writeTimeout = limits::kWriteTimeout;
  std::chrono::milliseconds lingerTimeout = limits::kLingerTimeout;
  std::size_t lingerDrainLimit = limits::kLingerDrainLimit;
  std::chrono::milliseconds shutdownIdleGrace = limits::kShutdownIdleGrace;
};

// Whether `line`, the first line of a request head without its line end,
// has the shape of a request line: method, target and "HTTP/d.d", separated
// by single spaces. One that cannot be is refused as soon as it has ended.
bool looksLikeRequestLine(std::string_view line);

// Reads requests one at a time from the bytes given to it (pipelined
// requests wait in its buffer, so answers go out in request order), answers
// each with the handler, and keeps the connection alive when both sides
// allow it. Malformed or ambiguous requests are answered 400, over-long
// request lines 414, oversized heads 431, oversized bodies 413, well-formed
// versions other than HTTP/1.0 and 1.1 505, and then the connection closes.
// What the head shows (its framing, its Host fields, its target) is judged
// as soon as the head is whole, before any body is read. HEAD is answered
// with the headers of GET and no body.
class Connection {
 public:
  enum class Next {
    kReadHead,  // bytes of a request head are due; see betweenRequests()
    kReadBody,  // bytes of a request body are due
    kWrite,     // output() holds bytes to send; call written() once sent
    kHandOff,   // the handler asked for a worker: answerHandedOff() there, then handedBack()
    kClose,     // nothing more to say: close, letting the last answer arrive
    kAbandon,   // the peer left in the middle of a request: just close
  };

  // `handler` must outlive the connection; so must `finishing`, which, when
  // given and set, makes every answer from then on close the connection.
  Connection(const Handler& handler, const SessionLimits& limits, const std::atomic<bool>* finishing = nullptr);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Works through the buffered bytes and says what the connection needs.
  // Calls the handler for each request that is complete.
  Next next();

  // Where the next read should go, after next() asked for bytes; never
  // empty, and never more than the read-ahead limit allows.
  boost::asio::mutable_buffer prepareRead();
  // `size` bytes were read into the buffer prepareRead() gave.
  void commitRead(std::size_t size);
  // The peer sends nothing more.
  void endOfInput() { endOfInput_ = true; }

  // What to send after next() said kWrite: the head and the body of an
  // answer, or an interim "100 Continue".
  std::array<boost::asio::const_buffer, 2> output() const;
  // The output was sent whole.
  void written();

  // Makes every answer from now on close the connection.
  void finish() { finishing_ = true; }

  // Lets handlers move their request to a worker (handOffToWorker() in
  // http/http.hpp): next() then says kHandOff when one asks.
  void allowHandOff() { handOffAllowed_ = true; }

  // After next() said kHandOff: calls the handler again for the request and
  // keeps its answer. Runs on any one thread, while nothing else touches the
  // connection but finish().
  void answerHandedOff();
  // Back on the connection's own thread once answerHandedOff() has
  // returned: the answer goes out as if the handler had given it at once.
  void handedBack();

  // Whether the connection waits for the first byte of a request.
  bool betweenRequests() const { return state_ == State::kHead && !parser_ && buffer_.size() == 0; }

  // How many requests have begun to arrive so far.
  std::size_t requestsBegun() const { return requestsBegun_; }

  // A buffer for what the peer still sends after the connection closed,
  // which is read only to be dropped.
  boost::asio::mutable_buffer prepareDrain();

 private:
  // A request body that is counted and dropped as it arrives: no handler
  // reads one, and keeping it would let every connection pin the whole body
  // limit.
  struct DiscardBody {
    using value_type = std::uint64_t;

    struct reader {
      template <bool IsRequest, class Fields>
      reader(boost::beast::http::header<IsRequest, Fields>& /*head*/, value_type& seen) : seen_(seen) {}

      void init(const boost::optional<std::uint64_t>& /*length*/, boost::system::error_code& ec) { ec = {}; }

      template <class ConstBufferSequence>
      std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        std::size_t size = boost::asio::buffer_size(buffers);
        seen_ += size;
        ec = {};
        return size;
      }

      void finish(boost::system::error_code& ec) { ec = {}; }

     private:
      value_type& seen_;
    };
  };
  using RequestParser = boost::beast::http::request_parser<DiscardBody, RequestAllocator>;

  enum class State { kHead, kBody, kHandedOff, kWriting, kClosed, kAbandoned };

  // Room for a request head's line and fields in the connection itself: a
  // browser's usual head, as Beast stores it, fits.
  static constexpr std::size_t kHeadArenaSize = 1536;

  void beginRequest();
  bool parseHead(boost::system::error_code& ec);
  Next readHead();
  Next awaitRestOfHead();
  Next readBody();
  std::optional<status> refuseHead();
  Next refuse(const boost::system::error_code& ec);
  bool requestLineTooLong() const;
  std::size_t requestLineLength() const;
  bool wellFormedVersion() const;
  std::string_view buffered() const;
  Next answerError(status status);
  Next answer();
  Response callHandler() const;
  Next answered();
  Next send(bool keepAlive);

  const Handler& handler_;
  const SessionLimits& limits_;
  const std::atomic<bool>* serverFinishing_;
  boost::beast::flat_buffer buffer_;
  // Holds the request line and fields of the request being read; a head
  // larger than the inline part borrows from the heap until the next one.
  alignas(std::max_align_t) std::array<std::byte, kHeadArenaSize> headArenaBytes_;
  std::pmr::monotonic_buffer_resource headArena_{headArenaBytes_.data(), headArenaBytes_.size(),
                                                 std::pmr::new_delete_resource()};
  std::optional<RequestParser> parser_;
  // The target of the request being read, once its head is whole; views into
  // the head's memory.
  std::optional<Target> target_;
  // The request being answered, in the head's memory like its target.
  std::optional<Request> request_;
  Response response_;
  std::string head_;
  std::string_view interim_;
  State state_ = State::kHead;
  bool keepAlive_ = false;
  bool handOffAllowed_ = false;
  bool finishing_ = false;
  bool endOfInput_ = false;
  std::size_t headBytes_ = 0;
  std::size_t requestsBegun_ = 0;
};

}  // namespace lexavane::http
