#include "app/app_scheme.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/semver.h"
#include "core/text.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace orvo::app {

namespace fs = std::filesystem;

namespace {

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

// Extensions are matched by exact case, so "PNG" falls through to the octet-stream type. The empty
// last row is skipped by the lookup. Adding a row means raising the array size unless it takes the
// place of the empty one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kMimeTypes = {{
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"", ""},
}};
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Folds ASCII letters only and does not depend on the locale; other bytes must be identical.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// The extension of the last component, or none.
std::optional<std::string_view> extension_of(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // A name such as ".env" has no extension, while "a." has an empty one, which mime_for_path
    // treats like none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

SchemeResponse plain(int status, std::string body) {
    return {status, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, std::move(body)};
}

// A JSON string literal that is also safe inside a <script> element.
std::string script_string(std::string_view s) {
    // The conversion comes first because dump() throws on invalid UTF-8.
    std::string out = nlohmann::json(core::to_utf8_lossy(s)).dump();
    std::string safe;
    for (char c : out) {
        if (c == '<')
            safe += "\\u003c";
        else if (c == '>')
            safe += "\\u003e";
        else if (c == '&')
            safe += "\\u0026";
        else
            safe += c;
    }
    return safe;
}

// Escapes both kinds of quote, so the result fits either style of quoted attribute. One pass over
// the input keeps the "&" of an added entity from being escaped again.
std::string attribute_text(std::string_view s) {
    std::string out;
    for (char c : core::to_utf8_lossy(s)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> read_whole(const fs::path& p) {
    auto text = core::read_file(p);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::string with_preamble(std::string_view html, std::string_view agent_id, std::uint16_t port) {
    std::string page = core::to_utf8_lossy(html);
    // Looks for the exact text "<head>", six characters; a page without it, or with attributes in
    // the tag, gets no preamble. Placed right after the tag, the script runs before the scripts
    // that follow it in the page.
    if (auto at = page.find("<head>"); at != std::string::npos) page.insert(at + 6, app_preamble(agent_id, port));
    return page;
}

// A folder's name read as a version: core's grammar, after an optional
// leading "v".
std::optional<core::SemVer> folder_version(std::string_view name) {
    if (name.starts_with("v")) name.remove_prefix(1);
    return core::parse_semver(name);
}

// A manifest that is missing, does not parse, is not an object or has no string "id" counts as no
// match, so one broken package does not stop the search.
bool manifest_names(const fs::path& candidate, std::string_view agent_id) {
    auto text = read_whole(candidate / "manifest.json");
    if (!text) return false;
    auto doc = core::parse_json(*text);
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("id");
    return it != doc->end() && it->is_string() && iequals(it->get<std::string>(), agent_id);
}

// The comparison is by exact case, and a method outside the list, such as HEAD, is sent as GET.
std::string method_out(std::string_view m) {
    for (std::string_view known : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        if (m == known) return std::string(m);
    }
    return "GET";
}

// Admits tab and printable ASCII. Shutting out CR and LF keeps a value from starting a header line
// of its own. An empty value passes.
bool header_safe(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

}  // namespace

// Gives the first header of that name, ASCII case ignored, or an empty string when there is none.
std::string SchemeResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return {};
}

std::string mime_for_path(std::string_view path) {
    auto ext = extension_of(path);
    if (!ext || ext->empty()) return std::string(kOctetStream);
    for (const auto& [e, type] : kMimeTypes) {
        if (!e.empty() && e == *ext) return std::string(type);
    }
    return std::string(kOctetStream);
}

std::string app_preamble(std::string_view agent_id, std::uint16_t port) {
    std::string origin_id = script_string(agent_id);
    return "<meta name=\"orvo-app-id\" content=\"" + attribute_text(agent_id) +
           "\"><meta name=\"htmx-config\" content='{\"selfRequestsOnly\":false}'><script>(function(){var "
           "O=\"orvoapp://\"+" +
           origin_id +
           ";function rw(u){if(typeof u!==\"string\")return u;var "
           "h=u.match(/^https?:\\/\\/(?:localhost|127\\.0\\.0\\.1):" +
           std::to_string(port) +
           "(\\/.*)/);if(h)return O+h[1];return u}var F=window.fetch;window.fetch=function(i,o){if(typeof "
           "i===\"string\")i=rw(i);else if(i instanceof Request)i=new Request(rw(i.url),i);return "
           "F.call(this,i,o)};var X=XMLHttpRequest.prototype.open;XMLHttpRequest.prototype.open=function(){"
           "arguments[1]=rw(arguments[1]);return X.apply(this,arguments)}})();</script>";
}

// As versions 1.2.0 comes before 1.10.0, though by bytes it would come after. If just one name is
// a version, the bytes decide.
bool folder_key_less(std::string_view a, std::string_view b) {
    auto va = folder_version(a);
    auto vb = folder_version(b);
    if (va && vb) return core::cmp_precedence(*va, *vb) < 0;
    return a < b;
}

std::optional<fs::path> find_app_ui(const fs::path& data_dir, std::string_view agent_id) {
    std::optional<fs::path> chosen;
    std::string chosen_key;
    std::error_code ec;
    for (const char* base_name : {"user/agents", "orvo/agents"}) {
        const fs::path base = data_dir / base_name;
        fs::directory_iterator entries(base, ec);
        // A base folder that is missing or unreadable is passed over, and the other one is still
        // searched.
        if (ec) continue;
        for (const auto& entry : entries) {
            if (!entry.is_directory(ec)) continue;
            // The outer folder's match also holds for the folders inside it:
            // user/agents/notes/1.2.0/ui serves "notes" without a manifest, and "1.2.0" becomes
            // the key it is ranked by.
            const bool name_match = iequals(core::to_utf8_lossy(entry.path().filename().native()), agent_id);
            std::vector<fs::path> candidates{entry.path()};
            fs::directory_iterator inner(entry.path(), ec);
            if (!ec) {
                for (const auto& sub : inner) {
                    if (sub.is_directory(ec)) candidates.push_back(sub.path());
                }
            }
            for (const auto& candidate : candidates) {
                if (!fs::is_directory(candidate / "ui", ec)) continue;
                if (!name_match && !manifest_names(candidate, agent_id)) continue;
                std::string key = core::to_utf8_lossy(candidate.filename().native());
                // The comparison is strict, so on equal keys the earlier find stays, and
                // user/agents wins over orvo/agents. A greater key in orvo/agents still replaces
                // it.
                if (!chosen || folder_key_less(chosen_key, key)) {
                    chosen = candidate / "ui";
                    chosen_key = std::move(key);
                }
            }
        }
    }
    return chosen;
}

SchemeResponse handle_app_request(const SchemeRequest& request, const AppSchemeContext& ctx) {
    // orvoapp://{id}{path}?{query}
    std::string_view rest = request.uri;
    if (auto colon = rest.find("://"); colon != std::string_view::npos) rest.remove_prefix(colon + 3);
    rest = rest.substr(0, rest.find('#'));
    std::string_view query;
    bool has_query = false;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        has_query = true;
        rest = rest.substr(0, q);
    }
    auto slash = rest.find('/');
    const std::string agent_id(rest.substr(0, slash));
    const std::string raw_path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    app_log().debug("orvoapp:// protocol handler",
                    {{"agent_id", agent_id}, {"path", raw_path}, {"method", request.method}});

    // Answered before the app is looked up, so a preflight for an unknown id also gets 204.
    if (request.method == "OPTIONS") {
        return {204,
                {{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                 {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
                 {"Access-Control-Max-Age", "86400"}},
                {}};
    }
    std::optional<fs::path> ui = ctx.data_dir ? find_app_ui(*ctx.data_dir, agent_id) : std::nullopt;
    if (!ui) return plain(404, "App not found: " + agent_id);

    const std::string decoded = net::percent_decode(raw_path);
    // Both forms are checked because "%2e%2e" shows its dots only once decoded. This comes before
    // the proxy step too, which forwards the raw path. A NUL would cut the name short in system
    // calls. Names such as "a..b" are refused as well.
    if (raw_path.find("..") != std::string::npos || decoded.find("..") != std::string::npos ||
        decoded.find('\0') != std::string::npos) {
        return plain(400, "Bad Request");
    }
    // Leading slashes must go: joining root with an absolute path would discard root and give that
    // path alone.
    std::string_view relative = decoded;
    while (relative.starts_with("/")) relative.remove_prefix(1);

    // The app's own file, never outside its ui folder (links included).
    std::error_code ec;
    const fs::path root = fs::canonical(*ui, ec);
    if (!ec) {
        auto file = fs::canonical(root / (relative.empty() ? fs::path("index.html") : fs::path(relative)), ec);
        // Both paths are canonical, so reaching the end of root means that each of its components
        // leads the file's path. The root folder itself passes here and is dropped by the regular
        // file test.
        bool within = !ec && std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
        if (within && fs::is_regular_file(file, ec)) {
            if (auto bytes = read_whole(file)) {
                std::string type = mime_for_path(file.string());
                std::string body =
                    type.starts_with("text/html") ? with_preamble(*bytes, agent_id, ctx.port) : std::move(*bytes);
                return {200, {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}}, std::move(body)};
            }
        }
    }

    // Everything else is the app's API.
    if (ctx.proxy) {
        // The app's routes under /api/v1 as they are (or written without
        // the /api/v1 in front); any other path is the app's own API.
        const std::string app_prefix = "/apps/" + agent_id + "/";
        const std::string api_prefix = "/api/v1" + app_prefix;
        ProxyRequest out;
        out.method = method_out(request.method);
        out.origin = "orvoapp://" + agent_id;
        // For the app "notes", "/api/v1/apps/notes/x" stays, "/apps/notes/x" gains "/api/v1", and
        // "/x" becomes "/api/v1/apps/notes/api/x". Another app's "/apps/other/x" takes the last
        // form too and so remains under this app's prefix. The raw path is used, which keeps its
        // percent escapes.
        if (raw_path.starts_with(api_prefix)) {
            out.path_and_query = raw_path;
        } else if (raw_path.starts_with(app_prefix)) {
            out.path_and_query = "/api/v1" + raw_path;
        } else {
            out.path_and_query = api_prefix + "api" + raw_path;
        }
        if (has_query) out.path_and_query += "?" + std::string(query);
        if ((out.method == "POST" || out.method == "PUT" || out.method == "PATCH") && !request.body.empty()) {
            out.body = request.body;
            // An unfit type becomes an empty string, not none, because local_server_proxy sends
            // the body only when the type has a value.
            out.content_type = header_safe(request.content_type) ? request.content_type : "";
        }
        // No answer and a 404 both fall through to the index page; other statuses, errors
        // included, go back to the page. Proxied HTML gets no preamble.
        if (auto answer = ctx.proxy(out); answer && answer->status != 404) {
            return {answer->status,
                    {{"Content-Type", answer->content_type.empty() ? std::string(kOctetStream) : answer->content_type},
                     {"Access-Control-Allow-Origin", "*"}},
                    std::move(answer->body)};
        }
    }

    auto ext = extension_of(raw_path);
    // "/settings" gets the index so that the app's own routing can handle it, while a missing
    // "/logo.png" stays a 404. A dot in the last component counts as an extension: "/v1.2" is not
    // treated as a page.
    if (!ext || *ext == "html") {
        if (auto index = read_whole(*ui / "index.html")) {
            return {200,
                    {{"Content-Type", std::string(kHtml)}, {"Access-Control-Allow-Origin", "*"}},
                    with_preamble(*index, agent_id, ctx.port)};
        }
    }
    return plain(404, "Not Found");
}

ProxySender local_server_proxy(std::uint16_t port) {
    net::HttpClient::Options options;
    options.connect_timeout = std::chrono::seconds(30);
    options.follow_redirects = true;
    options.max_redirects = 5;
    // Shared ownership keeps the client alive for as long as any copy of the returned function
    // exists, and the copies use the same client.
    auto client = std::make_shared<net::HttpClient>(options);
    return [client, port](const ProxyRequest& r) -> std::optional<ProxyAnswer> {
        net::HttpRequest req;
        req.method = r.method;
        req.url = "http://127.0.0.1:" + std::to_string(port) + r.path_and_query;
        // The origin holds the id from the request address, so it is checked like other header
        // values and left out if it does not pass.
        if (!r.origin.empty() && header_safe(r.origin)) req.headers.set("Origin", r.origin);
        if (r.content_type) {
            req.headers.set("Content-Type", *r.content_type);
            req.body = r.body;
        }
        app_log().debug("orvoapp proxy attempt", {{"url", req.url}, {"method", req.method}});
        auto answer = client->send(req);
        if (!answer) {
            app_log().debug("orvoapp proxy error", {{"error", answer.error().message}, {"url", req.url}});
            return std::nullopt;
        }
        app_log().debug("orvoapp proxy response", {{"status", answer->status}, {"url", req.url}});
        return ProxyAnswer{answer->status, std::string(answer->headers.get("content-type").value_or("")),
                           std::move(answer->body)};
    };
}

}  // namespace orvo::app
