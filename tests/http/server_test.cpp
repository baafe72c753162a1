// The server over real loopback sockets, started in-process on a free port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/framing_cases.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "web/web_fixture.hpp"

namespace lexavane::http {

namespace beast = boost::beast;
namespace {

using ClientResponse = beast::http::response<http::string_body>;
using namespace std::chrono_literals;

// A blocking loopback client whose every read gives up after five seconds.
class Client {
 public:
  Client(int family, std::uint16_t port) : fd_(::socket(family, SOCK_STREAM, 0)) {
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (family == AF_INET6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }

  // Sends all of `bytes`; false, with the reason reported, when the
  // connection fails first.
  [[nodiscard]] bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        ADD_FAILURE() << "send: " << std::strerror(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The next response; `head` says it answers a HEAD request, so no body
  // follows its header. Fails the test on a time-out or a broken message.
  ClientResponse read(bool head = false) {
    beast::http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(std::uint64_t{64} * 1024 * 1024);
    while (!parser.is_done()) {
      if (!pending_.empty()) {
        boost::system::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec && ec != beast::http::error::need_more) {
          ADD_FAILURE() << "bad response: " << ec.message();
          return {};
        }
        if (parser.is_done()) break;
        if (used > 0 && !ec) continue;
      }
      if (!fill()) {
        ADD_FAILURE() << "connection ended inside a response";
        return {};
      }
    }
    return parser.release();
  }

  // Whether the server closes the connection without sending anything more.
  bool closedByServer() {
    if (!pending_.empty()) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

  // Whether the connection ends, by a close or a reset, within the client's
  // read time-out and without a byte more.
  bool ended() {
    if (!pending_.empty()) return false;
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // Sends no more; the server still owes the answers to what was sent.
  void halfClose() { ::shutdown(fd_, SHUT_WR); }

  int fd() const { return fd_; }

 private:
  bool fill() {
    char chunk[16384];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string pending_;
};

std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) + "\r\n";
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Whether `condition` holds within `deadline`, checked every few
// milliseconds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool echoes(const ClientResponse& response, std::string_view letters) {
  return response.body().find(R"(name="letters" value=")" + std::string(letters) + "\"") != std::string::npos;
}

// A server on a free loopback port, serving the real route table unless a
// test gives its own handler.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!deferStart_) start(ServerOptions{});
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.valid()) serving_.wait();
  }

  void start(ServerOptions options, Handler handler = nullptr) {
    options.port = 0;
    options.threads = 2;
    if (!handler)
      handler = [this](const Request& request, const Target& target) { return web_.mux.serve(request, target); };
    auto listening = Server::listen(options, std::move(handler));
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    server_ = std::move(*listening);
    serving_ = std::async(std::launch::async, [this] { return server_->serve().ok(); });
  }

  std::uint16_t port() const { return server_->port(); }
  Server& server() { return *server_; }

  // Whether serve() returned within the deadline.
  bool served(std::chrono::milliseconds deadline) { return serving_.wait_for(deadline) == std::future_status::ready; }

  // Whether the server's count of open connections reaches `count` within
  // the deadline.
  bool openConnectionsReach(std::size_t count, std::chrono::milliseconds deadline) {
    return eventually([&] { return server_->openConnections() == count; }, deadline);
  }

  bool deferStart_ = false;

 private:
  web::testing::WebFixture web_;
  std::unique_ptr<Server> server_;
  std::future<bool> serving_;
};

// A clock that stands still until the test moves it, and counts how often
// the server has read it.
class ManualClock : public SessionClock {
 public:
  TimePoint now() const override {
    reads_.fetch_add(1);
    return TimePoint(std::chrono::nanoseconds(elapsed_.load()));
  }
  void advance(std::chrono::nanoseconds by) { elapsed_.fetch_add(by.count()); }
  std::size_t reads() const { return reads_.load(); }

 private:
  std::atomic<std::int64_t> elapsed_{0};
  mutable std::atomic<std::size_t> reads_{0};
};

// Servers started by the test itself, with small limits, or with the
// program's own time-outs on a clock the test moves.
class LimitedServerTest : public ServerTest {
 protected:
  LimitedServerTest() { deferStart_ = true; }

  ServerOptions manualTime() const {
    ServerOptions options;
    options.clock = clock_;
    return options;
  }
  ManualClock& clock() { return *clock_; }

  // Waits until the server holds `count` connections and the accepting loop
  // has finished starting them, so that their time counts from before the
  // clock moves next.
  bool connectionsStarted(std::size_t count) {
    if (!openConnectionsReach(count, 2s)) return false;
    std::promise<void> done;
    boost::asio::post(server().executor(), [&done] { done.set_value(); });
    return done.get_future().wait_for(2s) == std::future_status::ready;
  }

  // Moves the clock on by `by` and waits until the server has compared its
  // deadlines with the new time, which it does only on its deadline checks
  // while no bytes move.
  bool advanceAndCheck(std::chrono::nanoseconds by) {
    std::size_t before = clock().reads();
    clock().advance(by);
    return eventually([&] { return clock().reads() > before; }, 2s);
  }

 private:
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(ServerTest, KeepsTheConnectionAliveBetweenRequests) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  for (const char* letters : {"tea", "rate", "quiz"}) {
    ASSERT_TRUE(client.send(get(std::string("/?letters=") + letters)));
    ClientResponse response = client.read();
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_TRUE(response.keep_alive());
    EXPECT_FALSE(response[http::field::date].empty());
    EXPECT_TRUE(echoes(response, letters)) << letters;
  }
}

TEST_F(ServerTest, AnswersPipelinedRequestsInOrder) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/?letters=tea") + "HEAD /?letters=quiz HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                          get("/static/styles.css") + get("/?letters=rate", "Connection: close\r\n")));

  ClientResponse first = client.read();
  ClientResponse head = client.read(true);
  ClientResponse css = client.read();
  ClientResponse last = client.read();
  EXPECT_TRUE(echoes(first, "tea"));
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_GT(std::stoul(std::string(head[http::field::content_length])), 0u);
  EXPECT_TRUE(css[http::field::content_type].starts_with("text/css"));
  EXPECT_TRUE(echoes(last, "rate"));
  EXPECT_FALSE(last.keep_alive());
  EXPECT_TRUE(client.closedByServer());
}

// What a browser does on its second visit: ask whether its copy of the
// stylesheet is current, get a 304 without a body, and go on using the same
// connection.
TEST_F(ServerTest, RevalidatesTheStylesheetOnAKeptConnection) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/static/styles.css")));
  ClientResponse first = client.read();
  ASSERT_EQ(first.result(), http::status::ok);
  std::string tag(first[http::field::etag]);
  ASSERT_FALSE(tag.empty());

  ASSERT_TRUE(client.send(get("/static/styles.css", "If-None-Match: " + tag + "\r\n") + get("/?letters=tea")));
  ClientResponse revalidated = client.read();
  EXPECT_EQ(revalidated.result(), http::status::not_modified);
  EXPECT_EQ(revalidated[http::field::etag], tag);
  EXPECT_TRUE(revalidated.keep_alive());
  EXPECT_TRUE(revalidated.body().empty());
  EXPECT_TRUE(echoes(client.read(), "tea"));
}

TEST_F(ServerTest, LetsAWaitingClientSendItsBody) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(
      "POST /?letters=tea HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n"));
  EXPECT_EQ(client.read().result(), http::status::continue_);
  ASSERT_TRUE(client.send("letters=xyz"));
  ClientResponse response = client.read();
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_TRUE(echoes(response, "tea"));
}

TEST_F(ServerTest, AnswersUnreadableRequestsThenCloses) {
  struct Case {
    const char* name;
    std::string bytes;
    http::status status;
  };
  const Case cases[] = {
      {"malformed request line", "NOT A REQUEST\r\n\r\n", http::status::bad_request},
      {"bad version", "GET / HTTP/9.x\r\nHost: localhost\r\n\r\n", http::status::bad_request},
      {"no host", "GET / HTTP/1.1\r\n\r\n", http::status::bad_request},
      {"huge head", get("/", "X-Filler: " + std::string(limits::kHeaderLimit, 'a') + "\r\n"),
       http::status::request_header_fields_too_large},
      // The parser takes whole fields out of its buffer as it goes, so only
      // a head of many small fields shows whether the limit is cumulative.
      {"head of many small fields", get("/", repeated("X-A: b\r\n", limits::kHeaderLimit / 4)),
       http::status::request_header_fields_too_large},
      {"long request line", get("/?letters=" + std::string(limits::kRequestLineLimit, 'a')),
       http::status::uri_too_long},
      {"request line beyond the head limit", get("/?letters=" + std::string(limits::kHeaderLimit, 'a')),
       http::status::uri_too_long},
      {"huge body", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 999999999\r\n\r\n",
       http::status::payload_too_large},
      {"huge chunked body", "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\nabc",
       http::status::payload_too_large},
      {"HTTP/2.0 in text", "GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", http::status::http_version_not_supported},
      {"HTTP/0.9 version", "GET / HTTP/0.9\r\nHost: localhost\r\n\r\n", http::status::http_version_not_supported},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: localhost\r\n\r\n", http::status::http_version_not_supported},
      {"bare line feeds", "GET / HTTP/1.1\nHost: localhost\n\n", http::status::bad_request},
  };
  for (const Case& c : cases) {
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.bytes));
    ClientResponse response = client.read();
    EXPECT_EQ(response.result(), c.status) << c.name;
    EXPECT_FALSE(response.keep_alive()) << c.name;
    EXPECT_TRUE(client.closedByServer()) << c.name;
  }
}

TEST_F(ServerTest, ServesIpv4AndIpv6Loopback) {
  Client v4(AF_INET, port());
  ASSERT_TRUE(v4.connected());
  ASSERT_TRUE(v4.send(get("/?letters=tea")));
  EXPECT_TRUE(echoes(v4.read(), "tea"));

  Client v6(AF_INET6, port());
  if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(v6.send(get("/?letters=tea")));
  EXPECT_TRUE(echoes(v6.read(), "tea"));
}

// Each of these could make the bytes after the head mean one request to this
// server and another to a proxy in front of it. The request hidden behind the
// head must never be answered.
TEST_F(ServerTest, RefusesAmbiguousFramingThenCloses) {
  for (const auto& [name, bytes] : testing::framingCases()) {
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(bytes));
    ClientResponse response = client.read();
    EXPECT_EQ(response.result(), http::status::bad_request) << name;
    EXPECT_FALSE(response.keep_alive()) << name;
    EXPECT_TRUE(client.closedByServer()) << name;
  }
}

TEST_F(ServerTest, DiscardsABodyWithinTheLimitAndServesTheNextRequest) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  std::string body(limits::kBodyLimit, 'x');
  ASSERT_TRUE(client.send("POST /?letters=tea HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  ASSERT_TRUE(
      client.send("POST /?letters=rate HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "4\r\nwxyz\r\n0\r\n\r\n" +
                  get("/?letters=quiz")));
  for (const char* letters : {"tea", "rate", "quiz"}) {
    ClientResponse response = client.read();
    EXPECT_EQ(response.result(), http::status::ok) << letters;
    EXPECT_TRUE(echoes(response, letters)) << letters;
  }
}

TEST_F(ServerTest, AnswersAClientThatHalfCloses) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/?letters=tea") + get("/?letters=rate")));
  client.halfClose();
  EXPECT_TRUE(echoes(client.read(), "tea"));
  EXPECT_TRUE(echoes(client.read(), "rate"));
  EXPECT_TRUE(client.closedByServer());
}

// Each client below stalls in its own way and must be cut off by its own
// time-out, not kept until the peer gives up. The clock moves only as far
// as that time-out.
TEST_F(LimitedServerTest, TimesOutStalledClients) {
  ASSERT_NO_FATAL_FAILURE(start(manualTime()));
  const SessionLimits limits;
  struct Case {
    const char* name;
    std::function<bool(Client&, ManualClock&)> stall;  // false when the stall could not be staged
    std::chrono::milliseconds timeout;                 // how far the clock then moves
  };
  const Case cases[] = {
      {"silent new connection", [](Client&, ManualClock&) { return true; }, limits.headerTimeout},
      {"half a head", [](Client& c, ManualClock&) { return c.send("GET / HTTP/1.1\r\nHost: loc"); },
       limits.headerTimeout},
      // Each line arrives after the clock moved, so a deadline that moved
      // with the bytes would lie beyond the clock's end.
      {"head trickled a line at a time",
       [&limits](Client& c, ManualClock& clock) {
         if (!c.send("GET / HTTP/1.1\r\nHost: localhost\r\n")) return false;
         for (auto passed = 0ms; passed <= limits.headerTimeout; passed += 1s) {
           clock.advance(1s);
           if (::send(c.fd(), "X-a: b\r\n", 8, MSG_NOSIGNAL) <= 0) break;
         }
         return true;
       },
       0ms},
      // The interim answer shows that the head was read; the body is due
      // from then on.
      {"body shorter than declared",
       [](Client& c, ManualClock&) {
         if (!c.send("POST / HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n")) {
           return false;
         }
         EXPECT_EQ(c.read().result(), http::status::continue_);
         return c.send("letters=tea");
       },
       limits.bodyTimeout},
      {"idle after an answer",
       [](Client& c, ManualClock&) {
         if (!c.send(get("/?letters=tea"))) return false;
         EXPECT_TRUE(echoes(c.read(), "tea"));
         return true;
       },
       limits.idleTimeout},
  };
  for (const Case& c : cases) {
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(connectionsStarted(1)) << c.name;
    ASSERT_TRUE(c.stall(client, clock())) << c.name;
    clock().advance(c.timeout);
    EXPECT_TRUE(client.ended()) << c.name;
    EXPECT_TRUE(openConnectionsReach(0, 2s)) << c.name;
  }
}

// CPU time the whole process has used, user and system.
std::chrono::microseconds processCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// A loop that ran out of work may spin for a moment before it sleeps, but
// once the requests stop, it sleeps: a connection left open between
// requests costs no CPU.
TEST_F(LimitedServerTest, SleepsWhileItsConnectionsAreIdle) {
  for (const std::chrono::microseconds spin : {std::chrono::microseconds{0}, limits::kIdleSpin}) {
    SCOPED_TRACE(spin.count());
    ServerOptions options;
    options.idleSpin = spin;
    start(options);
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    // Requests in quick succession, so that the loop's waits are short.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(client.send(get("/?letters=rate")));
      ASSERT_EQ(client.read().result(), http::status::ok);
    }
    const auto before = processCpuTime();
    constexpr auto kIdle = 400ms;
    std::this_thread::sleep_for(kIdle);
    const auto used = processCpuTime() - before;
    // A loop that kept spinning would use the whole idle time, and each
    // of the two loops its own.
    EXPECT_LT(used, kIdle / 4);
    ASSERT_TRUE(client.send(get("/?letters=tea")));
    EXPECT_TRUE(echoes(client.read(), "tea"));
    server().stop();
    EXPECT_TRUE(served(2s));
  }
}

TEST_F(LimitedServerTest, KeepsAnIdleConnectionLongerThanTheHeaderTimeout) {
  ASSERT_NO_FATAL_FAILURE(start(manualTime()));
  const SessionLimits limits;
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/?letters=tea")));
  EXPECT_TRUE(echoes(client.read(), "tea"));
  ASSERT_TRUE(advanceAndCheck(limits.headerTimeout + 1s));
  ASSERT_TRUE(client.send(get("/?letters=rate")));
  EXPECT_TRUE(echoes(client.read(), "rate"));
}

// After its last answer the server reads what the peer still sends until
// the linger time-out, unless the peer sends more than the drain limit.
TEST_F(LimitedServerTest, LingersUntilThePeerSendsMoreThanTheDrainLimit) {
  ServerOptions options = manualTime();
  options.session.lingerDrainLimit = 1024;
  ASSERT_NO_FATAL_FAILURE(start(options));
  for (std::size_t extra : {std::size_t{100}, std::size_t{4096}}) {
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(get("/?letters=tea", "Connection: close\r\n")));
    EXPECT_TRUE(echoes(client.read(), "tea"));
    ASSERT_TRUE(client.send(std::string(extra, 'x')));
    if (extra > options.session.lingerDrainLimit) {
      EXPECT_TRUE(openConnectionsReach(0, 2s)) << extra;
      continue;
    }
    ASSERT_TRUE(advanceAndCheck(options.session.lingerTimeout - 1ms));
    EXPECT_EQ(server().openConnections(), 1u) << extra;
    clock().advance(1ms);
    EXPECT_TRUE(openConnectionsReach(0, 2s)) << extra;
  }
}

TEST_F(LimitedServerTest, WritesAnAnswerLargerThanTheSocketBuffersWhole) {
  // Far more than the socket takes at once, so most of it waits for the
  // client; the bytes vary, so a part sent twice or skipped shows.
  std::string large(std::size_t{16} * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  ASSERT_NO_FATAL_FAILURE(start(ServerOptions{}, [&large](const Request& request, const Target& /*target*/) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = request.target() == "/large" ? large : "small";
    response.prepare_payload();
    return response;
  }));
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/large") + get("/small")));
  ClientResponse first = client.read();
  EXPECT_EQ(first.result(), http::status::ok);
  EXPECT_EQ(first[http::field::content_type], "text/plain");
  EXPECT_FALSE(first[http::field::date].empty());
  EXPECT_TRUE(first.body() == large) << "body of " << first.body().size() << " bytes differs";
  ClientResponse second = client.read();
  EXPECT_EQ(second.body(), "small");
  EXPECT_TRUE(second.keep_alive());
}

TEST_F(LimitedServerTest, DropsAClientThatStopsReading) {
  // An answer far larger than any socket buffer, so the write must stall.
  ASSERT_NO_FATAL_FAILURE(start(manualTime(), [](const Request& request, const Target& /*target*/) {
    Response response{http::status::ok, request.version()};
    response.body().assign(std::size_t{64} * 1024 * 1024, 'x');
    response.prepare_payload();
    return response;
  }));
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/")));
  // The first bytes show that the write has begun.
  pollfd ready{client.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
  ASSERT_TRUE(advanceAndCheck(SessionLimits{}.writeTimeout - 1ms));
  EXPECT_EQ(server().openConnections(), 1u);
  clock().advance(1ms);
  EXPECT_TRUE(openConnectionsReach(0, 2s));
}

TEST_F(LimitedServerTest, PausesAcceptingAtTheConnectionCap) {
  ServerOptions options;
  options.maxConnections = 2;
  ASSERT_NO_FATAL_FAILURE(start(options));
  auto first = std::make_unique<Client>(AF_INET, port());
  Client second(AF_INET, port());
  ASSERT_TRUE(first->connected() && second.connected());
  ASSERT_TRUE(second.send(get("/?letters=tea")));
  EXPECT_TRUE(echoes(second.read(), "tea"));

  // The kernel completes the handshake; the server leaves it queued.
  Client waiting(AF_INET, port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(get("/?letters=rate")));
  pollfd ready{waiting.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 300), 0);
  EXPECT_EQ(server().openConnections(), 2u);

  first.reset();
  EXPECT_TRUE(echoes(waiting.read(), "rate"));
}

TEST_F(LimitedServerTest, ShutdownFinishesRequestsInFlightAndClosesIdleOnes) {
  std::atomic<bool> entered = false;
  ServerOptions options;
  options.shutdownGrace = 5s;
  ASSERT_NO_FATAL_FAILURE(start(options, [&entered](const Request& request, const Target& /*target*/) {
    if (request.target() == "/slow") {
      entered = true;
      std::this_thread::sleep_for(300ms);
    }
    return textResponse(http::status::ok, request.version(), std::string(request.target()));
  }));
  Client idle(AF_INET, port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(idle.send(get("/first")));
  EXPECT_EQ(idle.read().body(), "/first\n");

  Client busy(AF_INET, port());
  ASSERT_TRUE(busy.connected());
  ASSERT_TRUE(busy.send(get("/slow")));
  ASSERT_TRUE(eventually([&] { return entered.load(); }, 3s));
  server().shutdown();

  ClientResponse answer = busy.read();
  EXPECT_EQ(answer.body(), "/slow\n");
  EXPECT_FALSE(answer.keep_alive());
  EXPECT_TRUE(busy.closedByServer());
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_TRUE(served(3s));
  EXPECT_EQ(server().openConnections(), 0u);
  EXPECT_FALSE(Client(AF_INET, port()).connected());
}

TEST_F(LimitedServerTest, ShutdownAnswersARequestAlreadyOnItsWay) {
  ServerOptions options;
  options.session.shutdownIdleGrace = 2s;
  ASSERT_NO_FATAL_FAILURE(start(options));
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/?letters=tea")));
  EXPECT_TRUE(echoes(client.read(), "tea"));

  server().shutdown();
  ASSERT_TRUE(client.send(get("/?letters=rate")));
  ClientResponse last = client.read();
  EXPECT_TRUE(echoes(last, "rate"));
  EXPECT_FALSE(last.keep_alive());
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(served(3s));
}

TEST_F(LimitedServerTest, ShutdownCutsWhatOutlastsTheGrace) {
  ServerOptions options;
  options.shutdownGrace = 200ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: loc"));
  ASSERT_TRUE(openConnectionsReach(1, 1s));
  server().shutdown();
  EXPECT_TRUE(served(3s));
  EXPECT_EQ(server().openConnections(), 1u);
}

// Long racks go to the workers; on one connection, answers keep the order
// of the requests whichever thread computed them.
TEST_F(ServerTest, AnswersCostlySearchesInOrderAmongOrdinaryOnes) {
  const std::string longRack = "triangleszqx";  // more letters than the loop searches itself
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(get("/?letters=" + longRack) + get("/?letters=tea") + "HEAD /?letters=" + longRack +
                          " HTTP/1.1\r\nHost: localhost\r\n\r\n" + get("/?letters=" + longRack + "&min=99") +
                          get("/?letters=rate", "Connection: close\r\n")));
  ClientResponse first = client.read();
  ClientResponse second = client.read();
  ClientResponse head = client.read(true);
  ClientResponse refused = client.read();
  ClientResponse last = client.read();
  EXPECT_TRUE(echoes(first, longRack));
  EXPECT_NE(first.body().find("alerting"), std::string::npos);
  EXPECT_TRUE(echoes(second, "tea"));
  EXPECT_EQ(head[http::field::content_length], first[http::field::content_length]);
  EXPECT_TRUE(echoes(refused, longRack));
  EXPECT_NE(refused.body().find("Minimum length must be between 2 and 12."), std::string::npos);
  EXPECT_TRUE(echoes(last, "rate"));
  EXPECT_TRUE(client.closedByServer());
}

// A handler that hands "/slow" requests to the workers, where they wait
// until the test lets them go.
class HandOffServerTest : public LimitedServerTest {
 protected:
  void startHandingOff(ServerOptions options) {
    options.workers = 1;
    ASSERT_NO_FATAL_FAILURE(start(options, [this](const Request& request, const Target& target) {
      if (target.path() == "/slow") {
        if (handOffToWorker()) return Response{};
        entered_.fetch_add(1);
        released_.wait();
      }
      return textResponse(http::status::ok, request.version(), std::string(request.target()));
    }));
  }

  std::size_t entered() const { return entered_.load(); }
  void release() {
    if (!releasedYet_.exchange(true)) release_.set_value();
  }

  void TearDown() override {
    // The workers must be free before the server can stop.
    release();
    LimitedServerTest::TearDown();
  }

 private:
  std::atomic<std::size_t> entered_{0};
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedYet_{false};
};

TEST_F(HandOffServerTest, ServesOtherConnectionsWhileTheWorkersAreBusy) {
  ASSERT_NO_FATAL_FAILURE(startHandingOff(ServerOptions{}));
  Client slow(AF_INET, port());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send(get("/slow") + get("/after-slow")));
  ASSERT_TRUE(eventually([&] { return entered() == 1; }, 3s));
  // The one worker is busy: a second slow request waits in its queue.
  Client queued(AF_INET, port());
  ASSERT_TRUE(queued.connected());
  ASSERT_TRUE(queued.send(get("/slow")));
  // Connections go to the two loops in turn, so among these three at least
  // one shares a loop with each slow one; all are answered meanwhile.
  for (int i = 0; i < 3; ++i) {
    Client other(AF_INET, port());
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.send(get("/quick")));
    EXPECT_EQ(other.read().body(), "/quick\n");
  }
  EXPECT_EQ(entered(), 1U);

  release();
  EXPECT_EQ(slow.read().body(), "/slow\n");
  EXPECT_EQ(slow.read().body(), "/after-slow\n");
  EXPECT_EQ(queued.read().body(), "/slow\n");
}

TEST_F(HandOffServerTest, ShutdownFinishesRequestsRunningOrQueuedOnTheWorkers) {
  ServerOptions options;
  options.shutdownGrace = 5s;
  ASSERT_NO_FATAL_FAILURE(startHandingOff(options));
  Client running(AF_INET, port());
  ASSERT_TRUE(running.connected());
  ASSERT_TRUE(running.send(get("/slow")));
  ASSERT_TRUE(eventually([&] { return entered() == 1; }, 3s));
  Client queued(AF_INET, port());
  ASSERT_TRUE(queued.connected());
  ASSERT_TRUE(queued.send(get("/slow")));
  ASSERT_TRUE(openConnectionsReach(2, 2s));

  server().shutdown();
  EXPECT_FALSE(served(200ms));
  release();
  for (Client* client : {&running, &queued}) {
    ClientResponse answer = client->read();
    EXPECT_EQ(answer.body(), "/slow\n");
    EXPECT_FALSE(answer.keep_alive());
    EXPECT_TRUE(client->closedByServer());
  }
  EXPECT_TRUE(served(3s));
  EXPECT_EQ(server().openConnections(), 0U);
}

TEST(ConnectionCap, LeavesDescriptorsForTheRestOfTheProcess) {
  EXPECT_EQ(connectionCapFor(1 << 20, 8), limits::kMaxConnections);
  EXPECT_EQ(connectionCapFor(1024, 4), 1024 - limits::kSpareDescriptors - 4 * limits::kSpareDescriptorsPerLoop);
  EXPECT_EQ(connectionCapFor(10, 4), 1u);
}

TEST(RaiseOpenFileLimit, RaisesOnlyTheSoftLimit) {
  constexpr rlim_t kInfinity = RLIM_INFINITY;
  struct Case {
    const char* name;
    bool readable;
    rlimit before;
    bool settable;
    std::optional<rlimit> set;  // what setrlimit is asked for, if anything
    std::size_t result;
  };
  const Case cases[] = {
      {"soft below hard", true, {1024, 4096}, true, rlimit{4096, 4096}, 4096},
      {"unlimited hard limit kept", true, {1024, kInfinity}, true, rlimit{1 << 20, kInfinity}, 1 << 20},
      {"already at the hard limit", true, {4096, 4096}, true, std::nullopt, 4096},
      {"unlimited soft limit", true, {kInfinity, kInfinity}, true, std::nullopt, 1 << 20},
      {"setrlimit refused", true, {1024, 4096}, false, rlimit{4096, 4096}, 1024},
      {"getrlimit failed: the usual default", false, {0, 0}, true, std::nullopt, 1024},
  };
  for (const Case& c : cases) {
    std::optional<rlimit> asked;
    OpenFileLimitCalls calls;
    calls.get = [&](rlimit& limit) {
      limit = c.before;
      return c.readable ? 0 : -1;
    };
    calls.set = [&](const rlimit& limit) {
      asked = limit;
      return c.settable ? 0 : -1;
    };
    EXPECT_EQ(raiseOpenFileLimit(calls), c.result) << c.name;
    EXPECT_EQ(asked.has_value(), c.set.has_value()) << c.name;
    if (asked && c.set) {
      EXPECT_EQ(asked->rlim_cur, c.set->rlim_cur) << c.name;
      EXPECT_EQ(asked->rlim_max, c.set->rlim_max) << c.name;
    }
  }
  // A limit that could not be read must not shrink the connection cap to 1.
  EXPECT_GT(connectionCapFor(1024, 4), 1u);
}

}  // namespace
}  // namespace lexavane::http
