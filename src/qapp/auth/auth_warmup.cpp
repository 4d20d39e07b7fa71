/*
 * Probes the plugins' sign-in on a background thread and reports back through a callback and
 * atomic counters. The thread works on the object itself, so the destructor stops and joins it
 * before the members go.
 */
#include "qapp/auth/auth_warmup.h"

#include <utility>

#include "qapp/auth/auth_status.h"
#include "qapp/plugins/plugin_log.h"

namespace orvo::qapp {

std::unique_ptr<PluginAuthWarmup> PluginAuthWarmup::start(PluginStoreHandle store, std::function<void()> on_signed_in) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<PluginAuthWarmup> w(new PluginAuthWarmup());
    auto* self = w.get();
    w->thread_ = std::thread([self, store = std::move(store), on_signed_in = std::move(on_signed_in)] {
        const auto candidates = plugins_with_status_command(store);
        const auto answers = check_plugins_auth(store, candidates, self->stop_);
        std::size_t signed_in = 0;
        for (const auto& a : answers)
            if (a) ++signed_in;
        // Counts answers, not candidates, because a stop can cut the list short.
        self->probed_.store(answers.size());
        if (!candidates.empty())
            plugin_log().info("plugin sign-in status checked", {{"plugins", answers.size()}, {"signed_in", signed_in}});
        if (signed_in > 0 && !self->stop_.load() && on_signed_in) on_signed_in();
        // Set last, so finished() turning true means the callback has returned.
        self->finished_.store(true);
    });
    return w;
}

void PluginAuthWarmup::stop() { stop_.store(true); }

PluginAuthWarmup::~PluginAuthWarmup() {
    stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvo::qapp
