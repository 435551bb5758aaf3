#pragma once
// An allocator whose deallocation wipes every byte before freeing, so buffers that
// held a decoded secret (including the old buffers of reallocations) leave no copy.
#include <cstddef>
#include <new>
#include <vector>

namespace velmora::agent {

template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() noexcept = default;
  template <typename U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n * sizeof(T); ++i) bytes[i] = 0;
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const SecureAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<unsigned char, SecureAllocator<unsigned char>>;

}  // namespace velmora::agent
