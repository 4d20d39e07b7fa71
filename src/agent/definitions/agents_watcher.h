#pragma once
// Keeps the agent loader in step with the two agent folders while the
// program runs: a change to an agent's files (AGENT.md in any letter case;
// theme.css, agent.json, manifest.json or a *.qapp file as written), a new
// folder directly in a root, or a folder taken out of a root, reloads every
// agent, at most once a second. A change that comes sooner is not lost: it
// arms one reload a second after the last one, so the final state on disk
// is always what ends up loaded. Each agent that appeared, changed or went
// is sent on the agent-change channel (agent/definitions/agent_changes.h) once the new
// map stands.
//
//   auto [tx, rx] = core::channel<agent::AgentFsEvent>(32);
//   auto watcher = agent::start_agents_watcher(loader, std::move(tx));
//   ...
//   watcher->stop();  // nothing is reloaded or sent after this
//
// A root that is missing, or deleted while watched, is looked for again
// every second and watched once it is there. A send waits for room in the
// channel; once its receiving end is gone, sends fail and are ignored.
#include <chrono>
#include <filesystem>
#include <memory>

#include "agent/definitions/agent_changes.h"
#include "core/channel.h"
#include "platform/fs_watcher.h"

namespace orvo::agent {

// Whether a file-system event concerns the agents of the two roots. Only
// creates, changes and removals do: of a file named AGENT.md (ASCII case
// ignored), theme.css, agent.json or manifest.json (exactly), or *.qapp, at
// any depth; a folder created directly in a root (a folder there at the
// time of the check); a folder removed or moved away from directly in a
// root.
bool concerns_agents(const platform::FsEvent& event, const std::filesystem::path& user_dir,
                     const std::filesystem::path& installed_dir);

class AgentsWatcher {
public:
    static constexpr std::chrono::milliseconds kMinReloadInterval{1000};
    static constexpr std::chrono::milliseconds kRootRetryInterval{1000};

    virtual ~AgentsWatcher() = default;
    // Idempotent; no reload starts and nothing is sent once it returns.
    virtual void stop() = 0;
};

// Watches the loader's two folders (user first, then installed). A folder
// that cannot be watched is logged ("failed to watch user agents dir" or
// "failed to watch installed agents dir", with `error` and `dir`) and
// tried again later. Null without a loader.
std::unique_ptr<AgentsWatcher> start_agents_watcher(std::shared_ptr<AgentLoader> loader,
                                                    core::Sender<AgentFsEvent> changes);

// The watcher over a channel of its own (room for 32 changes) and the
// receiving end of that channel, whose changes wait until it is read. Both
// empty without a loader.
struct AgentsWatch {
    std::unique_ptr<AgentsWatcher> watcher;
    std::shared_ptr<core::Receiver<AgentFsEvent>> changes;
};
AgentsWatch start_agents_watch(std::shared_ptr<AgentLoader> loader);

}  // namespace orvo::agent
