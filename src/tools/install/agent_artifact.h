#pragma once
// Putting a marketplace agent on disk and in the agents table: its detail
// from the cloud, its files staged (written from the detail, or its signed
// package unpacked), the staged folder published as {root}/agents/{slug},
// and its row created or refreshed. Bindings, settings, workers and events
// are the callers'.
//
//   auto agent = tools::install_agent_artifact(*client, *store, orvo_root, "a1", "My Agent", code);
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/install/install_error.h"

namespace orvo::comm {
class CloudClient;
}
namespace orvo::db {
class Store;
}

namespace orvo::tools {

class StagedInstall;

struct InstalledAgent {
    std::filesystem::path folder;   // {root}/agents/{slug}
    std::filesystem::path dir;      // {folder}/{version}
    std::string version;            // the marketplace version ("1.0.0" when it has none)
    std::optional<std::string> type_config;  // the detail's typeConfig as compact JSON text
};

// The name lower-cased (full Unicode) with every space a "-".
std::string agent_name_slug(std::string_view name);

// The installed agent, or the first failure ("fetch agent detail: {}"
// (Network), "create staging dir: {}" and "write AGENT.md: {}" (Io),
// "download agent package for {}: {}" (Network), "extract agent package for
// {}: {}" (Verification when its signature fails), "agent package for {} is
// incomplete: missing AGENT.md", a publish failure (Io), "create_agent: {}",
// or the refusal of a slug or version that is not one path component). Until
// the publish nothing outside the staging folder changes; a package that
// fails its signature check is never written.
std::expected<InstalledAgent, InstallError> install_agent_artifact(const comm::CloudClient& client,
                                                                   const db::Store& store,
                                                                   const std::filesystem::path& root,
                                                                   std::string_view id, std::string_view name,
                                                                   std::string_view kind);

// What an installed agent's row is made of.
struct AgentRecord {
    std::string id;
    std::string name;
    std::string kind;
    std::string version;  // the version folder's name inside the staged install
    std::string description;
    std::optional<std::string> type_config;  // agent.json as compact JSON text
    std::optional<std::string> department;
};

struct PublishAgentError {
    enum class Kind : std::uint8_t {
        incomplete,  // "agent package for {} is incomplete: missing AGENT.md" (nothing published)
        publish,     // the staged folder could not take the installed one's place
        row,         // "create_agent: {}"
    };
    Kind kind = Kind::publish;
    std::string text;
};

// A staged install whose {version}/ holds the agent's files, published as
// {root}/agents/{slug} with its row created or refreshed.
std::expected<InstalledAgent, PublishAgentError> publish_agent_install(StagedInstall& staged, const db::Store& store,
                                                                       const AgentRecord& agent);

}  // namespace orvo::tools
