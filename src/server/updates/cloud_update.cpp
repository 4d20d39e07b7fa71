#include "server/updates/cloud_update.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

constexpr std::string_view kBotUpdatePath = "/api/v1/bots/self/update";

std::string version_text(const nlohmann::json& status, const char* key) {
    auto it = status.find(key);
    if (it == status.end() || !it->is_string()) return {};
    const auto& text = it->get_ref<const std::string&>();
    auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

}  // namespace

nlohmann::json cloud_update_check_answer(const nlohmann::json& status) {
    bool available = false;
    std::string current, latest;
    if (status.is_object()) {
        if (auto it = status.find("updateAvailable"); it != status.end() && it->is_boolean()) available = it->get<bool>();
        current = version_text(status, "current");
        latest = version_text(status, "latest");
    }
    return {{"available", available},
            {"canAutoUpdate", false},
            {"currentVersion", current},
            {"installMethod", "cloud"},
            {"latestVersion", latest}};
}

CloudAnswer cloud_update_check(const db::Store& store, const std::string& api_base_url) {
    auto client = comm::cloud_client_from_settings(store, api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto status = comm::cloud_api_get(**client, "GET", kBotUpdatePath);
    if (!status) return std::unexpected(types::CoreError::internal("bot update status: " + status.error()));
    return cloud_update_check_answer(**status);
}

CloudAnswer cloud_update_apply(const db::Store& store, const std::string& api_base_url) {
    auto client = comm::cloud_client_from_settings(store, api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto answer = comm::cloud_api_get(**client, "POST", kBotUpdatePath);
    if (!answer) return std::unexpected(types::CoreError::internal("bot update apply: " + answer.error()));
    return nlohmann::json(wire::answers::ApplyUpdateAnswer{.restart = "pending", .status = "applying"});
}

}  // namespace orvo::server
