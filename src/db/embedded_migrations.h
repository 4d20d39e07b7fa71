#pragma once
// The table of migration files compiled into the program (generated at build
// time from src/db/migrations). Use migrate.h; this is its data.
#include <cstddef>
#include <string_view>

namespace orvo::db::detail {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// Sorted ascending by name (byte order).
extern const EmbeddedFile k_embedded_migrations[];
extern const std::size_t k_embedded_migration_count;

}  // namespace orvo::db::detail
