#pragma once
// The sign-in answers of the plugins found once the server has started: a
// background task runs the status command of every plugin that has one
// (four at once) and stores each answer in the plugin store, so that what
// asks later (the skills of a plugin, an agent's detail) finds it known.
//
//   auto warmup = qapp::PluginAuthWarmup::start(store, [loader] { loader->reload(); });
//   ...
//   warmup->stop();  // no probe starts after this; the destructor waits for the task
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

class PluginAuthWarmup {
public:
    // `on_signed_in` is called once, after the probes, when at least one
    // plugin answered signed in.
    static std::unique_ptr<PluginAuthWarmup> start(PluginStoreHandle store, std::function<void()> on_signed_in);
    ~PluginAuthWarmup();
    PluginAuthWarmup(const PluginAuthWarmup&) = delete;
    PluginAuthWarmup& operator=(const PluginAuthWarmup&) = delete;

    // No further probe starts; one running ends when its process does (the
    // shutdown kills the plugin children right after).
    void stop();
    // Whether the task has ended, and how many plugins it probed.
    bool finished() const { return finished_.load(); }
    std::size_t probed() const { return probed_.load(); }

private:
    PluginAuthWarmup() = default;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::size_t> probed_{0};
    std::thread thread_;
};

}  // namespace orvo::qapp
