#pragma once

// One connection's request/response loop, and the set of sessions an event
// loop runs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/connection.hpp"
#include "http/http.hpp"
#include "http/worker_pool.hpp"

namespace lexavane::http {

class Session;

// A connection's socket on its event loop. Each loop runs on exactly one
// thread, so a session's handlers never run concurrently and need no strand.
// The executor's type is spelled out rather than type-erased, so that
// dispatching each completion costs no indirection.
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// The time that sessions keep their deadlines in: the steady clock unless a
// test gives its own, which moves only when the test moves it. Read from the
// threads of every event loop at once.
class SessionClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  SessionClock() = default;
  SessionClock(const SessionClock&) = delete;
  SessionClock& operator=(const SessionClock&) = delete;
  virtual ~SessionClock() = default;

  virtual TimePoint now() const = 0;
};

// The live sessions of one event loop, so that the server can ask them all
// to finish and so that one timer per loop enforces every session's
// time-outs. Used only from the thread that runs that loop; it must outlive
// the loop's io_context, whose destruction destroys sessions still pending.
class SessionSet {
 public:
  SessionSet() = default;
  SessionSet(const SessionSet&) = delete;
  SessionSet& operator=(const SessionSet&) = delete;

  // Gives the set the loop's timer, which checks the sessions' deadlines
  // every `interval` while any session is open. A session whose deadline
  // has passed is closed, whatever it was waiting for. Call before the
  // first session starts; the timer must stay alive as long as the loop
  // runs handlers.
  void useTimer(boost::asio::steady_timer& timer, std::chrono::milliseconds interval);

  // The longest pause between two checks of the deadlines.
  static constexpr std::chrono::milliseconds kLeastOften{100};

  // Makes the sessions keep time by `clock` instead of the steady clock;
  // the timer still wakes on the steady clock's interval and then compares
  // the deadlines with `clock`. Call before the first session starts; the
  // clock must outlive the set.
  void useClock(const SessionClock* clock) { clock_ = clock; }

  // The time by the set's clock.
  SessionClock::TimePoint now() const { return clock_ != nullptr ? clock_->now() : std::chrono::steady_clock::now(); }

  // Asks every session to finish: answer the request it is reading or
  // writing with "Connection: close", give an idle connection a short grace
  // for a request already sent, then close. Sessions started later finish
  // the same way.
  void finishAll();

  // Makes every answer from now on close its connection, even those that
  // sessions busy right now are producing. Safe from any thread; finishAll()
  // does the rest on the loop's thread.
  void announceFinish() { finishing_ = true; }
  const std::atomic<bool>& finishing() const { return finishing_; }

 private:
  friend class Session;
  void add(Session* session);
  void remove(Session* session);
  void armTimer();
  void closeOverdue();

  Session* first_ = nullptr;
  std::atomic<bool> finishing_ = false;
  const SessionClock* clock_ = nullptr;
  boost::asio::steady_timer* timer_ = nullptr;
  std::chrono::milliseconds interval_ = kLeastOften;
  bool timerArmed_ = false;
};

// How often a loop checks its sessions' deadlines under `limits`: often
// enough that no time-out runs more than about a tenth over.
std::chrono::milliseconds deadlineCheckInterval(const SessionLimits& limits);

// Serves HTTP/1.1 on `socket` until the peer closes, a time-out, an error or
// the set finishes, as a Connection (http/connection.hpp) decides, and moves
// its bytes. The socket must belong to the loop whose only thread uses
// `sessions`; `handler`, `limits` and `sessions` must outlive the session.
// `onEnd` runs when the session is destroyed, on whichever thread destroys
// it. With `workers`, a handler may hand its request to them
// (handOffToWorker()); the session then waits, reading nothing more, until
// the answer is back on its loop, so its answers keep their order and it
// has at most one job queued. `workers` must outlive the session's jobs.
void startSession(ConnectionSocket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
                  WorkerPool* workers, std::function<void()> onEnd);

}  // namespace lexavane::http
