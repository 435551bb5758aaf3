#pragma once
// A signal connection that lives as long as its owner: the slot tracks an object
// that only the connection holds, so releasing it disconnects the slot, also from
// inside the slot's own call.
#include <boost/signals2/signal.hpp>
#include <functional>
#include <memory>

namespace vh {

template <typename Signature>
class Connection {
 public:
  Connection(boost::signals2::signal<Signature>& signal, std::function<Signature> callback)
      : tracker(std::make_shared<Dummy>()) {
    typename boost::signals2::signal<Signature>::slot_type slot(std::move(callback));
    slot.track_foreign(std::weak_ptr<Dummy>(tracker));
    signal.connect(slot, boost::signals2::at_back);
  }
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Releases the tracked object: the signal does not call the slot again.
  void release() { tracker.reset(); }

 private:
  struct Dummy {};
  std::shared_ptr<Dummy> tracker;
};

}  // namespace vh
