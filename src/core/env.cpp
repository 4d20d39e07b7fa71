/*
 * Layers two in-memory tables over the process environment: deferred values held as shared
 * futures, and values withheld from the environment. The lookups by name ask the deferred table
 * first, then the withheld one, then getenv, and the first that has a value answers. The listings
 * merge only deferred values with environ, so withheld names stay out of them. Each of the three
 * stores has its own mutex and no function holds two at once, so there is no lock order to keep.
 * Waiting on a future happens with no lock held.
 */
#include "core/env.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include <unistd.h>

extern char** environ;

namespace orvo::core::env {

namespace {

// A function-local static is built on first use, so code running before main can call in as well.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

// Keeps out names the C calls would misread: "A=B" would be taken apart at the "=", and a NUL
// would cut the name short.
bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::unexpected<std::error_code> invalid() {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
}

// Values given with set_deferred, by name: waited for outside the lock.
struct DeferredValue {
    std::shared_future<std::optional<std::string>> value;
    std::string known;  // what readers that must not wait see until then
};

struct Deferred {
    std::mutex mu;
    std::map<std::string, DeferredValue, std::less<>> values;
};

// A wait of zero seconds polls without blocking. A future made with std::launch::deferred reports
// its own status rather than ready, so it counts as pending until something calls get() on it.
bool is_ready(const std::shared_future<std::optional<std::string>>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Deferred& deferred() {
    static Deferred d;
    return d;
}

// Values taken out of the process environment by withhold(), by name.
struct Withheld {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> values;
};

Withheld& withheld() {
    static Withheld w;
    return w;
}

// Gives a copy, because a reference into the map could dangle once the lock is released and
// another call erases the entry.
std::optional<std::string> withheld_value(std::string_view name) {
    auto& w = withheld();
    std::lock_guard lock(w.mu);
    if (auto it = w.values.find(name); it != w.values.end()) return it->second;
    return std::nullopt;
}

void forget_withheld(std::string_view name) {
    auto& w = withheld();
    std::lock_guard lock(w.mu);
    if (auto it = w.values.find(name); it != w.values.end()) w.values.erase(it);
}

void forget_deferred(std::string_view name) {
    auto& d = deferred();
    std::lock_guard lock(d.mu);
    if (auto it = d.values.find(name); it != d.values.end()) d.values.erase(it);
}

// The deferred values that are set, once ready.
std::map<std::string, std::string> ready_deferred() {
    // The futures are copied under the lock and waited for after it is released, so a slow value
    // does not block other calls on the table. The copies also keep the results alive if an entry
    // is erased meanwhile.
    std::vector<std::pair<std::string, std::shared_future<std::optional<std::string>>>> pending;
    {
        auto& d = deferred();
        std::lock_guard lock(d.mu);
        for (const auto& [name, v] : d.values) pending.emplace_back(name, v.value);
    }
    std::map<std::string, std::string> out;
    for (auto& [name, value] : pending) {
        // A deferred value that turns out to be none is left out, which lets the process
        // environment's own entry show through.
        if (const auto& v = value.get()) out.emplace(name, *v);
    }
    return out;
}

// The process environment's value of `name`.
std::optional<std::string> process_value(std::string_view name) {
    // getenv needs a terminating NUL, which a string_view does not promise.
    const std::string key(name);
    std::lock_guard lock(env_mutex());
    const char* v = std::getenv(key.c_str());
    if (v == nullptr) return std::nullopt;
    // Copied while the lock is held, since a later setenv or unsetenv may invalidate the pointer
    // getenv gave.
    return std::string(v);
}

}  // namespace

void set_deferred(std::string_view name, std::shared_future<std::optional<std::string>> value, std::string known) {
    // Bad input is dropped silently and leaves any earlier deferred value of the name in place.
    if (!valid_name(name) || !value.valid() || known.find('\0') != std::string::npos) return;
    auto& d = deferred();
    std::lock_guard lock(d.mu);
    d.values.insert_or_assign(std::string(name), DeferredValue{std::move(value), std::move(known)});
}

bool pending(std::string_view name) {
    if (!valid_name(name)) return false;
    auto& d = deferred();
    std::lock_guard lock(d.mu);
    auto it = d.values.find(name);
    return it != d.values.end() && !is_ready(it->second.value);
}

std::optional<std::string> get_known(std::string_view name) {
    if (!valid_name(name)) return std::nullopt;
    {
        auto& d = deferred();
        std::lock_guard lock(d.mu);
        if (auto it = d.values.find(name); it != d.values.end()) {
            if (is_ready(it->second.value)) {
                // The future is ready, so get() returns at once even though the lock is held. A
                // result of none falls through to the withheld and process values.
                if (const auto& v = it->second.value.get()) return *v;
            } else {
                return it->second.known;
            }
        }
    }
    if (auto v = withheld_value(name)) return v;
    return process_value(name);
}

std::optional<std::string> get(std::string_view name) {
    if (!valid_name(name)) return std::nullopt;
    std::shared_future<std::optional<std::string>> later;
    {
        auto& d = deferred();
        std::lock_guard lock(d.mu);
        if (auto it = d.values.find(name); it != d.values.end()) later = it->second.value;
    }
    // The future is default-constructed and stays invalid when the name has no deferred value.
    // Being a copy, it keeps the result alive during the wait even if set or unset erases the
    // entry.
    if (later.valid()) {
        if (const auto& v = later.get()) return *v;
    }
    if (auto v = withheld_value(name)) return v;
    return process_value(name);
}

std::string get_or(std::string_view name, std::string_view fallback) {
    if (auto v = get(name)) return std::move(*v);
    return std::string(fallback);
}

std::expected<void, std::error_code> set(std::string_view name, std::string_view value) {
    if (!valid_name(name) || value.find('\0') != std::string_view::npos) return invalid();
    const std::string key(name);
    const std::string val(value);
    // Both tables are consulted before the process environment, so an entry left in either would
    // hide the new value.
    forget_deferred(name);
    forget_withheld(name);
    std::lock_guard lock(env_mutex());
    if (::setenv(key.c_str(), val.c_str(), 1) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
}

std::expected<void, std::error_code> unset(std::string_view name) {
    if (!valid_name(name)) return invalid();
    const std::string key(name);
    forget_deferred(name);
    forget_withheld(name);
    std::lock_guard lock(env_mutex());
    if (::unsetenv(key.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
}

namespace {

// The process environment's entries added to `out`, names already there
// kept; of two entries of one name the first wins, as getenv finds it.
void add_process_environment(std::map<std::string, std::string>& out) {
    std::lock_guard lock(env_mutex());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        // Cut at the first "=", so "A=b=c" gives the name "A" and the value "b=c". emplace leaves
        // an existing name alone, which is how deferred values win over the environment's.
        out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
}

}  // namespace

std::map<std::string, std::string> snapshot() {
    auto later = ready_deferred();
    std::map<std::string, std::string> out = later;
    add_process_environment(out);
    return out;
}

std::map<std::string, std::string> snapshot_known() {
    std::map<std::string, std::string> out;
    {
        auto& d = deferred();
        std::lock_guard lock(d.mu);
        for (const auto& [name, v] : d.values) {
            if (is_ready(v.value)) {
                if (const auto& ready = v.value.get()) out.emplace(name, *ready);
            } else {
                out.emplace(name, v.known);
            }
        }
    }
    add_process_environment(out);
    return out;
}

std::vector<std::pair<std::string, std::string>> entries() {
    // Called before env_mutex is taken, as it may wait for a long time.
    auto later = ready_deferred();
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string, std::less<>> seen;
    std::lock_guard lock(env_mutex());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string name(entry.substr(0, eq));
        // Of "A=1" followed by "A=2" only the first is listed.
        if (!seen.insert(name).second) continue;
        // A deferred value takes the place its variable has in environ, so the order is kept.
        auto it = later.find(name);
        out.emplace_back(std::move(name), it != later.end() ? it->second : std::string(entry.substr(eq + 1)));
    }
    // Deferred names that environ does not hold come last, in name order.
    for (auto& [name, value] : later) {
        if (!seen.contains(name)) out.emplace_back(name, value);
    }
    return out;
}

std::vector<std::string> withhold(std::span<const std::string_view> names) {
    std::vector<std::string> taken;
    for (std::string_view name : names) {
        if (!valid_name(name)) continue;
        // A name given twice is found unset the second time, so it is reported once.
        auto value = process_value(name);
        if (!value) continue;
        const std::string key(name);
        {
            std::lock_guard lock(env_mutex());
            // On failure the variable stays in the environment, is not recorded as withheld and is
            // not reported.
            if (::unsetenv(key.c_str()) != 0) continue;
        }
        auto& w = withheld();
        std::lock_guard lock(w.mu);
        w.values.insert_or_assign(key, std::move(*value));
        taken.push_back(key);
    }
    return taken;
}

}  // namespace orvo::core::env
