#pragma once

// Every protocol limit and time-out of the HTTP server, in one place, so they
// can be reviewed and tuned together.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lexavane::web::limits {

// The port the program serves on.
inline constexpr std::uint16_t kDefaultPort = 8080;

// Largest request head (request line plus header fields). Larger heads are
// answered 431 and the connection is closed.
inline constexpr std::uint32_t kHeaderLimit = 8 * 1024;

// Largest request body. The search page never reads a body, but it is still
// parsed to keep the connection in step; larger bodies are answered 413.
inline constexpr std::uint64_t kBodyLimit = 1024 * 1024;

// How long a connection may take to deliver a whole request, counted from the
// start of the read; on a kept-alive connection this is also the idle limit.
inline constexpr std::chrono::seconds kReadTimeout{30};

// How long writing one response may take.
inline constexpr std::chrono::seconds kWriteTimeout{30};

// After the server half-closes a connection, how long it keeps reading (and
// discarding) what the peer still sends, so that unread input does not turn
// the close into a reset that destroys the last response in flight.
inline constexpr std::chrono::seconds kLingerTimeout{1};

// The most bytes discarded while lingering before the connection is dropped.
inline constexpr std::size_t kLingerDrainLimit = 64 * 1024;

// Pause before accepting again after the process ran out of descriptors or
// memory, instead of spinning on the failing accept.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

}  // namespace lexavane::web::limits
