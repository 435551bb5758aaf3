#include "testing/racer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <chrono>
#include <new>
#include <thread>

#include "testing/other_account.h"
#include "testing/process_state.h"

namespace vhtest {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Racer::Shared* Racer::inRacer_ = nullptr;

Racer::Racer(const std::function<void()>& step) {
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  shared_ = new (memory) Shared;
  Shared* shared = shared_;
  child_ = startAsOtherAccount([shared, &step] {
    // A test that dies leaves no racer behind (set here: a change of account clears it).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    inRacer_ = shared;
    shared->begun = true;
    while (!shared->stopping.load()) {
      step();
      shared->steps.fetch_add(1);
    }
  });
  // Only its start is waited for: a racer that could not start has ended, which ends the wait.
  if (child_ > 0)
    eventually(
        [this] {
          if (shared_->begun.load()) return true;
          if (!otherAccountEnded(child_, status_)) return false;
          child_ = -1;
          return true;
        },
        std::chrono::minutes(5));
}

Racer::~Racer() {
  stop();
  if (shared_) ::munmap(shared_, sizeof(Shared));
}

bool Racer::started() const { return shared_ && shared_->begun.load(); }

std::uint64_t Racer::steps() const { return shared_ ? shared_->steps.load() : 0; }

std::uint64_t Racer::wholeStepsDuring(const std::function<void()>& run) const {
  const std::uint64_t before = steps();
  run();
  const std::uint64_t after = steps();
  // The first step that ended within the run may have begun before it.
  return after > before + 1 ? after - before - 1 : 0;
}

void Racer::countMeeting() {
  if (inRacer_) inRacer_->meetings.fetch_add(1);
}

std::uint64_t Racer::meetings() const { return shared_ ? shared_->meetings.load() : 0; }

int Racer::stop() {
  if (child_ > 0) {
    shared_->stopping = true;
    while (!otherAccountEnded(child_, status_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    child_ = -1;
  }
  return status_;
}

}  // namespace vhtest
