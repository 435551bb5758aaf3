#include "agent/event/thread_pool.h"

ThreadPool::ThreadPool(std::string name, std::size_t threadCount) : WorkQueue(std::move(name), threadCount) {}

// The workers are stopped here, while this object is still a ThreadPool: once this
// body returns the object becomes a bare WorkQueue whose process() is pure.
ThreadPool::~ThreadPool() { stopThreads(); }

void ThreadPool::process(std::function<void()>& item) { item(); }
