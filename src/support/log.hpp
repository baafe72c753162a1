#pragma once

// The process log: one line per event on standard error, each prefixed with
// the local date and time ("2026/12/20 09:05:07 ").

#include <ctime>
#include <string>
#include <string_view>

namespace lexavane {

// "YYYY/MM/DD HH:MM:SS " for `when` in local time.
std::string logPrefix(std::time_t when);

// Writes `message` as one line to standard error. The line goes out in a
// single write, so lines from concurrent threads never interleave.
void logLine(std::string_view message);

}  // namespace lexavane
