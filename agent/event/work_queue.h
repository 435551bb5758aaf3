#pragma once
// A named first-in first-out queue served by a fixed number of worker threads,
// which start when the first item is queued.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/event/thread_name.h"

template <typename Item, unsigned DefaultThreadCount>
class WorkQueue {
 public:
  explicit WorkQueue(std::string name, std::size_t threadCount = DefaultThreadCount)
      : name_(std::move(name)), threadCount_(threadCount) {}

  // Runs one item on a worker thread.
  virtual void process(Item& item) = 0;

  // A derived class stops the workers in its own destructor (stopThreads), while
  // its process() still exists; here that only catches a class that did not.
  // Items still queued are destroyed without being run.
  virtual ~WorkQueue() { stopThreads(); }

  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

 protected:
  // Starts the workers on the first call, then appends the item and wakes one
  // worker. A failure to start the workers propagates and the item is not queued.
  void push(Item item) {
    std::call_once(startOnce_, [this] { startThreads(); });
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    wake_.notify_one();
  }

  // Sets the stop flag, for good, and joins every worker; a worker busy with an
  // item finishes it first. Items still queued stay queued.
  void stopThreads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  // On a failure to start a thread the ones already started are stopped and the
  // failure propagates; the once-flag stays unset, so the next push tries again.
  void startThreads() {
    workers_.reserve(threadCount_);
    try {
      for (std::size_t i = 0; i < threadCount_; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
      stopThreads();
      throw;
    }
  }

  void workerLoop() {
    setThreadName(pthread_self(), name_.empty() ? "workqueue" : name_.c_str());
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
        if (stop_) return;  // even with items left: stopping drops them
        item = std::move(items_.front());
        items_.pop_front();
      }
      process(item);
    }
  }

  std::string name_;
  std::size_t threadCount_;
  std::once_flag startOnce_;
  std::vector<std::thread> workers_;
  std::deque<Item> items_;
  std::mutex mutex_;  // guards items_ and the setting of stop_
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
};

extern template class WorkQueue<std::function<void()>, 1u>;
