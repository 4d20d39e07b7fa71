#include <fmt/format.h>

#include "core/log.h"
#include "db/migrate.h"
#include "db/schema_script.h"
#include "db/schema_script_data.h"

namespace orvo::db {

namespace {

const core::Logger& migrate_log() {
    static const core::Logger log("orvo_db::migrate");
    return log;
}

}  // namespace

SchemaScript embedded_schema_script() {
    return SchemaScript{{detail::k_schema_script_files, detail::k_schema_script_file_count},
                        {detail::k_schema_script, detail::k_schema_script_size}};
}

types::Result<std::size_t> run_migrations(Connection& conn) {
    const auto files = embedded_migrations();
    auto made = make_from_schema_script(conn, embedded_schema_script(), files);
    if (made && *made) {
        for (const auto& file : files) {
            migrate_log().info("applying migration",
                               {{"version", migration_version(file.name).value_or(0)}, {"filename", file.name}});
        }
        migrate_log().info("migrations applied successfully", {{"applied_count", **made}});
        return **made;
    }
    // Rolled back: the files, one by one, meet the same state and report
    // whatever is wrong in their own words.
    if (!made) migrate_log().warn("the schema script failed; applying the files one by one", {{"error", made.error().message}});
    return run_migrations(conn, files);
}

}  // namespace orvo::db
