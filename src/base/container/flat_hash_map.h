// A hash table in one array (open addressing), for tables that grow with
// the flow (one entry per literal or per node): an entry costs no
// allocation of its own, and a lookup touches one slot in the common case
// instead of a bucket and a list node. Entries are never removed, and
// values move when the table grows: keep no reference across an Add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace drovan::container {

// Spreads the bits of a word over the low bits that pick a slot (pointers
// differ mostly in their middle bits).
inline size_t MixWord(uint64_t h) {
  h *= 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The hash of a text for a FlatHashMap: eight bytes at a time, each word
// folded in with a multiply, so long texts (the literals of a large script)
// cost about a cycle a byte.
inline size_t HashText(std::string_view s) {
  uint64_t h = 0x243f6a8885a308d3ULL ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
  }
  if (n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
  }
  return MixWord(h);
}

// The hash of a text, as a FlatHashMap's Hash.
struct TextHash {
  size_t operator()(std::string_view s) const noexcept { return HashText(s); }
};

// The hash of a pointer for a FlatHashMap.
struct PointerHash {
  size_t operator()(const void* p) const noexcept { return MixWord(reinterpret_cast<uintptr_t>(p)); }
};

// A table of K to V. The hash of a key comes from Hash, or is passed in by
// a caller that already has it; its low bits pick the slot. The first
// table has `first_size` slots (a power of two).
template <class K, class V, class Hash>
class FlatHashMap {
  struct Slot;

 public:
  using value_type = std::pair<K, V>;
  // Goes over the entries in slot order.
  class iterator {
   public:
    value_type& operator*() const { return at_->kv; }
    value_type* operator->() const { return &at_->kv; }
    iterator& operator++() {
      ++at_;
      Skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    friend class FlatHashMap;
    iterator(Slot* at, Slot* end) : at_(at), end_(end) { Skip(); }
    void Skip() {
      while (at_ != end_ && !at_->tag) ++at_;
    }
    Slot* at_;
    Slot* end_;
  };

  explicit FlatHashMap(size_t first_size = 64) : first_size_(first_size) {}

  static size_t HashOf(const K& k) { return Hash{}(k); }
  // The value of key k (whose HashOf is h), or nullptr.
  V* Find(const K& k, size_t h) {
    Slot* s = Lookup(k, h);
    return s ? &s->kv.second : nullptr;
  }
  V* Find(const K& k) { return Find(k, HashOf(k)); }
  // The entry of a key equal to k (anything K compares with), whose hash
  // is h, or end().
  template <class Q>
  iterator find(const Q& k, size_t h) {
    Slot* s = Lookup(k, h);
    return s ? At(s) : end();
  }
  // Adds k (not in the table yet, HashOf h) with value v.
  V& Add(const K& k, size_t h, V v) { return AddSlot(k, h, std::move(v))->kv.second; }
  V& Add(const K& k, V v) { return Add(k, HashOf(k), std::move(v)); }
  // Adds k with value v unless k is there; the entry of k, and whether it
  // was added.
  std::pair<iterator, bool> try_emplace(const K& k, size_t h, V v) {
    if (Slot* s = Lookup(k, h)) return {At(s), false};
    return {At(AddSlot(k, h, std::move(v))), true};
  }
  // The value of k, added as V{} when k is not in the table.
  V& operator[](const K& k) {
    size_t h = HashOf(k);
    if (V* v = Find(k, h)) return *v;
    return Add(k, h, V{});
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() { return At(slots_.data()); }
  iterator end() { return At(slots_.data() + slots_.size()); }

 private:
  // A slot's tag is its key's hash with the top bit set, or 0 while the
  // slot is free: the slot picked by the low bits is the same, and no flag
  // of its own pads every slot by a word.
  static constexpr size_t kUsed = ~(~size_t{0} >> 1);
  struct Slot {
    value_type kv{};
    size_t tag = 0;
  };
  iterator At(Slot* s) { return iterator(s, slots_.data() + slots_.size()); }
  template <class Q>
  Slot* Lookup(const Q& k, size_t h) {
    if (slots_.empty()) return nullptr;
    const size_t tag = h | kUsed;
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.tag) return nullptr;
      if (s.tag == tag && s.kv.first == k) return &s;
    }
  }
  Slot* AddSlot(const K& k, size_t h, V v) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    ++count_;
    return Put(Slot{{k, std::move(v)}, h | kUsed});
  }
  Slot* Put(Slot&& s) {
    size_t i = s.tag & (slots_.size() - 1);
    while (slots_[i].tag) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = std::move(s);
    return &slots_[i];
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? first_size_ : old.size() * 2);
    for (Slot& s : old)
      if (s.tag) Put(std::move(s));
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t first_size_;
};

}  // namespace drovan::container
