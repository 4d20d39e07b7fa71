/*
 * Answers the marketplace pages by fetching JSON from the cloud and passing it on, with no state
 * of its own: what is shared lives in the MarketplaceParts handed to each function. The product
 * list, browse and map routes go through cached_call, which asks the cache first and falls back to
 * call; the others reach the cloud every time. Products are marked with local install state after
 * the cache step, on every request, so the marks do not age with a kept list. get_product is the
 * one route that bypasses call: it opens a client itself and rebuilds the record from a typed
 * form.
 */
#include "server/marketplace/store_service.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_path.h"
#include "comm/cloud/orvoai_account.h"
#include "comm/marketplace/marketplace_api.h"
#include "comm/marketplace/review_records.h"
#include "core/json_record.h"
#include "server/cloud_account/cloud_call.h"
#include "server/marketplace/install_state.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;
using namespace std::chrono_literals;

constexpr auto kListLifetime = 120s;
constexpr auto kMapLifetime = 600s;

CloudAnswer call(const MarketplaceParts& parts, std::string_view label, std::string_view method,
                         std::string_view path, const json* body = nullptr) {
    return cloud_call(parts.store.get(), parts.api_url, label, method, path, body);
}

// The account a cached answer belongs to.
std::string account_of(const MarketplaceParts& parts) {
    // The access token itself stands as the account, so a new token misses the entries kept under
    // the old one. Without a store or a token the account is the empty string, and such callers
    // share one set of entries.
    return parts.store ? comm::orvoai_access_token(*parts.store).value_or("") : std::string();
}

// The cached value while fresh, else the call's (stored on success).
CloudAnswer cached_call(const MarketplaceParts& parts, const std::string& key, std::chrono::seconds ttl,
                                std::string_view label, const std::string& path) {
    // Read once, before the call, so that find and store use the same account even when the token
    // changes while the call runs.
    const std::string account = account_of(parts);
    if (parts.cache)
        if (auto kept = parts.cache->find(account, key, ttl)) return std::move(*kept);
    // A failure is returned without being stored, so the next request tries again instead of
    // repeating the error for the whole lifetime.
    auto value = call(parts, label, "GET", path);
    if (value && parts.cache) parts.cache->store(account, key, *value);
    return value;
}

// Marks the products in place. A value that is not an object, or whose "products" is absent, not
// an array or empty, comes back unchanged, which also spares the look at the local installs.
json annotated(const MarketplaceParts& parts, json value) {
    if (!value.is_object()) return value;
    auto it = value.find("products");
    if (it == value.end() || !it->is_array() || it->empty()) return value;
    // Collected once and used for the whole list, so all products of one answer are judged against
    // the same state.
    const auto state = collect_local_install_state(parts.store.get(), parts.data_dir, parts.installs.get());
    for (auto& product : *it) annotate_install_state(product, state);
    return value;
}

// Only the paging goes into the query; the type, text and category of `q` are not sent by the
// routes that use this.
std::string page_query(const StoreListQuery& q) {
    return comm::marketplace_list_query(std::nullopt, std::nullopt, q.page, q.page_size);
}

}  // namespace

CloudAnswer list_products(const MarketplaceParts& parts, const StoreListQuery& query) {
    const std::string path = comm::products_path(
        comm::ProductQuery{.type = query.type, .q = query.q, .category = query.category, .page = query.page,
                           .limit = query.page_size});
    // Key and path are built separately from one query. A field added to the path has to be in the
    // key as well, or two different queries would share one kept list.
    auto value = cached_call(parts, store_list_key(query), kListLifetime, "list_products", path);
    if (!value) return value;
    return annotated(parts, std::move(*value));
}

CloudAnswer browse_marketplace(const MarketplaceParts& parts, const BrowseQuery& query) {
    auto value = cached_call(parts, browse_key(query), kListLifetime, "browse_marketplace",
                             "/api/v1/marketplace/browse" + browse_query_string(query));
    if (!value) return value;
    return annotated(parts, std::move(*value));
}

CloudAnswer list_top_skills(const MarketplaceParts& parts, const StoreListQuery& query) {
    return call(parts, "list_top_skills", "GET", "/api/v1/skills/top" + page_query(query));
}

CloudAnswer get_featured(const MarketplaceParts& parts, const StoreListQuery& query) {
    std::string path = "/api/v1/apps/featured";
    // Of the query only the type is used, and an empty one counts as absent: "skill" asks for
    // /api/v1/apps/featured?type=skill.
    if (query.type && !query.type->empty()) path += "?type=" + comm::encode_path_segment(*query.type);
    return call(parts, "get_featured", "GET", path);
}

CloudAnswer list_categories(const MarketplaceParts& parts) {
    return call(parts, "list_categories", "GET", "/api/v1/marketplace/categories");
}

CloudAnswer marketplace_map(const MarketplaceParts& parts) {
    // The fixed key lives in the same cache as the list and browse keys, so neither of those may
    // ever produce this text.
    return cached_call(parts, "__marketplace_map__", kMapLifetime, "get_marketplace_map", "/api/v1/marketplace/map");
}

CloudAnswer screenshots(const MarketplaceParts& parts, const std::string& type) {
    return call(parts, "get_screenshots", "GET", comm::api_path({"screenshots", type}));
}

CloudAnswer get_product(const MarketplaceParts& parts, const std::string& id) {
    // The client is built from the store's settings, so a missing store has to be answered here,
    // before it is dereferenced.
    if (!parts.store) return std::unexpected(cloud_client_failure({comm::CloudClientError::Kind::NotConnected, {}}));
    auto client = comm::cloud_client_from_settings(*parts.store, parts.api_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto detail = comm::get_skill_detail(**client, id);
    if (!detail) return std::unexpected(CoreError::internal("get_product: " + detail.error()));
    json value = comm::skill_detail_to_json(*detail).get();
    const auto state = collect_local_install_state(parts.store.get(), parts.data_dir, parts.installs.get());
    // Marked directly, because annotated looks only inside a "products" array and this value is a
    // single product.
    annotate_install_state(value, state);
    return value;
}

CloudAnswer product_reviews(const MarketplaceParts& parts, const std::string& id,
                                    const StoreListQuery& query) {
    auto value = call(parts, "get_product_reviews", "GET", comm::api_path({"skills", id, "reviews"}) + page_query(query));
    if (!value) return value;
    // The decoder reads text, hence the dump. The page gets the decoded record written back, not
    // the cloud's own JSON, and an answer that does not decode becomes an error.
    auto decoded = comm::decode_reviews_response(value->dump());
    if (!decoded) return std::unexpected(CoreError::internal("get_product_reviews: " + decoded.error()));
    return json::parse(core::write_json(*decoded));
}

CloudAnswer list_collections(const MarketplaceParts& parts) {
    return call(parts, "list_collections", "GET", "/api/v1/collections");
}

CloudAnswer get_collection(const MarketplaceParts& parts, const std::string& id) {
    return call(parts, "get_collection", "GET", comm::api_path({"collections", id}));
}

CloudAnswer list_orgs(const MarketplaceParts& parts) {
    return call(parts, "list_orgs", "GET", "/api/v1/store/orgs");
}

CloudAnswer product_feedback(const MarketplaceParts& parts, const std::string& id,
                                     const StoreListQuery& query) {
    // Checked ahead of the call because a failed call below turns into an empty list; without this
    // step an account that is not ready would look like a product with no feedback.
    if (auto ready = cloud_account_ready(parts.store.get(), parts.api_url); !ready)
        return std::unexpected(std::move(ready.error()));
    auto value = call(parts, "get_product_feedback", "GET", comm::api_path({"skills", id, "feedback"}) + page_query(query));
    if (!value) return json(wire::answers::ProductFeedbackAnswer{.feedback = json::array()});
    return value;
}

CloudAnswer product_media(const MarketplaceParts& parts, const std::string& id) {
    if (auto ready = cloud_account_ready(parts.store.get(), parts.api_url); !ready)
        return std::unexpected(std::move(ready.error()));
    auto value = call(parts, "get_product_media", "GET", comm::api_path({"skills", id, "media"}));
    // As with feedback, a failure after the readiness check is shown as an empty list and its
    // error is dropped.
    if (!value) return json(wire::answers::ProductMediaAnswer{.media = json::array()});
    return value;
}

CloudAnswer similar_products(const MarketplaceParts& parts, const std::string& id) {
    return call(parts, "get_similar", "GET", comm::api_path({"apps", id, "similar"}));
}

CloudAnswer submit_feedback(const MarketplaceParts& parts, const std::string& id, const json& body) {
    return call(parts, "submit_feedback", "POST", comm::api_path({"skills", id, "feedback"}), &body);
}

CloudAnswer submit_review(const MarketplaceParts& parts, const std::string& id, const json& body) {
    return call(parts, "submit_review", "POST", comm::api_path({"skills", id, "reviews"}), &body);
}

}  // namespace orvo::server
