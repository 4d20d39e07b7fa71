#include "agent/tool_calls/tool_outcome.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

std::string errno_text(int err) { return std::strerror(err); }

// Removes the regular files of the spill folder last changed more than
// seven days ago; links and folders are left alone.
void remove_old_spills(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto cutoff = std::filesystem::file_time_type::clock::now() - spill_max_age;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || !std::filesystem::is_regular_file(status)) continue;
        const auto changed = it->last_write_time(ec);
        if (ec || changed >= cutoff) continue;
        std::filesystem::remove(it->path(), ec);
    }
}

}  // namespace

ToolOutcome refused_outcome(const ai::ToolCall& call, std::string text) {
    ToolOutcome o;
    o.call = call;
    o.content = std::move(text);
    o.is_error = true;
    return o;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::uint64_t input_hash(const json& input) {
    return fnv1a64(input.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string invalid_arguments_text(const ai::ToolCall& call) {
    std::string reason = "not valid JSON";
    if (call.invalid_input) {
        auto parsed = core::parse_json(*call.invalid_input);
        if (!parsed) reason = parsed.error().text();
    }
    return "Error: the arguments of this " + call.name + " call could not be parsed (" + reason +
           "). The tool was not run. Send the call again with the arguments as one valid JSON object.";
}

void bound_failed_result(std::string& content) {
    if (content.size() <= max_failed_result_bytes) return;
    const std::size_t head = core::floor_char_boundary(content, failed_result_keep_bytes);
    std::size_t tail = content.size() - failed_result_keep_bytes;
    while (tail < content.size() && (static_cast<unsigned char>(content[tail]) & 0xC0) == 0x80) ++tail;
    const std::size_t cut = tail - head;
    content =
        content.substr(0, head) + "\n\n[" + std::to_string(cut) + " characters truncated]\n\n" + content.substr(tail);
}

std::filesystem::path spill_dir(const std::filesystem::path& data_dir) { return data_dir / "tmp" / "tool-results"; }

std::expected<std::filesystem::path, std::string> spill_tool_result(const std::filesystem::path& data_dir,
                                                                    std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return std::unexpected("create dir " + data_dir.string() + ": " + ec.message());
    const auto dir = spill_dir(data_dir);
    for (const auto& d : {data_dir / "tmp", dir}) {
        if (auto err = core::ensure_own_dir(d, true))
            return std::unexpected("create dir " + d.string() + ": " + errno_text(*err));
    }
    remove_old_spills(dir);
    const auto file = dir / (core::new_uuid_v4() + ".txt");
    if (auto err = core::write_new_file(file, content, 0600))
        return std::unexpected("write " + file.string() + ": " + errno_text(*err));
    return file;
}

void bound_large_result(std::string& content, const std::filesystem::path& data_dir) {
    if (content.size() <= max_inline_result_bytes) return;
    const std::string length = std::to_string(content.size());
    std::string out(core::truncate_utf8_bytes(content, spill_preview_bytes));
    auto saved = spill_tool_result(data_dir, content);
    if (saved) {
        const std::string path = saved->string();
        out += "\n\n[Output too large (" + length + " chars). Full output saved to: " + path +
               ". Use os(resource: \"file\", action: \"read\", path: \"" + path + "\") to access.]";
    } else {
        log().warn("failed to persist large tool result", {{"error", saved.error()}});
        out += "\n\n[Output too large (" + length +
               " chars). The full output could not be saved; only this preview is available.]";
    }
    content = std::move(out);
}

std::string tool_message_json(const ToolOutcome& o) {
    json entry = json::object();  // members sorted by name
    entry["content"] = o.content;
    if (o.image_url) entry["image_url"] = *o.image_url;
    if (o.is_error) entry["is_error"] = true;
    if (o.payload) entry["payload"] = *o.payload;
    entry["tool_call_id"] = o.call.id;
    return json::array({std::move(entry)}).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvo::agent
