#pragma once

// Every protocol limit and time-out of the HTTP server, in one place, so they
// can be reviewed and tuned together. README.md ("Limits") gives the reasons
// for each figure. Tests pass smaller values through ServerOptions.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lexavane::http::limits {

// The port the program serves on.
inline constexpr std::uint16_t kDefaultPort = 8080;

// Largest request line ("GET /?letters=... HTTP/1.1" and its line end).
// Longer lines are answered 414 and the connection is closed.
inline constexpr std::size_t kRequestLineLimit = std::size_t{8} * 1024;

// Largest request head (request line plus header fields), counted over the
// whole head however it arrives. Larger heads are answered 431 and the
// connection is closed.
inline constexpr std::uint32_t kHeaderLimit = std::uint32_t{16} * 1024;

// Largest request body. No handler reads a body, so it is counted and
// dropped as it arrives; larger bodies are answered 413.
inline constexpr std::uint64_t kBodyLimit = std::uint64_t{1024} * 1024;

// The most request bytes a connection holds before its earlier requests are
// answered: one head at its limit plus what the last read brought along.
// Nothing more is read until the pending answer is written, so a client that
// pipelines without reading is held back by TCP flow control.
inline constexpr std::size_t kReadAheadLimit = std::size_t{2} * kHeaderLimit;

// A request head must arrive whole within this time, counted from the
// connection's acceptance for the first request and from the first byte for
// later ones. Trickling bytes does not extend it.
inline constexpr std::chrono::seconds kHeaderTimeout{10};

// A declared body must arrive whole within this time after its head.
inline constexpr std::chrono::seconds kBodyTimeout{10};

// How long a kept-alive connection may wait for its next request.
inline constexpr std::chrono::seconds kIdleTimeout{60};

// How long writing one response may take, from its first byte to its last.
inline constexpr std::chrono::seconds kWriteTimeout{10};

// After the server half-closes a connection, how long it keeps reading (and
// discarding) what the peer still sends, so that unread input does not turn
// the close into a reset that destroys the last response in flight.
inline constexpr std::chrono::seconds kLingerTimeout{1};

// The most bytes discarded while lingering before the connection is dropped.
inline constexpr std::size_t kLingerDrainLimit = std::size_t{64} * 1024;

// Connections served at once. At the cap the server stops accepting; new
// connections wait in the kernel's listen queue until one closes. The
// executable lowers it further when the descriptor limit is smaller.
inline constexpr std::size_t kMaxConnections = 10000;

// Descriptors kept free of connections for everything else the process opens
// (standard streams, the listener, each event loop's own descriptors).
inline constexpr std::size_t kSpareDescriptors = 64;
inline constexpr std::size_t kSpareDescriptorsPerLoop = 4;

// How long an event loop that ran out of work keeps looking for more
// before it sleeps, while its waits have been that short (see
// ServerOptions::idleSpin).
inline constexpr std::chrono::microseconds kIdleSpin{50};

// Pause before accepting again after the process ran out of descriptors or
// memory, instead of spinning on the failing accept.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// On SIGINT or SIGTERM: how long requests in flight may take to finish
// before the remaining connections are cut and the process exits.
inline constexpr std::chrono::seconds kShutdownGrace{5};

// On shutdown, how long an idle kept-alive connection is still given for a
// request already on its way; it is answered, with "Connection: close".
inline constexpr std::chrono::milliseconds kShutdownIdleGrace{500};

}  // namespace lexavane::http::limits
