/*
 * Reads one source document, renders it into the asked-for format in memory and writes the result
 * to the output path. convert_document takes its arguments from the call, opens the source with a
 * check of the place reached, and renders before it looks at the output path at all. The output
 * then passes the write checks in write_refusal and a second check on opening. Each failing step
 * returns an error result at once, so a source that cannot be read or rendered leaves an existing
 * output as it was.
 */
#include "tools/os/convert_document.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"
#include "tools/os/checked_place.h"
#include "tools/os/convert_output.h"
#include "tools/os/file_write.h"
#include "tools/os/path_checks.h"
#include "tools/os/produced_files.h"

namespace orvo::tools::os {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A member that is absent or not a string gives the fallback, so a numeric `to` is taken as "pdf"
// and a numeric `path` as missing.
std::string text_member(const json& input, const char* name, std::string fallback = {}) {
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A refusal brings its own wording; the other stages bring an errno value, which strerror puts
// into words.
std::string place_failure_text(const PlaceFailure& f, std::string_view verb, const std::string& path) {
    if (f.stage == PlaceFailure::Stage::refused) return f.refusal;
    return fmt::format("Error {} {}: {}", verb, path, std::strerror(f.error));
}

// The checks a write of `path` by the file resource passes before it opens.
std::optional<std::string> write_refusal(const std::string& path, const std::vector<std::string>& allowed) {
    // The conversion is restated as a plain file write, because the checks judge a call by its
    // members. The first check that refuses decides the message.
    const json as_write = {{"resource", "file"}, {"action", "write"}, {"path", path}};
    if (auto blocked = check_path_safeguard(as_write)) return blocked;
    // An agent with no allowed folders set is not confined, as for a write.
    if (auto outside = check_path_scope("os", as_write, allowed)) return outside;
    return check_sensitive_path(path, "write");
}

}  // namespace

ToolResult convert_document(const json& input, const DocumentRenderers& renderers,
                            const std::vector<std::string>& allowed_paths) {
    // The target format is read from `to` only: a call that names it in
    // another member is told so rather than quietly given a PDF.
    if (input.contains("format")) {
        return tool_result_error(
            "Error: the target format goes in `to`, not `format`. Example: os(resource: \"file\", action: "
            "\"convert\", path: \"/path/report.md\", to: \"docx\")");
    }
    const std::string target = text_member(input, "to", "pdf");
    const std::string path = text_member(input, "path");
    if (path.empty()) {
        return tool_result_error(
            "Error: path is required. Example: os(resource: \"file\", action: \"convert\", path: \"/path/report.md\", "
            "to: \"pdf\")");
    }
    const fs::path source = expand_path_text(path);
    std::error_code ec;
    (void)fs::status(source, ec);
    // Any failure to look up the source ends here, including a parent folder that may not be
    // searched.
    if (ec) return tool_result_error(fmt::format("Error: source file not found: {}", source.string()));

    // extension() keeps the dot, so "/a/Report.MD" goes from ".MD" to "MD" to "md". An extension
    // that is not UTF-8 becomes empty.
    std::string ext = source.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (!core::is_valid_utf8(ext)) ext.clear();
    ext = core::ascii_lowercase(ext);
    std::string stem = core::to_utf8_lossy(source.stem().string());
    // A path ending in a slash, such as "/a/b/", has no file name and hence an empty stem.
    if (source.filename().empty()) stem = "component";

    auto opened = open_for_reading(source.string(),
                                   [&](const std::string& real) { return opened_place_refusal(real, "read", path); });
    if (!opened) return tool_result_error(place_failure_text(opened.error(), "reading", source.string()));
    // The bytes come from the descriptor that passed the check; opening the path again could reach
    // another file put there meanwhile.
    auto bytes = read_descriptor(opened->fd.get());
    if (!bytes) return tool_result_error(fmt::format("Error reading {}: {}", source.string(), std::strerror(bytes.error())));

    auto rendered = render_document(renderers, target, ext, *bytes, stem);
    if (!rendered) {
        return tool_result_error(fmt::format(
            "Error converting: {}. The source document still renders in the Work panel.", rendered.error().message()));
    }

    const std::string output = converted_output_path(input);
    if (auto refused = write_refusal(output, allowed_paths)) return tool_result_error(*refused);
    auto place = open_write_target(output, false, [&](const std::string& real) {
        return opened_place_refusal(real, "write", output);
    });
    if (!place) return tool_result_error(place_failure_text(place.error(), "writing", output));
    // An engaged result here is the errno value of the failure; nothing means the write went
    // through.
    if (auto err = write_replacing(*place, rendered->bytes))
        return tool_result_error(fmt::format("Error writing {}: {}", output, std::strerror(*err)));
    std::string text = fmt::format("Converted {} to {} ({} bytes)", source.string(), output, rendered->bytes.size());
    for (const std::string& warning : rendered->warnings) text += "\n" + warning;
    ToolResult r = tool_result_ok(std::move(text));
    r.data = json{{"file_path", output}};
    // The file just written, as this folder's descriptor finds it, is the
    // one the interface may fetch: registered under an id of its own.
    struct stat st {};
    // The lookup goes through the folder's descriptor and does not follow a link, so moving the
    // folder or placing a link under the name does not lead it elsewhere. When no regular file is
    // found, the answer is still a success, with `file_path` alone.
    if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        const std::string name = core::to_utf8_lossy(place->name);
        const std::string id =
            ProducedFiles::process().add({fs::path(place->dir_path) / place->name, name, st.st_dev, st.st_ino});
        (*r.data)["kind"] = "produced_file";
        (*r.data)["file"] = json{{"id", id}, {"name", name}};
    }
    return r;
}

}  // namespace orvo::tools::os
