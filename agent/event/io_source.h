#pragma once
// Event sources of the timer manager: objects that watch descriptors and handle
// their readiness on the manager's dispatch thread.
#include <cstdint>
#include <utility>
#include <vector>

class TimerManager;

class IOSource {
 public:
  // Descriptors to watch, each with its epoll event mask.
  using Descriptors = std::vector<std::pair<int32_t, uint32_t>>;

  virtual ~IOSource() = default;
  virtual Descriptors fds() = 0;
  // Handles readiness of one of the descriptors; called on the dispatch thread.
  // Returning true ends the dispatch loop.
  virtual bool onReadable(TimerManager& manager, int32_t fd, uint32_t events) = 0;
};

// A source that can tell whether it has been triggered.
class ITriggered : public virtual IOSource {
 public:
  virtual bool isTriggered() = 0;
};
