#pragma once
// The tools an app declares in its agent.json, each answered by the app's
// sidecar: a call becomes one request (method, path, query, body) to the
// sidecar, and its answer the result.
//
//   auto tool = make_sidecar_tool(def, client);   // one per declared tool
//   registry->register_tool(tool);
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/tool.h"

namespace orvo::qapp::agent {
struct AgentToolDef;
}

namespace orvo::tools {

struct SidecarResponse {
    std::int32_t status = 0;
    std::string body;  // bytes
};

// The client of one app's sidecar, shared by all tools of the app; the app
// lifecycle makes it when it starts the sidecar.
class SidecarClient {
public:
    virtual ~SidecarClient() = default;
    // One request to the sidecar; the error text when it cannot be made.
    virtual std::expected<SidecarResponse, std::string> sidecar_request(std::string_view method, std::string_view path,
                                                                        std::string_view query,
                                                                        std::string_view body) const = 0;
};

// What a call sends, before it is sent: the path with its parameters
// filled in, in the form a page's path reaches the sidecar (decoded, no
// leading "/"), the method in upper case, a form-encoded query for GET, the
// JSON body otherwise. A path parameter whose value is "." or ".." or holds
// a "/" (it would not stay one segment) is refused with its value.
struct SidecarCall {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
};
std::expected<SidecarCall, std::string> build_sidecar_call(std::string_view method, std::string_view path_template,
                                                           const nlohmann::json& input);

std::shared_ptr<Tool> make_sidecar_tool(const qapp::agent::AgentToolDef& def, std::shared_ptr<const SidecarClient> client);

}  // namespace orvo::tools
