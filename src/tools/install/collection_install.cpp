/*
 * Turns a redeemed collection code into a list of dependency references and hands that list to the
 * dependency cascade, which does the installing. The account's client comes back with the redeemed
 * code and is used again to fetch the collection, whose usable items each become one DepRef. A
 * failed redeem or fetch ends the install with an error, while an item that fails later only
 * changes the counts in the success message.
 */
#include "tools/install/collection_install.h"

#include <set>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/log.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/dep_cascade.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

// A missing key, a value that is not a string and an empty string all give nullopt, so callers
// need a single check.
std::optional<std::string> nonempty_text(const json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// An "app" is installed as an agent. Any other word, "collection" included, gives none, and the
// caller skips that item.
std::optional<DepType> item_type(const std::string& type) {
    if (type == "skill") return DepType::skill;
    if (type == "workflow") return DepType::workflow;
    if (type == "plugin") return DepType::plugin;
    if (type == "agent" || type == "app") return DepType::agent;
    return std::nullopt;
}

}  // namespace

std::expected<InstallOutcome, InstallError> install_collection_from_code(const InstallServices& services,
                                                                         std::string_view code) {
    auto redeemed = redeem_with_account(services, code, "redeem collection code");
    if (!redeemed) return std::unexpected(redeemed.error());
    const auto& client = redeemed->client;
    const std::string id = redeemed->id, name = redeemed->name;
    auto collection = comm::get_collection(*client, id);
    if (!collection) return std::unexpected(InstallError::network("get collection " + id + ": " + collection.error()));

    std::vector<DepRef> refs;
    const json& answer = **collection;
    if (answer.is_object() && answer.contains("items") && answer["items"].is_array()) {
        for (const auto& item : answer["items"]) {
            if (!item.is_object()) continue;
            const std::string type = item.contains("type") && item["type"].is_string() ? item["type"].get<std::string>() : "";
            auto item_code = nonempty_text(item, "code");
            // The code is what identifies an item to the cascade, so an item without one cannot be
            // installed. One bad item does not stop the others.
            if (!item_code) {
                log().warn("collection item has no install code — skipping", {{"collection_id", id}, {"type", type}});
                continue;
            }
            auto kind = item_type(type);
            if (!kind) {
                log().warn("unrecognized collection item type — skipping",
                           {{"collection_id", id}, {"type", type}, {"code", *item_code}});
                continue;
            }
            // With the code as reference, the cascade needs no product search to find it. The slug
            // gives plugin_is_installed one more name to look for.
            refs.push_back({.type = *kind,
                            .reference = *item_code,
                            .name = nonempty_text(item, "name"),
                            .slug = nonempty_text(item, "slug")});
        }
    }
    // The set starts empty for each collection, so an item listed twice under the same type and
    // code is taken up once.
    std::set<std::string> seen;
    const auto counts = start_dependency_cascade(services, refs, seen);
    std::string message = "Installed collection \"" + name + "\": " + std::to_string(counts.installed) + " of " +
                          std::to_string(refs.size()) + " items installed";
    if (counts.failed > 0) message += ", " + std::to_string(counts.failed) + " failed";
    return InstallOutcome{.message = std::move(message),
                          .artifact_name = name,
                          .artifact_id = id,
                          .artifact_type = "collection"};
}

}  // namespace orvo::tools
