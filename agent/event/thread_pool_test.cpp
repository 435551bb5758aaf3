/*
 * Tests ThreadPool. Workers start at the first task, named after the pool, or workqueue when the
 * name is empty. One worker runs tasks in order, one at a time. Arguments are bound by value and
 * exceptions land in futures. Dropped futures do not block. Destruction waits for running tasks
 * and breaks queued ones. A failed worker start leaves the pool running nothing. Thread counts
 * compare the process's thread list with a snapshot taken before.
 */
#include "agent/event/thread_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/blocking_call.h"
#include "testing/child_process.h"
#include "testing/emulation.h"
#include "testing/process_state.h"
#include "testing/temp_tree.h"

namespace {

using namespace std::chrono_literals;

// The threads started since `before` that carry the name. (A sanitizer may start
// a thread of its own with the first thread of the process.)
size_t newThreadsNamed(const std::map<pid_t, std::string>& before, const std::string& name) {
  size_t count = 0;
  for (const auto& [tid, threadName] : vhtest::newThreads(before)) count += threadName == name ? 1 : 0;
  return count;
}

struct StartCase {
  const char* name;
  size_t threads;
  const char* threadName;
};

// Prints a case as its quoted name and its count, e.g. "pool:three" x3.
void PrintTo(const StartCase& c, std::ostream* out) { *out << '"' << c.name << "\" x" << c.threads; }

class ThreadPoolStart : public testing::TestWithParam<StartCase> {};

TEST_P(ThreadPoolStart, StartsItsNamedWorkersAtTheFirstTaskOnly) {
  const StartCase& c = GetParam();
  const auto before = vhtest::threadNames();
  ThreadPool pool(c.name, c.threads);
  // No thread exists yet, because the constructor only stores the name and count.
  EXPECT_TRUE(vhtest::newThreads(before).empty());

  // The first task starts the workers and returns the name of the thread it ran on.
  EXPECT_EQ(pool.enqueue(vhtest::currentThreadName).get(), c.threadName);
  // The check is polled because the workers other than the one that ran the task may still be
  // starting.
  EXPECT_TRUE(vhtest::eventually([&] { return newThreadsNamed(before, c.threadName) == c.threads; }))
      << testing::PrintToString(vhtest::newThreads(before));

  const size_t started = vhtest::newThreads(before).size();
  std::vector<std::future<void>> more;
  // Twenty more tasks must reuse the workers already started.
  for (int i = 0; i < 20; ++i) more.push_back(pool.enqueue([] {}));
  for (auto& f : more) f.get();
  EXPECT_EQ(vhtest::newThreads(before).size(), started);  // no further thread
  EXPECT_EQ(newThreadsNamed(before, c.threadName), c.threads);
}

INSTANTIATE_TEST_SUITE_P(Names, ThreadPoolStart,
                         testing::Values(StartCase{"settings:cbks", 1, "settings:cbks"},
                                         StartCase{"pool:three", 3, "pool:three"}, StartCase{"", 1, "workqueue"}));

TEST(ThreadPool, PoolWithoutTasksNeverStartsAThread) {
  const auto before = vhtest::threadNames();
  { ThreadPool pool("pool:idle", 4); }
  EXPECT_TRUE(vhtest::newThreads(before).empty());
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrderOneAtATime) {
  ThreadPool pool("pool:order", 1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> active{0};
  std::atomic<int> mostActive{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(pool.enqueue([&, i] {
      // active counts tasks running at once and mostActive keeps its peak, which must stay 1 with
      // one worker. The sleep widens the window in which an overlap would show.
      const int now = ++active;
      if (now > mostActive) mostActive = now;
      std::this_thread::sleep_for(100us);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --active;
    }));
  }
  for (auto& f : done) f.get();
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  // Queue order: task i must be the i-th to record itself.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(mostActive, 1);
}

struct Notifier {
  std::string seen;
  void notify(const std::string& path, int value) { seen += path + "=" + std::to_string(value) + ";"; }
};

TEST(ThreadPool, RunsMemberFunctionsWithArgumentsBoundByValue) {
  ThreadPool pool("pool:member", 1);
  Notifier notifier;
  std::string path = "/modules/edr";
  auto first = pool.enqueue(&Notifier::notify, &notifier, path, 1);
  // Changing path after the first enqueue must not reach the first task, which holds its own copy.
  path = "/changed/after/enqueue";
  auto second = pool.enqueue(&Notifier::notify, &notifier, path, 2);
  first.get();
  second.get();
  // Both calls ran in queue order, each with the path as it was at its enqueue.
  EXPECT_EQ(notifier.seen, "/modules/edr=1;/changed/after/enqueue=2;");
}

TEST(ThreadPool, ATaskThatThrowsLeavesItsExceptionInTheFutureAndTheNextTaskRuns) {
  ThreadPool pool("pool:throw", 1);
  auto failing = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
  // The worker survives the first task's exception and runs this one next.
  auto next = pool.enqueue([](int a, int b) { return a * b; }, 6, 7);
  try {
    failing.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  EXPECT_EQ(next.get(), 42);
}

TEST(ThreadPool, DroppingTheFutureDoesNotWaitForTheTask) {
  ThreadPool pool("pool:drop", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ran{false};
  // The call that queues the task and drops its future returns while the task still
  // waits for its release.
  vhtest::BlockingCall dropping([&] {
    (void)pool.enqueue([released, &ran] {
      // The task blocks until the test releases it, so it is still running when enqueue and the
      // dropped future are done.
      released.wait();
      ran = true;
    });
  });
  // If destroying the dropped future waited for the task, returned() would stay false until the
  // release below.
  EXPECT_TRUE(vhtest::eventually([&] { return dropping.returned(); })) << "the dropped future waits for its task";
  EXPECT_FALSE(ran);
  // The release lets the worker finish the task, which then sets ran.
  release.set_value();
  dropping.join();
  EXPECT_TRUE(vhtest::eventually([&] { return ran.load(); }));
}

TEST(ThreadPool, DestructionWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
  auto pool = std::make_unique<ThreadPool>("pool:stop", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false}, finished{false}, queuedRan{false};
  // The first task blocks on released, so the second stays queued behind it on the one worker.
  auto running = pool->enqueue([&, released] {
    started = true;
    released.wait();
    finished = true;
  });
  auto queued = pool->enqueue([&] { queuedRan = true; });
  // Destruction starts only once the first task runs, so the second is surely still queued.
  ASSERT_TRUE(vhtest::eventually([&] { return started.load(); }));

  vhtest::BlockingCall destroying([&] { pool.reset(); });
  // Blocked: it has set the stop flag and waits to join the busy worker.
  EXPECT_TRUE(destroying.blocks());
  // Finishing the task lets the worker exit, so the destructor's join returns.
  release.set_value();
  destroying.join();

  EXPECT_TRUE(finished);
  EXPECT_NO_THROW(running.get());
  // The queued task's packaged_task was destroyed unrun, so its future holds broken_promise.
  EXPECT_FALSE(queuedRan);
  try {
    queued.get();
    ADD_FAILURE() << "the dropped task's future is ready without an error";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

// Destroying a pool whose workers are busy must never let a worker run an item
// through the queue's pure process() (ThreadSanitizer also watches the object's
// dynamic type while the destructors run).
TEST(ThreadPool, DestructionWhileWorkersAreBusyRunsOrDropsEveryTask) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ran{0};
    std::vector<std::future<void>> results;
    {
      ThreadPool pool("pool:busy", 4);
      // The pool is destroyed while its four workers are still starting and running these tasks,
      // mixing run, running and queued ones.
      for (int i = 0; i < 200; ++i) results.push_back(pool.enqueue([&] { ++ran; }));
    }
    int dropped = 0;
    for (auto& f : results) {
      try {
        f.get();
      } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        ++dropped;
      }
    }
    // Each future ends either with the task run or with a broken promise, and together they
    // account for all 200.
    EXPECT_EQ(ran + dropped, 200);
  }
}

TEST(ThreadPool, AThreadCountBeyondTheListsLimitFailsEveryEnqueue) {
  const auto before = vhtest::threadNames();
  // With SIZE_MAX threads, the first enqueue's start of the workers fails in the worker list's
  // reserve with length_error.
  ThreadPool pool("pool:huge", std::numeric_limits<size_t>::max());
  std::atomic<bool> ran{false};
  try {
    pool.enqueue([&] { ran = true; });
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::reserve");
  }
#ifndef __SANITIZE_THREAD__  // its pthread_once cannot be left by an exception and retried
  EXPECT_THROW(pool.enqueue([&] { ran = true; }), std::length_error);  // the start is tried again
#endif
  // No attempt created a thread or ran the task.
  EXPECT_TRUE(vhtest::newThreads(before).empty());
  EXPECT_FALSE(ran);
}

// Starting threads fails once the address space cannot hold their stacks: the
// workers already started are stopped, and the pool runs nothing any more.
TEST(ThreadPool, AFailedStartStopsTheStartedWorkersForGood) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user ignores address-space limits";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space of their own; the limit would hit them first";
#else
  // The steps run through runInChild; its status is the lambda's return value, each nonzero code
  // naming the step that failed.
  const int status = vhtest::runInChild([] {
    // The pool is built before the limit is lowered; its 64 workers start only at the first
    // enqueue.
    ThreadPool pool("pool:nomem", 64);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit original = limit;
    unsigned long long pages = 0;
    {
      std::ifstream statm("/proc/self/statm");
      statm >> pages;
    }
    // The limit is the current size plus 20 MiB. For example, 5000 pages of 4096 bytes give
    // 20,480,000 + 20,971,520 = 41,451,520 bytes, too little for 64 thread stacks.
    limit.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (20ull << 20);
    setrlimit(RLIMIT_AS, &limit);

    const auto before = vhtest::threadNames();
    try {
      pool.enqueue([] {});
      std::fprintf(stderr, "enqueue started 64 workers within the limit\n");
      return 1;
    } catch (const std::exception&) {
    }
    // The workers started before the failure must all have ended.
    if (!vhtest::eventually([&] { return vhtest::newThreads(before).empty(); })) return 2;

    // With the limit lifted, threads can start again, so only the pool's own stopped state keeps
    // the next task from running.
    setrlimit(RLIMIT_AS, &original);
    std::atomic<bool> ran{false};
    auto late = pool.enqueue([&] { ran = true; });  // starts workers that end at once
    if (!vhtest::eventually([&] { return vhtest::newThreads(before).empty(); })) return 3;
    // The late task must neither run nor complete its future within 50 ms.
    if (late.wait_for(50ms) != std::future_status::timeout || ran) return 4;
    return 0;
  });
  // Zero means every step in the child passed.
  EXPECT_EQ(status, 0);
#endif
}

}  // namespace
