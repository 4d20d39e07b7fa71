#include "browser/extension_frames.h"

#include <nlohmann/json.hpp>

namespace orvo::browser {

using nlohmann::json;

std::string request_frame(const ExtensionRequest& r) {
    json f;
    if (r.is_command) {
        f["type"] = r.tool;
    } else if (r.is_batch) {
        const json& a = *r.args;
        f["type"] = "execute_batch";
        f["id"] = r.id;
        f["actions"] = a.is_object() && a.contains("actions") ? a["actions"] : json(nullptr);
        f["stop_on_error"] = a.is_object() && a.contains("stop_on_error") ? a["stop_on_error"] : json(nullptr);
    } else {
        f["type"] = "execute_tool";
        f["id"] = r.id;
        f["tool"] = r.tool;
        f["args"] = *r.args;
    }
    if (r.session) f["session_id"] = *r.session;
    return f.dump();
}

std::optional<ExtensionFrame> parse_extension_frame(std::string_view text) {
    auto v = json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    std::string type;
    if (v.is_object()) {
        if (auto t = v.find("type"); t != v.end() && t->is_string()) type = t->get<std::string>();
    }
    if (type == "hello") {
        HelloFrame h{"unknown"};
        if (auto b = v.find("browser"); b != v.end() && b->is_string()) h.browser = b->get<std::string>();
        return h;
    }
    if (type == "tool_response" || type == "batch_response") {
        auto id = v.find("id");
        if (id == v.end() || !id->is_number_integer()) return std::nullopt;
        if (id->is_number_unsigned() ? id->get<std::uint64_t>() == 0 || id->get<std::uint64_t>() > INT64_MAX
                                     : true)
            return std::nullopt;
        AnswerFrame a;
        a.id = id->get<std::uint64_t>();
        if (auto e = v.find("error"); e != v.end() && e->is_string()) {
            a.error = e->get<std::string>();
        } else if (auto r = v.find("result"); r != v.end()) {
            a.result = *r;
        }
        return a;
    }
    return OtherFrame{type};
}

}  // namespace orvo::browser
