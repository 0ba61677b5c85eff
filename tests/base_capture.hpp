#pragma once
// Test helper: captures everything written to a file descriptor (1 or 2) through a pipe, drained
// by a thread of its own so that writers never block on a full pipe.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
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
      std::fflush(nullptr);
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
      drainer_.join();
      ::close(read_end_);
    }
    return captured_;
  }

 private:
  int fd_;
  int saved_ = -1;
  int read_end_ = -1;
  std::string captured_;
  std::thread drainer_;
};
