/*
 * Installs a marketplace skill under the skills root and notes what was installed. The cloud's
 * detail decides the folder, the version and the package locations; a package that downloads,
 * passes its check and unpacks wins, and otherwise loose files are made from that same detail. The
 * folder returned therefore differs: the version folder for a package, the skill's own folder for
 * loose files. Callers pass that folder to record_installed_skill, which reads the version back
 * from the manifest.json in it.
 */
#include "tools/install/skill_artifact.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/kinn/kinn_keys.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/fs.h"
#include "core/log.h"
#include "db/artifact_queries.h"
#include "qapp/package/package_files.h"
#include "tools/install/detail_text.h"
#include "tools/install/install_paths.h"
#include "tools/install/package_fetch.h"
#include "tools/skills/skill.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_tools");
    return logger;
}

// Runs the name through validate_skill itself, with a short description to go with it, so a name
// accepted here follows the same rules as other skills checked by that function.
bool loadable_skill_name(const std::string& name) {
    return validate_skill(Skill{.name = name, .description = "-"}).has_value();
}

// The name written into a SKILL.md made from metadata: the loader takes
// only lower-case letters, digits and single hyphens, so a display name
// such as "Web Search" is written as "web-search" (the cloud's slug when it
// is such a name, else the display name's, else the artifact id's).
std::string skill_name_from_metadata(const comm::SkillDetail& detail, std::string_view name,
                                     std::string_view artifact_id) {
    // The candidates are tried in order of preference, each as a copy that can be shortened in
    // place.
    for (std::string candidate : {detail.slug, comm::slugify(name), comm::slugify(artifact_id)}) {
        // Cutting at 64 characters can leave a hyphen at the end, so trailing hyphens are dropped
        // after the cut: if character 64 is a single hyphen, a 70-character slug becomes 63
        // characters long.
        if (candidate.size() > 64) candidate.resize(64);
        while (!candidate.empty() && candidate.back() == '-') candidate.pop_back();
        if (loadable_skill_name(candidate)) return candidate;
    }
    // Reached when none of the three gives a valid name, for example when they hold no usable
    // characters, so the front matter still gets a name.
    return "skill";
}

// The loose SKILL.md: the detail's manifest (a string as it is, another
// value as compact JSON), else its Markdown, else front matter from the
// name and description.
std::string loose_skill_text(const comm::SkillDetail& detail, std::string_view name, std::string_view artifact_id) {
    if (auto text = detail_content_text(detail)) return *text;
    log().info("API returned no manifest; generating from metadata", {{"skill", name}});
    // The front matter falls back to the display name when the detail has no description, while
    // the body uses the description as it came. A skill "Web Search" with slug "web-search" and no
    // description gets "name: web-search", "description: Web Search" and an empty body.
    const std::string description = detail.description.empty() ? std::string(name) : detail.description;
    return "---\nname: " + skill_name_from_metadata(detail, name, artifact_id) + "\ndescription: " + description +
           "\n---\n" + detail.description + "\n";
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::expected<fs::path, InstallError> install_skill_artifact(const comm::CloudClient& client,
                                                             const fs::path& skills_root, std::string_view artifact_id,
                                                             std::string_view name, std::string_view code) {
    // The detail is needed by both the package and the loose route, so failing to get it ends the
    // install before anything is written.
    auto detail = comm::get_skill_detail(client, artifact_id);
    if (!detail) return std::unexpected(InstallError::network("fetch skill detail: " + detail.error()));
    // The slug names the folder when there is one, else the display name. Both the folder name and
    // the version come from outside and pass child_path before use: slug "web-search" with no
    // version gives web-search/1.0.0 under the skills root.
    const std::string dir_name = detail->slug.empty() ? std::string(name) : detail->slug;
    const std::string version = detail->version.empty() ? std::string("1.0.0") : detail->version;
    auto skill_dir = child_path(skills_root, dir_name, "skill folder name");
    if (!skill_dir) return std::unexpected(skill_dir.error());
    auto package_dir = child_path(*skill_dir, version, "skill version");
    if (!package_dir) return std::unexpected(package_dir.error());

    const auto candidates = package_candidates(artifact_id, detail->download_url);

    // The skill's folder must exist before either route starts, since the package file, its
    // unpacked folder and the loose files are all written below it.
    std::error_code ec;
    fs::create_directories(*skill_dir, ec);
    if (ec) return std::unexpected(InstallError::io("create skill dir: " + error_text(ec)));

    auto package = fetch_signed_package(client, candidates, name);
    if (!package)
        log().warn("failed to download .qapp; falling back to loose files",
                   {{"skill", name}, {"error", package.error().message()}});
    if (package) {
        // The extension is appended as text because a version holds dots: "1.2.0" becomes
        // "1.2.0.qapp", from which store_signed_package derives the folder "1.2.0". Setting it
        // with replace_extension would give "1.2.qapp".
        const fs::path package_path = skill_dir->string() + "/" + version + ".qapp";
        auto extracted = store_signed_package(package_path, *package);
        if (extracted) {
            log().info("extracted .qapp", {{"skill", name}, {"dir", *extracted}, {"size", package->size()}});
            return *extracted;
        }
        // A failed write of the package file ends the install, since the loose files would go to
        // the same folder. Only an archive that cannot be unpacked goes on to the loose files.
        if (extracted.error().is(InstallError::Kind::Io)) return std::unexpected(extracted.error());
        log().warn("failed to extract .qapp; falling back to loose files",
                   {{"skill", name}, {"error", extracted.error().message()}});
    }

    const std::string text = loose_skill_text(*detail, name, artifact_id);
    if (auto written = core::write_file_atomic(*skill_dir / "SKILL.md", text, 0644); !written)
        return std::unexpected(InstallError::io("write SKILL.md: " + error_text(written.error())));
    // The id, name and code are kept here so that a later update can recognise a loose skill and
    // install it again under the same name and code.
    const json manifest{{"code", code},           {"description", detail->description}, {"id", artifact_id},
                        {"name", name},           {"type", "skill"},                    {"version", detail->version}};
    // SKILL.md is already in place, so a missing manifest.json only costs a warning;
    // installed_skill_version then answers "1.0.0".
    if (auto written = core::write_file_atomic(*skill_dir / "manifest.json", manifest.dump(2), 0644); !written)
        log().warn("failed to write manifest.json", {{"skill", name}, {"error", error_text(written.error())}});
    log().info("persisted skill artifact (loose)", {{"skill", name}, {"dir", *skill_dir}});
    return *skill_dir;
}

std::string installed_skill_version(const fs::path& dir) {
    auto text = core::read_file(dir / "manifest.json");
    if (!text) return "1.0.0";
    // Parsing with exceptions off turns broken JSON into a discarded value, which is not an object
    // and so ends at the default version.
    auto manifest = json::parse(*text, nullptr, false);
    if (manifest.is_object()) {
        auto it = manifest.find("version");
        if (it != manifest.end() && it->is_string()) return it->get<std::string>();
    }
    return "1.0.0";
}

// The two records are independent: if the database write fails, the id file is still written, and
// neither failure undoes the install.
void record_installed_skill(const db::Store& store, std::string_view artifact_id, const fs::path& dir) {
    if (auto recorded = db::record_artifact_local_version(store, artifact_id, "skill", installed_skill_version(dir));
        !recorded)
        log().warn("failed to record the installed skill version", {{"error", recorded.error().to_string()}});
    if (auto written = core::write_file_atomic(dir / ".artifact_id", artifact_id, 0644); !written)
        log().warn("failed to write the skill's artifact id", {{"dir", dir}});
}

}  // namespace orvo::tools
