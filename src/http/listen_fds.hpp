#pragma once

// Listening sockets handed over by a service manager (systemd's socket
// activation, sd_listen_fds(3)): the manager opens the port, starts the
// process with the sockets from descriptor 3 on, and says so in LISTEN_PID
// and LISTEN_FDS. The socket outlives the process, so connections that
// arrive while it restarts wait in the kernel's queue instead of being
// refused.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace lexavane::http {

// The first descriptor a service manager passes.
inline constexpr int kFirstPassedDescriptor = 3;

// The descriptors that LISTEN_PID and LISTEN_FDS describe for the process
// `self`: none when LISTEN_PID is absent or names another process (a parent
// passed its environment on) or LISTEN_FDS is absent; an error when either
// is not a plain decimal number or the count is implausible.
ErrorOr<std::vector<int>> passedDescriptors(const char* listenPid, const char* listenFds, pid_t self);

// Whether `fd` is an IPv4 or IPv6 stream socket that listens; the error
// says what it is instead, e.g. "descriptor 3: not a listening socket".
ErrorOr<void> checkListeningStream(int fd);

// Takes the sockets passed to this process: reads LISTEN_PID and LISTEN_FDS
// (and unsets them with LISTEN_FDNAMES, so that no child takes them too),
// marks each descriptor close-on-exec and checks that there is at most one
// and that it is a listening TCP socket. Returns it, or nothing when none
// was passed, and the server then binds by itself.
ErrorOr<std::optional<int>> takePassedListener();

}  // namespace lexavane::http
