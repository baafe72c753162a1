/*
 * Turns a text table of named, escaped byte strings into the raw requests that tests send.
 * framingCases() splits each line at its first tab and passes the rest through unescapeFraming(),
 * which expands placeholders and backslash escapes. Escapes let one table line hold CR, LF and
 * other bytes.
 */
#pragma once

// The table of ambiguous framings (tests/http/framing_cases.txt), shared
// with the fault suite.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace lexavane::http::testing {

// The request the framing cases hide behind their heads.
inline const std::string kHiddenRequest = "GET /?letters=quiz HTTP/1.1\r\nHost: localhost\r\n\r\n";

struct FramingCase {
  std::string name;
  std::string bytes;
};

inline std::string unescapeFraming(std::string_view text) {
  const std::string_view post = "{post}";
  const std::string_view hidden = "{hidden}";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with(post)) {
      // No blank line ends this head, so a case can add its own fields.
      out += "POST /?letters=tea HTTP/1.1\r\nHost: localhost\r\n";
      // Five here plus the loop's ++i pass all six characters of {post}.
      i += post.size() - 1;
    } else if (text.substr(i).starts_with(hidden)) {
      out += kHiddenRequest;
      i += hidden.size() - 1;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      if (c == 'r') {
        out += '\r';
      } else if (c == 'n') {
        out += '\n';
      } else if (c == 'x' && i + 2 < text.size()) {
        // With i on the x, \x0b reads "0b" and appends byte 11.
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::vector<FramingCase> framingCases() {
  std::vector<FramingCase> cases;
  std::ifstream file(LEXAVANE_FRAMING_CASES);
  EXPECT_TRUE(file.good()) << "cannot read " << LEXAVANE_FRAMING_CASES;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // EXPECT_NE does not stop the function, and npos + 1 would wrap to 0.
    if (tab == std::string::npos) continue;
    cases.push_back({line.substr(0, tab), unescapeFraming(std::string_view(line).substr(tab + 1))});
  }
  // Without cases, a test looping over them would pass unchecked.
  EXPECT_FALSE(cases.empty());
  return cases;
}

}  // namespace lexavane::http::testing
