// A hash table in one array (open addressing), for tables that grow with
// the flow (one entry per literal or per node): an entry costs no
// allocation of its own, and a lookup touches one slot in the common case
// instead of a bucket and a list node. Entries are never removed, and
// values move when the table grows: keep no reference across an Add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace drovan::container {

// Spreads the bits of a word over the low bits that pick a slot (pointers
// differ mostly in their middle bits).
inline size_t MixWord(uint64_t h) {
  h *= 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The hash of a pointer for a FlatHashMap.
struct PointerHash {
  size_t operator()(const void* p) const noexcept { return MixWord(reinterpret_cast<uintptr_t>(p)); }
};

template <class K, class V, class Hash>
class FlatHashMap {
 public:
  static size_t HashOf(const K& k) { return Hash{}(k); }
  // The value of key k (whose HashOf is h), or nullptr.
  V* Find(const K& k, size_t h) {
    if (slots_.empty()) return nullptr;
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && s.key == k) return &s.value;
    }
  }
  V* Find(const K& k) { return Find(k, HashOf(k)); }
  // Adds k (not in the table yet, HashOf h) with value v.
  V& Add(const K& k, size_t h, V v) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    ++count_;
    return Put(Slot{k, std::move(v), h, true});
  }
  V& Add(const K& k, V v) { return Add(k, HashOf(k), std::move(v)); }
  // The value of k, added as V{} when k is not in the table.
  V& operator[](const K& k) {
    size_t h = HashOf(k);
    if (V* v = Find(k, h)) return *v;
    return Add(k, h, V{});
  }
  size_t size() const { return count_; }

 private:
  struct Slot {
    K key{};
    V value{};
    size_t hash = 0;
    bool used = false;
  };
  V& Put(Slot&& s) {
    size_t i = s.hash & (slots_.size() - 1);
    while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = std::move(s);
    return slots_[i].value;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    for (Slot& s : old)
      if (s.used) Put(std::move(s));
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace drovan::container
