#pragma once
// The process-wide registry of plugin hooks: per hook point the hooks in
// priority order, each with its kind and its failure account. A hook that
// fails three times in a row is disabled and comes back on the first
// consultation at least 300 s later.
//
// Until plugin processes exist nothing registers a hook in production, and a
// hook point then costs one atomic load (has_enabled_hooks).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/qapp_error.h"

namespace orvo::qapp {

// An action is fired for its side effects; a filter returns a new payload.
enum class HookKind { Action, Filter };

// "filter" gives a filter; any other hook type an action.
HookKind hook_kind_from_type(std::string_view hook_type);

// The eight hook points of an agent turn; nothing else is accepted.
inline constexpr std::array<std::string_view, 8> hook_points = {
    "agent.turn",       "agent.should_continue", "message.pre_send",  "message.post_receive",
    "tool.pre_execute", "tool.post_execute",     "steering.generate", "session.message_append"};
bool is_hook_point(std::string_view name);

// What a filter hook answers: its payload, and whether it ends the chain.
struct FilterOutcome {
    std::string payload;
    bool handled = false;
    bool operator==(const FilterOutcome&) const = default;
};

// One registered hook. Calls may block; the dispatch bounds them with its
// own time-out and runs them on a pooled thread, so a handler must stay
// usable after an abandoned call (it is held by a shared handle).
class HookHandler {
public:
    virtual ~HookHandler() = default;
    virtual std::expected<FilterOutcome, QappError> filter(std::string_view hook, std::string payload) = 0;
    virtual std::expected<void, QappError> action(std::string_view hook, std::string payload) = 0;
};
using HookHandlerHandle = std::shared_ptr<HookHandler>;

struct HookEntry {
    std::string app;
    HookHandlerHandle handler;
    std::int32_t priority = 0;
    HookKind kind = HookKind::Action;
    std::uint32_t consecutive_failures = 0;
    bool disabled = false;
    std::optional<std::chrono::steady_clock::time_point> disabled_at;
};

// A listed hook: who registered it and its handler.
struct ListedHook {
    std::string app;
    HookHandlerHandle handler;
};

class HookRegistry {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds default_dispatch_timeout{500};
    static constexpr std::uint32_t default_failure_threshold = 3;
    static constexpr std::chrono::seconds cooldown{300};

    // `now` is the clock of the disabled instants and the cooldown (tests
    // step it).
    explicit HookRegistry(std::function<Clock::time_point()> now = &Clock::now);

    std::chrono::milliseconds dispatch_timeout() const { return dispatch_timeout_; }
    std::uint32_t failure_threshold() const { return failure_threshold_; }

    // Adds a hook in place of the app's earlier one at the point (of either
    // kind) and keeps the point's hooks sorted by priority (equal priorities
    // keep registration order). False for an unknown point (logged) or a
    // missing handler.
    bool register_hook(std::string_view hook, std::string app, HookHandlerHandle handler, std::int32_t priority,
                       HookKind kind);

    // Re-enables the hooks whose cooldown has passed, then lists the enabled
    // hooks of `kind` on the point in their order.
    std::vector<ListedHook> check_hook_cooldown(std::string_view hook, HookKind kind);
    // Re-enables as above, then answers whether the point has an enabled
    // hook of either kind.
    bool has_enabled_hooks(std::string_view hook);

    // Takes every hook of the app out, at every point.
    void unregister_app(std::string_view app);

    void record_hook_failure(std::string_view hook, std::string_view app);
    void record_hook_success(std::string_view hook, std::string_view app);

    // A copy of one point's entries, for inspection.
    std::vector<HookEntry> entries(std::string_view hook) const;

private:
    void recover_expired();
    void remove_app_locked(std::vector<HookEntry>& list, std::string_view app);
    HookEntry* find_locked(std::string_view hook, std::string_view app);

    const std::function<Clock::time_point()> now_;
    const std::chrono::milliseconds dispatch_timeout_ = default_dispatch_timeout;
    const std::uint32_t failure_threshold_ = default_failure_threshold;
    mutable std::shared_mutex mu_;
    std::map<std::string, std::vector<HookEntry>, std::less<>> hooks_;
    // Counters read without the lock: a point check with nothing
    // registered, or nothing disabled, takes no lock.
    std::atomic<std::size_t> registered_{0};
    std::atomic<std::size_t> disabled_{0};
};

using HookRegistryHandle = std::shared_ptr<HookRegistry>;

}  // namespace orvo::qapp
