#include "base/print.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base_capture.hpp"

namespace {

TEST(Print, WritesExactlyTheTextAndNothingElse) {
  FdCapture out(1);
  base::print(base::LogLine::kReport, "Error calling fortune(1), see: x/mux/fortunes\n");
  base::print(base::LogLine::kBanner, "");
  base::print(base::LogLine::kBanner, "no break");
  base::print(base::LogLine::kBanner, "\n");
  EXPECT_EQ(out.finish(), "Error calling fortune(1), see: x/mux/fortunes\nno break\n");
}

TEST(Print, StderrVariantWritesThereWithoutPrefix) {
  FdCapture err(2);
  base::print_stderr("flag needs an argument: -t\n");
  EXPECT_EQ(err.finish(), "flag needs an argument: -t\n");
}

TEST(Print, ReachesTheDescriptorWithoutWaitingForMore) {
  // Nothing waits in a buffer for company or for the end: a lone short text arrives by itself.
  std::fflush(nullptr);
  base::console_drain(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int saved = ::dup(1);
  ::dup2(p[1], 1);
  base::print(base::LogLine::kBanner, "now");
  pollfd readable{p[0], POLLIN, 0};
  ssize_t n = -1;
  char buf[16];
  if (::poll(&readable, 1, 30000) == 1) n = ::read(p[0], buf, sizeof buf);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buf, 3), "now");
}

TEST(Print, LongTextsFromManyThreadsStayWhole) {
  // All of them fit in the queue at once, so none is dropped however fast they come.
  constexpr int kThreads = 6, kTexts = 5, kLength = 30000;
  FdCapture out(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kTexts; ++i) base::print(base::LogLine::kBanner, text);
    });
  }
  for (auto& th : threads) th.join();
  const std::string all = out.finish();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kTexts * kLength));
  for (std::size_t at = 0; at < all.size(); at += kLength) {
    ASSERT_EQ(all.substr(at, kLength), std::string(kLength, all[at])) << "texts interleaved at " << at;
  }
}

}  // namespace
