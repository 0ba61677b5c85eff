#pragma once
// Test helper: captures everything written to a file descriptor (1 or 2) through a pipe, drained
// by a thread of its own so that writers never block on a full pipe. The console queues are
// drained at both ends, so what was handed over before lands outside, and all after inside.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/console.hpp"

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    drain();
    int p[2];
    if (::pipe(p) != 0) std::abort();
    saved_ = ::dup(fd_);
    ::dup2(p[1], fd_);
    ::close(p[1]);
    read_end_ = p[0];
    // Owned by this capture; ends when every write end is closed (in finish).
    drainer_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(read_end_, buf, sizeof buf)) > 0) captured_.append(buf, static_cast<std::size_t>(n));
    });
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() { finish(); }

  // Puts the descriptor back and returns all that was written to it meanwhile.
  const std::string& finish() {
    if (saved_ >= 0) {
      drain();
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
      drainer_.join();
      ::close(read_end_);
    }
    return captured_;
  }

 private:
  static void drain() {
    std::fflush(nullptr);
    base::console_drain(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }

  int fd_;
  int saved_ = -1;
  int read_end_ = -1;
  std::string captured_;
  std::thread drainer_;
};
