#include "agent/event/work_queue.h"

// The queue of the thread pool, instantiated once here.
template class WorkQueue<std::function<void()>, 1u>;
