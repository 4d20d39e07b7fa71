#pragma once
// An app's interface files, served from its interface folder to windows and
// browsers without an app token (/apps/<id>/ui/... at the top level and
// under /api/v1):
//
//   auto folder = app_ui_folder(store, loader, agent_id);
//   return serve_app_ui_file(folder, path);
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "net/http_types.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class AgentLoader;
}

namespace orvo::server::apps {

// The folder of an app's interface files: the first loaded agent whose id
// is `agent_id`, or whose name is it with ASCII case ignored, when it has
// one; else the agents row's app_ui_path; none otherwise (a failed read
// counts as none).
std::optional<std::filesystem::path> app_ui_folder(const std::shared_ptr<db::Store>& store,
                                                   const std::shared_ptr<agent::AgentLoader>& loader,
                                                   std::string_view agent_id);

// The file at `path` (leading slashes dropped) inside `folder`, else the
// folder's index.html, else its 200.html; links may not lead outside the
// folder. 404 without a folder or a file, 400 for a path holding "..", 500
// when the file cannot be read; index.html and 200.html are never kept by
// caches, every other file for an hour. Every answer carries
// `kAppPagePolicy`: a page runs its scripts in an origin of its own (opaque,
// "null"), never the interface's, and is framed by no page.
inline constexpr std::string_view kAppPagePolicy =
    "sandbox allow-scripts allow-forms allow-popups allow-modals; frame-ancestors 'none'";
net::Response serve_app_ui_file(const std::optional<std::filesystem::path>& folder, std::string_view path);

// The Content-Type of an interface file by its extension (case-sensitive).
std::string_view app_file_content_type(std::string_view file_name);

}  // namespace orvo::server::apps
