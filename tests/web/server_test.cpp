// The server over real loopback sockets, started in-process on a free port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/router.hpp"
#include "web/server.hpp"
#include "web_fixture.hpp"

namespace lexavane::web {
namespace {

using ClientResponse = http::response<http::string_body>;

// A blocking loopback client whose every read gives up after five seconds.
class Client {
 public:
  // A failed socket or connect is not reported here: it leaves connected_ false, so a test has to
  // check connected() before it sends.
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

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed could kill the test
      // process by SIGPIPE; with it the failure shows as a negative result. A short send is
      // continued from where it stopped.
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(sent, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // The next response; `head` says it answers a HEAD request, so no body
  // follows its header. Fails the test on a time-out or a broken message.
  ClientResponse read(bool head = false) {
    http::response_parser<http::string_body> parser;
    // Eager parsing lets put go on from the header into the body. skip must be set before parsing
    // starts: a HEAD answer names a Content-Length for a body that is not sent, and the parser
    // would otherwise wait for it.
    parser.eager(true);
    parser.skip(head);
    while (!parser.is_done()) {
      if (!pending_.empty()) {
        boost::system::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        // Bytes beyond this response stay in pending_ and start the next read, which is how
        // pipelined answers are kept apart.
        pending_.erase(0, used);
        if (ec && ec != http::error::need_more) {
          ADD_FAILURE() << "bad response: " << ec.message();
          return {};
        }
        if (parser.is_done()) break;
        // Parses what is already here before blocking for more; need_more, or no progress, goes on
        // to fill() instead.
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
    // recv gives 0 for an orderly close; a time-out or reset gives -1 and counts as not closed.
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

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

// Header lines in `extra` must bring their own CRLF, since the one added at the end is the blank
// line that closes the header.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) + "\r\n";
}

// Tells which request was answered by the letters repeated in the form, compared as written in the
// page.
bool echoes(const ClientResponse& response, std::string_view letters) {
  return response.body().find("name=\"letters\" value=\"" + std::string(letters) + "\"") != std::string::npos;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which port() then reports. Listening is done
    // before the thread starts, so a client can connect as soon as SetUp returns.
    auto listening = Server::listen(0, 2, [this](const Request& request) { return serveHttp(request, web_.mux); });
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    server_ = std::move(*listening);
    serving_ = std::thread([this] { (void)server_->serve(); });
  }

  // Runs even when SetUp failed, hence both checks. stop() has to come before join(), which waits
  // for serve() to return; a thread still joinable at destruction would end the process.
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
  }

  std::uint16_t port() const { return server_->port(); }

 private:
  // Declared before the server, so destroyed after it: the handler uses web_.mux.
  testing::WebFixture web_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

TEST_F(ServerTest, KeepsTheConnectionAliveBetweenRequests) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  for (const char* letters : {"tea", "rate", "quiz"}) {
    client.send(get(std::string("/?letters=") + letters));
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
  // Four requests in one write. The second is a HEAD, so it needs read(true); a plain read would
  // take the start of the stylesheet's answer for its body.
  client.send(get("/?letters=tea") + "HEAD /?letters=quiz HTTP/1.1\r\nHost: localhost\r\n\r\n" +
              get("/static/styles.css") + get("/?letters=rate", "Connection: close\r\n"));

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

TEST_F(ServerTest, LetsAWaitingClientSendItsBody) {
  Client client(AF_INET, port());
  ASSERT_TRUE(client.connected());
  // The head announces 11 bytes, the length of "letters=xyz", but they are held back until the 100
  // answer arrives. The page then shows "tea" from the query, not the body.
  client.send("POST /?letters=tea HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n");
  EXPECT_EQ(client.read().result(), http::status::continue_);
  client.send("letters=xyz");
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
      {"huge head", get("/", "X-Filler: " + std::string(9000, 'a') + "\r\n"),
       http::status::request_header_fields_too_large},
      {"huge body", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 999999999\r\n\r\n",
       http::status::payload_too_large},
  };
  // A new connection per case, because the server closes after the error. The huge body is refused
  // on its Content-Length alone: none of its bytes are sent.
  for (const Case& c : cases) {
    Client client(AF_INET, port());
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    ClientResponse response = client.read();
    EXPECT_EQ(response.result(), c.status) << c.name;
    EXPECT_FALSE(response.keep_alive()) << c.name;
    EXPECT_TRUE(client.closedByServer()) << c.name;
  }
}

TEST_F(ServerTest, ServesIpv4AndIpv6Loopback) {
  Client v4(AF_INET, port());
  ASSERT_TRUE(v4.connected());
  v4.send(get("/?letters=tea"));
  EXPECT_TRUE(echoes(v4.read(), "tea"));

  Client v6(AF_INET6, port());
  if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  v6.send(get("/?letters=tea"));
  EXPECT_TRUE(echoes(v6.read(), "tea"));
}

}  // namespace
}  // namespace lexavane::web
