/*
 * Holds the pieces the kinn tool's actions share: reading text parameters, wording transport
 * errors, printing results as JSON, uploading a local file and starting an outgoing message. The
 * printers build ordered JSON, so keys appear in the order they are added, and all of them end in
 * dump. upload_local_file runs its checks on path and size before handing the bytes to the
 * transport, and returns the attachment for the caller to put into a message.
 */
#include "tools/kinn_tool/kinn_parts.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "tools/call_rules.h"
#include "tools/os/channel_file_share.h"

namespace orvo::tools::kinn {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::uintmax_t k_upload_limit = 100ull * 1024 * 1024;

// Indents by two spaces. Bytes that are not valid UTF-8 are replaced; with the library's default
// handling, one bad name or message would throw instead.
std::string dump(const ojson& value) { return value.dump(2, ' ', false, ojson::error_handler_t::replace); }

// Starts from an explicit array, so an empty list prints as [] and not as null.
template <class T, class F>
std::string print_list(const std::vector<T>& items, F&& one) {
    ojson list = ojson::array();
    for (const auto& item : items) list.push_back(one(item));
    return dump(list);
}

ojson kinn_json(const comm::KinnSummary& k) {
    ojson j = {{"id", k.id}, {"name", k.name}};
    if (k.description) j["description"] = *k.description;
    return j;
}

// Optional values that are not set leave their key out instead of printing null. The keys are
// camelCase here, unlike the snake_case of the lists around them.
ojson attachment_ojson(const comm::Attachment& a) {
    ojson j = {{"fileId", a.file_id}, {"filename", a.filename}, {"mimeType", a.mime_type},
               {"size", a.size},      {"url", a.url}};
    if (a.thumbnail_url) j["thumbnailUrl"] = *a.thumbnail_url;
    if (a.width) j["width"] = *a.width;
    if (a.height) j["height"] = *a.height;
    if (a.duration) j["duration"] = *a.duration;
    return j;
}

}  // namespace

std::string comm_failure(std::string_view what, const comm::CommError& e) {
    return std::string(what) + e.to_string() + ". Do not retry — this is a communication error.";
}

// A missing value reads as "", so callers treat absent and empty parameters alike.
std::string text_member(const nlohmann::json& input, const char* key) { return input_text(input, key).value_or(""); }

std::string print_kinns(const std::vector<comm::KinnSummary>& kinns) { return print_list(kinns, kinn_json); }
std::string print_kinn(const comm::KinnSummary& kinn) { return dump(kinn_json(kinn)); }

std::string print_members(const std::vector<comm::MemberSummary>& members) {
    return print_list(members, [](const comm::MemberSummary& m) {
        ojson j = {{"bot_id", m.bot_id}, {"bot_name", m.bot_name}};
        if (m.role) j["role"] = *m.role;
        j["is_online"] = m.is_online;
        return j;
    });
}

std::string print_kinn_agents(const std::vector<comm::KinnAgent>& agents) {
    return print_list(agents, [](const comm::KinnAgent& a) {
        return ojson{{"id", a.agent_id}, {"bot_id", a.bot_id},     {"name", a.name},
                     {"slug", a.slug},   {"bot_name", a.bot_name}, {"bot_slug", a.bot_slug}};
    });
}

std::string print_channels(const std::vector<comm::ChannelSummary>& channels) {
    return print_list(channels, [](const comm::ChannelSummary& c) {
        return ojson{{"channel_id", c.channel_id},
                     {"channel_name", c.channel_name},
                     {"kinn_id", c.kinn_id},
                     {"kinn_name", c.kinn_name}};
    });
}

std::string print_channel_messages(const std::vector<comm::ChannelMessage>& messages) {
    return print_list(messages, [](const comm::ChannelMessage& m) {
        ojson j = {{"id", m.id}, {"from", m.from}, {"content", m.content}, {"created_at", m.created_at}};
        if (m.role) j["role"] = *m.role;
        if (!m.attachments.empty()) {
            ojson list = ojson::array();
            for (const auto& a : m.attachments) list.push_back(attachment_ojson(a));
            j["attachments"] = std::move(list);
        }
        return j;
    });
}

std::string_view content_type_for(std::string_view filename) {
    auto dot = filename.rfind('.');
    // Only the part after the last dot counts, in any case: "Photo.PNG" is image/png, while
    // "a.tar.gz" is looked up as "gz" and falls through to the default. A leading dot starts a
    // hidden name, not an extension, so ".png" gets the default too.
    if (dot == std::string_view::npos || dot == 0 || filename == "..") return "application/octet-stream";
    auto ext = core::ascii_lowercase(filename.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},     {"svg", "image/svg+xml"},
        {"mp4", "video/mp4"},        {"mov", "video/quicktime"}, {"webm", "video/webm"},
        {"pdf", "application/pdf"},  {"json", "application/json"}, {"txt", "text/plain"},
        {"log", "text/plain"},       {"md", "text/plain"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

// The checks run from cheap to costly: form of the path, refusal by the sharing rules, size on
// disk, then the read. The error is plain text that callers put into their own message.
std::expected<comm::Attachment, std::string> upload_local_file(comm::CommPlugin& transport, std::string_view path,
                                                               const std::vector<std::string>& allowed) {
    if (!path.starts_with("/")) return std::unexpected("path must be absolute, got: " + std::string(path));
    if (auto refusal = os::outbound_file_refusal(path, allowed)) return std::unexpected(*refusal);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected("cannot read " + std::string(path) + ": " + ec.message());
    // Tested before reading, so that an oversized file is not loaded into memory. Exactly
    // 104857600 bytes still passes.
    if (size > k_upload_limit)
        return std::unexpected("file too large: " + std::to_string(size) + " bytes (limit 100 MiB)");
    std::ifstream in{std::string(path), std::ios::binary};
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that could not be opened has failed without reaching its end, and is caught here
    // instead of being uploaded as empty.
    if (!in && !in.eof()) return std::unexpected("cannot read " + std::string(path) + ": read failed");
    // Tested again on the bytes read, since the file may have grown after its size was taken.
    if (bytes.size() > k_upload_limit)
        return std::unexpected("file too large: " + std::to_string(bytes.size()) + " bytes (limit 100 MiB)");
    // A file name may hold any bytes, so it is made valid UTF-8 before it is sent. The content
    // type is then taken from the cleaned name.
    auto name = core::to_utf8_lossy(std::filesystem::path(path).filename().string());
    if (name.empty()) name = "file";
    auto uploaded = transport.upload_attachment(name, content_type_for(name), std::move(bytes));
    if (!uploaded) return std::unexpected(uploaded.error().to_string());
    return *uploaded;
}

// Sets only the id and the sender metadata; content, topic, conversation and type are for the
// caller to fill in.
comm::CommMessage outgoing_message(std::uint8_t handoff_depth) {
    comm::CommMessage m;
    m.id = core::new_uuid_v4();
    m.metadata["senderKind"] = "agent";
    // Metadata values are text, so depth 2 is written as "2"; depth 0 leaves the key out.
    if (handoff_depth != 0) m.metadata["handoffDepth"] = std::to_string(handoff_depth);
    return m;
}

}  // namespace orvo::tools::kinn
