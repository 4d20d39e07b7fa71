#pragma once
// The PDF preview of an office document (the file route's ?preview=pdf for
// decks, and the preview a channel reply carries beside a deck), made by the
// orvo-office plugin and kept in the ".previews" folder of a base folder.
//
// A preview is named "{16 hex of the SHA-256 of the source's canonical
// path}-{name}.pdf", so two documents of the same name in different
// folders never share one, and it is fresh while its modification time is
// not earlier than the source's. The converter runs with the allow-listed
// environment, standard input from /dev/null, in a process group of its
// own under the child guard, for at most two minutes; it writes to a
// temporary name that becomes the preview only when it exits with 0, so a
// failed run leaves nothing that would later count as fresh. Calls for one
// preview made while its conversion runs wait for it and share its outcome.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

inline constexpr std::string_view kOfficePluginName = "orvo-office";
inline constexpr std::chrono::milliseconds kPreviewTimeLimit{120'000};

// The preview's path, or the reason there is none: "invalid source file
// name", "stat source: {}", "the orvo-office plugin is not installed",
// "create previews dir: {}", "run orvo-office: {}", "conversion failed: {}"
// (the converter's standard error, trimmed; "timed out" past the limit).
std::expected<std::filesystem::path, std::string> convert_to_pdf_preview(
    const qapp::PluginStore* plugins, const std::filesystem::path& source, const std::filesystem::path& folder,
    std::chrono::milliseconds limit = kPreviewTimeLimit);

}  // namespace orvo::server
