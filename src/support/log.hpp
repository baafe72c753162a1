#pragma once

// The process log: one line per event on standard error, each prefixed with
// the local date and time ("2026/12/20 09:05:07 ").

#include <ctime>
#include <string>
#include <string_view>

namespace lexavane {

// "YYYY/MM/DD HH:MM:SS " for `when` in local time.
std::string logPrefix(std::time_t when);

// Writes `message` as one line to standard error. The line is handed to the
// kernel in one write call where it can take it whole, as a pipe does for
// lines of up to PIPE_BUF bytes, so such lines from concurrent threads never
// interleave. Neither a reader that went away nor one that stopped reading
// can end or stall the caller: what cannot be written at once is dropped.
void logLine(std::string_view message);

}  // namespace lexavane
