// The generic JSON value: an nlohmann value whose objects are FlatMaps.
//
// A FlatMap keeps an object's members in one vector sorted by key (byte
// order), so an object costs one allocation and not one tree node per
// member; iteration, comparison and hashing see the members in the order a
// std::map would. Unlike a std::map, inserting or erasing a member moves the
// others: iterators, references and pointers into an object's members are
// invalid after the object gains or loses a member (the members' own
// contents, held behind a pointer in each value, do not move). Code that
// keeps a member while adding another to the same object must look the
// first one up again, or copy it before.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace drovan::json {

// The members of an object, in key order. `IgnoredLess` and `Allocator` are
// the parameters nlohmann passes to an object type; keys compare as bytes.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using Container = std::vector<value_type>;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = value_type*;
  using const_pointer = const value_type*;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using reverse_iterator = typename Container::reverse_iterator;
  using const_reverse_iterator = typename Container::const_reverse_iterator;
  using key_compare = std::less<>;
  using allocator_type = std::allocator<value_type>;

  struct value_compare {
    bool operator()(const value_type& a, const value_type& b) const { return a.first < b.first; }
  };

  FlatMap() = default;
  explicit FlatMap(const allocator_type&) {}
  template <class It>
  FlatMap(It first, It last, const allocator_type& = allocator_type()) {
    insert(first, last);
  }
  FlatMap(std::initializer_list<value_type> init, const allocator_type& = allocator_type()) {
    insert(init.begin(), init.end());
  }

  iterator begin() noexcept { return v_.begin(); }
  const_iterator begin() const noexcept { return v_.begin(); }
  const_iterator cbegin() const noexcept { return v_.cbegin(); }
  iterator end() noexcept { return v_.end(); }
  const_iterator end() const noexcept { return v_.end(); }
  const_iterator cend() const noexcept { return v_.cend(); }
  reverse_iterator rbegin() noexcept { return v_.rbegin(); }
  const_reverse_iterator rbegin() const noexcept { return v_.rbegin(); }
  reverse_iterator rend() noexcept { return v_.rend(); }
  const_reverse_iterator rend() const noexcept { return v_.rend(); }

  bool empty() const noexcept { return v_.empty(); }
  size_type size() const noexcept { return v_.size(); }
  size_type max_size() const noexcept { return v_.max_size(); }
  // Room for `n` members, for a caller that knows how many come.
  void reserve(size_type n) { v_.reserve(n); }
  size_type capacity() const noexcept { return v_.capacity(); }
  void clear() noexcept { v_.clear(); }
  void swap(FlatMap& other) noexcept { v_.swap(other.v_); }
  key_compare key_comp() const { return {}; }
  value_compare value_comp() const { return {}; }

  // Lookup, by a key or anything that reads as one (a string_view, a
  // C string).
  template <class K>
  iterator lower_bound(const K& key) {
    return v_.begin() + Lower(key);
  }
  template <class K>
  const_iterator lower_bound(const K& key) const {
    return v_.begin() + Lower(key);
  }
  template <class K>
  iterator upper_bound(const K& key) {
    iterator it = lower_bound(key);
    return it != v_.end() && Same(it->first, key) ? it + 1 : it;
  }
  template <class K>
  const_iterator upper_bound(const K& key) const {
    const_iterator it = lower_bound(key);
    return it != v_.end() && Same(it->first, key) ? it + 1 : it;
  }
  template <class K>
  iterator find(const K& key) {
    return v_.begin() + Find(key);
  }
  template <class K>
  const_iterator find(const K& key) const {
    return v_.begin() + Find(key);
  }
  template <class K>
  std::pair<iterator, iterator> equal_range(const K& key) {
    iterator it = lower_bound(key);
    return {it, it != v_.end() && Same(it->first, key) ? it + 1 : it};
  }
  template <class K>
  std::pair<const_iterator, const_iterator> equal_range(const K& key) const {
    const_iterator it = lower_bound(key);
    return {it, it != v_.end() && Same(it->first, key) ? it + 1 : it};
  }
  template <class K>
  size_type count(const K& key) const {
    return Find(key) != v_.size() ? 1 : 0;
  }
  template <class K>
  bool contains(const K& key) const {
    return Find(key) != v_.size();
  }

  template <class K>
  T& at(const K& key) {
    size_t i = Find(key);
    if (i == v_.size()) throw std::out_of_range("key not found");
    return v_[i].second;
  }
  template <class K>
  const T& at(const K& key) const {
    size_t i = Find(key);
    if (i == v_.size()) throw std::out_of_range("key not found");
    return v_[i].second;
  }

  T& operator[](const Key& key) { return try_emplace(key).first->second; }
  T& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }
  template <class K>
  requires(!std::same_as<std::remove_cvref_t<K>, Key>)
      T&
      operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  // Adds a member unless its key is there; the value is made only when
  // it is added.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    size_t i = Lower(key);
    if (i != v_.size() && Same(v_[i].first, key)) return {v_.begin() + i, false};
    return {Put(i, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }
  template <class K, class... Args>
  iterator try_emplace(const_iterator, K&& key, Args&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...).first;
  }

  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& obj) {
    size_t i = Lower(key);
    if (i != v_.size() && Same(v_[i].first, key)) {
      v_[i].second = std::forward<M>(obj);
      return {v_.begin() + i, false};
    }
    return {Put(i, std::forward<K>(key), std::forward<M>(obj)), true};
  }
  template <class K, class M>
  iterator insert_or_assign(const_iterator, K&& key, M&& obj) {
    return insert_or_assign(std::forward<K>(key), std::forward<M>(obj)).first;
  }

  // A key and a value (or a member) keep an existing member of that key
  // as it is.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> emplace(value_type&& member) { return insert(std::move(member)); }
  std::pair<iterator, bool> emplace(const value_type& member) { return insert(member); }
  // The hint is not needed: a key past the last one costs no search.
  template <class... Args>
  iterator emplace_hint(const_iterator, Args&&... args) {
    return emplace(std::forward<Args>(args)...).first;
  }

  std::pair<iterator, bool> insert(const value_type& member) { return try_emplace(member.first, member.second); }
  std::pair<iterator, bool> insert(value_type&& member) {
    size_t i = Lower(member.first);
    if (i != v_.size() && Same(v_[i].first, member.first)) return {v_.begin() + i, false};
    return {Put(i, std::move(member)), true};
  }
  iterator insert(const_iterator, const value_type& member) { return insert(member).first; }
  iterator insert(const_iterator, value_type&& member) { return insert(std::move(member)).first; }
  // Members of a range, the first of a key kept as a std::map keeps it.
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(iterator pos) { return erase(const_iterator(pos), const_iterator(pos + 1)); }
  iterator erase(const_iterator first, const_iterator last) {
    iterator at = v_.erase(first, last);
#ifdef DROVAN_JSON_MOVE_ON_CHANGE
    difference_type i = at - v_.begin();
    Relocate();
    at = v_.begin() + i;
#endif
    return at;
  }
  template <class K>
  requires(!std::convertible_to<const K&, const_iterator> && !std::convertible_to<const K&, iterator>)
      size_type erase(const K& key) {
    size_t i = Find(key);
    if (i == v_.size()) return 0;
    erase(v_.cbegin() + static_cast<difference_type>(i));
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.v_ == b.v_; }
  friend auto operator<=>(const FlatMap& a, const FlatMap& b) { return a.v_ <=> b.v_; }

 private:
  template <class K>
  static std::string_view View(const K& key) {
    return std::string_view(key);
  }
  template <class K>
  static bool Same(const Key& a, const K& b) {
    return std::string_view(a) == View(b);
  }

  // Byte order of two keys; the first bytes settle most comparisons.
  static bool Less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  }

  // The index of the first member whose key is not less than `key`.
  template <class K>
  size_t Lower(const K& key) const {
    std::string_view k = View(key);
    size_t n = v_.size();
    // Members usually come in key order: a key past the last one is the
    // common case when an object is built.
    if (n == 0 || Less(v_.back().first, k)) return n;
    size_t lo = 0;
    while (n > 0) {
      size_t half = n / 2;
      if (Less(v_[lo + half].first, k)) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    return lo;
  }
  // The index of the member of `key`, or size() when there is none.
  template <class K>
  size_t Find(const K& key) const {
    size_t i = Lower(key);
    return i != v_.size() && Same(v_[i].first, key) ? i : v_.size();
  }

  // Adds a member at index `i`. Most objects hold a few members: room
  // for four comes at once, and then twice as much each time.
  template <class... Args>
  iterator Put(size_t i, Args&&... args) {
    if (v_.size() == v_.capacity()) {
      // The new member is made before the old ones move: its arguments may
      // be among them.
      value_type made(std::forward<Args>(args)...);
      Container grown;
      grown.reserve(std::max<size_t>(4, 2 * v_.size()));
      for (size_t k = 0; k < i; k++) grown.push_back(std::move(v_[k]));
      grown.push_back(std::move(made));
      for (size_t k = i; k < v_.size(); k++) grown.push_back(std::move(v_[k]));
      v_.swap(grown);
      return v_.begin() + static_cast<difference_type>(i);
    }
    iterator at = i == v_.size() ? (v_.emplace_back(std::forward<Args>(args)...), v_.end() - 1)
                                 : v_.emplace(v_.begin() + static_cast<difference_type>(i), std::forward<Args>(args)...);
#ifdef DROVAN_JSON_MOVE_ON_CHANGE
    Relocate();
    at = v_.begin() + static_cast<difference_type>(i);
#endif
    return at;
  }

#ifdef DROVAN_JSON_MOVE_ON_CHANGE
  // The checking build moves the members to new storage on every change,
  // so that a reference kept across one reads freed memory, which the
  // address sanitizer reports.
  void Relocate() {
    Container moved;
    moved.reserve(v_.capacity());
    for (value_type& m : v_) moved.push_back(std::move(m));
    v_.swap(moved);
  }
#endif

  Container v_;
};

using Value = nlohmann::basic_json<FlatMap>;
using OrderedValue = nlohmann::ordered_json;

}  // namespace drovan::json
