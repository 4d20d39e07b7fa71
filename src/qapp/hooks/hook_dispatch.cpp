/*
 * Calls the handlers that apps registered for a hook, one after another, each under the registry's
 * time limit. Actions all receive the same payload, while filters form a chain in which each gets
 * the payload the previous success left. Each outcome is reported to the registry, whose cooldown
 * check supplies the list of handlers for a dispatch, so a failing handler is logged and the rest
 * still run.
 */
#include "qapp/hooks/hook_dispatch.h"

#include <exception>
#include <utility>

#include "core/runtime.h"
#include "qapp/hooks/hook_log.h"

namespace orvo::qapp {
namespace {

// One hook call on a pooled thread, waited for at most `timeout`; nothing
// when it did not finish in time (the call then runs on unobserved). A
// handler that throws answers with the exception's text.
template <class R, class F>
std::optional<QappResult<R>> call_bounded(F fn, std::chrono::milliseconds timeout) {
    // The closure must own all it uses, because after a time-out it outlives this call and the
    // caller's variables.
    auto task = core::spawn(
        [fn = std::move(fn)]() mutable -> QappResult<R> {
            // Exceptions become error results here, so callers handle a throwing handler like one
            // that returned an error.
            try {
                return fn();
            } catch (const std::exception& e) {
                return std::unexpected(QappError::runtime(e.what()));
            } catch (...) {
                return std::unexpected(QappError::runtime("hook handler threw"));
            }
        },
        "hook call");
    // The two layers stay distinct: an empty optional is a time-out, a filled one holds the
    // handler's own success or error.
    if (!task.wait_for(timeout)) return std::nullopt;
    return task.join();
}

std::string timeout_ms(const HookRegistry& registry) { return std::to_string(registry.dispatch_timeout().count()); }

}  // namespace

void dispatch_action(const HookRegistryHandle& registry, std::string_view hook, std::string payload) {
    if (!registry) return;
    const std::string point(hook);
    for (auto& listed : registry->check_hook_cooldown(point, HookKind::Action)) {
        // Handler, hook name and payload are copied for each call, so one still running after its
        // time-out shares no payload with the next handler.
        auto result = call_bounded<void>([handler = listed.handler, point,
                                          copy = payload]() mutable { return handler->action(point, std::move(copy)); },
                                         registry->dispatch_timeout());
        if (!result) {
            hook_log().warn("hook action timed out (" + timeout_ms(*registry) + "ms)",
                            {{"app", listed.app}, {"hook", point}});
            registry->record_hook_failure(point, listed.app);
        } else if (!*result) {
            hook_log().warn("hook action error",
                            {{"app", listed.app}, {"hook", point}, {"error", result->error().text}});
            registry->record_hook_failure(point, listed.app);
        } else {
            registry->record_hook_success(point, listed.app);
        }
    }
}

FilterOutcome dispatch_filter(const HookRegistryHandle& registry, std::string_view hook, std::string payload) {
    // Without a registry the payload comes back unchanged and not handled.
    if (!registry) return FilterOutcome{std::move(payload), false};
    const std::string point(hook);
    std::string current = std::move(payload);
    for (auto& listed : registry->check_hook_cooldown(point, HookKind::Filter)) {
        // The filter gets a copy, so `current` is intact if the call fails.
        auto result =
            call_bounded<FilterOutcome>([handler = listed.handler, point,
                                         copy = current]() mutable { return handler->filter(point, std::move(copy)); },
                                        registry->dispatch_timeout());
        if (!result) {
            hook_log().warn("hook filter timed out (" + timeout_ms(*registry) + "ms)",
                            {{"app", listed.app}, {"hook", point}});
            registry->record_hook_failure(point, listed.app);
            // A failed filter is skipped: if A turns "x" into "y" and B times out, C still
            // receives "y".
            continue;
        }
        if (!*result) {
            hook_log().warn("hook filter error",
                            {{"app", listed.app}, {"hook", point}, {"error", result->error().text}});
            registry->record_hook_failure(point, listed.app);
            continue;
        }
        registry->record_hook_success(point, listed.app);
        // A filter that reports the payload handled ends the chain, and those after it are not
        // called. Its success is recorded first.
        if ((*result)->handled) return FilterOutcome{std::move((*result)->payload), true};
        current = std::move((*result)->payload);
    }
    return FilterOutcome{std::move(current), false};
}

}  // namespace orvo::qapp
