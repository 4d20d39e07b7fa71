#pragma once
// GET /files/{*path}: the files of the data directory's "files" folder
// (run media, copied documents and work-document versions), a deck's PDF
// preview with ?preview=pdf; POST
// /files/upload and GET /comm-files/{id}: message attachments; POST
// /files/browse: a folder of this machine.

#include <memory>

#include "server/files/attachment_files.h"
#include "server/http/api_routes.h"

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

// The data directory is looked up anew for every request; `plugins` finds
// the converter of deck previews (none: previews are unavailable).
void register_file_handlers(AttachmentFiles files, std::shared_ptr<qapp::PluginStore> plugins, ApiHandlers& api);

}  // namespace orvo::server
