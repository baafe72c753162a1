/*
 * Rewrites one terminal line in place: stage() sets the label, redraw() adds the count to it, and
 * both go through draw(), whose drawn_ flag tells finish() whether there is a line to erase.
 */
#include "wordlist/progress.hpp"

#include <utility>

namespace lexavane::wordlist {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

}  // namespace

std::string groupDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so a new comma never shifts the places still to come: 1234567 becomes
  // 1234,567, then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

Progress::Progress(bool enabled, std::FILE* sink, Clock::duration delay, std::function<Clock::time_point()> now)
    : enabled_(enabled), sink_(sink), now_(std::move(now)) {
  if (enabled_) {
    showFrom_ = now_() + delay;
    // Starting at the delay lets redraw() cover the quiet start and the redraw interval with one
    // comparison.
    nextDraw_ = showFrom_;
  }
}

void Progress::stage(std::string_view name) {
  stage_ = name;
  if (!enabled_) return;
  // A stage that starts late is shown at once, before its first count.
  if (now_() >= showFrom_) {
    draw(stage_ + "…");
    nextDraw_ = now_() + kRedrawEvery;
  }
}

void Progress::redraw(std::uint64_t done) {
  const Clock::time_point now = now_();
  if (now < nextDraw_) return;
  nextDraw_ = now + kRedrawEvery;
  draw(stage_ + ": " + groupDigits(done));
}

void Progress::draw(const std::string& line) {
  std::fprintf(sink_, "\r\033[K%s", line.c_str());
  std::fflush(sink_);
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", sink_);
  std::fflush(sink_);
  drawn_ = false;
}

}  // namespace lexavane::wordlist
