#pragma once
// The advisors as the server starts them: the data directory's "advisors"
// folder (made here, so that it can be watched from the first start on),
// the registry loaded from its ADVISOR.md files and the stored advisors,
// the watch that reloads it after changes, and the deliberation the `agent`
// tool is given, over the runner's own provider list (built only when that
// list holds a provider).
#include <filesystem>
#include <memory>

namespace orvo::db {
class Store;
}

namespace orvo::agent {
class AdvisorRunner;
class ProviderList;
}  // namespace orvo::agent

namespace orvo::agent::routing {

class AdvisorLoader;
class AdvisorWatcher;

struct Advisors {
    std::shared_ptr<AdvisorLoader> loader;
    std::shared_ptr<AdvisorWatcher> watcher;  // empty when the folder cannot be watched
    std::shared_ptr<AdvisorRunner> runner;    // empty without a provider
};

Advisors start_advisors(const std::filesystem::path& data_dir, std::shared_ptr<db::Store> store,
                        std::shared_ptr<ProviderList> providers);

}  // namespace orvo::agent::routing
