#include "db/migrate.h"
#include "db/schema_script.h"
#include "db/schema_script_data.h"

namespace orvo::db {

SchemaScript embedded_schema_script() {
    return SchemaScript{{detail::k_schema_script_files, detail::k_schema_script_file_count},
                        {detail::k_schema_script, detail::k_schema_script_size}};
}

types::Result<std::size_t> run_migrations(Connection& conn) {
    return run_migrations(conn, embedded_migrations(), embedded_schema_script());
}

}  // namespace orvo::db
