// A connection's decisions driven without a socket: bytes in, answers out.

#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/framing_cases.hpp"

namespace lexavane::http {
namespace {

namespace beast = boost::beast;
using Next = Connection::Next;

// Answers every request with its own method and target.
Response echo(const Request& request, const Target& target) {
  return textResponse(status::ok, request.version(),
                      std::string(request.method_string()) + " " + std::string(target.path()));
}

struct Exchange {
  std::string wire;                                         // everything the connection sent
  std::vector<beast::http::response<string_body>> answers;  // read back from the wire, interim ones left out
  Next last = Next::kAbandon;  // what the connection asked for when the bytes ran out or it ended
};

// Feeds `input` to a fresh connection in pieces of `piece` bytes, as a
// session would, then ends the input if `endInput`; reads back every answer.
Exchange drive(std::string_view input, std::size_t piece = 4096, bool endInput = false,
               const SessionLimits& limits = {}, bool readBack = true) {
  const Handler handler = echo;
  Connection connection(handler, limits);
  std::string wire;
  Exchange exchange;
  bool ended = false;
  for (;;) {
    Next next = connection.next();
    if (next == Next::kWrite) {
      for (const auto& part : connection.output()) wire.append(static_cast<const char*>(part.data()), part.size());
      connection.written();
      continue;
    }
    if (next == Next::kReadHead || next == Next::kReadBody) {
      if (!input.empty()) {
        auto room = connection.prepareRead();
        if (room.size() == 0) {
          ADD_FAILURE() << "no room to read into";
          break;
        }
        std::size_t size = std::min({room.size(), piece, input.size()});
        std::memcpy(room.data(), input.data(), size);
        connection.commitRead(size);
        input.remove_prefix(size);
        continue;
      }
      if (endInput && !ended) {
        connection.endOfInput();
        ended = true;
        continue;
      }
    }
    exchange.last = next;
    break;
  }
  exchange.wire = wire;
  while (readBack && !wire.empty()) {
    beast::http::response_parser<string_body> parser;
    parser.eager(true);
    beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(wire), ec);
    EXPECT_FALSE(ec) << ec.message() << " in " << wire;
    if (ec || !parser.is_done()) break;
    wire.erase(0, used);
    if (parser.get().result_int() >= 200) exchange.answers.push_back(parser.release());
  }
  return exchange;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(Connection, AnswersPipelinedRequestsInOrderAndStaysOpen) {
  // In small pieces as well, so that no request needs to arrive whole.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    Exchange exchange = drive(get("/a") + get("/b%20c?x=1") + get("/d"), piece);
    ASSERT_EQ(exchange.answers.size(), 3U) << piece;
    EXPECT_EQ(exchange.answers[0].body(), "GET /a\n");
    EXPECT_EQ(exchange.answers[1].body(), "GET /b c\n");
    EXPECT_EQ(exchange.answers[2].body(), "GET /d\n");
    EXPECT_TRUE(exchange.answers[2].keep_alive());
    EXPECT_EQ(exchange.last, Next::kReadHead);
  }
}

TEST(Connection, ClosesWhenThePeerEndsBetweenRequests) {
  EXPECT_EQ(drive(get("/"), 4096, true).last, Next::kClose);
  // In the middle of a request, there is nobody left to answer.
  EXPECT_EQ(drive("GET / HTTP/1.1\r\nHo", 4096, true).last, Next::kAbandon);
  EXPECT_EQ(drive("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab", 4096, true).last, Next::kAbandon);
}

TEST(Connection, AnswersHeadWithTheHeadersOfGet) {
  // Read back by hand: a parser cannot tell a HEAD answer's missing body.
  Exchange exchange = drive("HEAD /abc HTTP/1.1\r\nHost: localhost\r\n\r\n" + get("/"), 4096, false, {}, false);
  // No body follows the head of the HEAD answer: the next answer comes
  // straight after its empty line.
  std::size_t end = exchange.wire.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string_view head(exchange.wire.data(), end + 4);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(std::string_view("HEAD /abc\n").size()) + "\r\n"),
            std::string_view::npos)
      << head;
  EXPECT_TRUE(std::string_view(exchange.wire).substr(head.size()).starts_with("HTTP/1.1 200 OK\r\n"));
}

// The refusals that the head alone already shows come as soon as the head is
// whole: a body that was announced but never sent must not be waited for.
TEST(Connection, RefusesWhatTheHeadShowsBeforeReadingABody) {
  const std::pair<const char*, std::string> cases[] = {
      {"no Host", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n"},
      {"two Hosts", "POST / HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 5\r\n\r\n"},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n"},
      {"authority target", "CONNECT a:443 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n"},
      {"bad escape in the path", "POST /a%zz HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n"},
      {"no Host, chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    Exchange exchange = drive(bytes);
    ASSERT_EQ(exchange.answers.size(), 1U) << name;
    EXPECT_EQ(exchange.answers[0].result(), status::bad_request) << name;
    EXPECT_FALSE(exchange.answers[0].keep_alive()) << name;
    EXPECT_EQ(exchange.last, Next::kClose) << name;
  }
}

// The parser waits for the whole head before it reads the request line; a
// line that has ended and cannot be a request line is refused at once.
TEST(Connection, RefusesALineThatCannotBeARequestLineAsSoonAsItEnds) {
  const std::pair<const char*, std::string> refused[] = {
      {"no version", "GET / \r\n\r\n"},
      {"no version, no space", "GET /\r\n"},
      {"only a method", "GET\r\n"},
      {"an empty line", "\r\n"},
      {"lower-case version", "GET / http/1.1\r\n"},
      {"three parts too many", "GET / x HTTP/1.1\r\n"},
  };
  for (const auto& [name, bytes] : refused) {
    Exchange exchange = drive(bytes);
    ASSERT_EQ(exchange.answers.size(), 1U) << name;
    EXPECT_EQ(exchange.answers[0].result(), status::bad_request) << name;
    EXPECT_EQ(exchange.last, Next::kClose) << name;
  }
  // Lines that may still be requests wait for the rest of their head.
  for (const char* waiting : {"GET / HTTP/1.1\r\n", "GET /a?b HTTP/1.0\r\nHost: a\r\n", "GET / HTT"}) {
    Exchange exchange = drive(waiting);
    EXPECT_TRUE(exchange.answers.empty()) << waiting;
    EXPECT_EQ(exchange.last, Next::kReadHead) << waiting;
  }
}

TEST(Connection, RefusesAmbiguousFramingWithoutAnsweringWhatFollows) {
  for (const auto& [name, bytes] : testing::framingCases()) {
    Exchange exchange = drive(bytes);
    ASSERT_EQ(exchange.answers.size(), 1U) << name;
    EXPECT_EQ(exchange.answers[0].result(), status::bad_request) << name;
    EXPECT_FALSE(exchange.answers[0].keep_alive()) << name;
    EXPECT_EQ(exchange.last, Next::kClose) << name;
  }
}

// The parser takes whole fields out of its buffer as it goes; the head's
// limit must count every byte of the head however it arrives.
TEST(Connection, CountsTheHeadLimitOverTheWholeHead) {
  SessionLimits limits;
  limits.headerLimit = 1024;
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  while (head.size() < 2000) head += "X-A: b\r\n";
  for (std::size_t piece : {std::size_t{16}, std::size_t{4096}}) {
    Exchange exchange = drive(head + "\r\n", piece, false, limits);
    ASSERT_EQ(exchange.answers.size(), 1U) << piece;
    EXPECT_EQ(exchange.answers[0].result(), status::request_header_fields_too_large) << piece;
  }
}

// Whatever a request holds, the connection either reads on into the room it
// has or answers; a line longer than the read-ahead limit is refused.
TEST(Connection, RefusesLinesLongerThanTheReadAhead) {
  SessionLimits limits;
  limits.readAheadLimit = 512;
  const std::string chunked = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"chunk extension", chunked + "1;" + std::string(2000, 'x')},
      {"chunk size", chunked + std::string(2000, '0')},
  };
  for (const auto& [name, bytes] : cases) {
    Exchange exchange = drive(bytes, 4096, false, limits);
    ASSERT_EQ(exchange.answers.size(), 1U) << name;
    EXPECT_GE(exchange.answers[0].result_int(), 400U) << name;
    EXPECT_EQ(exchange.last, Next::kClose) << name;
  }
}

TEST(Connection, SendsContinueBeforeReadingABodyThatWaitsForIt) {
  const Handler handler = echo;
  const SessionLimits limits;
  Connection connection(handler, limits);
  std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  auto room = connection.prepareRead();
  std::memcpy(room.data(), head.data(), head.size());
  connection.commitRead(head.size());
  ASSERT_EQ(connection.next(), Next::kWrite);
  EXPECT_EQ(std::string_view(static_cast<const char*>(connection.output()[0].data()), connection.output()[0].size()),
            "HTTP/1.1 100 Continue\r\n\r\n");
  connection.written();
  EXPECT_EQ(connection.next(), Next::kReadBody);
}

// Answers as echo does; asks for a worker for the targets under "/far",
// and notes which thread answered them.
struct FarHandler {
  std::vector<std::thread::id>* farThreads;

  Response operator()(const Request& request, const Target& target) const {
    if (target.path().starts_with("/far")) {
      if (handOffToWorker()) return textResponse(status::ok, request.version(), "not this");
      farThreads->push_back(std::this_thread::get_id());
    }
    if (target.path() == "/far/fail") throw std::runtime_error("fails");
    return echo(request, target);
  }
};

// Every answer carries the clock's Date, which may tick between two runs;
// this gives every Date line the same value.
std::string withFixedDates(std::string wire) {
  constexpr std::string_view kDate = "\r\nDate: ";
  for (std::size_t at = wire.find(kDate); at != std::string::npos; at = wire.find(kDate, at + 1)) {
    std::size_t from = at + kDate.size();
    wire.replace(from, wire.find("\r\n", from) - from, "-");
  }
  return wire;
}

// Feeds `input` whole to a connection serving FarHandler and sends back
// everything it writes; with `handOff`, each request handed off is answered
// on a thread of its own, as a session's worker would.
std::string driveHandingOff(std::string_view input, bool handOff, std::vector<std::thread::id>& farThreads) {
  const Handler handler = FarHandler{&farThreads};
  const SessionLimits limits;
  Connection connection(handler, limits);
  if (handOff) connection.allowHandOff();
  std::string wire;
  for (;;) {
    switch (connection.next()) {
      case Next::kReadHead:
      case Next::kReadBody: {
        if (input.empty()) return wire;
        auto room = connection.prepareRead();
        std::size_t size = std::min(room.size(), input.size());
        std::memcpy(room.data(), input.data(), size);
        connection.commitRead(size);
        input.remove_prefix(size);
        break;
      }
      case Next::kWrite:
        for (const auto& part : connection.output()) wire.append(static_cast<const char*>(part.data()), part.size());
        connection.written();
        break;
      case Next::kHandOff:
        std::thread([&connection] { connection.answerHandedOff(); }).join();
        connection.handedBack();
        break;
      case Next::kClose:
      case Next::kAbandon: return wire;
    }
  }
}

TEST(Connection, AnswersHandedOffRequestsAsItWouldHaveItself) {
  // Pipelined, so that answers after a handed-off one must wait for it; a
  // HEAD keeps its body off the wire, a failing handler answers 500, and
  // the last request closes the connection.
  const std::string input = get("/a") + get("/far/1") + "HEAD /far/2 HTTP/1.1\r\nHost: a\r\n\r\n" + get("/b") +
                            get("/far/fail") + "GET /far/3 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" +
                            get("/after");
  std::vector<std::thread::id> onLoop;
  std::vector<std::thread::id> handedOff;
  const std::string here = driveHandingOff(input, false, onLoop);
  const std::string there = driveHandingOff(input, true, handedOff);
  EXPECT_EQ(withFixedDates(there), withFixedDates(here));
  EXPECT_NE(here.find("GET /far/3\n"), std::string::npos) << here;
  EXPECT_EQ(here.find("/after"), std::string::npos) << here;
  EXPECT_NE(here.find("HTTP/1.1 500 Internal Server Error"), std::string::npos) << here;
  // Without leave to hand off, the handler answers every request itself.
  EXPECT_EQ(onLoop, std::vector<std::thread::id>(4, std::this_thread::get_id()));
  ASSERT_EQ(handedOff.size(), 4U);
  for (std::thread::id id : handedOff) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(HandOffToWorker, DeclinesOutsideAConnection) { EXPECT_FALSE(handOffToWorker()); }

}  // namespace
}  // namespace lexavane::http
