#include "server/files/pdf_preview.h"

namespace orvo::server {

std::expected<std::filesystem::path, std::string> ensure_pdf_preview(const std::filesystem::path&,
                                                                     const std::filesystem::path&,
                                                                     const qapp::PluginStore*) {
    return std::unexpected(std::string(deck_preview_unavailable));
}

}  // namespace orvo::server
