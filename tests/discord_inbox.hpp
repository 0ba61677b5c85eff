#pragma once
// Test helper: what a session's MESSAGE_CREATE handlers received, and on which threads, for
// tests that wait until the handlers have run.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discord/records/types.hpp"

namespace discord::testing {

struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> contents;
  std::vector<std::thread::id> threads;

  void take(const MessageCreate& event) {
    std::lock_guard lock(mutex);
    contents.push_back(event.message.content);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return contents.size() >= n; });
  }
};

}  // namespace discord::testing
