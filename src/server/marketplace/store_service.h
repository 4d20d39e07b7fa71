#pragma once
// The marketplace pages' proxy to the OrvoAI cloud: each route one
// authenticated call with its label ("list_products: {}"), the product
// lists and the browse view kept 120 s and the map 600 s for the account
// that fetched them, and every listed product marked with its local
// install state.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/marketplace/store_cache.h"
#include "server/marketplace/store_query.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class InstallStateCache;

struct MarketplaceParts {
    std::shared_ptr<db::Store> store;
    std::string api_url;
    std::shared_ptr<StoreCache> cache;
    // Where installs are looked for; the resolved data directory when none.
    std::optional<std::filesystem::path> data_dir;
    // The installed folders kept between listings; every listing reads
    // them all when none.
    std::shared_ptr<InstallStateCache> installs;
};

types::Result<nlohmann::json> list_products(const MarketplaceParts& parts, const StoreListQuery& query);
types::Result<nlohmann::json> browse_marketplace(const MarketplaceParts& parts, const BrowseQuery& query);
types::Result<nlohmann::json> list_top_skills(const MarketplaceParts& parts, const StoreListQuery& query);
types::Result<nlohmann::json> get_featured(const MarketplaceParts& parts, const StoreListQuery& query);
types::Result<nlohmann::json> list_categories(const MarketplaceParts& parts);
types::Result<nlohmann::json> marketplace_map(const MarketplaceParts& parts);
types::Result<nlohmann::json> screenshots(const MarketplaceParts& parts, const std::string& type);
// The cloud's skill record written back whole (defaults filled in, other
// members dropped) and marked with its install state.
types::Result<nlohmann::json> get_product(const MarketplaceParts& parts, const std::string& id);
types::Result<nlohmann::json> product_reviews(const MarketplaceParts& parts, const std::string& id,
                                              const StoreListQuery& query);
types::Result<nlohmann::json> list_collections(const MarketplaceParts& parts);
types::Result<nlohmann::json> get_collection(const MarketplaceParts& parts, const std::string& id);
types::Result<nlohmann::json> list_orgs(const MarketplaceParts& parts);
// {"feedback": []} and {"media": []} when the cloud call fails.
types::Result<nlohmann::json> product_feedback(const MarketplaceParts& parts, const std::string& id,
                                               const StoreListQuery& query);
types::Result<nlohmann::json> product_media(const MarketplaceParts& parts, const std::string& id);
types::Result<nlohmann::json> similar_products(const MarketplaceParts& parts, const std::string& id);
types::Result<nlohmann::json> submit_feedback(const MarketplaceParts& parts, const std::string& id,
                                              const nlohmann::json& body);
types::Result<nlohmann::json> submit_review(const MarketplaceParts& parts, const std::string& id,
                                            const nlohmann::json& body);

}  // namespace orvo::server
