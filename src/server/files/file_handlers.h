#pragma once
// GET /files/{*path}: the files of the data directory's "files" folder
// (run media, copied documents and work-document versions); POST
// /files/upload and GET /comm-files/{id}: message attachments; POST
// /files/browse: a folder of this machine.

#include "server/files/attachment_files.h"
#include "server/http/api_routes.h"

namespace orvo::server {

// The data directory is looked up anew for every request.
void register_file_handlers(AttachmentFiles files, ApiHandlers& api);

}  // namespace orvo::server
