#pragma once

// What a long run is doing, on one line of a terminal that is redrawn in
// place: the stage and how far it is ("reading forms: 12,500,000"). Quiet
// for the first seconds, so that a short run shows nothing, and quiet
// throughout when standard error is not a terminal (a log, a pipe).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace lexavane::wordlist {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `sink` when `enabled`, once `delay` has passed since the
  // progress was made. `now` is the clock (tests pass their own).
  Progress(bool enabled, std::FILE* sink, Clock::duration delay = std::chrono::seconds(2),
           std::function<Clock::time_point()> now = Clock::now);

  // A new stage: "reading forms", "sorting".
  void stage(std::string_view name);
  // How far the stage is. Cheap enough to call for every form: it looks at
  // the clock only every few thousand calls and redraws a few times a second.
  void count(std::uint64_t done) {
    if (enabled_ && (done & kCountsBetweenClockReads) == 0) redraw(done);
  }
  // Clears the line, if anything was drawn.
  void finish();

 private:
  static constexpr std::uint64_t kCountsBetweenClockReads = 0xFFF;

  void redraw(std::uint64_t done);
  void draw(const std::string& line);

  bool enabled_;
  std::FILE* sink_;
  std::function<Clock::time_point()> now_;
  Clock::time_point showFrom_;
  Clock::time_point nextDraw_;
  std::string stage_;
  bool drawn_ = false;
};

// 12345678 as "12,345,678".
std::string groupDigits(std::uint64_t value);

}  // namespace lexavane::wordlist
