/*
 * Finds an app's interface folder and serves files from it, falling back to an index page when the
 * path names no file. app_ui_folder supplies the folder; serve_app_ui_file hands it to
 * app_ui_answer, which picks and reads the file, and then sets the policy header on whatever comes
 * back, errors included. A candidate must be a regular file and resolve to a place inside the
 * folder before it is opened.
 */
#include "server/apps/app_api_ui_files.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "agent/definitions/agent_loader.h"
#include "core/log.h"
#include "db/agent_queries.h"

namespace orvo::server::apps {

namespace {

namespace fs = std::filesystem;

const core::Logger& apps_log() {
    static const core::Logger l("orvo_server::handlers::apps");
    return l;
}

// Returns the bytes, or nullopt with a short reason in `error`. Binary mode keeps images and fonts
// free of newline translation.
std::optional<std::string> read_whole_file(const fs::path& p, std::string& error) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = "cannot open file";
        return std::nullopt;
    }
    std::ostringstream ss;
    // For an empty file this sets failbit on ss, which is not tested; the file comes back as empty
    // text and not as an error.
    ss << in.rdbuf();
    if (in.bad()) {
        error = "read failed";
        return std::nullopt;
    }
    return ss.str();
}

// The error_code overload makes a failed lookup count as "not a regular file" instead of throwing.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Whether `p`, with links resolved, stays inside `folder`.
bool inside(const fs::path& folder, const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists; if either path cannot
    // be resolved, the file counts as outside.
    auto base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto real = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto b = base.native();
    auto r = real.native();
    // A prefix match alone is not enough: for the folder /a/ui, /a/ui2/x begins with it too, so
    // the next character must be '/'. The size test comes first to keep that index in range.
    return r.size() > b.size() && r.starts_with(b) && r[b.size()] == '/';
}


}  // namespace

std::optional<fs::path> app_ui_folder(const std::shared_ptr<db::Store>& store,
                                      const std::shared_ptr<agent::AgentLoader>& loader, std::string_view agent_id) {
    if (loader) {
        for (const auto& a : loader->list_loaded_agents()) {
            if (a.agent_id() != agent_id && !net::iequals(a.def.name, agent_id)) continue;
            if (a.ui_folder) return a.ui_folder;
            // The first match ends the search: if it has no ui_folder, the agents row is asked
            // next and later loaded agents are not tried.
            break;
        }
    }
    if (!store) return std::nullopt;
    auto row = db::get_agent(*store, agent_id);
    // Tested from the outside in: failed read, no such row, row without a path. Each dereference
    // relies on the test before it.
    if (!row || !*row || !(*row)->app_ui_path) return std::nullopt;
    return fs::path(*(*row)->app_ui_path);
}

namespace {

net::Response app_ui_answer(const std::optional<fs::path>& folder, std::string_view path);

}  // namespace

net::Response serve_app_ui_file(const std::optional<fs::path>& folder, std::string_view path) {
    auto r = app_ui_answer(folder, path);
    r.headers.set("Content-Security-Policy", kAppPagePolicy);
    return r;
}

namespace {

net::Response app_ui_answer(const std::optional<fs::path>& folder, std::string_view path) {
    if (!folder) return net::Response::empty(404);
    while (path.starts_with('/')) path.remove_prefix(1);
    // Any ".." is refused, even in a name like "a..b". The leading slashes must be gone by now,
    // since joining an absolute path with operator/ would replace the folder.
    if (path.find("..") != std::string_view::npos) return net::Response::empty(400);
    fs::path served;
    // An empty path yields the folder itself, which is not a regular file, so index.html is next.
    // A request for "settings/users" with no such file gets index.html with status 200 as well.
    for (const auto& candidate : {*folder / std::string(path), *folder / "index.html", *folder / "200.html"}) {
        if (is_regular(candidate) && inside(*folder, candidate)) {
            served = candidate;
            break;
        }
    }
    if (served.empty()) return net::Response::empty(404);
    std::string error;
    auto bytes = read_whole_file(served, error);
    if (!bytes) {
        apps_log().warn("failed to read app UI file", {{"path", served}, {"error", error}});
        return net::Response::empty(500);
    }
    // Type and caching follow the file actually served, not the path asked for: "settings" falling
    // back to index.html gets text/html and no Cache-Control header.
    auto name = served.filename().string();
    auto r = net::Response::text(200, std::move(*bytes), app_file_content_type(name));
    if (name != "index.html" && name != "200.html") r.headers.set("Cache-Control", "public, max-age=3600");
    return r;
}

}  // namespace

std::string_view app_file_content_type(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    // A dot in first place, as in ".env", starts a name and not an extension. Since the last dot
    // counts, "app.min.js" is typed as "js".
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    auto ext = file_name.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"js", "application/javascript; charset=utf-8"}, {"mjs", "application/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},              {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},                    {"png", "image/png"},
        {"jpg", "image/jpeg"},                           {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                            {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},                         {"woff", "font/woff"},
        {"woff2", "font/woff2"},                         {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    };
    for (const auto& [e, t] : types) {
        if (e == ext) return t;
    }
    return "application/octet-stream";
}

}  // namespace orvo::server::apps
