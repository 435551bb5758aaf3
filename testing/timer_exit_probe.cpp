// Runs the process-wide timer manager through a whole process life, its exit hook
// included, and prints what /proc shows at each stage, one line per item:
//   <stage> fd <target>      each descriptor opened since the start
//   <stage> thread <name>    each thread
// The "exit" stage is printed by an exit handler registered before the manager
// exists, so it runs after the manager's exit hook. Modes:
//   idle        the manager is created, no timer is armed
//   armed       a timer fires twice and is destroyed before exit
//   late-timer  a started timer is destroyed by that exit handler, after the hook
// Log lines of every level go to standard output.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "agent/event/timer.h"
#include "agent/event/timer_manager.h"
#include "agent/log/logger.h"
#include "testing/process_state.h"

namespace {

std::map<int, std::string> startDescriptors;
std::atomic<int> fired{0};
Timer* lateTimer = nullptr;

void report(const char* stage) {
  for (const auto& [fd, target] : vhtest::newDescriptors(startDescriptors, vhtest::openDescriptors())) {
    std::cout << stage << " fd " << target << '\n';
  }
  for (const auto& [tid, name] : vhtest::threadNames()) std::cout << stage << " thread " << name << '\n';
  std::cout.flush();
}

void atExit() {
  delete lateTimer;
  // A joined thread may still be listed for a moment after the join returns (the kernel
  // wakes the joiner before it removes the task); one that still runs stays listed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (vhtest::threadNames().size() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  report("exit");
}

std::unique_ptr<Timer> countingTimer(const char* name) {
  return std::make_unique<Timer>(name, 5'000'000, 1'000'000'000, true, [] { ++fired; });
}

void waitForExpiries(int count) {
  if (!vhtest::eventually([count] { return fired.load() >= count; })) std::cout << "timer did not fire\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto logger = std::make_unique<velmora::agent::ConsoleLogger>("probe");
  logger->level = velmora::agent::LOG_LEVEL_ALL;
  velmora::agent::globalLogger.install(std::move(logger));
  startDescriptors = vhtest::openDescriptors();
  std::atexit(atExit);

  timerManager();
  report("created");
  if (mode == "armed") {
    auto timer = countingTimer("armed");
    timer->start();
    waitForExpiries(2);
    report("armed");
  } else if (mode == "late-timer") {
    lateTimer = countingTimer("late").release();
    lateTimer->start();
    waitForExpiries(1);
    report("armed");
  } else if (mode != "idle") {
    std::cerr << "unknown mode\n";
    return 2;
  }
  return 0;
}
