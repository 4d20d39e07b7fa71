#include "server/inbound/embed_context.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> named_part(const nlohmann::json& context, const char* key) {
    auto it = context.find(key);
    if (it == context.end() || !it->is_object()) return std::nullopt;
    const auto name = text_member(*it, "name");
    const auto id = text_member(*it, "id");
    const std::string k(key);
    if (name && id) return k + " \"" + *name + "\" (id " + *id + ")";
    if (name) return k + " \"" + *name + "\"";
    if (id) return k + " id " + *id;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> build_embed_origin_context(const nlohmann::json* context,
                                                      const std::optional<std::string>& verified_app) {
    const bool has_context = context && context->is_object();
    std::optional<std::string> verified = verified_app && !verified_app->empty() ? verified_app : std::nullopt;
    if (!has_context && !verified) return std::nullopt;
    const auto app = has_context ? text_member(*context, "app") : std::nullopt;
    std::string text;
    if (app && verified) text = "The user is chatting from inside " + *app + " (verified app: " + *verified + ").";
    else if (app) text = "The user is chatting from inside " + *app + ".";
    else if (verified) text = "The user is chatting from an embedded widget (verified app: " + *verified + ").";
    else text = "The user is chatting from an embedded widget.";
    std::vector<std::string> parts;
    if (has_context) {
        if (auto p = named_part(*context, "project")) parts.push_back(*p);
        if (auto p = named_part(*context, "task")) parts.push_back(*p);
        if (auto url = text_member(*context, "url")) parts.push_back("page " + *url);
        if (auto method = text_member(*context, "method")) parts.push_back("intent: " + *method);
    }
    if (!parts.empty()) {
        std::string joined;
        for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
        text += " Current location: " + joined + ".";
    }
    if (app || verified) text += " Use your " + (app ? *app : *verified) + " tools (MCP) to look up or act on this context when relevant.";
    return text;
}

}  // namespace orvo::server
