#pragma once
// A pool of named worker threads that runs calls as tasks and hands back futures.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "agent/event/work_queue.h"

class ThreadPool : private WorkQueue<std::function<void()>, 1u> {
 public:
  // No thread starts until the first task is queued.
  explicit ThreadPool(std::string name, std::size_t threadCount = 1);
  // Waits for running tasks; tasks still queued are dropped unrun, their futures
  // then hold std::future_errc::broken_promise.
  ~ThreadPool() override;

  // Queues a call of the callable with the arguments, each bound by value, and
  // returns the future of its result or exception. Dropping the future does not
  // wait for the task. Throws when the workers cannot be started.
  template <typename Callable, typename... Args>
  auto enqueue(Callable&& callable, Args&&... args)
      -> std::future<std::invoke_result_t<std::decay_t<Callable>, std::decay_t<Args>...>> {
    using Result = std::invoke_result_t<std::decay_t<Callable>, std::decay_t<Args>...>;
    auto task = std::make_shared<std::packaged_task<Result()>>(
        [callable = std::forward<Callable>(callable), ... args = std::forward<Args>(args)]() mutable -> Result {
          return std::invoke(std::move(callable), std::move(args)...);
        });
    std::future<Result> result = task->get_future();
    push([task] { (*task)(); });
    return result;
  }

 private:
  void process(std::function<void()>& item) override;
};
