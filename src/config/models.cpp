// Loading, completing, saving and querying the model catalog file.
#include "config/models.h"

#include <mutex>
#include <sstream>
#include <system_error>

#include "config/data_dir.h"
#include "core/fs.h"
#include "core/utf8.h"
#include "types/error.h"

namespace orvo::config {
namespace {

constexpr std::string_view kGatewayProvider = "ravik";

std::optional<ModelsConfig> read_file_catalog() {
    auto dir = resolve_data_dir();
    if (!dir) return std::nullopt;
    auto text = core::read_file(*dir / kModelsFile);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    auto cat = parse_models_yaml(*text);
    if (!cat) return std::nullopt;
    return std::move(*cat);
}

// Fills what a file leaves out from the built-in catalog.
void complete_from_builtin(ModelsConfig& cat) {
    auto builtin = parse_models_yaml(builtin_models_yaml());
    if (!builtin) return;
    if (cat.cli_providers.empty() && !builtin->cli_providers.empty()) cat.cli_providers = builtin->cli_providers;
    if (!cat.providers.contains(std::string(kGatewayProvider))) {
        if (auto it = builtin->providers.find(std::string(kGatewayProvider)); it != builtin->providers.end()) {
            cat.providers.emplace(it->first, it->second);
        }
    }
}

// Brings gateway model ids of older catalogs up to date.
void migrate_gateway_ids(ModelsConfig& cat) {
    auto it = cat.providers.find(std::string(kGatewayProvider));
    if (it == cat.providers.end()) return;
    for (ModelDef& m : it->second) {
        if (m.id.starts_with("ravik/")) m.id.erase(0, 6);
        if (m.id.starts_with("orvoai/")) m.id.erase(0, 7);
        if (m.id == "ravik") {
            m.id = "orvo-1";
            if (m.displayName == "Ravik") m.displayName = "Orvo 1";
        }
    }
}

// The process umask, read without changing it (umask(2) can only be read by
// setting it, which races with other threads creating files).
mode_t current_umask() {
    auto status = core::read_file("/proc/self/status");
    if (status) {
        std::size_t at = status->find("Umask:");
        if (at != std::string::npos) {
            std::istringstream in(status->substr(at + 6));
            unsigned value = 0;
            if (in >> std::oct >> value) return static_cast<mode_t>(value & 0777);
        }
    }
    return 022;
}

std::string os_text(std::error_code ec) { return types::IoError::from_error_code(ec).to_string(); }

void dump_list(std::ostringstream& o, const std::vector<std::string>& v) {
    o << '[';
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << '"' << v[i] << '"';
    o << ']';
}

}  // namespace

ModelsConfig load_models_config() {
    if (auto cat = read_file_catalog()) {
        complete_from_builtin(*cat);
        migrate_gateway_ids(*cat);
        return std::move(*cat);
    }
    return builtin_models_config();
}

std::expected<void, std::string> save_models_config(const ModelsConfig& cat) {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error().to_string());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("failed to create data dir: " + os_text(ec));
    std::string text = models_yaml_text(cat);
    // Written to a temporary file and renamed over the old one, so a crash
    // never leaves half a catalog (which would load as the built-in one).
    if (auto w = core::write_file_atomic(*dir / kModelsFile, text, 0666 & ~current_umask()); !w) {
        return std::unexpected("failed to write models.yaml: " + os_text(w.error()));
    }
    return {};
}

std::expected<ModelsConfig, std::string> change_models_config(const ModelsChange& change) {
    static std::mutex mu;
    std::lock_guard lk(mu);
    ModelsConfig cat;
    if (auto dir = resolve_data_dir()) {
        const std::filesystem::path path = *dir / kModelsFile;
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            auto text = core::read_file(path);
            std::optional<std::string> reason;
            if (!text) {
                reason = os_text(text.error());
            } else if (!core::is_valid_utf8(*text)) {
                reason = "not valid UTF-8";
            } else if (auto parsed = parse_models_yaml(*text); !parsed) {
                reason = parsed.error();
            }
            if (reason) return std::unexpected("models.yaml could not be read (" + *reason + "); it was left unchanged");
        }
    }
    cat = load_models_config();
    if (auto r = change(cat); !r) return std::unexpected(std::move(r.error()));
    if (auto r = save_models_config(cat); !r) return std::unexpected(std::move(r.error()));
    return cat;
}

std::optional<std::string> strip_provider_prefix(std::string_view reference, std::string_view provider) {
    std::size_t slash = reference.find('/');
    if (slash == std::string_view::npos || reference.substr(0, slash) != provider) return std::nullopt;
    return std::string(reference.substr(slash + 1));
}

std::optional<std::string> find_model(const ModelsConfig& cat, std::string_view provider) {
    if (cat.defaults) {
        if (auto m = strip_provider_prefix(cat.defaults->primary, provider)) return m;
        for (const auto& f : cat.defaults->fallbacks) {
            if (auto m = strip_provider_prefix(f, provider)) return m;
        }
    }
    if (auto it = cat.providers.find(std::string(provider)); it != cat.providers.end()) {
        if (!it->second.empty()) return it->second.front().id;
    }
    return std::nullopt;
}

std::string debug_string(const ModelsConfig& cat) {
    // The catalog holds no secrets; the dump is its full content.
    std::ostringstream o;
    o << "ModelsConfig { version: \"" << cat.version << "\", defaults: ";
    if (cat.defaults) {
        o << "{ primary: \"" << cat.defaults->primary << "\", fallbacks: ";
        dump_list(o, cat.defaults->fallbacks);
        o << " }";
    } else {
        o << "None";
    }
    o << ", task_routing: " << (cat.task_routing ? "Some" : "None");
    o << ", lane_routing: " << (cat.lane_routing ? "Some" : "None");
    o << ", aliases: " << cat.aliases.size() << ", providers: {";
    bool first = true;
    for (const auto& [p, models] : cat.providers) {
        o << (first ? " " : ", ") << p << ": [";
        for (std::size_t i = 0; i < models.size(); ++i) o << (i ? ", " : "") << models[i].id;
        o << ']';
        first = false;
    }
    o << " }, cli_providers: [";
    for (std::size_t i = 0; i < cat.cli_providers.size(); ++i) o << (i ? ", " : "") << cat.cli_providers[i].id;
    o << "] }";
    return o.str();
}

}  // namespace orvo::config
