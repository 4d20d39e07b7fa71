/*
 * Turns the JSON answer of a tool call into one string and an error flag. render_call_answer takes
 * the whole message: an "error" member becomes the text itself, otherwise the "result" goes on to
 * render_tool_result. There each usable content item becomes one part, structured content joins
 * them only when the text does not already carry it, and the parts are joined with newlines. No
 * state outlives a call, so the order of calls does not matter.
 */
#include "mcp/render.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::client");
    return l;
}

// With the default error handler dump() throws on a string that is not UTF-8; "replace" writes
// U+FFFD there instead, so server output cannot make rendering throw.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Appends the scalar values inside `v` (members and elements at any depth).
void scalar_leaves(const nlohmann::json& v, std::vector<const nlohmann::json*>& out) {
    if (v.is_object() || v.is_array()) {
        for (const auto& item : v) scalar_leaves(item, out);
        return;
    }
    out.push_back(&v);
}

// Whether the text items hold every value of `structured`: each text value
// as it is or as JSON writes it inside quotes, each other value as JSON
// writes it. A value without any scalar in it is held by no text.
bool text_holds_values(const std::string& text, const nlohmann::json& structured) {
    std::vector<const nlohmann::json*> leaves;
    scalar_leaves(structured, leaves);
    if (leaves.empty()) return false;
    for (const auto* leaf : leaves) {
        if (leaf->is_string()) {
            const auto& s = leaf->get_ref<const std::string&>();
            if (text.find(s) != std::string::npos) continue;
            const std::string quoted = compact(*leaf);
            // The substr drops the two quotes dump() puts around a string. The value a"b is looked
            // for as it stands first, then as a\"b, which is how it appears in text that is itself
            // JSON.
            if (text.find(std::string_view(quoted).substr(1, quoted.size() - 2)) != std::string::npos) continue;
            return false;
        }
        if (text.find(compact(*leaf)) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

RenderedResult render_tool_result(std::string_view tool, const nlohmann::json& result) {
    RenderedResult out;
    if (result.is_object()) {
        // The first spelling present decides alone: an "isError" that is not a boolean gives
        // false, and "is_error" is not looked at then.
        if (auto e = result.find("isError"); e != result.end()) {
            out.is_error = e->is_boolean() && e->get<bool>();
        } else if (auto e2 = result.find("is_error"); e2 != result.end()) {
            out.is_error = e2->is_boolean() && e2->get<bool>();
        }
    }
    std::vector<std::string> parts;
    std::string all_text;
    // A server that returns structured content also gives it in its text
    // items, as the same JSON or as text holding each of its values; the
    // model reads it once.
    bool structured_given_as_text = false;
    const nlohmann::json* structured = nullptr;
    if (result.is_object())
        if (auto sc = result.find("structuredContent"); sc != result.end() && !sc->is_null()) structured = &*sc;
    if (result.is_object()) {
        if (auto content = result.find("content"); content != result.end() && content->is_array()) {
            for (const auto& item : *content) {
                if (item.is_object()) {
                    auto type = item.find("type");
                    if (type != item.end() && type->is_string() && *type == "text") {
                        auto text = item.find("text");
                        if (text != item.end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
                            const auto& t = text->get_ref<const std::string&>();
                            if (structured && !structured_given_as_text) {
                                // Parsed without exceptions, so plain prose just yields a
                                // discarded value. The comparison is by value: {"b":1, "a":2}
                                // equals {"a":2,"b":1} whatever the spacing or member order. Once
                                // one item matches, later ones are not parsed.
                                auto parsed = nlohmann::json::parse(t, nullptr, false);
                                structured_given_as_text = !parsed.is_discarded() && parsed == *structured;
                            }
                            parts.push_back(t);
                            all_text += t;
                            // The newline keeps items apart in the search: "12" followed by "34"
                            // does not count as holding 1234.
                            all_text.push_back('\n');
                        }
                        // A text item with empty or missing text adds nothing; without this it
                        // would fall through and be shown as raw JSON.
                        continue;
                    }
                }
                parts.push_back(compact(item));
            }
        }
        // Runs after the loop because the values may be spread over several text items.
        if (structured && !structured_given_as_text) structured_given_as_text = text_holds_values(all_text, *structured);
        if (structured && !structured_given_as_text)
            parts.push_back(structured->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The error flag read above is kept, so a failed call without content still counts as failed.
    if (parts.empty()) {
        log().warn("MCP tool returned no renderable content",
                   {{"tool", tool}, {"result_preview", std::string(core::truncate_utf8_chars(compact(result), 500))}});
        out.text = std::string(kNoContentText);
        return out;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.text.push_back('\n');
        out.text += parts[i];
    }
    return out;
}

RenderedResult render_call_answer(std::string_view tool, const nlohmann::json& answer) {
    // The member's presence is enough: {"error":null} gives "MCP error (-1): unknown error", built
    // from the defaults below.
    if (answer.is_object() && answer.contains("error")) {
        const auto& err = answer["error"];
        std::int64_t code = -1;
        std::string message = "unknown error";
        if (err.is_object()) {
            if (auto c = err.find("code"); c != err.end() && c->is_number_integer()) code = c->get<std::int64_t>();
            if (auto m = err.find("message"); m != err.end() && m->is_string()) message = m->get<std::string>();
        }
        log().warn("MCP server returned JSON-RPC error", {{"tool", tool}, {"code", code}, {"error", message}});
        return RenderedResult{"MCP error (" + std::to_string(code) + "): " + message, true};
    }
    const nlohmann::json* result = &answer;
    if (answer.is_object())
        if (auto r = answer.find("result"); r != answer.end()) result = &*r;
    return render_tool_result(tool, *result);
}

}  // namespace orvo::mcp
