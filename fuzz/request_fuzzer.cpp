// The whole request path on arbitrary bytes: the bytes are read as a
// connection's input, request after request, with the parser settings of a
// session; each request goes through serveHttp on the program's own route
// table, and each answer is written out and read back as a client would.
//
// What must hold for every answer: a status a client can act on and never a
// server error; the request's HTTP version; header fields that cannot split
// the message; a body that matches its Content-Length (none for HEAD, whose
// headers are those of the GET); valid UTF-8 in text; and byte ranges that
// are slices of the whole file.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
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

// The next request in `input`, consuming its bytes; nullopt when the input
// ends or the request cannot be read, as the session would stop there.
std::optional<Request> readRequest(std::string_view& input) {
  beast::http::request_parser<http::string_body, RequestAllocator> parser;
  parser.header_limit(limits::kHeaderLimit);
  parser.body_limit(limits::kBodyLimit);
  parser.eager(true);
  error_code ec;
  while (!parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(used);
    if (ec == beast::http::error::need_more && used > 0) continue;
    // Everything the connection will ever send is already here.
    if (ec == beast::http::error::need_more || (!ec && used == 0)) parser.put_eof(ec);
    if (ec) return std::nullopt;
  }
  return parser.release();
}

bool isText(const Response& response) { return response[http::field::content_type].starts_with("text/"); }

void checkFields(const Response& response) {
  for (const auto& field : response) {
    FUZZ_CHECK(!field.name_string().empty());
    FUZZ_CHECK(field.value().find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  }
}

// `response` as it goes on the wire, read back by a client's parser.
void checkWire(const Response& response, bool head) {
  std::ostringstream wire;
  wire << response;
  const std::string bytes = std::move(wire).str();

  beast::http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.eager(true);
  parser.skip(head);
  error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(bytes), ec);
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(parser.is_done());
  FUZZ_CHECK(used == bytes.size());
  FUZZ_CHECK(parser.get().result() == response.result());
  FUZZ_CHECK(parser.get().body() == response.body());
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
  checkWire(response, head);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A connection's worth of pipelined requests, bounded so that one input
  // stays quick.
  for (int n = 0; n < 16 && !input.empty(); ++n) {
    std::optional<Request> request = readRequest(input);
    if (!request) break;
    Response response = serveHttp(*request, app().mux);
    checkResponse(*request, response);
    const bool keepAlive =
        request->keep_alive() && !beast::http::token_list(response[http::field::connection]).exists("close");
    if (!keepAlive) break;
  }
  return 0;
}
