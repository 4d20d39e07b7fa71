#pragma once
// The PDF preview of a slide deck, kept in the ".previews" folder of a base
// folder. This build converts no decks: every deck gets the error below, and
// callers go on without its preview.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

inline constexpr std::string_view deck_preview_unavailable = "deck previews are not converted in this build";

// The preview's path, or the reason there is none.
std::expected<std::filesystem::path, std::string> ensure_pdf_preview(const std::filesystem::path& source,
                                                                     const std::filesystem::path& base,
                                                                     const qapp::PluginStore* plugins);

}  // namespace orvo::server
