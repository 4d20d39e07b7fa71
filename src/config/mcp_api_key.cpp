#include "config/mcp_api_key.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"

namespace orvo::config {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::mcp_key");
    return l;
}

std::mutex& key_mutex() {
    static std::mutex mu;
    return mu;
}

std::string& key_cell() {
    static std::string key;
    return key;
}

// A key file a user opened to more than themselves is closed again.
void keep_private(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if ((st.st_mode & 077) == 0) return;
    if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
        log().warn("could not make the MCP API key file private", {{"file", path}});
    }
}

}  // namespace

bool is_stored_mcp_api_key(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

McpApiKey load_mcp_api_key(const std::filesystem::path& data_dir, const std::optional<std::string>& env_value) {
    if (env_value && !env_value->empty() && core::is_valid_utf8(*env_value)) {
        return McpApiKey{.key = *env_value, .source = McpKeySource::Environment};
    }
    const auto path = data_dir / kMcpApiKeyFile;
    bool malformed = false;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (auto text = core::read_file(path)) {
            std::string_view stored = *text;
            if (stored.ends_with('\n')) stored.remove_suffix(1);
            if (is_stored_mcp_api_key(stored)) {
                keep_private(path);
                return McpApiKey{.key = std::string(stored), .source = McpKeySource::KeyFile};
            }
            malformed = true;
        } else {
            malformed = true;
        }
        log().warn("the MCP API key file holds no key; a new key replaces it", {{"file", path}});
    }
    McpApiKey made{.key = core::random_hex(64), .source = McpKeySource::Generated, .replaced_malformed = malformed};
    if (auto w = core::write_first_file(path, made.key, 0600); !w) {
        made.written = false;
        log().warn("could not write the MCP API key file; the new key holds for this run only",
                   {{"file", path}, {"error", w.error().message()}});
    } else {
        log().info("generated the MCP API key", {{"file", path}});
    }
    return made;
}

std::string take_process_mcp_api_key(const std::filesystem::path& data_dir) {
    auto value = core::env::get(kMcpApiKeyVar);
    (void)core::env::unset(kMcpApiKeyVar);
    auto loaded = load_mcp_api_key(data_dir, value);
    std::lock_guard lk(key_mutex());
    key_cell() = loaded.key;
    return std::move(loaded.key);
}

std::string process_mcp_api_key() {
    std::lock_guard lk(key_mutex());
    return key_cell();
}

void set_process_mcp_api_key(std::string key) {
    std::lock_guard lk(key_mutex());
    key_cell() = std::move(key);
}

}  // namespace orvo::config
