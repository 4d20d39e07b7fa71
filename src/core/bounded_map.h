#pragma once
// A map that holds at most `capacity` entries: writing a new key past that
// drops the entry written longest ago. For the per-session records a
// long-lived process keeps in memory (caches of rows, a session's last
// prompt), so they stay bounded however many sessions come and go; a reader
// of a dropped entry falls back to what it did for a key it never saw.
// Reads do not reorder (they may run under a shared lock); writing a key
// again makes it the newest. Not thread-safe: the owner locks.
#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace orvo::core {

template <class K, class V, class Compare = std::less<>>
class BoundedMap {
public:
    explicit BoundedMap(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
    // The order points into the map's own nodes: a copy would point into
    // the original's. A move keeps the nodes.
    BoundedMap(const BoundedMap&) = delete;
    BoundedMap& operator=(const BoundedMap&) = delete;
    BoundedMap(BoundedMap&&) = default;
    BoundedMap& operator=(BoundedMap&&) = default;

    template <class Key>
    const V* find(const Key& key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    template <class Key>
    V* find(const Key& key) {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.value;
    }

    // The key's value, made (value-initialised) when missing; either way the
    // key becomes the newest.
    V& touch(const K& key) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            order_.splice(order_.end(), order_, it->second.at);
            return it->second.value;
        }
        if (entries_.size() >= capacity_) {
            entries_.erase(entries_.find(*order_.front()));
            order_.pop_front();
        }
        auto at = order_.insert(order_.end(), nullptr);
        try {
            auto made = entries_.emplace(key, Entry{V{}, at}).first;
            *at = &made->first;
            return made->second.value;
        } catch (...) {
            order_.erase(at);
            throw;
        }
    }
    void put(const K& key, V value) { touch(key) = std::move(value); }

    template <class Key>
    void erase(const Key& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        order_.erase(it->second.at);
        entries_.erase(it);
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

    // Visits every entry, oldest first.
    template <class F>
    void for_each(F&& f) const {
        for (const K* key : order_) f(*key, entries_.find(*key)->second.value);
    }

private:
    // The order holds each key's address in its map node (which stays put
    // while the entry lives), so a key is stored once, not twice.
    struct Entry {
        V value;
        typename std::list<const K*>::iterator at;
    };
    std::size_t capacity_;
    std::list<const K*> order_;
    std::map<K, Entry, Compare> entries_;
};

}  // namespace orvo::core
