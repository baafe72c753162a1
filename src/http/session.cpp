#include "http/session.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>

namespace lexavane::http {

namespace beast = boost::beast;
namespace net = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Moves one connection's bytes between its socket and its Connection, which
// decides everything else, and keeps its time. Every wait of a session,
// whether for bytes or for the socket to take an answer, runs against one
// deadline that the session moves as it goes; the loop's timer closes
// sessions whose deadline has passed (SessionSet). So a request costs no
// timer operations of its own. The time is read once as each completion
// begins (now_), and every deadline set before the session waits again
// counts from it: an answer written at once, or the idle wait after it,
// costs no further reading of the clock. Sessions rely on their loop running
// on one thread: their handlers never run at the same time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ConnectionSocket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
          WorkerPool* workers, std::function<void()> onEnd)
      : socket_(std::move(socket)),
        connection_(handler, limits, &sessions.finishing()),
        limits_(limits),
        sessions_(sessions),
        workers_(workers),
        onEnd_(std::move(onEnd)),
        now_(sessions.now()),
        headDeadline_(now_ + limits.headerTimeout) {
    if (workers_ != nullptr) connection_.allowHandOff();
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    if (registered_) sessions_.remove(this);
    if (onEnd_) onEnd_();
  }

  void run() {
    // Start on the connection's loop: everything below runs there.
    net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Session::start, shared_from_this()));
  }

  // Called by SessionSet::finishAll on the loop's thread.
  void requestFinish() {
    if (std::shared_ptr<Session> self = weak_from_this().lock()) {
      net::post(socket_.get_executor(), [self] { self->finish(); });
    }
  }

  // Called by the loop's timer, on the loop's thread, once the deadline has
  // passed.
  void requestExpiry() {
    if (std::shared_ptr<Session> self = weak_from_this().lock()) {
      net::post(socket_.get_executor(), [self] { self->expire(); });
    }
  }

 private:
  friend class SessionSet;

  void start() {
    now_ = sessions_.now();
    // Answers are tried at once and only wait for the socket when it is
    // full; a failed try must not block the loop.
    error_code ignored;
    socket_.non_blocking(true, ignored);
    // The set belongs to this loop's thread, which is the one running now.
    sessions_.add(this);
    registered_ = true;
    if (sessions_.finishing()) finish();
    proceed();
  }

  void finish() {
    if (finishing_) return;
    finishing_ = true;
    connection_.finish();
    // An idle connection gets a short last chance; busy ones close after
    // their answer.
    if (connection_.betweenRequests() && !closing_) {
      now_ = sessions_.now();
      deadline_ = std::min(deadline_, now_ + limits_.shutdownIdleGrace);
    }
  }

  // The deadline has passed: whatever the session waits for, it waits no
  // longer. Closing the socket ends the pending operation, and with it the
  // session.
  void expire() {
    if (sessions_.now() < deadline_) return;  // it moved on meanwhile
    deadline_ = Clock::time_point::max();
    error_code ignored;
    socket_.close(ignored);
  }

  // Does what the connection needs next, serving buffered requests in a
  // loop rather than a chain of calls, so that a long pipeline cannot
  // deepen the stack.
  void proceed() {
    for (;;) {
      noteRequestStart();
      switch (connection_.next()) {
        case Connection::Next::kReadHead: return readHead();
        case Connection::Next::kReadBody: return readBody();
        case Connection::Next::kWrite:
          if (!writeNow()) return;
          break;
        case Connection::Next::kHandOff: return handOff();
        case Connection::Next::kClose: return doClose();
        case Connection::Next::kAbandon: return;
      }
    }
  }

  // A later request's head is due within the header time-out of its first
  // byte; a new connection's first head within that of its acceptance,
  // however its bytes are spread.
  void noteRequestStart() {
    std::size_t begun = connection_.requestsBegun();
    if (begun == requestsSeen_) return;
    if (requestsSeen_ > 0) headDeadline_ = now_ + limits_.headerTimeout;
    requestsSeen_ = begun;
  }

  void readHead() {
    if (!connection_.betweenRequests() || (requestsSeen_ == 0 && !finishing_)) {
      deadline_ = headDeadline_;
    } else if (finishing_) {
      deadline_ = now_ + limits_.shutdownIdleGrace;
    } else {
      deadline_ = now_ + limits_.idleTimeout;
    }
    socket_.async_read_some(connection_.prepareRead(), beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void readBody() {
    if (!readingBody_) deadline_ = now_ + limits_.bodyTimeout;
    readingBody_ = true;
    socket_.async_read_some(connection_.prepareRead(), beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(error_code ec, std::size_t bytesRead) {
    now_ = sessions_.now();
    connection_.commitRead(bytesRead);
    if (ec == net::error::eof) {
      connection_.endOfInput();
    } else if (ec) {
      return;
    }
    proceed();
  }

  // Sends the connection's output: at once when the socket takes it whole,
  // which is nearly always, otherwise by waiting for the socket. True when
  // it was written at once.
  bool writeNow() {
    readingBody_ = false;
    std::array<net::const_buffer, 2> pending = connection_.output();
    error_code ec;
    std::size_t written = socket_.write_some(pending, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return false;
    if (written == net::buffer_size(pending)) {
      connection_.written();
      return true;
    }
    for (net::const_buffer& part : pending) {
      const std::size_t done = std::min(written, part.size());
      part += done;
      written -= done;
    }
    deadline_ = now_ + limits_.writeTimeout;
    net::async_write(socket_, pending, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
    return false;
  }

  // The handler runs again on a worker; the session resumes on its own loop
  // with the answer. Meanwhile only finish() and the deadline checks touch
  // it here, and no deadline runs: a request being answered has none, on a
  // worker as on the loop.
  void handOff() {
    deadline_ = Clock::time_point::max();
    workers_->post([self = shared_from_this()] {
      self->connection_.answerHandedOff();
      net::post(self->socket_.get_executor(), [self] { self->onHandedBack(); });
    });
  }

  void onHandedBack() {
    now_ = sessions_.now();
    connection_.handedBack();
    proceed();
  }

  void onWrite(error_code ec, std::size_t /*bytesWritten*/) {
    if (ec) return;
    now_ = sessions_.now();
    connection_.written();
    proceed();
  }

  void doClose() {
    closing_ = true;
    // Send a FIN, then read until the peer closes too: closing with unread
    // input would reset the connection and could destroy the last answer.
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    deadline_ = now_ + limits_.lingerTimeout;
    doDrain();
  }

  void doDrain() {
    socket_.async_read_some(connection_.prepareDrain(),
                            beast::bind_front_handler(&Session::onDrain, shared_from_this()));
  }

  void onDrain(error_code ec, std::size_t bytesRead) {
    drained_ += bytesRead;
    if (ec || drained_ > limits_.lingerDrainLimit) return;
    doDrain();
  }

  ConnectionSocket socket_;
  Connection connection_;
  const SessionLimits& limits_;
  SessionSet& sessions_;
  WorkerPool* workers_;
  std::function<void()> onEnd_;
  // When the completion running now began.
  Clock::time_point now_;
  Clock::time_point headDeadline_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::size_t requestsSeen_ = 0;
  bool readingBody_ = false;
  bool finishing_ = false;
  bool closing_ = false;
  bool registered_ = false;
  Session* prev_ = nullptr;
  Session* next_ = nullptr;
  std::size_t drained_ = 0;
};

void SessionSet::useTimer(net::steady_timer& timer, std::chrono::milliseconds interval) {
  timer_ = &timer;
  interval_ = interval;
}

void SessionSet::add(Session* session) {
  session->next_ = first_;
  if (first_ != nullptr) first_->prev_ = session;
  first_ = session;
  if (timer_ != nullptr && !timerArmed_) armTimer();
}

void SessionSet::remove(Session* session) {
  if (session->prev_ != nullptr) session->prev_->next_ = session->next_;
  if (session->next_ != nullptr) session->next_->prev_ = session->prev_;
  if (first_ == session) first_ = session->next_;
}

void SessionSet::armTimer() {
  timerArmed_ = true;
  timer_->expires_after(interval_);
  timer_->async_wait([this](error_code ec) {
    timerArmed_ = false;
    if (ec) return;
    closeOverdue();
    // An empty loop sleeps until its next connection.
    if (first_ != nullptr) armTimer();
  });
}

void SessionSet::closeOverdue() {
  const Clock::time_point now = this->now();
  for (Session* session = first_; session != nullptr; session = session->next_) {
    if (session->deadline_ <= now) session->requestExpiry();
  }
}

std::chrono::milliseconds deadlineCheckInterval(const SessionLimits& limits) {
  // A check every tenth of the shortest time-out, but neither so often that
  // an idle loop keeps waking nor so seldom that a time-out runs long.
  constexpr int kChecksPerTimeout = 10;
  constexpr std::chrono::milliseconds kMostOften{5};
  const std::chrono::milliseconds shortest =
      std::min({limits.headerTimeout, limits.bodyTimeout, limits.idleTimeout, limits.writeTimeout, limits.lingerTimeout,
                limits.shutdownIdleGrace});
  return std::clamp(shortest / kChecksPerTimeout, kMostOften, SessionSet::kLeastOften);
}

void SessionSet::finishAll() {
  finishing_ = true;
  for (Session* session = first_; session != nullptr; session = session->next_) session->requestFinish();
}

void startSession(ConnectionSocket socket, const Handler& handler, const SessionLimits& limits, SessionSet& sessions,
                  WorkerPool* workers, std::function<void()> onEnd) {
  std::make_shared<Session>(std::move(socket), handler, limits, sessions, workers, std::move(onEnd))->run();
}

}  // namespace lexavane::http
