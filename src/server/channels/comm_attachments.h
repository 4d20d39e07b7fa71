#pragma once
// The files a run produced, uploaded through the active comm transport so
// that the answer to a conversation carries them. Each reference is one of:
//   - "/api/v1/files/{path}": a file of the data directory's "files" folder
//     (a path that leaves the folder is refused);
//   - "http://..." or "https://...": a remote file, never attached;
//   - anything else: a local file, refused when it is a protected path or
//     lies in the data directory outside its "files" folder.
// A slide deck (".ppt" or ".pptx") also gets its PDF preview, uploaded as
// "{name}.preview.pdf". Every failure skips that file (or preview) with a
// warning; the call itself never fails.
#include <string>
#include <vector>

#include "comm/comm_plugin.h"

namespace orvo::comm {
class CommPluginManager;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

// The uploaded attachments in order, each artifact's before its preview's.
// Nothing is read without a manager or artifacts.
std::vector<comm::Attachment> send_comm_attachments(const std::vector<std::string>& artifact_refs,
                                                    comm::CommPluginManager* manager,
                                                    const qapp::PluginStore* plugins);

}  // namespace orvo::server
