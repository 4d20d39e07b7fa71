#include "server/files/served_files.h"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/text.h"

namespace orvo::server {

namespace fs = std::filesystem;

std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::string_view served_content_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".json", "application/json"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    }};
    const std::string ext = core::ascii_lowercase(path.extension().string());
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

std::expected<ServedFile, ServedFileError> read_served_file(const fs::path& files_dir, std::string_view relative) {
    if (relative.empty() || relative.starts_with('/') || relative.find('\0') != std::string_view::npos)
        return std::unexpected(ServedFileError::InvalidPath);
    const fs::path rel(relative);
    for (const auto& part : rel) {
        if (part == "..") return std::unexpected(ServedFileError::InvalidPath);
    }
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(files_dir, ec);
    if (ec) return std::unexpected(ServedFileError::NotFound);
    const fs::path real = fs::weakly_canonical(files_dir / rel, ec);
    if (ec) return std::unexpected(ServedFileError::NotFound);
    if (!path_below(real, base)) return std::unexpected(ServedFileError::InvalidPath);
    if (!fs::is_regular_file(real, ec)) return std::unexpected(ServedFileError::NotFound);
    std::ifstream in(real, std::ios::binary);
    if (!in) return std::unexpected(ServedFileError::NotFound);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(ServedFileError::NotFound);
    return ServedFile{std::move(bytes).str(), std::string(served_content_type(real))};
}

}  // namespace orvo::server
