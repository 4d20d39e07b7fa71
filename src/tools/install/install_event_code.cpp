#include "tools/install/install_event_code.h"

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/log.h"
#include "qapp/install_event.h"
#include "qapp/installed_item.h"

namespace orvo::tools {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

}  // namespace

std::optional<EventCode> install_event_code(const InstallServices& services, const qapp::InstallEvent& event,
                                            const std::filesystem::path& data_dir) {
    if (event.type != "tool_installed" && event.type != "tool_updated") return std::nullopt;
    if (!services.store) return std::nullopt;
    auto client = comm::cloud_client_from_settings(*services.store, services.api_base_url);
    if (!client) {
        log().warn("install event: no cloud account", {{"tool", event.tool_id}, {"error", client.error().text()}});
        return std::nullopt;
    }
    auto detail = comm::get_skill_detail(**client, event.tool_id);
    if (!detail) {
        log().warn("install event: artifact not found", {{"tool", event.tool_id}, {"error", detail.error()}});
        return std::nullopt;
    }
    if (event.type == "tool_installed" && !detail->slug.empty() &&
        qapp::is_artifact_installed(data_dir, detail->slug, detail->type.value_or("skill"))) {
        log().info("install event: already installed, skipping", {{"tool", event.tool_id}, {"slug", detail->slug}});
        return std::nullopt;
    }
    if (!detail->code || detail->code->empty()) {
        log().warn("artifact " + event.tool_id + " has no install code");
        return std::nullopt;
    }
    auto code = qapp::parse_install_code(*detail->code);
    if (!code) {
        log().warn("invalid install code: " + *detail->code);
        return std::nullopt;
    }
    return EventCode{code->kind, std::string(code->text)};
}

}  // namespace orvo::tools
