#include "tools/install/dep_cascade.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/bot_api.h"
#include "comm/cloud_api.h"
#include "comm/cloud_client.h"
#include "core/fs.h"
#include "core/log.h"
#include "qapp/dep_refs.h"
#include "tools/install/install_paths.h"
#include "tools/install/skill_artifact.h"
#include "tools/skills/loader.h"
#include "tools/skills/skill.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::deps");
    return logger;
}

const char* type_text(DepType t) {
    switch (t) {
        case DepType::skill:
            return "skill";
        case DepType::workflow:
            return "workflow";
        case DepType::plugin:
            return "plugin";
        case DepType::agent:
            break;
    }
    return "agent";
}

void send(const InstallServices& services, std::string_view type, const json& data) {
    if (services.events) services.events(type, data);
}

json ref_json(const DepRef& ref) {
    return {{"depType", type_text(ref.type)},
            {"reference", ref.reference},
            {"name", text_or_null(ref.name)},
            {"slug", text_or_null(ref.slug)}};
}

bool skill_folder_installed(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir / "SKILL.md", ec)) return true;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ".qapp") return true;
    }
    return false;
}

// Installed in the marketplace folder or the user's, by bare name, or (for
// a code) by the code its manifest.json records.
bool skill_is_installed(const InstallServices& services, const DepRef& ref) {
    const auto bare = qapp::dep_bare_name(ref.reference);
    std::vector<fs::path> roots{services.skills_root};
    if (services.skills) roots.push_back(services.skills->user_dir());
    for (const auto& root : roots) {
        if (auto dir = child_path(root, bare, "skill"); dir && skill_folder_installed(*dir)) return true;
    }
    if (!qapp::parse_install_code(ref.reference)) return false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(services.skills_root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        auto text = core::read_file(it->path() / "manifest.json");
        if (!text) continue;
        auto manifest = json::parse(*text, nullptr, false);
        if (manifest.is_object() && manifest.value("code", json()) == json(ref.reference)) return true;
    }
    return false;
}

// The code of a scoped reference: the first skill product, page by page,
// whose "qualifiedName" is the reference.
std::expected<std::string, std::string> resolve_skill_code(const comm::CloudClient& client, const DepRef& ref) {
    if (auto code = qapp::parse_install_code(ref.reference)) return std::string(code->text);
    constexpr std::int64_t limit = 20;
    for (std::int64_t page = 1; page <= 100; ++page) {
        auto listed = comm::list_products(client, {.type = "skill", .page = page, .limit = limit});
        if (!listed) return std::unexpected("list_products: " + listed.error());
        const json& answer = **listed;
        const json* items = nullptr;
        for (const char* key : {"products", "skills"}) {
            if (answer.is_object() && answer.contains(key) && answer[key].is_array()) {
                items = &answer[key];
                break;
            }
        }
        if (!items) break;
        for (const auto& item : *items) {
            if (!item.is_object() || item.value("qualifiedName", json()) != json(ref.reference)) continue;
            auto code = item.value("code", json());
            if (code.is_string() && !code.get_ref<const std::string&>().empty()) return code.get<std::string>();
        }
        if (items->size() < static_cast<std::size_t>(limit)) break;
    }
    return std::unexpected("no marketplace skill found for '" + ref.reference + "'");
}

// Installs one skill dependency and gives its own references.
std::expected<std::vector<DepRef>, std::string> install_skill_dependency(const InstallServices& services,
                                                                          const DepRef& ref) {
    if (!services.store) return std::unexpected("not connected to OrvoAI");
    auto client = comm::cloud_client_from_settings(*services.store, services.api_base_url);
    if (!client) return std::unexpected(client.error());
    auto code = resolve_skill_code(**client, ref);
    if (!code) return std::unexpected(code.error());
    auto redeemed = comm::redeem_install_code(**client, *code);
    if (!redeemed) return std::unexpected("redeem failed: " + redeemed.error());
    auto dir = install_skill_artifact(**client, services.skills_root, redeemed->artifact.id, redeemed->artifact.name,
                                      *code);
    if (!dir) return std::unexpected(dir.error());
    std::vector<DepRef> nested;
    if (auto text = core::read_file(*dir / "SKILL.md"))
        if (auto skill = parse_skill_yaml_for_install(*text)) nested = skill_dependency_refs(*skill);
    return nested;
}

CascadeCounts cascade(const InstallServices& services, const std::vector<DepRef>& refs, std::set<std::string>& seen) {
    CascadeCounts counts;
    for (const auto& ref : refs) {
        if (!seen.insert(std::string(type_text(ref.type)) + ":" + ref.reference).second) continue;
        if (ref.type == DepType::skill && skill_is_installed(services, ref)) {
            send(services, "dep_installed", ref_json(ref));
            ++counts.installed;
            continue;
        }
        if (ref.type == DepType::plugin || ref.type == DepType::agent) {
            // Runs code or acts for the user: installed only once approved.
            ++counts.pending;
            continue;
        }
        if (!qapp::is_marketplace_ref(ref.reference)) {
            log().debug("dependency left unresolved",
                        {{"reference", ref.reference}, {"reason", "a built-in or simple name, not a marketplace ref"}});
            continue;
        }
        send(services, "dep_started", ref_json(ref));
        auto installed = ref.type == DepType::skill
                             ? install_skill_dependency(services, ref)
                             : std::expected<std::vector<DepRef>, std::string>(std::unexpected(
                                   std::string("installing workflow dependencies is not available in this build")));
        if (!installed) {
            auto data = ref_json(ref);
            data["error"] = installed.error();
            send(services, "dep_failed", data);
            ++counts.failed;
            continue;
        }
        send(services, "dep_installed", ref_json(ref));
        ++counts.installed;
        const auto nested = cascade(services, *installed, seen);
        counts.installed += nested.installed;
        counts.failed += nested.failed;
    }
    send(services, "dep_cascade_complete",
         {{"installed", counts.installed}, {"pending", counts.pending}, {"failed", counts.failed}});
    return counts;
}

}  // namespace

std::vector<DepRef> skill_dependency_refs(const Skill& skill) {
    std::vector<DepRef> refs;
    for (const auto& d : skill.dependencies) refs.push_back({.type = DepType::skill, .reference = d});
    for (const auto& p : skill.plugins)
        if (!p.optional) refs.push_back({.type = DepType::plugin, .reference = p.name});
    return refs;
}

CascadeCounts start_dependency_cascade(const InstallServices& services, const std::vector<DepRef>& refs,
                                       std::set<std::string>& seen) {
    send(services, "dep_cascade_start", {{"total", refs.size()}});
    return cascade(services, refs, seen);
}

}  // namespace orvo::tools
