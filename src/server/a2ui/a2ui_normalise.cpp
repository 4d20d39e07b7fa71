/*
 * Brings component lists as agents write them into standard form, and writes values into a data
 * model by path. normalize_components gives object entries an id and standard kind names and
 * leaves a button's label under "_auto_label"; apply_auto_labels has to run after it, to turn
 * those labels into Text components and add a root when the list has none. set_data_at_path stands
 * apart from these: it walks the model once to check the path and once to change it. Nothing is
 * kept between calls.
 */
#include "server/a2ui/a2ui_normalise.h"

#include <charconv>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/uuid.h"

namespace orvo::server::a2ui {

using nlohmann::json;

namespace {

struct KindRow {
    std::string_view simple;
    std::string_view standard;
};

// Lookup is by exact simple name, so a name already in standard form, such as "Text", is not found
// and stays as it is, as does an unknown kind.
constexpr KindRow kKinds[] = {
    {"text", "Text"},         {"heading", "Text"},        {"button", "Button"},        {"input", "TextField"},
    {"select", "ChoicePicker"}, {"choicePicker", "ChoicePicker"}, {"choice_picker", "ChoicePicker"},
    {"toggle", "CheckBox"},   {"checkbox", "CheckBox"},   {"slider", "Slider"},        {"divider", "Divider"},
    {"image", "Image"},       {"list", "List"},           {"tabs", "Tabs"},            {"card", "Card"},
    {"column", "Column"},     {"row", "Row"},             {"icon", "Icon"},            {"modal", "Modal"},
};

const KindRow* kind_of(std::string_view simple) {
    for (const auto& k : kKinds)
        if (k.simple == simple) return &k;
    return nullptr;
}

// Moves obj[from] to obj[to] unless obj[to] exists; obj[from] goes either way.
void move_key(json& obj, const char* from, const char* to) {
    auto it = obj.find(from);
    if (it == obj.end()) return;
    // The value is moved out first, because the erase invalidates the iterator.
    json v = std::move(*it);
    obj.erase(from);
    if (!obj.contains(to)) obj[to] = std::move(v);
}

// A JSON integer 2 to 6 gives "h2" to "h5" (6 is the smallest heading the
// text variants have); anything else "h1".
std::string heading_variant(const json& level) {
    // A heading without a level arrives here as null, and 2.0 or "2" is not an integer, so these
    // all give "h1".
    if (!level.is_number_integer() && !level.is_number_unsigned()) return "h1";
    auto n = level.get<std::int64_t>();
    if (n >= 2 && n <= 5) return "h" + std::to_string(n);
    if (n == 6) return "h5";
    return "h1";
}

// The order of the steps matters: props are lifted before the kind is looked at, so
// {"type":"heading","props":{"level":2,"content":"Hi"}} ends as a "Text" with variant "h2" and
// text "Hi".
void normalize_object(json& c) {
    if (!c.contains("id")) c["id"] = generated_component_id();
    if (!c.contains("component") && c.contains("type")) {
        json t = std::move(c["type"]);
        c.erase("type");
        c["component"] = std::move(t);
    }
    if (auto it = c.find("props"); it != c.end()) {
        // Props are taken out before the merge, which adds keys to the very object they sit in. A
        // key set directly on the component wins over the same key in props, and props that are
        // not an object are dropped.
        json props = std::move(*it);
        c.erase("props");
        if (props.is_object())
            for (auto& [k, v] : props.items())
                if (!c.contains(k)) c[k] = std::move(v);
    }
    if (auto it = c.find("component"); it != c.end() && it->is_string()) {
        if (const KindRow* kind = kind_of(it->get_ref<const std::string&>())) {
            if (kind->simple == "image") {
                move_key(c, "src", "url");
                move_key(c, "alt", "description");
            } else if (kind->simple == "heading") {
                json level;
                // The level is removed even when a variant is given, and the variant then wins.
                if (auto l = c.find("level"); l != c.end()) {
                    level = std::move(*l);
                    c.erase("level");
                }
                if (!c.contains("variant")) c["variant"] = heading_variant(level);
                move_key(c, "content", "text");
            }
            c["component"] = std::string(kind->standard);
        }
    }
    // Read again after the renaming, so components that came in standard form go through the text
    // and button steps too.
    const json* component = c.contains("component") ? &c["component"] : nullptr;
    const bool is_text = component && component->is_string() && *component == "Text";
    const bool is_button = component && component->is_string() && *component == "Button";
    if (is_text && !c.contains("text")) move_key(c, "content", "text");
    if (!is_button) return;
    if (auto it = c.find("label"); it != c.end()) {
        // The label needs a component of its own, which cannot be added from here, so it is set
        // aside for apply_auto_labels. A button that already names a child loses its label.
        json label = std::move(*it);
        c.erase("label");
        if (!c.contains("child")) c["_auto_label"] = std::move(label);
    }
    if (auto it = c.find("action"); it != c.end() && it->is_object()) {
        const json& a = *it;
        auto ev = a.find("event");
        // An event that is not text, such as {"event":{"name":"save"}}, is kept as it stands.
        // Otherwise "event":"save" and "name":"save" both end in that form, and an action with
        // neither gets the name "click".
        if (ev != a.end() && !ev->is_string()) return;
        std::string name = "click";
        if (ev != a.end()) {
            name = ev->get<std::string>();
        } else if (auto n = a.find("name"); n != a.end() && n->is_string()) {
            name = n->get<std::string>();
        }
        c["action"] = json{{"event", {{"name", std::move(name)}}}};
    }
}

// The ids a component names as its children.
void collect_named(const json& c, std::set<json>& named) {
    // Ids are kept as JSON values, so ids of different types can be compared without conversion.
    if (auto it = c.find("child"); it != c.end()) named.insert(*it);
    if (auto it = c.find("children"); it != c.end() && it->is_array())
        for (const auto& id : *it) named.insert(id);
}

// "~1" is "/", "~0" is "~"; a "~" followed by anything else stays.
std::string unescape_segment(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A single pass from left to right, so "~01" gives "~1" and not "/".
        if (s[i] == '~' && i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '1')) {
            out.push_back(s[i + 1] == '0' ? '~' : '/');
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The element an array segment addresses: an index up to the size (the size
// and "-" append); none for anything else.
std::optional<std::size_t> array_slot(const json& arr, const std::string& seg) {
    if (seg == "-") return arr.size();
    // "0" is an index, but "01" is refused.
    if (seg.empty() || (seg.size() > 1 && seg[0] == '0')) return std::nullopt;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), n);
    // Comparing the end refuses text such as "1x". With three elements, 3 is the append position
    // and 4 is refused.
    if (ec != std::errc() || end != seg.data() + seg.size() || n > arr.size()) return std::nullopt;
    return n;
}

}  // namespace

std::string generated_component_id() {
    std::string hex;
    for (char ch : core::new_uuid_v4())
        if (ch != '-') hex.push_back(ch);
    return "auto-" + hex;
}

// The first character after blanks has to open an object or array, so "42" and "true" are not
// taken as JSON. When the answer is false, out is left untouched.
bool parse_json_text(std::string_view text, json& out) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || (text[start] != '{' && text[start] != '[')) return false;
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
}

// A text entry may be a component written as JSON or plain words: {"type":"divider"} as text
// becomes a "Divider", while "Hello" becomes a Text that shows it. Other non-object entries pass
// through, and the number and order of entries stay the same.
std::vector<json> normalize_components(std::vector<json> components) {
    for (auto& entry : components) {
        if (entry.is_string()) {
            json parsed;
            if (!parse_json_text(entry.get_ref<const std::string&>(), parsed)) {
                entry = json{{"id", generated_component_id()}, {"component", "Text"}, {"text", std::move(entry)}};
                continue;
            }
            entry = std::move(parsed);
        }
        if (entry.is_object()) normalize_object(entry);
    }
    return components;
}

// A button "b" labelled "Go" gets the child "b-label", and a Text with that id is appended. The
// added root then lists "b" alone, because "b-label" is already named as a child.
std::vector<json> apply_auto_labels(std::vector<json> components) {
    // Labels are collected apart, since growing the list inside the loop could invalidate the
    // references it walks with.
    std::vector<json> labels;
    for (auto& c : components) {
        if (!c.is_object()) continue;
        auto it = c.find("_auto_label");
        if (it == c.end()) continue;
        json label = std::move(*it);
        c.erase("_auto_label");
        auto id = c.find("id");
        std::string label_id = id != c.end() && id->is_string() ? id->get<std::string>() + "-label"
                                                                 : generated_component_id();
        c["child"] = label_id;
        labels.push_back(json{{"id", std::move(label_id)}, {"component", "Text"}, {"text", std::move(label)}});
    }
    for (auto& l : labels) components.push_back(std::move(l));
    // An empty list stays empty and gets no root.
    if (components.empty()) return components;
    std::set<json> named;
    for (const auto& c : components) {
        if (!c.is_object()) continue;
        // A list with its own "root" is not wrapped, but it keeps the labels added above.
        if (auto id = c.find("id"); id != c.end() && *id == "root") return components;
        collect_named(c, named);
    }
    json children = json::array();
    // Children follow the order of the list; a component without an id cannot be referred to and
    // is left out.
    for (const auto& c : components) {
        if (!c.is_object()) continue;
        if (auto id = c.find("id"); id != c.end() && !named.contains(*id)) children.push_back(*id);
    }
    components.insert(components.begin(),
                      json{{"id", "root"}, {"component", "Column"}, {"children", std::move(children)}});
    return components;
}

// Empty segments are skipped, so "/a//b" equals "/a/b", and "" or "/" replaces the whole model.
// Missing levels are created as objects, and a scalar in the way is replaced by one: "x" at
// "/items/-/name" in {"items":[]} gives {"items":[{"name":"x"}]}.
bool set_data_at_path(json& model, std::string_view path, json value) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Unescaping comes after the split, so "a~1b" stays one segment that names the key "a/b".
        if (!piece.empty()) segments.push_back(unescape_segment(piece));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.empty()) {
        model = std::move(value);
        return true;
    }
    // Check the whole walk first so that a refused path changes nothing.
    {
        const json* cur = &model;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (cur->is_array()) {
                auto slot = array_slot(*cur, segments[i]);
                if (!slot) return false;
                if (*slot == cur->size()) break;  // appended: everything below is new
                cur = &(*cur)[*slot];
            } else if (cur->is_object() && cur->contains(segments[i])) {
                cur = &(*cur)[segments[i]];
            } else {
                break;  // created from here on
            }
        }
    }
    json* cur = &model;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        const std::string& seg = segments[i];
        if (cur->is_array()) {
            // The check above has accepted this segment, so the slot has a value; levels created
            // during this walk are objects and never reach this branch.
            std::size_t slot = *array_slot(*cur, seg);
            // The new element is a placeholder: null when the value lands right in it, an object
            // when the path goes on below.
            if (slot == cur->size()) cur->push_back(last ? json() : json::object());
            cur = &(*cur)[slot];
        } else {
            if (!cur->is_object()) *cur = json::object();
            json& next = (*cur)[seg];
            // An existing array is kept, so that the next segment can index into it.
            if (!last && !next.is_object() && !next.is_array()) next = json::object();
            cur = &next;
        }
        if (last) *cur = std::move(value);
    }
    return true;
}

}  // namespace orvo::server::a2ui
