#include "server/files/file_handlers.h"

#include <utility>

#include "server/files/served_files.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

void register_file_handlers(std::filesystem::path files_dir, ApiHandlers& api) {
    api.set("serve_file", [files_dir = std::move(files_dir)](net::Request& req) {
        auto it = req.path_params.find("path");
        auto file = read_served_file(files_dir, it == req.path_params.end() ? std::string() : it->second);
        if (!file) {
            return file.error() == ServedFileError::InvalidPath ? error_json_response(400, "invalid file path")
                                                                : error_json_response(404, "file not found");
        }
        return net::Response::text(200, std::move(file->bytes), file->content_type);
    });
}

}  // namespace orvo::server
