#include "tools/install/code_installer.h"
#include "tools/install/install_tasks.h"

#include <future>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/kinn_api.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "core/log.h"
#include "db/artifact_queries.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/collection_install.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/installers.h"
#include "tools/install/skill_artifact.h"
#include "tools/skills/loader.h"
#include "tools/skills/skill.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;
using qapp::InstallCodeKind;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

InstallError not_available(InstallCodeKind kind) {
    return InstallError::unavailable("installing " + std::string(qapp::install_code_label(kind)) +
                                     " codes is not available in this build");
}

}  // namespace

std::expected<std::shared_ptr<comm::CloudClient>, InstallError> linked_cloud_client(const InstallServices& services) {
    if (!services.store) return std::unexpected(InstallError::not_connected("not connected to OrvoAI"));
    auto client = comm::cloud_client_from_settings(*services.store, services.api_base_url);
    if (!client)
        return std::unexpected(InstallError(client.error().is(comm::CloudClientError::Kind::Store)
                                                ? InstallError::Kind::Failed
                                                : InstallError::Kind::NotConnected,
                                            client.error().text()));
    return std::move(*client);
}

std::expected<RedeemedCode, InstallError> redeem_with_account(const InstallServices& services, std::string_view code,
                                                              std::string_view what) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    auto redeemed = comm::redeem_install_code(**client, code);
    if (!redeemed) return std::unexpected(InstallError::network(std::string(what) + ": " + redeemed.error()));
    return RedeemedCode{*client, redeemed->artifact.id, redeemed->artifact.name};
}

std::expected<fs::path, InstallError> orvo_root_of(const InstallServices& services) {
    if (!services.orvo_root.empty()) return services.orvo_root;
    auto dir = config::orvo_dir();
    if (!dir) return std::unexpected(InstallError::failed("orvo_dir: " + dir.error().to_string()));
    return *dir;
}

std::expected<InstallOutcome, InstallError> install_skill_from_code(const InstallServices& services,
                                                                    std::string_view code) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    auto found = redeem_or_find(**client, code,
                                {.type = "skill",
                                 .list_key = "skills",
                                 .installer = "install_skill",
                                 .redeem_warning = "skill redeem failed, attempting to look up artifact by code"});
    if (!found) return std::unexpected(found.error());
    const FoundArtifact& artifact = *found;

    auto dir = install_skill_artifact(**client, services.skills_root, artifact.id, artifact.name, code);
    if (dir) {
        log().info("persisted skill artifact to filesystem", {{"code", code}, {"name", artifact.name}, {"dir", *dir}});
        record_installed_skill(*services.store, artifact.id, *dir);
    } else {
        log().warn("failed to persist skill artifact after redeem",
                   {{"code", code}, {"artifact_id", artifact.id}, {"error", dir.error().message()}});
    }
    if (services.skills) services.skills->reload();
    if (dir) {
        // The skill's own dependencies install in the background.
        run_in_background(
            services, "skill dependencies", [dir = *dir](const InstallServices& services) {
                auto text = core::read_file(dir / "SKILL.md");
                if (!text) return;
                auto skill = parse_skill_yaml_for_install(*text);
                if (!skill) return;
                auto refs = skill_dependency_refs(*skill);
                if (refs.empty()) return;
                std::set<std::string> seen;
                start_dependency_cascade(services, refs, seen);
            });
    }
    return InstallOutcome{.message = "Installed skill: " + artifact.name, .artifact_name = artifact.name};
}

std::expected<InstallOutcome, InstallError> join_kinn_from_code(const InstallServices& services,
                                                                std::string_view code) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    auto joined = comm::join_kinn(**client, code);
    if (!joined) return std::unexpected(InstallError::network("join_kinn: " + joined.error()));
    return InstallOutcome{.message = "Joined kinn " + joined->kinn_id, .artifact_name = joined->kinn_id};
}

namespace {

std::expected<InstallOutcome, InstallError> run_kind_installer(const InstallServices& services, InstallCodeKind kind,
                                                               std::string_view code) {
    switch (kind) {
        case InstallCodeKind::Skill:
            return install_skill_from_code(services, code);
        case InstallCodeKind::KinnJoin:
            return join_kinn_from_code(services, code);
        case InstallCodeKind::Collection:
            return install_collection_from_code(services, code);
        case InstallCodeKind::Agent:
            return install_agent_from_code(services, code);
        case InstallCodeKind::App:
            return install_app_from_code(services, code);
        case InstallCodeKind::Workflow:
            return install_workflow_from_code(services, code);
        case InstallCodeKind::Connector:
            return install_connector_from_code(services, code);
        case InstallCodeKind::Connect:
            return connect_with_code(services, code);
        case InstallCodeKind::Plugin:
            return install_plugin_from_code(services, code);
    }
    return std::unexpected(not_available(kind));
}

using InstallResult = std::expected<InstallOutcome, InstallError>;

// The installs under way, by code without regard to ASCII case: a second
// caller of the same code waits for the first one's outcome.
struct InstallFlights {
    std::mutex mu;
    std::map<std::string, std::shared_future<InstallResult>> running;
};

InstallFlights& flights() {
    static InstallFlights f;
    return f;
}

std::string flight_key(std::string_view code) {
    std::string key(code);
    for (auto& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

}  // namespace

std::expected<InstallOutcome, InstallError> run_code_installer(const InstallServices& services, InstallCodeKind kind,
                                                               std::string_view code) {
    auto& f = flights();
    const std::string key = flight_key(code);
    std::promise<InstallResult> mine;
    std::shared_future<InstallResult> theirs;
    {
        std::lock_guard lk(f.mu);
        if (auto it = f.running.find(key); it != f.running.end()) {
            theirs = it->second;
        } else {
            f.running.emplace(key, mine.get_future().share());
        }
    }
    if (theirs.valid()) return theirs.get();
    InstallResult result = std::unexpected(InstallError::failed("install failed"));
    try {
        result = run_kind_installer(services, kind, code);
    } catch (const std::exception& e) {
        result = std::unexpected(InstallError::failed(std::string("install failed: ") + e.what()));
    }
    mine.set_value(result);
    std::lock_guard lk(f.mu);
    f.running.erase(key);
    return result;
}

std::optional<std::string> install_code_refusal(CodeSource source, InstallCodeKind kind) {
    switch (source) {
        case CodeSource::interface:
        case CodeSource::http:
            return std::nullopt;
        case CodeSource::cloud_install_event:
            if (kind == InstallCodeKind::Connect) return "account connect codes are accepted only in the Orvo app";
            return std::nullopt;
        case CodeSource::tool:
            if (kind == InstallCodeKind::Connect) return "account connect codes are accepted only in the Orvo app";
            return std::nullopt;
        case CodeSource::channel:
        case CodeSource::cloud_conversation:
            break;
    }
    switch (kind) {
        case InstallCodeKind::Connect:
            return "account connect codes are accepted only in the Orvo app";
        case InstallCodeKind::Plugin:
        case InstallCodeKind::Agent:
        case InstallCodeKind::App:
        case InstallCodeKind::Connector:
        case InstallCodeKind::Collection:
            return "Install codes for plugins, agents, apps, connectors and collections are accepted only in the "
                   "Orvo app.";
        case InstallCodeKind::Skill:
        case InstallCodeKind::Workflow:
        case InstallCodeKind::KinnJoin:
            break;
    }
    return std::nullopt;
}

}  // namespace orvo::tools
