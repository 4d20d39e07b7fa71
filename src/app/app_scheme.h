#pragma once
// orvoapp://{agent id}/...: the pages of installed apps, each app its own
// origin. An app's own files come from the "ui" folder of its package; HTML
// pages get a preamble that names the app and sends the page's calls to the
// local server back through this scheme; every other request goes to the
// app's routes on the local server, /api/v1/apps/{id}/... (a path outside
// them to its API, /api/v1/apps/{id}/api/...), with the page's origin
// orvoapp://{id}, and never to another route. Page addresses without a file fall back to the app's index.html.
//
// The handler blocks (it may wait for the local server): the window shell
// runs it on a worker thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::app {

struct SchemeRequest {
    std::string method = "GET";
    std::string uri;           // orvoapp://{id}/{path}?{query}
    std::string content_type;  // the request's Content-Type, if any
    std::string body;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const;
};

// A request to the local server, as the proxy sends it.
struct ProxyRequest {
    std::string method;
    std::string path_and_query;  // "/api/v1/apps/{id}/..."
    std::string origin;          // "orvoapp://{id}": sent as Origin
    std::optional<std::string> content_type;
    std::string body;
};
// The answer (status, Content-Type, body), or none when none came.
struct ProxyAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
};
using ProxySender = std::function<std::optional<ProxyAnswer>(const ProxyRequest&)>;

// Sends to http://127.0.0.1:{port} with libcurl: 30 s to connect, no limit
// on the rest, at most 5 redirects.
ProxySender local_server_proxy(std::uint16_t port);

std::string mime_for_path(std::string_view path);

// The text put after the first "<head>" of an app's HTML page. The id is
// escaped for the attribute and for the script it lands in.
std::string app_preamble(std::string_view agent_id, std::uint16_t port);

// The "ui" folder of the app, searched in <data>/user/agents then
// <data>/orvo/agents: an agent folder (or a folder directly inside it) with
// a "ui" folder, named like the id or whose manifest.json "id" is the id
// (ASCII case ignored). Of several, the greatest folder name wins; two
// version names (1.10.0, 1.2.0) compare as versions.
std::optional<std::filesystem::path> find_app_ui(const std::filesystem::path& data_dir, std::string_view agent_id);

// Orders folder names: as semantic versions when both are, else by bytes.
bool folder_key_less(std::string_view a, std::string_view b);

struct AppSchemeContext {
    std::optional<std::filesystem::path> data_dir;
    std::uint16_t port = 0;
    ProxySender proxy;
};

SchemeResponse handle_app_request(const SchemeRequest& request, const AppSchemeContext& ctx);

}  // namespace orvo::app
