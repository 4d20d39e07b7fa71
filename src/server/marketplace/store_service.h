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
#include "server/cloud_account/cloud_call.h"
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

CloudAnswer list_products(const MarketplaceParts& parts, const StoreListQuery& query);
CloudAnswer browse_marketplace(const MarketplaceParts& parts, const BrowseQuery& query);
CloudAnswer list_top_skills(const MarketplaceParts& parts, const StoreListQuery& query);
CloudAnswer get_featured(const MarketplaceParts& parts, const StoreListQuery& query);
CloudAnswer list_categories(const MarketplaceParts& parts);
CloudAnswer marketplace_map(const MarketplaceParts& parts);
CloudAnswer screenshots(const MarketplaceParts& parts, const std::string& type);
// The cloud's skill record written back whole (defaults filled in, other
// members dropped) and marked with its install state.
CloudAnswer get_product(const MarketplaceParts& parts, const std::string& id);
CloudAnswer product_reviews(const MarketplaceParts& parts, const std::string& id,
                                              const StoreListQuery& query);
CloudAnswer list_collections(const MarketplaceParts& parts);
CloudAnswer get_collection(const MarketplaceParts& parts, const std::string& id);
CloudAnswer list_orgs(const MarketplaceParts& parts);
// {"feedback": []} and {"media": []} when the cloud call fails.
CloudAnswer product_feedback(const MarketplaceParts& parts, const std::string& id,
                                               const StoreListQuery& query);
CloudAnswer product_media(const MarketplaceParts& parts, const std::string& id);
CloudAnswer similar_products(const MarketplaceParts& parts, const std::string& id);
CloudAnswer submit_feedback(const MarketplaceParts& parts, const std::string& id,
                                              const nlohmann::json& body);
CloudAnswer submit_review(const MarketplaceParts& parts, const std::string& id,
                                            const nlohmann::json& body);

}  // namespace orvo::server
