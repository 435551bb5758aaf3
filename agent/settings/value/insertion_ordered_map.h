#pragma once
// A hash map from strings to values that keeps its entries in one array, in the order
// they were inserted. Lookups go through an open-addressing index into the array
// (linear probing, each slot the entry's position and 32 bits of its hash); iteration
// walks the array. A store loaded from its document so iterates in document order,
// and a walk over every entry reads memory in sequence instead of chasing one node per
// entry.
//
// Differences from std::unordered_map that callers see: an insertion may move the
// entries (references and iterators into the map are then invalid); erasing one entry
// moves the last entry into its place; a key must not be changed through an iterator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::agent {

template <typename Value>
class InsertionOrderedMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }
  // The entries of a range, room reserved for at least capacity of them.
  template <typename InputIterator>
  InsertionOrderedMap(InputIterator first, InputIterator last, size_type capacity = 0) {
    reserve(capacity);
    insert(first, last);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Removes every entry; the room reserved stays.
  void clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }

  // Room for n entries without moving them or rebuilding the index.
  void reserve(size_type n) {
    if (n > kMaxEntries) throw std::length_error("InsertionOrderedMap: too many entries");
    entries_.reserve(n);
    if (n > capacity()) rebuild(slotCountFor(n));
  }

  iterator find(std::string_view key) { return begin() + static_cast<std::ptrdiff_t>(position(key)); }
  const_iterator find(std::string_view key) const { return begin() + static_cast<std::ptrdiff_t>(position(key)); }
  bool contains(std::string_view key) const { return position(key) != entries_.size(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  Value& at(std::string_view key) {
    const std::size_t at = position(key);
    if (at == entries_.size()) throw std::out_of_range("InsertionOrderedMap::at: no such key");
    return entries_[at].second;
  }
  const Value& at(std::string_view key) const {
    const std::size_t at = position(key);
    if (at == entries_.size()) throw std::out_of_range("InsertionOrderedMap::at: no such key");
    return entries_[at].second;
  }

  // Inserts a value made of args unless the key is present; the entry and whether it
  // was inserted.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    const std::string_view view(key);
    const uint32_t hash = hashOf(view);
    if (const std::size_t at = position(view, hash); at != entries_.size())
      return {begin() + static_cast<std::ptrdiff_t>(at), false};
    if (entries_.size() >= kMaxEntries) throw std::length_error("InsertionOrderedMap: too many entries");
    if (entries_.size() + 1 > capacity()) rebuild(slotCountFor(entries_.size() + 1));
    // The entry first: when making it throws, the index is unchanged.
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    place({static_cast<uint32_t>(entries_.size() - 1), hash});
    return {std::prev(end()), true};
  }
  template <typename Key, typename Mapped>
  std::pair<iterator, bool> emplace(Key&& key, Mapped&& value) {
    return try_emplace(std::forward<Key>(key), std::forward<Mapped>(value));
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <typename InputIterator>
  void insert(InputIterator first, InputIterator last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                    typename std::iterator_traits<InputIterator>::iterator_category>) {
      reserve(size() + static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }

  template <typename Key, typename Mapped>
  std::pair<iterator, bool> insert_or_assign(Key&& key, Mapped&& value) {
    auto result = try_emplace(std::forward<Key>(key), std::forward<Mapped>(value));
    if (!result.second) result.first->second = std::forward<Mapped>(value);
    return result;
  }

  template <typename Key>
  Value& operator[](Key&& key) {
    return try_emplace(std::forward<Key>(key)).first->second;
  }

  // Erases the entry; the last entry takes its place. The iterator returned is at the
  // same place: a loop that erases as it goes visits every entry once.
  iterator erase(const_iterator at) {
    const auto index = static_cast<std::size_t>(at - cbegin());
    const std::size_t last = entries_.size() - 1;
    unplace(slotOf(index));
    if (index != last) {
      slots_[slotOf(last)].entry = static_cast<uint32_t>(index);
      entries_[index] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return begin() + static_cast<std::ptrdiff_t>(index);
  }
  size_type erase(std::string_view key) {
    const std::size_t at = position(key);
    if (at == entries_.size()) return 0;
    erase(cbegin() + static_cast<std::ptrdiff_t>(at));
    return 1;
  }

  // Erases the entries the predicate holds for, keeping the order of the others. The
  // predicate sees the map as it was before the call.
  template <typename Predicate>
  friend size_type erase_if(InsertionOrderedMap& map, Predicate predicate) {
    std::vector<bool> erased(map.entries_.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < map.entries_.size(); ++i) {
      if (predicate(std::as_const(map.entries_[i]))) {
        erased[i] = true;
        ++count;
      }
    }
    if (count == 0) return 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < map.entries_.size(); ++i) {
      if (erased[i]) continue;
      if (kept != i) map.entries_[kept] = std::move(map.entries_[i]);
      ++kept;
    }
    map.entries_.erase(map.entries_.begin() + static_cast<std::ptrdiff_t>(kept), map.entries_.end());
    std::fill(map.slots_.begin(), map.slots_.end(), Slot{});
    for (std::size_t i = 0; i < map.entries_.size(); ++i) {
      map.place({static_cast<uint32_t>(i), hashOf(map.entries_[i].first)});
    }
    return count;
  }

  // The same keys with equal values, in any order.
  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const value_type& entry) {
      const auto found = b.find(entry.first);
      return found != b.end() && found->second == entry.second;
    });
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_type kMaxEntries = kEmpty - 1;
  static constexpr std::size_t kMinSlots = 8;
  struct Slot {
    uint32_t entry = kEmpty;
    uint32_t hash = 0;
  };

  static uint32_t hashOf(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }

  // At most three quarters of the slots are used, which keeps probes short.
  size_type capacity() const { return slots_.size() / 4 * 3; }
  static std::size_t slotCountFor(size_type n) {
    std::size_t slots = kMinSlots;
    while (slots / 4 * 3 < n) slots *= 2;
    return slots;
  }
  std::size_t mask() const { return slots_.size() - 1; }

  std::size_t position(std::string_view key) const { return position(key, hashOf(key)); }
  // The entry's place in the array, or size() when the key is absent.
  std::size_t position(std::string_view key, uint32_t hash) const {
    if (slots_.empty()) return entries_.size();
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.entry == kEmpty) return entries_.size();
      if (slot.hash == hash && entries_[slot.entry].first == key) return slot.entry;
    }
  }

  // The slot of the entry at index.
  std::size_t slotOf(std::size_t index) const {
    std::size_t i = hashOf(entries_[index].first) & mask();
    while (slots_[i].entry != index) i = (i + 1) & mask();
    return i;
  }

  // Puts the slot in the first free place from its hash on (there is always one).
  void place(Slot slot) {
    std::size_t i = slot.hash & mask();
    while (slots_[i].entry != kEmpty) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  // Empties slot i, moving back the slots after it that would no longer be found
  // past the gap (deletion without tombstones).
  void unplace(std::size_t i) {
    for (std::size_t j = (i + 1) & mask(); slots_[j].entry != kEmpty; j = (j + 1) & mask()) {
      const std::size_t home = slots_[j].hash & mask();
      // The slot at j may fill the gap at i unless its home lies after i, up to j.
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }

  // A larger index, built from the hashes the slots keep.
  void rebuild(std::size_t slotCount) {
    std::vector<Slot> old(slotCount);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.entry != kEmpty) place(slot);
    }
  }

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;
};

}  // namespace velmora::agent
