/*
 * Turns an agent's stored texts and rows into what the agent answers show: setup forms, names,
 * previews, relative times and JSON records. The form takes two steps: input_fields parses a
 * definition into one field per input, and needs_setup then checks those fields against the saved
 * values. JSON texts are parsed without exceptions, so a malformed one gives a discarded value
 * that fails the is_object test and takes the default path. Nothing changeable is kept between
 * calls; the one function that reads the store is require_agent_row, whose row agent_record and
 * agent_to_json can then map.
 */
#include "server/agents/agent_fields.h"

#include <time.h>

#include <cmath>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "core/json_null.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// Scans left to right and continues after each match, so inserted text is not searched again. An
// empty `from` must return early: it would match at every position without moving `start`, and the
// loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(from, start);
        out.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        out.append(to);
        start = at + from.size();
    }
}

// Works on the first code point, not the first byte, so a word starting with "é" is handled whole.
// ICU's full case mapping may lengthen it ("ß" gives "SS"). The rest of the word keeps its case,
// and a word with no decodable first character comes back as it is.
std::string upper_first(std::string_view word) {
    char32_t cp = 0;
    const std::size_t len = core::decode_utf8_char(word, 0, cp);
    if (len == 0) return std::string(word);
    icu::UnicodeString first = icu::UnicodeString::fromUTF8(std::string(word.substr(0, len)));
    first.toUpper();
    std::string out;
    first.toUTF8String(out);
    out.append(word.substr(len));
    return out;
}

// One option of a field: a text s becomes {value: s, label: s with "_" and
// "-" as spaces}; anything else is copied.
json option_entry(const json& option) {
    if (!option.is_string()) return option;
    const auto s = option.get<std::string>();
    return json{{"value", s}, {"label", replace_all(replace_all(s, "_", " "), "-", " ")}};
}

// An element that is not an object is read as an empty one, giving key "", label "", type "text"
// and required false, so the form keeps one field per input. Example: {"name":"api_key"} gives key
// "api_key" and label "Api Key".
json input_field(const json& element) {
    static const json empty = json::object();
    const json& e = element.is_object() ? element : empty;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = e.find(key);
        if (it == e.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    json field = json::object();
    const auto key = text("key");
    const auto name = text("name");
    // An empty key falls back to the name just as a missing one does; the label below differs,
    // since an empty label text is kept.
    field["key"] = (key && !key->empty()) ? *key : name.value_or("");
    if (auto label = text("label")) field["label"] = *label;
    else field["label"] = name ? humanize_label(*name) : "";
    field["type"] = text("type").value_or("text");
    auto required = e.find("required");
    // Only the JSON value true counts; "true" or 1 leaves the field optional.
    field["required"] = required != e.end() && required->is_boolean() && required->get<bool>();
    if (auto d = text("description")) field["description"] = *d;
    if (auto p = text("placeholder")) field["placeholder"] = *p;
    // Copied whatever its type, so an explicit null default stays in the field.
    if (auto d = e.find("default"); d != e.end()) field["default"] = *d;
    if (auto o = e.find("options"); o != e.end() && o->is_array()) {
        json options = json::array();
        for (const auto& option : *o) options.push_back(option_entry(option));
        field["options"] = std::move(options);
    }
    return field;
}

}  // namespace

std::string humanize_label(std::string_view identifier) {
    const std::string spaced = replace_all(replace_all(std::string(identifier), "_", " "), "-", " ");
    std::string out;
    for (auto word : core::split_unicode_whitespace(spaced)) {
        if (!out.empty()) out += ' ';
        out += upper_first(word);
    }
    return out;
}

json input_fields(std::string_view definition_text) {
    json out = json::array();
    auto def = json::parse(definition_text, nullptr, false);
    if (!def.is_object()) return out;
    auto inputs = def.find("inputs");
    if (inputs == def.end() || !inputs->is_array()) return out;
    for (const auto& element : *inputs) out.push_back(input_field(element));
    return out;
}

// The fields must have the shape input_field builds: value() throws on an element that is not an
// object, or on a "required" or "key" of another type.
bool needs_setup(const json& fields, std::string_view input_values) {
    if (!fields.is_array() || fields.empty()) return false;
    const auto values = json::parse(input_values, nullptr, false);
    for (const auto& f : fields) {
        if (!f.value("required", false)) continue;
        const std::string key = f.value("key", "");
        if (key.empty()) continue;
        // Tested inside the loop so that unreadable values matter only once a required field with
        // a key is found; a form of optional fields still needs no setup.
        if (!values.is_object()) return true;
        auto it = values.find(key);
        // Only a missing member, null and "" are unset; false, 0 and a text of blanks count as
        // filled in.
        if (it == values.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) return true;
    }
    return false;
}

std::optional<std::string> first_heading(std::string_view body) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        // The last line may lack a newline; it then ends at the end of the body, which also stops
        // the loop below.
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view t = core::trim_unicode(line);
        if (t.starts_with("# ")) {
            auto rest = core::trim_unicode(t.substr(2));
            if (!rest.empty()) return std::string(rest);
        }
        if (end == body.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string display_name(const std::optional<std::string>& window_config, std::string_view body,
                         std::string_view name) {
    if (window_config) {
        auto w = json::parse(*window_config, nullptr, false);
        if (w.is_object()) {
            // The title is used untrimmed; a missing, empty or non-text one falls through to the
            // heading.
            auto t = w.find("title");
            if (t != w.end() && t->is_string() && !t->get<std::string>().empty()) return t->get<std::string>();
        }
    }
    if (auto h = first_heading(body)) return *h;
    return std::string(name);
}

types::Result<db::AgentRow> require_agent_row(const db::Store& store, const std::string& id) {
    auto row = db::get_agent(store, id);
    // Two separate outcomes: a failed query passes its own error on, while a query that worked but
    // found no row becomes NotFound.
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(types::CoreError::not_found());
    return std::move(**row);
}

wire::answers::AgentRow agent_record(const db::AgentRow& r) {
    // Designated initialisers must keep the declaration order of the wire struct. A null is_app
    // reads as false, and a NaN or infinite pricing_cost is dropped because JSON has no form for
    // it.
    return {.agent_md = r.agent_md,
            .app_window_config = r.app_window_config,
            .color = r.color,
            .department = r.department,
            .description = r.description,
            .frontmatter = r.frontmatter,
            .handle = r.handle,
            .id = r.id,
            .input_values = r.input_values,
            .installed_at = r.installed_at,
            .is_app = r.is_app && *r.is_app != 0,
            .is_enabled = r.is_enabled,
            .kind = r.kind,
            .kinn_agent_id = r.kinn_agent_id,
            .kinn_exposed = r.kinn_exposed != 0,
            .name = r.name,
            .pricing_cost = (r.pricing_cost && std::isfinite(*r.pricing_cost)) ? r.pricing_cost : std::nullopt,
            .pricing_model = r.pricing_model,
            .qapp_path = r.qapp_path,
            .rules = r.rules,
            .soul = r.soul,
            .updated_at = r.updated_at,
            .voice = r.voice};
}

json agent_to_json(const db::AgentRow& r) { return agent_record(r); }

// Absent values are written as null rather than left out, so a reader finds the same keys for
// every run.
json workflow_run_json(const db::WorkflowRun& run) {
    json j = json::object();
    j["completedAt"] = run.completed_at ? json(*run.completed_at) : json(nullptr);
    j["currentActivity"] = core::text_or_null(run.current_activity);
    j["error"] = core::text_or_null(run.error);
    j["errorActivity"] = core::text_or_null(run.error_activity);
    j["id"] = run.id;
    j["inputs"] = core::text_or_null(run.inputs);
    j["output"] = core::text_or_null(run.output);
    j["sessionKey"] = core::text_or_null(run.session_key);
    j["startedAt"] = run.started_at;
    j["status"] = run.status;
    j["totalTokensUsed"] = run.total_tokens_used ? json(*run.total_tokens_used) : json(nullptr);
    j["triggerDetail"] = core::text_or_null(run.trigger_detail);
    j["triggerType"] = run.trigger_type;
    j["workflowId"] = run.workflow_id;
    return j;
}

// The passes depend on their order: links are resolved while their targets are intact, and white
// space is collapsed last because the earlier passes leave extra spaces. Example: "<b>Hi</b> [the
// docs](u_1)" ends as "Hi the docs".
std::string make_chat_preview(std::string_view text) {
    // Tags (<...>, at least one character inside) become a space.
    std::string tagless;
    tagless.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const auto end = text.find('>', i + 1);
            // "<>" and a "<" with no later ">" are not tags, so the "<" is copied as plain text.
            if (end != std::string_view::npos && end > i + 1) {
                tagless += ' ';
                i = end + 1;
                continue;
            }
        }
        tagless += text[i++];
    }
    // Then Markdown links [text](target) become their text.
    const std::string_view t = tagless;
    std::string s;
    s.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] == '[') {
            const auto close = t.find(']', i + 1);
            // The bound on close + 1 guards the read of the next character when "]" ends the text.
            // An empty "[]" is not taken as a link.
            if (close != std::string_view::npos && close > i + 1 && close + 1 < t.size() && t[close + 1] == '(') {
                const auto paren = t.find(')', close + 2);
                if (paren != std::string_view::npos) {
                    s.append(t.substr(i + 1, close - i - 1));
                    i = paren + 1;
                    continue;
                }
            }
        }
        s += t[i++];
    }
    // Emphasis, code, heading, quote and strike marks go.
    std::erase_if(s, [](char c) { return c == '*' || c == '_' || c == '`' || c == '#' || c == '>' || c == '~'; });
    // Matches anywhere, not just at a line start: "- item" loses its dash, while "well-known"
    // keeps it as no space follows.
    s = replace_all(std::move(s), "- ", " ");
    // Runs of Unicode white space become one space.
    std::string collapsed;
    bool in_space = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(s, i, cp);
        // An undecodable byte must still advance the loop by one; the byte itself is copied, and
        // U+FFFD only serves as a value that is not white space.
        if (len == 0) len = 1, cp = 0xFFFD;
        if (core::is_unicode_space(cp)) {
            if (!in_space) collapsed += ' ';
            in_space = true;
        } else {
            collapsed.append(s, i, len);
            in_space = false;
        }
        i += len;
    }
    const std::string_view line = core::trim_unicode(collapsed);
    // The limit counts characters, not bytes, so no UTF-8 sequence is split. The dots come on top,
    // making at most 123 characters.
    const std::string_view cut = core::truncate_utf8_chars(line, 120);
    if (cut.size() < line.size()) return std::string(cut) + "...";
    return std::string(line);
}

std::string format_relative_time(std::int64_t updated_at, std::int64_t now) {
    // Both times are in seconds. A time in the future gives a negative difference and reads "just
    // now"; the divisions below round down, so 3599 gives "59m ago" and 3600 "1h ago".
    const std::int64_t d = now - updated_at;
    if (d < 60) return "just now";
    if (d < 3600) return std::to_string(d / 60) + "m ago";
    if (d < 86400) return std::to_string(d / 3600) + "h ago";
    if (d < 604800) return std::to_string(d / 86400) + "d ago";
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(updated_at);
    struct tm tm {};
    // gmtime_r fails when the year does not fit, which gives an empty text; the month check keeps
    // the index inside kMonths.
    if (!gmtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11) return "";
    // Two digits and a terminator, so day 7 becomes "07".
    char day[3] = {static_cast<char>('0' + tm.tm_mday / 10), static_cast<char>('0' + tm.tm_mday % 10), 0};
    return std::string(kMonths[tm.tm_mon]) + " " + day;
}

}  // namespace orvo::server
