#pragma once
// Which marketplace item an install code names: the redeem call's artifact,
// or, when the redeem fails, the first item of the product list whose
// "code" is the code exactly as typed.
//
//   auto found = tools::redeem_or_find(client, code, kAgentLookup);
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::comm {
class CloudClient;
}

namespace orvo::tools {

struct InstallServices;

struct FoundArtifact {
    std::string id;
    std::string name;
    std::string slug;  // empty when the answer has none
};

// How one kind looks its code up.
struct ArtifactLookup {
    std::string_view type;       // the product list's type filter: "agent"
    std::string_view list_key;   // the list member tried after "products" and "results"
    std::string_view installer;  // "install_agent": "{installer}: code not found: {code}"
    std::string_view redeem_warning;
};

// The artifact, or "list_products: {}" or "{installer}: code not found: {}".
// The product list is searched in the first of "products", "results" and
// the kind's own member that holds an array.
std::expected<FoundArtifact, std::string> redeem_or_find(const comm::CloudClient& client, std::string_view code,
                                                         const ArtifactLookup& lookup);

// The linked account's cloud client: "not connected to OrvoAI", "no bot_id
// configured" and the like when there is none.
std::expected<std::shared_ptr<comm::CloudClient>, std::string> linked_cloud_client(const InstallServices& services);

struct RedeemedCode {
    std::shared_ptr<comm::CloudClient> client;
    std::string id;
    std::string name;
};

// The client and the artifact the redeem call names (no product-list
// fallback), or "{what}: {error}" when the redeem fails.
std::expected<RedeemedCode, std::string> redeem_with_account(const InstallServices& services, std::string_view code,
                                                             std::string_view what);

}  // namespace orvo::tools
