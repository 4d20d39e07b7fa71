#pragma once
// GET /files/{*path}: the files of the data directory's "files" folder
// (run media, copied documents and work-document versions).
#include <filesystem>

#include "server/http/api_routes.h"

namespace orvo::server {

void register_file_handlers(std::filesystem::path files_dir, ApiHandlers& api);

}  // namespace orvo::server
