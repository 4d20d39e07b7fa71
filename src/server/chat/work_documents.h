#pragma once
// The documents a run writes under the file route, kept as versions: one
// document per chat and file name, one content-addressed blob per content
// (in "files/work/blobs"), a new version only when the content changed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// "table", "slides", "code" or "document", by the lower-case extension.
std::string_view work_document_kind(std::string_view extension);

// The SHA-256 (64 lower-case hexadecimal digits) of a file, read in blocks.
std::optional<std::string> hash_file(const std::filesystem::path& path);

// Copies a file in blocks and hashes what it copied; the hash, or the
// operating system's error text.
std::expected<std::string, std::string> copy_hashing(const std::filesystem::path& from, const std::filesystem::path& to);

// One JSON value per artifact URL, in order: {"documentId", "filename",
// "kind", "url", "version"} for a document under the file route, the URL
// itself for media, links elsewhere and every URL that could not be
// versioned.
nlohmann::json version_work_documents(const db::Store& store, const std::filesystem::path& data_dir,
                                      std::string_view chat_id, std::optional<std::string_view> message_id,
                                      const std::vector<std::string>& urls);

}  // namespace orvo::server
