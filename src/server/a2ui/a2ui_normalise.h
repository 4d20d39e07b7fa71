#pragma once
// The forgiving component notation agents write, rewritten into the A2UI
// v0.9 form clients render, and the data-model writes at a JSON Pointer.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server::a2ui {

// "auto-" and 32 lower-case hex digits of a fresh random UUID.
std::string generated_component_id();

// The parsed document when `text` (after leading blanks) starts with "{" or
// "[" and parses whole; anything else stays a text (so "42" or "true" keep
// their text). False when it stays a text.
bool parse_json_text(std::string_view text, nlohmann::json& out);

// Same length and order: bare texts become Text components, "type" moves to
// "component", "props" merge in (present keys win), simplified kinds map to
// standard names, a button label is set aside as "_auto_label" and a button
// action becomes {"event":{"name":…}}.
std::vector<nlohmann::json> normalize_components(std::vector<nlohmann::json> components);

// Each set-aside button label becomes a Text component "<id>-label" (a fresh
// id for a button whose id is not a text) named by the button's "child";
// without a component "root", a Column "root" is put first whose children are
// the ids no other component names in "child" or "children".
std::vector<nlohmann::json> apply_auto_labels(std::vector<nlohmann::json> components);

// Stores `value` at the RFC 6901 pointer `path`, empty segments skipped (so
// "" and "/" mean the whole model, "a//b/" is "/a/b"): "~1" is "/", "~0" is "~"; an array takes a decimal index of an
// existing element, or "-" / its size to append; missing object members are
// created as objects on the way and a scalar on the way is replaced by an
// object. False, with the model unchanged, when a segment meets an array and
// is neither "-" nor an index up to its size.
bool set_data_at_path(nlohmann::json& model, std::string_view path, nlohmann::json value);

}  // namespace orvo::server::a2ui
