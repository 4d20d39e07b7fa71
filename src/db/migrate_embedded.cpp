/*
 * Hands the compiled-in schema arrays to the migration code as a script and as a file image. Both
 * carry the same list of file names, so they stand for the same migrations.
 */
#include "db/migrate.h"
#include "db/new_database.h"
#include "db/schema_script.h"
#include "db/schema_script_data.h"

namespace orvo::db {

SchemaScript embedded_schema_script() {
    return SchemaScript{{detail::k_schema_script_files, detail::k_schema_script_file_count},
                        {detail::k_schema_script, detail::k_schema_script_size}};
}

// The image holds spans into those arrays and owns nothing; bytes outside its chunks count as
// zero.
DatabaseImage embedded_database_image() {
    return DatabaseImage{detail::k_schema_image_size,
                         {detail::k_schema_image_chunks, detail::k_schema_image_chunk_count},
                         {detail::k_schema_script_files, detail::k_schema_script_file_count},
                         {detail::k_schema_clock_cells, detail::k_schema_clock_cell_count}};
}

types::Result<std::size_t> run_migrations(Connection& conn) {
    return run_migrations(conn, embedded_migrations(), embedded_schema_script());
}

}  // namespace orvo::db
