// The whole request path on arbitrary bytes: the bytes are the input of the
// server's own Connection, in pieces whose size the first byte picks (and
// whether costly searches may go to a worker), with the program's limits
// and its route table as the handler; what it sends is read back as a
// client would.
//
// What must hold for everything sent: messages a client can parse one after
// another, interim "100 Continue" aside. For each answer from the handler: a
// status a client can act on and never a server error; the request's HTTP
// version; header fields that cannot split the message; a body that matches
// its Content-Length (none for HEAD, whose headers are those of the GET);
// valid UTF-8 in text; and byte ranges that are slices of the whole file.
// The connection's own refusals (4xx, 505) close it and come last.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/connection.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "solver/engine.hpp"
#include "web/app.hpp"
#include "web/assets.hpp"
#include "web/page.hpp"

namespace {

using namespace lexavane;
using namespace lexavane::http;
using namespace lexavane::web;
namespace beast = boost::beast;
using boost::system::error_code;

// The program's route table, built as the executable builds it, once.
struct App {
  App()
      : engine(std::move(solver::NewEngine("")).value()),
        tmpl(std::move(PageTemplate::parse(*webAssets.open("web/templates/index.html"))).value()),
        staticFS(*webAssets.sub("web/static")),
        mux(newMux(engine, tmpl, staticFS)) {}

  solver::Engine engine;
  PageTemplate tmpl;
  FileSet staticFS;
  Mux mux;
};

const App& app() {
  static const App* instance = new App();
  return *instance;
}

bool isText(const Response& response) { return response[http::field::content_type].starts_with("text/"); }

void checkFields(const Response& response) {
  for (const auto& field : response) {
    FUZZ_CHECK(!field.name_string().empty());
    FUZZ_CHECK(field.value().find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  }
}

void checkRanges(const Request& request, const Response& response) {
  if (response.result() == http::status::range_not_satisfiable) {
    FUZZ_CHECK(response[http::field::content_range].starts_with("bytes */"));
  }
  if (response.result() != http::status::partial_content) return;
  FUZZ_CHECK(request.count(http::field::range) > 0);
  const std::string_view type = response[http::field::content_type];
  if (type.starts_with("multipart/byteranges; boundary=")) return;

  // One range: "bytes first-last/size", the very bytes of the whole file.
  Request whole = request;
  whole.method(http::verb::get);
  whole.erase(http::field::range);
  const Response full = serveHttp(whole, app().mux);
  FUZZ_CHECK(full.result() == http::status::ok);
  const std::string expected = "/" + std::to_string(full.body().size());
  const std::string_view range = response[http::field::content_range];
  FUZZ_CHECK(range.starts_with("bytes ") && range.ends_with(expected));
  const std::string_view span = range.substr(6, range.size() - 6 - expected.size());
  const std::size_t dash = span.find('-');
  FUZZ_CHECK(dash != std::string_view::npos);
  const std::size_t first = std::stoull(std::string(span.substr(0, dash)));
  const std::size_t last = std::stoull(std::string(span.substr(dash + 1)));
  FUZZ_CHECK(first <= last && last < full.body().size());
  if (request.method() != http::verb::head) {
    FUZZ_CHECK(response.body() == full.body().substr(first, last - first + 1));
  }
}

void checkResponse(const Request& request, const Response& response) {
  const unsigned status = response.result_int();
  FUZZ_CHECK(status >= 200 && status < 500);
  FUZZ_CHECK(beast::http::obsolete_reason(response.result()) != "<unknown-status>");
  FUZZ_CHECK(response.version() == request.version());
  checkFields(response);

  const bool head = request.method() == http::verb::head;
  if (head) {
    FUZZ_CHECK(response.body().empty());
    // The headers of the GET answer, its length included.
    Request get = request;
    get.method(http::verb::get);
    const Response answer = serveHttp(get, app().mux);
    FUZZ_CHECK(answer.result() == response.result());
    FUZZ_CHECK(answer[http::field::content_type] == response[http::field::content_type]);
    FUZZ_CHECK(response[http::field::content_length] == std::to_string(answer.body().size()));
  } else {
    FUZZ_CHECK(response[http::field::content_length] == std::to_string(response.body().size()));
  }
  if (!response.body().empty()) FUZZ_CHECK(!response[http::field::content_type].empty());
  if (isText(response) && response.result() != http::status::partial_content) {
    FUZZ_CHECK(fuzz::isValidUtf8(response.body()));
  }
  checkRanges(request, response);
}

// The connection's output read back as a client reads it: messages one after
// another, each without a body when it answers a HEAD.
std::vector<beast::http::response<http::string_body>> readAnswers(std::string_view wire,
                                                                  const std::vector<Request>& requests) {
  std::vector<beast::http::response<http::string_body>> answers;
  while (!wire.empty()) {
    beast::http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    const bool head = answers.size() < requests.size() && requests[answers.size()].method() == http::verb::head;
    parser.skip(head);
    error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
    FUZZ_CHECK(!ec);
    FUZZ_CHECK(parser.is_done());
    wire.remove_prefix(used);
    if (parser.get().result() == http::status::continue_) continue;
    answers.push_back(parser.release());
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  // An odd first byte lets the handler hand costly searches to a worker,
  // as the server's sessions do.
  const bool handOff = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Every request the handler saw, and what it answered before the
  // connection made it the answer to a HEAD.
  std::vector<Request> requests;
  std::vector<Response> handled;
  const Handler handler = [&](const Request& request, const Target& target) {
    requests.emplace_back(request);
    handled.push_back(app().mux.serve(request, target));
    return handled.back();
  };
  const SessionLimits limits;
  Connection connection(handler, limits);
  if (handOff) connection.allowHandOff();
  std::string wire;
  bool ended = false;
  for (bool open = true; open;) {
    switch (connection.next()) {
      case Connection::Next::kReadHead:
      case Connection::Next::kReadBody: {
        if (input.empty()) {
          open = !ended;
          connection.endOfInput();
          ended = true;
          break;
        }
        const boost::asio::mutable_buffer room = connection.prepareRead();
        FUZZ_CHECK(room.size() > 0);
        const std::size_t taken = std::min({room.size(), piece, input.size()});
        std::memcpy(room.data(), input.data(), taken);
        connection.commitRead(taken);
        input.remove_prefix(taken);
        break;
      }
      case Connection::Next::kWrite:
        for (const auto& part : connection.output()) wire.append(static_cast<const char*>(part.data()), part.size());
        connection.written();
        break;
      case Connection::Next::kHandOff:
        // The handler asked for a worker and its answer was dropped; the
        // worker asks it again, here on this thread.
        FUZZ_CHECK(handOff);
        requests.pop_back();
        handled.pop_back();
        connection.answerHandedOff();
        connection.handedBack();
        break;
      case Connection::Next::kClose:
      case Connection::Next::kAbandon: open = false; break;
    }
  }

  const auto answers = readAnswers(wire, requests);
  FUZZ_CHECK(answers.size() >= requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    FUZZ_CHECK(answers[i].result() == handled[i].result());
    Response sent = handled[i];
    dropBodyForHead(requests[i], sent);
    FUZZ_CHECK(answers[i].body() == sent.body());
    checkResponse(requests[i], sent);
  }
  // At most one refusal of the connection's own, and it ends the connection.
  FUZZ_CHECK(answers.size() <= requests.size() + 1);
  if (answers.size() > requests.size()) {
    const auto& refusal = answers.back();
    FUZZ_CHECK(refusal.result_int() >= 400 && refusal.result_int() != 500);
    FUZZ_CHECK(!refusal.keep_alive());
  }
  return 0;
}
