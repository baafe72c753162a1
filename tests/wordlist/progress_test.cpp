/*
 * Runs Progress on a hand-moved clock and an in-memory stream, both held by Screen, so that its
 * output can be compared byte for byte. The text read back is everything drawn so far, erased
 * lines included.
 */
#include "wordlist/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lexavane::wordlist {
namespace {

using namespace std::chrono_literals;

// Counts at which the progress looks at the clock.
constexpr std::uint64_t kFirstLook = 4096;
constexpr std::uint64_t kSecondLook = 2 * kFirstLook;
constexpr std::uint64_t kThirdLook = 3 * kFirstLook;

// What a progress line drew, on a clock the test moves.
struct Screen {
  // open_memstream keeps the addresses of buffer and size, so both are initialized before sink.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* sink = open_memstream(&buffer, &size);
  Progress::Clock::time_point now{};

  // The clock lambda captures this, so the Screen must outlive the Progress and stay where it is.
  Progress progress(bool enabled) {
    return Progress(enabled, sink, 2s, [this] { return now; });
  }
  std::string text() {
    // A flush brings buffer and size up to date.
    std::fflush(sink);
    return {buffer, size};
  }
  ~Screen() {
    // Closing may still write to buffer, so the free comes after.
    std::fclose(sink);
    std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
};

TEST(Progress, QuietForAShortRunThenShowsStageAndCount) {
  Screen screen;
  Progress progress = screen.progress(true);
  progress.stage("reading forms");
  progress.count(kFirstLook);
  screen.now += 1s;
  progress.count(kSecondLook);
  EXPECT_EQ(screen.text(), "");

  // Now 3s in, past the 2s delay that the look at 1s fell short of.
  screen.now += 2s;
  progress.count(kThirdLook);
  EXPECT_EQ(screen.text(), "\r\033[Kreading forms: 12,288");
  progress.stage("sorting");
  progress.finish();
  EXPECT_EQ(screen.text(), "\r\033[Kreading forms: 12,288\r\033[Ksorting…\r\033[K");
}

TEST(Progress, NothingWhenNotATerminal) {
  Screen screen;
  Progress progress = screen.progress(false);
  // 10s is well past the delay, so the silence comes from enabled being false.
  screen.now += 10s;
  progress.stage("reading forms");
  progress.count(kFirstLook);
  progress.finish();
  EXPECT_EQ(screen.text(), "");
}

TEST(GroupDigits, PutsCommasBetweenThousands) {
  EXPECT_EQ(groupDigits(0), "0");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(1000), "1,000");
  EXPECT_EQ(groupDigits(36636439), "36,636,439");
}

}  // namespace
}  // namespace lexavane::wordlist
