/*
 * Carries out two commands by name: reading back a saved window state, and copying a file from the
 * data directory into the user's downloads folder. Arguments are checked first, and a failed check
 * or copy becomes a rejected answer carrying the reason. The copy settles its source, then the
 * name, then a free target, and touches the disk's contents only at the end.
 */
#include "app/shell_commands.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/window_state.h"
#include "core/utf8.h"

namespace orvo::app {

namespace fs = std::filesystem;

namespace {

// File names may hold arbitrary bytes, and dump() throws on invalid UTF-8, so the text is made
// valid first.
std::string path_text(const fs::path& p) { return core::to_utf8_lossy(p.native()); }

// Compares whole components, so "/d/files2" is not inside "/d/files" as a string prefix test would
// say. Both paths must be canonical, since ".." and links are not resolved here.
bool inside(const fs::path& child, const fs::path& base) {
    auto c = child.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++c) {
        if (c == child.end() || *c != *b) return false;
    }
    return true;
}

}  // namespace

types::Result<std::string> text_argument(const nlohmann::json& args, std::string_view name, std::string_view command) {
    auto fail = [&](const std::string& reason) {
        return std::unexpected(types::CoreError::validation("invalid args `" + std::string(name) + "` for command `" +
                                                            std::string(command) + "`: " + reason));
    };
    // Without this check an array would be reported as a missing key, because find() on a
    // non-object just returns end().
    if (!args.is_object()) return fail("invalid type: " + std::string(args.type_name()) + ", expected a map");
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) {
        return fail("command " + std::string(command) + " missing required key " + std::string(name));
    }
    if (!it->is_string()) return fail("invalid type: " + std::string(it->type_name()) + ", expected a string");
    return it->get<std::string>();
}

std::optional<fs::path> downloads_folder(const CommandPlaces& places) {
    std::error_code ec;
    if (places.xdg_download_dir && fs::is_directory(*places.xdg_download_dir, ec)) return places.xdg_download_dir;
    if (places.home) {
        auto d = *places.home / "Downloads";
        if (fs::is_directory(d, ec)) return d;
    }
    return std::nullopt;
}

fs::path free_target(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    auto target = folder / name;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(target, ec))) return target;
    auto dot = name.rfind('.');
    // Only the last dot splits: "a.tar.gz" becomes "a.tar (1).gz". A leading dot is no extension,
    // so ".env" becomes ".env (1)".
    bool has_ext = dot != std::string::npos && dot != 0;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    std::string ext = has_ext ? name.substr(dot) : "";
    for (unsigned n = 1;; ++n) {
        target = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!fs::exists(fs::symlink_status(target, ec))) return target;
    }
}

CommandAnswer save_artifact(const CommandPlaces& places, std::string_view rel_path, std::string_view save_name) {
    if (!places.data_dir) return CommandAnswer::reject(places.data_dir.error().to_string());
    const std::string not_found = "file not found: " + std::string(rel_path);
    std::error_code ec;
    const fs::path base = *places.data_dir / "files";
    // The system call would stop at the NUL and open "a.txt" for "a.txt\0x".
    if (rel_path.find('\0') != std::string_view::npos) return CommandAnswer::reject(not_found);
    // Joining an absolute path discards the base, and ".." or a link can lead out of it, so the
    // resolved result is tested against the base below.
    auto source = fs::canonical(base / fs::path(std::string(rel_path)), ec);
    if (ec) return CommandAnswer::reject(not_found);
    auto canonical_base = fs::canonical(base, ec);
    if (ec) return CommandAnswer::reject(ec.message());
    if (!inside(source, canonical_base) || !fs::is_regular_file(source, ec)) return CommandAnswer::reject(not_found);

    std::string name;
    // Only the final component of the wished name counts: "x/y.txt" gives "y.txt". An empty one,
    // or one starting with a dot such as "..", falls back to the source's own name.
    if (auto wished = fs::path(std::string(save_name)).filename().native(); !wished.empty() && wished[0] != '.') {
        name = core::to_utf8_lossy(wished);
    } else if (auto own = source.filename().native(); !own.empty()) {
        name = core::to_utf8_lossy(own);
    } else {
        name = "download";
    }
    auto downloads = downloads_folder(places);
    if (!downloads) return CommandAnswer::reject("no Downloads directory");
    auto target = free_target(*downloads, name);
    // With this option an existing target is an error, so a file created since the name was chosen
    // is not overwritten.
    if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) {
        return CommandAnswer::reject(ec ? ec.message() : "copy failed");
    }
    CommandAnswer answer = CommandAnswer::resolve(nlohmann::json(path_text(target)).dump());
    answer.reveal = target;
    return answer;
}

std::optional<CommandAnswer> run_shell_command(std::string_view command, const nlohmann::json& args,
                                               const CommandPlaces& places) {
    if (command == "get_window_state") {
        auto label = text_argument(args, "label", command);
        if (!label) return CommandAnswer::reject(label.error().message());
        auto state = saved_window_state(places.window_state_file, *label);
        return CommandAnswer::resolve(state ? serialize_window_state(*state) : "null");
    }
    if (command == "save_artifact") {
        auto rel = text_argument(args, "relPath", command);
        if (!rel) return CommandAnswer::reject(rel.error().message());
        auto name = text_argument(args, "saveName", command);
        if (!name) return CommandAnswer::reject(name.error().message());
        return save_artifact(places, *rel, *name);
    }
    // No value means the command is not known here, as distinct from a known one that was
    // rejected.
    return std::nullopt;
}

}  // namespace orvo::app
