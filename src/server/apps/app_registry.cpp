#include "server/apps/app_registry.h"

namespace orvo::server::apps {

void AppRuntime::put_process(qapp::ToolProcess process) {
    std::optional<qapp::ToolProcess> dropped;
    {
        std::lock_guard lock(process_mutex_);
        if (process_) dropped.emplace(std::move(*process_));
        process_.reset();
        process_.emplace(std::move(process));
    }
}

std::optional<qapp::ToolProcess> AppRuntime::take_process() {
    std::lock_guard lock(process_mutex_);
    std::optional<qapp::ToolProcess> out;
    if (process_) out.emplace(std::move(*process_));
    process_.reset();
    return out;
}

std::shared_ptr<AppRuntime> AppRegistry::insert(std::shared_ptr<AppRuntime> runtime) {
    if (!runtime) return nullptr;
    std::unique_lock lock(mutex_);
    auto& slot = apps_[runtime->id()];
    auto replaced = std::move(slot);
    slot = std::move(runtime);
    return replaced;
}

std::shared_ptr<AppRuntime> AppRegistry::remove(std::string_view id) {
    std::unique_lock lock(mutex_);
    const auto it = apps_.find(id);
    if (it == apps_.end()) return nullptr;
    auto removed = std::move(it->second);
    apps_.erase(it);
    return removed;
}

std::shared_ptr<AppRuntime> AppRegistry::find(std::string_view id) const {
    std::shared_lock lock(mutex_);
    const auto it = apps_.find(id);
    return it == apps_.end() ? nullptr : it->second;
}

std::vector<std::string> AppRegistry::ids() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    out.reserve(apps_.size());
    for (const auto& [id, _] : apps_) out.push_back(id);
    return out;
}

}  // namespace orvo::server::apps
