#include "base/thread_cache.hpp"

#include "base/signal_once.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace base {

namespace {

// A parked thread first watches for a new task for some microseconds: in a stream of messages
// the next one often comes that soon, and then neither side has to go through the kernel.
constexpr int kSpinsBeforeSleeping = 400;

// One thread of the cache. It belongs to itself: it deletes itself when it ends.
struct Worker {
  SignalOnce wake;        // notified once for each task handed over, or to end
  ThreadCache::Task task;         // written by whoever took the worker off the parked list
};

}  // namespace

struct ThreadCache::Shared {
  explicit Shared(Options options) : options(options) {}

  const Options options;
  mutable std::mutex mutex;      // guards `parked` and `closed`
  std::vector<Worker*> parked;   // newest last
  bool closed = false;

  // Parks `worker`; false when the cache is closed and the worker should end instead.
  bool park(Worker* worker) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    parked.push_back(worker);
    return true;
  }

  // After an idle wait ran out: true when the worker was still parked and is now off the list,
  // false when someone took it meanwhile and a hand-over is on its way.
  bool unpark_after_idle(Worker* worker) {
    std::lock_guard lock(mutex);
    auto at = std::find(parked.begin(), parked.end(), worker);
    if (at == parked.end()) return false;
    parked.erase(at);
    return true;
  }

  Worker* take_parked() {
    std::lock_guard lock(mutex);
    if (parked.empty()) return nullptr;
    Worker* worker = parked.back();
    parked.pop_back();
    return worker;
  }
};

namespace {

struct Start {
  std::shared_ptr<ThreadCache::Shared> shared;
  Worker* worker;
};

void* work(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  std::shared_ptr<ThreadCache::Shared> shared = std::move(start->shared);
  std::unique_ptr<Worker> worker(start->worker);
  start.reset();
  pthread_setname_np(pthread_self(), shared->options.name);
  for (;;) {
    worker->task();
    worker->task = nullptr;  // the task's captures end with the task, not with the next one
    if (!shared->park(worker.get())) break;
    if (!worker->wake.wait_for(shared->options.idle_time, kSpinsBeforeSleeping)) {
      if (shared->unpark_after_idle(worker.get())) break;
      worker->wake.wait();
    }
    worker->wake.reset();
    if (!worker->task) break;  // woken without a task: the cache closed
  }
  return nullptr;
}

}  // namespace

ThreadCache::ThreadCache() : ThreadCache(Options{}) {}

ThreadCache::ThreadCache(Options options) : shared_(std::make_shared<Shared>(options)) {}

ThreadCache::~ThreadCache() {
  std::vector<Worker*> parked;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    parked.swap(shared_->parked);
  }
  for (Worker* worker : parked) worker->wake.notify();
}

std::size_t ThreadCache::parked() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->parked.size();
}

Result<> ThreadCache::run(Task task) {
  if (Worker* worker = shared_->take_parked()) {
    worker->task = std::move(task);
    worker->wake.notify();
    return {};
  }
  auto worker = std::make_unique<Worker>();
  worker->task = std::move(task);
  auto start = std::make_unique<Start>(Start{shared_, worker.get()});

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, shared_->options.stack_size);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, work, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::string("cannot start a thread, ") + std::strerror(error));
  (void)start.release();
  (void)worker.release();
  return {};
}

}  // namespace base
