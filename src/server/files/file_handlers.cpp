#include "server/files/file_handlers.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "server/files/served_files.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

namespace {

constexpr std::size_t kServeChunkBytes = 256 * 1024;

// The file's bytes straight from its descriptor, with its length up front,
// so a large video never sits in memory whole.
net::Response stream_file(ServedFile file) {
    const std::uint64_t size = file.size();
    auto open = std::make_shared<ServedFile>(std::move(file));
    auto r = net::Response::streamed(open->content_type(), [open, size](net::StreamWriter& out) {
        std::string chunk(kServeChunkBytes, '\0');
        std::uint64_t sent = 0;
        while (sent < size) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
            ssize_t n = ::pread(open->fd(), chunk.data(), want, static_cast<off_t>(sent));
            if (n < 0 && errno == EINTR) continue;
            // A read failure or a file cut short ends the answer early: the
            // client sees fewer bytes than announced.
            if (n <= 0) return;
            if (!out.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return;
            sent += static_cast<std::uint64_t>(n);
        }
    });
    r.headers.set("content-length", std::to_string(size));
    return r;
}

}  // namespace

void register_file_handlers(std::filesystem::path files_dir, ApiHandlers& api) {
    api.set("serve_file", [files_dir = std::move(files_dir)](net::Request& req) {
        auto path = extract_path_param(req);
        if (!path) return std::move(path.error());
        auto file = open_served_file(files_dir, *path);
        if (!file) return core_error_response(file.error());
        return stream_file(std::move(*file));
    });
}

}  // namespace orvo::server
