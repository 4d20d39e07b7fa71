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
// The UPDATE statements that set the cells holding the time of the start.
extern const std::string_view k_schema_clock_cells[];
extern const std::size_t k_schema_clock_cell_count;
// The file the script makes: its size and the runs of it that are not zero.
struct DatabaseImageChunk {
    std::size_t offset;
    std::string_view bytes;
};
extern const DatabaseImageChunk k_schema_image_chunks[];
extern const std::size_t k_schema_image_chunk_count;
extern const std::size_t k_schema_image_size;

}  // namespace orvo::db::detail
