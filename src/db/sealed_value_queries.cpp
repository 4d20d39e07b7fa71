#include "db/sealed_value_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

types::Result<std::int64_t> count_sealed_values(const Store& store) {
    // A metadata text holds sealed members as JSON strings ("\"enc:..."); it
    // counts once however many it holds.
    return query_one_on(
        store,
        "SELECT (SELECT COUNT(*) FROM auth_profiles WHERE substr(api_key, 1, 4) = 'enc:') "
        "+ (SELECT COUNT(*) FROM auth_profiles WHERE instr(metadata, '\"enc:') > 0) "
        "+ (SELECT COUNT(*) FROM plugin_settings WHERE substr(setting_value, 1, 4) = 'enc:') "
        "+ (SELECT COUNT(*) FROM mcp_integrations WHERE substr(oauth_client_secret, 1, 4) = 'enc:') "
        "+ (SELECT COUNT(*) FROM oauth_connections WHERE substr(access_token, 1, 4) = 'enc:' "
        "OR substr(refresh_token, 1, 4) = 'enc:')",
        {}, [](const Row& row) { return row.get_i64(0); });
}

}  // namespace orvo::db
