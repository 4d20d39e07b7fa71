#include "tools/install/artifact_lookup.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "core/log.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

std::string string_member(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<FoundArtifact, InstallError> find_in_products(const comm::CloudClient& client, std::string_view code,
                                                            const ArtifactLookup& lookup) {
    auto listed = comm::list_products(client, comm::ProductQuery{.type = std::string(lookup.type)});
    if (!listed) return std::unexpected(InstallError::network("list_products: " + listed.error()));
    const json& answer = **listed;
    const json* items = nullptr;
    if (answer.is_object()) {
        for (std::string_view key : {std::string_view("products"), std::string_view("results"), lookup.list_key}) {
            auto it = answer.find(key);
            if (it != answer.end() && it->is_array()) {
                items = &*it;
                break;
            }
        }
    }
    if (items) {
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            auto c = item.find("code");
            if (c != item.end() && c->is_string() && c->get_ref<const std::string&>() == code)
                return FoundArtifact{string_member(item, "id"), string_member(item, "name"), string_member(item, "slug")};
        }
    }
    return std::unexpected(
        InstallError::not_found(std::string(lookup.installer) + ": code not found: " + std::string(code)));
}

}  // namespace

std::expected<FoundArtifact, InstallError> redeem_or_find(const comm::CloudClient& client, std::string_view code,
                                                          const ArtifactLookup& lookup) {
    if (auto redeemed = comm::redeem_install_code(client, code))
        return FoundArtifact{redeemed->artifact.id, redeemed->artifact.name, redeemed->artifact.slug};
    log().warn(lookup.redeem_warning, {{"code", code}});
    return find_in_products(client, code, lookup);
}

}  // namespace orvo::tools
