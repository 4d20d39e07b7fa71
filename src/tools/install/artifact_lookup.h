#pragma once
// Which marketplace item an install code names: the redeem call's artifact,
// or, when the redeem fails, the first item of the product list whose
// "code" is the code exactly as typed.
//
//   auto found = tools::redeem_or_find(client, code, kAgentLookup);
#include <expected>
#include <string>
#include <string_view>

#include "tools/install/install_error.h"

namespace orvo::comm {
class CloudClient;
}

namespace orvo::tools {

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

// The artifact, or "list_products: {}" (Network) or "{installer}: code not
// found: {}" (NotFound).
// The product list is searched in the first of "products", "results" and
// the kind's own member that holds an array.
std::expected<FoundArtifact, InstallError> redeem_or_find(const comm::CloudClient& client, std::string_view code,
                                                          const ArtifactLookup& lookup);

}  // namespace orvo::tools
