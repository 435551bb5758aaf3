#include "agent/event/timer_manager.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/event/thread_name.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace {

[[noreturn]] void throwSystemError(const char* call) { throw std::system_error(errno, std::system_category(), call); }

void logEpollCtlFailure() {
  const int error = errno;
  VH_WARNING(velmora::agent::kIoSourceTag << "epoll_ctl() failed: " << std::strerror(error));
}

}  // namespace

TimerManager::EpollDescriptor::EpollDescriptor() : fd(::epoll_create1(EPOLL_CLOEXEC)) {
  if (fd == -1) throwSystemError("epoll_create1()");
}

TimerManager::EpollDescriptor::~EpollDescriptor() {
  if (::close(fd) != 0) {
    const int error = errno;
    VH_DEBUG(velmora::agent::kIoSourceTag << "close() failed: " << std::strerror(error));
  }
}

TimerManager::TimerManager() { addSource(stop_); }

TimerManager::~TimerManager() {
  stop_.trigger();
  if (thread_.joinable()) thread_.join();
}

void TimerManager::addSource(IOSource& source) {
  std::unique_lock lock(mutex_);
  if (sources_.contains(&source)) return;
  const IOSource::Descriptors pairs = source.fds();
  const int32_t id = ++registrations_;
  std::size_t added = 0;
  try {
    Subscription& subscription =
        sources_.try_emplace(&source, &source, static_cast<int32_t>(pairs.size()), id).first->second;
    for (const auto& [fd, mask] : pairs) {
      if (!descriptors_.emplace(fd, &subscription).second)
        throw std::runtime_error("file descriptor already subscribed");
      epoll_event event{};
      event.events = mask;
      event.data.u64 = static_cast<uint32_t>(fd);
      if (::epoll_ctl(epoll_.fd, EPOLL_CTL_ADD, fd, &event) == -1) {
        const int error = errno;
        descriptors_.erase(fd);
        errno = error;
        throwSystemError("epoll_ctl()");
      }
      ++added;
    }
  } catch (...) {
    while (added > 0) unwatch(pairs[--added].first);
    sources_.erase(&source);
    throw;
  }
}

void TimerManager::unwatch(int32_t fd) {
  if (::epoll_ctl(epoll_.fd, EPOLL_CTL_DEL, fd, nullptr) == -1) logEpollCtlFailure();
  descriptors_.erase(fd);
}

void TimerManager::removeSource(IOSource& source) {
  std::unique_lock lock(mutex_);
  auto found = sources_.find(&source);
  if (found == sources_.end()) return;
  // The record outlives its map entry until the end of this call: the dispatch
  // thread may still find it through the descriptor map while this call waits.
  auto node = sources_.extract(found);
  Subscription& subscription = node.mapped();
  {
    std::unique_lock inside(subscription.mutex);
    while (!subscription.inside.empty()) {
      if (subscription.inside.size() == 1 && *subscription.inside.begin() == std::this_thread::get_id()) break;
      inside.unlock();
      subscription.released.wait(lock);
      inside.lock();
    }
  }
  for (const auto& [fd, mask] : source.fds()) {
    if (descriptors_.contains(fd)) unwatch(fd);
  }
}

void TimerManager::startDispatchThread() {
  std::call_once(threadOnce_, [this] { startThread(); });
}

std::optional<int32_t> TimerManager::registrationId(IOSource& source) {
  std::shared_lock lock(mutex_);
  auto found = sources_.find(&source);
  if (found == sources_.end()) return std::nullopt;
  return found->second.id;
}

void TimerManager::startThread() {
  thread_ = std::thread([this] { timerLoop(); });
}

void TimerManager::timerLoop() {
  setThreadName(pthread_self(), "timers:exec");
  try {
    for (;;) {
      epoll_event event{};
      const int ready = ::epoll_wait(epoll_.fd, &event, 1, -1);
      if (ready == -1) {
        if (errno == EINTR) continue;
        throwSystemError("epoll_wait()");
      }
      if (ready == 0) return;

      const auto fd = static_cast<int32_t>(event.data.u64 & 0xffffffffu);
      Subscription* subscription = nullptr;
      IOSource* source = nullptr;
      {
        std::shared_lock lock(mutex_);
        auto found = descriptors_.find(fd);
        if (found == descriptors_.end()) continue;  // removed meanwhile
        subscription = found->second;
        source = subscription->source;
        std::lock_guard inside(subscription->mutex);
        subscription->inside.insert(std::this_thread::get_id());
      }

      bool done = false;
      try {
        done = source->onReadable(*this, fd, event.events);
      } catch (const std::exception& e) {
        leaveCallback(subscription);
        VH_ERROR(velmora::agent::kIoSourceTag << "IO source exception: " << e.what());
        throw;
      } catch (...) {
        leaveCallback(subscription);
        VH_ERROR(velmora::agent::kIoSourceTag << "IO source unknown exception");
        throw;
      }
      leaveCallback(subscription);
      if (done) return;
    }
  } catch (...) {
    VH_ERROR(velmora::agent::kTimerTag << "timer caught loop exception");
  }
}

// The record may be gone already when the callback removed its own source; it is
// touched only while some descriptor still refers to it.
void TimerManager::leaveCallback(Subscription* subscription) {
  std::shared_lock lock(mutex_);
  for (const auto& [fd, registered] : descriptors_) {
    if (registered != subscription) continue;
    {
      std::lock_guard inside(subscription->mutex);
      subscription->inside.erase(std::this_thread::get_id());
    }
    subscription->released.notify_all();
    return;
  }
}

void TimerManager::closeInheritedDescriptors() noexcept {
  for (const auto& [fd, mask] : stop_.fds()) ::close(fd);
  ::close(epoll_.fd);
}

namespace {

// Guards the two fields below.
std::mutex managerMutex;
TimerManager* currentManager = nullptr;
pid_t creatorPid = -1;
std::once_flag exitHookOnce;

void destroyAtExit() { destroyTimerManager(&currentManager); }

}  // namespace

TimerManager* timerManager() {
  std::call_once(exitHookOnce, [] { std::atexit(destroyAtExit); });
  std::lock_guard lock(managerMutex);
  const pid_t pid = ::getpid();
  if (pid == creatorPid) return currentManager;

  auto created = std::make_unique<TimerManager>();
  TimerManager* inherited = std::exchange(currentManager, created.release());
  if (inherited != nullptr) {
    // A forked child's copy of the parent's manager. Tearing it down would end the
    // parent's dispatch loop (the eventfd is shared) and wait for a thread that
    // only the parent has; its locks and thread handle may describe threads of the
    // parent, so none of its destructors can run here. The child closes its copies
    // of the descriptors and leaves the memory alone.
    inherited->closeInheritedDescriptors();
  }
  creatorPid = pid;
  return currentManager;
}

void destroyTimerManager(TimerManager** current) {
  TimerManager* manager = nullptr;
  {
    // Cleared as well as freed: a timer destroyed after this hook then finds no
    // manager, rather than the freed one.
    std::lock_guard lock(managerMutex);
    manager = std::exchange(*current, nullptr);
  }
  delete manager;
}
