#pragma once
// The schema script compiled into the program (written at build time by the
// orvo_schema_script tool from src/db/migrations). Use schema_script.h; this
// is its data.
#include <cstddef>
#include <string_view>

namespace orvo::db::detail {

// The migration files the script stands for, ascending by name.
extern const std::string_view k_schema_script_files[];
extern const std::size_t k_schema_script_file_count;
// Its statements, in the order they run.
extern const std::string_view k_schema_script[];
extern const std::size_t k_schema_script_size;

}  // namespace orvo::db::detail
