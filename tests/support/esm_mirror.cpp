/*
 * Reads the built modules into memory once and serves them from a local server by request path. A
 * missing file ends the constructor early with why_ set, so no handler is installed and ready() is
 * false.
 */
#include "support/esm_mirror.h"

#include <filesystem>
#include <map>

#include "support/temp_dir.h"

namespace orvo::test {

namespace {

std::filesystem::path dist_dir() { return std::filesystem::path(ORVO_TEST_SUPPORT_DIR) / "esm-mirror" / "dist"; }

}  // namespace

EsmMirror::EsmMirror() {
    // The module behind each address (the query, such as ?deps=, is ignored).
    std::map<std::string, std::string> modules = {
        {"/react@18.3.1", "react.mjs"},
        {"/react@18.3.1/jsx-runtime", "jsx-runtime.mjs"},
        {"/react-dom@18.3.1/client", "react-dom-client.mjs"},
    };
    std::map<std::string, std::string> bodies;
    for (const auto& [path, file] : modules) {
        const auto on_disk = dist_dir() / file;
        if (!std::filesystem::is_regular_file(on_disk)) {
            why_ = on_disk.string() + " is missing: run npm ci && npm run build in tests/support/esm-mirror";
            return;
        }
        bodies[path] = read_file(on_disk);
    }
    bodies["/tailwind.js"] = "";
    // The map is captured by value because the handler outlives the constructor.
    server_.set_handler([bodies](const RecordedRequest& request) {
        std::string path = request.target.substr(0, request.target.find('?'));
        const auto found = bodies.find(path);
        ScriptedResponse r = found == bodies.end() ? ScriptedResponse::text(404, "not here")
                                                   : ScriptedResponse::text(200, found->second, "text/javascript");
        // Set on the 404 too, so a page from another origin can read either answer.
        r.headers.set("Access-Control-Allow-Origin", "*");
        return r;
    });
}

std::string EsmMirror::base() const {
    // The slash is cut so that tailwind_url() can add its own without doubling it.
    std::string url = server_.url("/");
    url.pop_back();
    return url;
}

}  // namespace orvo::test
