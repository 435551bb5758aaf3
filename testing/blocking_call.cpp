/*
 * Runs the call on a thread started in the constructor. That thread stores its kernel thread id
 * before the call and sets returned_ after it. blocks() gives both to eventually and answers true
 * only if the thread was seen blocked and still has not returned.
 */
#include "testing/blocking_call.h"

#include <unistd.h>

#include "testing/process_state.h"

namespace vhtest {

BlockingCall::BlockingCall(std::function<void()> call)
    : thread_([this, call = std::move(call)] {
        tid_ = gettid();
        call();
        returned_ = true;
      }) {}

BlockingCall::~BlockingCall() { join(); }

bool BlockingCall::blocks() const {
  return eventually([this] { return returned_ || (tid_ != 0 && threadIsBlocked(tid_)); }) && !returned_;
}

void BlockingCall::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vhtest
