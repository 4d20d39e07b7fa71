#pragma once
// GET /files/{*path}: the files of the data directory's "files" folder
// (run media, copied documents and work-document versions); POST
// /files/upload and GET /comm-files/{id}: message attachments.
#include <filesystem>

#include "server/files/attachment_files.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_file_handlers(std::filesystem::path files_dir, ApiHandlers& api);

void register_attachment_handlers(AttachmentFiles files, ApiHandlers& api);

}  // namespace orvo::server
