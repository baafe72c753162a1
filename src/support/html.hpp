#pragma once

// Escaping text for an HTML page.

#include <string>
#include <string_view>

namespace lexavane {

// Appends `text` to `out` escaped for HTML element text and quoted attribute
// values: & < > " ' become character references, and bytes that are not
// well-formed UTF-8 (and NUL) become U+FFFD, so the page stays valid whatever
// was typed. A browser decodes both forms to the same characters.
void appendEscaped(std::string& out, std::string_view text);

}  // namespace lexavane
