#include "agent/event/thread_name.h"

#include <dlfcn.h>
#include <sys/prctl.h>

#include <atomic>
#include <mutex>

namespace {

std::once_flag lookupOnce;
std::atomic<ThreadNamer> lookedUpNamer{nullptr};

}  // namespace

void setThreadName(pthread_t thread, const char* name) {
  // call_once makes the dlsym lookup run once even when threads race here. The atomic publishes
  // its result to later callers.
  std::call_once(lookupOnce,
                 [] { lookedUpNamer.store(reinterpret_cast<ThreadNamer>(dlsym(RTLD_DEFAULT, "pthread_setname_np"))); });
  setThreadNameWith(lookedUpNamer.load(), thread, name);
}

void setThreadNameWith(ThreadNamer namer, pthread_t thread, const char* name) {
  if (namer != nullptr) {
    namer(thread, name);
  } else if (pthread_equal(thread, pthread_self())) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
  }
}
