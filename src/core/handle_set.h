#pragma once
// A small holder of long-lived handles keyed by their type: one slot per
// type, so that whoever starts a part keeps its handle here without a named
// member in a shared record, and whoever stops it asks for it by type.
// Handles go in the reverse order they were put, the last started first.
//
//   handles.put(std::make_unique<Scheduler>(...));
//   if (auto* s = handles.get<Scheduler>()) s->stop();
//
// A handle is held as a shared pointer (a unique one becomes shared), so the
// type need only be complete where it is put; get<T>() needs a declaration.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo::core {

namespace handle_set_detail {
// One address per type, the key of its slot (a declared type has one too).
template <class T>
inline constexpr char type_key = 0;
}  // namespace handle_set_detail

class HandleSet {
public:
    HandleSet() = default;
    ~HandleSet() { clear(); }
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;
    HandleSet(HandleSet&& other) noexcept : slots_(std::exchange(other.slots_, {})) {}
    HandleSet& operator=(HandleSet&& other) noexcept {
        if (this != &other) {
            clear();
            slots_ = std::exchange(other.slots_, {});
        }
        return *this;
    }

    // Keeps `handle` in the slot of T (an empty pointer empties the slot). A
    // handle already there is released where it stood, the new one taking
    // the end of the order.
    template <class T>
    T* put(std::shared_ptr<T> handle) {
        reset<T>();
        T* raw = handle.get();
        if (handle) slots_.push_back({key<T>(), std::shared_ptr<void>(std::move(handle))});
        return raw;
    }
    template <class T, class D>
    T* put(std::unique_ptr<T, D> handle) {
        return put(std::shared_ptr<T>(std::move(handle)));
    }

    // The handle of T, or nullptr when none was put.
    template <class T>
    T* get() const {
        const Slot* slot = find(key<T>());
        return slot ? static_cast<T*>(slot->handle.get()) : nullptr;
    }
    // The same as a shared pointer, for a holder that outlives this set (or
    // a weak one taken from it).
    template <class T>
    std::shared_ptr<T> shared() const {
        const Slot* slot = find(key<T>());
        return slot ? std::static_pointer_cast<T>(slot->handle) : nullptr;
    }

    template <class T>
    bool contains() const {
        return find(key<T>()) != nullptr;
    }

    // Releases the handle of T, if any.
    template <class T>
    void reset() {
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->type != key<T>()) continue;
            auto released = std::move(it->handle);
            slots_.erase(it);
            return;  // `released` goes here, after the set is consistent
        }
    }

    std::size_t size() const { return slots_.size(); }

    // Releases every handle, the last put first.
    void clear() {
        while (!slots_.empty()) {
            auto released = std::move(slots_.back().handle);
            slots_.pop_back();
        }
    }

private:
    using Key = const char*;
    struct Slot {
        Key type;
        std::shared_ptr<void> handle;
    };

    template <class T>
    static Key key() {
        return &handle_set_detail::type_key<std::remove_cv_t<T>>;
    }

    const Slot* find(Key type) const {
        for (const auto& slot : slots_)
            if (slot.type == type) return &slot;
        return nullptr;
    }

    std::vector<Slot> slots_;
};

}  // namespace orvo::core
