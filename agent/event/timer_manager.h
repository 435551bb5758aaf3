#pragma once
// The process-wide dispatcher of descriptor events: one epoll instance, a registry
// of event sources and one dispatch thread, "timers:exec", that calls the handler
// of the source whose descriptor became ready.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "agent/event/io_source.h"
#include "agent/event/stop_event.h"

class TimerManager {
 public:
  // The registration record of one source.
  struct Subscription {
    Subscription(IOSource* registered, int32_t count, int32_t registrationId)
        : source(registered), fdCount(count), id(registrationId) {}

    IOSource* const source;
    const int32_t fdCount;
    const int32_t id;                      // never reused within one manager
    std::mutex mutex;                      // guards inside; taken only under the manager's mutex
    std::set<std::thread::id> inside;      // threads now inside source->onReadable
    std::condition_variable_any released;  // notified whenever a thread leaves the callback
  };

  // Makes the epoll instance and the stop source and registers the stop source
  // (registration id 1). Starts no thread. Throws std::system_error naming
  // "epoll_create1()" or "eventfd()"; nothing is left open then.
  TimerManager();
  // Stops and joins the dispatch thread if it was started, then closes the
  // eventfd and the epoll instance. Sources still registered are not told.
  ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // Registers the source and watches its descriptors; a source already registered
  // is left as it is. Throws std::runtime_error "file descriptor already subscribed"
  // or std::system_error "epoll_ctl()", having undone everything of this call.
  void addSource(IOSource& source);
  // Unregisters the source. Returns once no thread other than the caller is inside
  // its onReadable (a callback may remove its own source); the dispatch thread then
  // no longer finds its descriptors. A source that is not registered is skipped.
  void removeSource(IOSource& source);
  // Starts the dispatch thread on the first call; later calls do nothing.
  void startDispatchThread();
  // The source's registration id, or nothing when it is not registered.
  std::optional<int32_t> registrationId(IOSource& source);

 private:
  friend TimerManager* timerManager();

  // Owns the epoll descriptor; closing it is the last step of destruction.
  class EpollDescriptor {
   public:
    EpollDescriptor();
    ~EpollDescriptor();
    EpollDescriptor(const EpollDescriptor&) = delete;
    EpollDescriptor& operator=(const EpollDescriptor&) = delete;
    const int32_t fd;
  };

  void startThread();
  void timerLoop();
  void leaveCallback(Subscription* subscription);
  void unwatch(int32_t fd);
  // For a forked child: closes the child's copies of this inherited manager's
  // descriptors, without touching its locks or thread; see timerManager().
  void closeInheritedDescriptors() noexcept;

  EpollDescriptor epoll_;
  std::shared_mutex mutex_;  // guards sources_ and descriptors_
  std::map<IOSource*, Subscription> sources_;
  std::map<int32_t, Subscription*> descriptors_;
  std::atomic<int32_t> registrations_{0};
  StopEvent stop_;
  std::once_flag threadOnce_;
  std::thread thread_;
};

// The process-wide manager, created on the first call. A process whose id differs
// from the creator's (a forked child) gets a manager of its own; the parent's is
// left undisturbed. Null once the exit hook has destroyed the manager. Throws
// what TimerManager() throws; the previous state then stands.
TimerManager* timerManager();

// The exit hook: clears *current and destroys the manager it pointed to. Registered
// by the first timerManager() call, so it runs after every exit-time destructor
// registered later.
void destroyTimerManager(TimerManager** current);
