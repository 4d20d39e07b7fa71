#pragma once
// Artifact update checks: the installed marketplace agents, plugins, skills
// and MCP connectors compared with the versions the marketplace offers. A
// check records each newer version in the update-tracking rows, tells the
// clients once ("artifact_updates_available" {"count","updates"}), leaves
// one notification per update waiting for the user, and applies the
// automatic ones. Nothing is downloaded by the check itself.
//
//   auto checked = tools::check_artifact_updates(services);
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// Installs the newer version of one artifact (its id and display name),
// or says why not. Empty: the installer of its kind runs again.
using ArtifactUpdater = std::function<std::expected<void, InstallError>(std::string_view id, std::string_view name)>;

struct ArtifactUpdaters {
    ArtifactUpdater plugin;     // by slug
    ArtifactUpdater agent;      // by agent id
    ArtifactUpdater connector;  // by artifact id
};

struct ArtifactUpdateServices {
    InstallServices install;  // store (required), cloud, skills, events
    // The version of the loaded agent definition of that name; may be empty.
    std::function<std::optional<std::string>(std::string_view name)> agent_version;
    ArtifactUpdaters updaters;
    // After an agent's update was applied (an app's sidecar is relaunched); may be empty.
    std::function<void(std::string_view agent_id)> agent_updated;
    // Between two artifacts asked about, and after each automatic update.
    std::chrono::milliseconds pause{2000};
};

// One whole check. Fails (Failed) only when the update settings cannot be
// read (the settings' error); not being linked to OrvoAI ends it at once, and every
// other problem is logged and skipped. Automatic updates apply only to
// skills whose versions both parse and the remote one is newer; other kinds
// may run new code, so their updates always wait for the user.
std::expected<void, InstallError> check_artifact_updates(const ArtifactUpdateServices& services);

}  // namespace orvo::tools
