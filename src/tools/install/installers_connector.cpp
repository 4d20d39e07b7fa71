#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/log.h"
#include "db/artifact_queries.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/installers.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

}  // namespace

std::expected<ConnectorServers, InstallError> install_connector_artifact(const InstallServices& services,
                                                                         const comm::CloudClient& client,
                                                                         const std::string& id) {
    auto detail = comm::get_skill_detail(client, id);
    if (!detail) return std::unexpected(InstallError::network("fetch connector " + id + ": " + detail.error()));
    if (!detail->manifest.has_value()) return ConnectorServers{.version = detail->version};
    json config = *detail->manifest;
    if (config.is_string()) {
        try {
            config = json::parse(config.get<std::string>());
        } catch (const json::parse_error& e) {
            return std::unexpected(
                InstallError::invalid_input(std::string("connector config is not valid JSON: ") + e.what()));
        }
    }
    if (!services.connectors.add_servers)
        return std::unexpected(InstallError::unavailable("MCP connections are not available in this build"));
    auto added = services.connectors.add_servers(config, id);
    if (!added) return std::unexpected(added.error().after("create MCP integration(s): "));
    if (*added > 0)
        if (auto r = db::record_artifact_local_version(*services.store, id, "connector", detail->version); !r)
            log().warn("failed to record the installed connector version", {{"error", r.error().to_string()}});
    return ConnectorServers{.has_config = true, .stored = *added, .version = detail->version};
}

std::expected<InstallOutcome, InstallError> install_connector_from_code(const InstallServices& services,
                                                                        std::string_view code) {
    auto redeemed = redeem_with_account(services, code, "redeem connection code");
    if (!redeemed) return std::unexpected(redeemed.error());
    const std::string id = redeemed->id, name = redeemed->name;
    auto servers = install_connector_artifact(services, *redeemed->client, id);
    if (!servers) return std::unexpected(servers.error());
    if (!servers->has_config)
        return std::unexpected(InstallError::not_found("connector '" + name + "' has no MCP config"));
    if (servers->stored == 0)
        return std::unexpected(
            InstallError::invalid_input("connector '" + name + "' has no valid MCP servers in its config"));
    return InstallOutcome{.message = "Added MCP connection \"" + name + "\": " + std::to_string(servers->stored) +
                                     " server(s)",
                          .artifact_name = name,
                          .artifact_id = id};
}

std::expected<InstallOutcome, InstallError> connect_with_code(const InstallServices& services, std::string_view code) {
    if (!services.connect)
        return std::unexpected(InstallError::unavailable("account connect codes are not available in this build"));
    auto bot = services.connect(code);
    if (!bot) return std::unexpected(bot.error());
    return InstallOutcome{.message = "Connected to OrvoAI (bot: " + bot->substr(0, 8) + ")"};
}

}  // namespace orvo::tools
