#include "app/window_state.h"

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/fs.h"
#include "core/json_reader.h"
#include "core/json_write.h"

namespace orvo::app {

namespace {

constexpr std::string_view kFileName = "window-state.json";

std::optional<WindowState> state_of(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    WindowState s;
    for (auto [key, field] : {std::pair{"x", &s.x}, {"y", &s.y}, {"width", &s.width}, {"height", &s.height}}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_number()) return std::nullopt;
        *field = it->get<double>();
    }
    return s;
}

}  // namespace

std::filesystem::path window_state_path() {
    auto dir = config::resolve_data_dir();
    return (dir ? *dir : std::filesystem::path(".")) / kFileName;
}

WindowStates parse_window_states(std::string_view text) {
    auto doc = core::parse_json_strict(text);
    if (!doc || !doc->is_object()) return {};
    WindowStates map;
    bool map_form = true;
    for (const auto& [label, value] : doc->items()) {
        auto s = state_of(value);
        if (!s) {
            map_form = false;
            break;
        }
        map.emplace(label, *s);
    }
    if (map_form) return map;
    if (auto single = state_of(*doc)) return {{std::string(kMainWindowLabel), *single}};
    return {};
}

namespace {

void write_state(core::JsonWriter& w, const WindowState& s) {
    w.begin_object();
    w.key("x");
    w.value(s.x);
    w.key("y");
    w.value(s.y);
    w.key("width");
    w.value(s.width);
    w.key("height");
    w.value(s.height);
    w.end_object();
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
    core::JsonWriter w;
    w.begin_object();
    for (const auto& [label, s] : states) {
        w.key(label);
        write_state(w, s);
    }
    w.end_object();
    return w.take();
}

std::string serialize_window_state(const WindowState& state) {
    core::JsonWriter w;
    write_state(w, state);
    return w.take();
}

WindowStates load_window_states(const std::filesystem::path& file) {
    auto text = core::read_file(file);
    return text ? parse_window_states(*text) : WindowStates{};
}

std::optional<WindowState> saved_window_state(const std::filesystem::path& file, std::string_view label) {
    auto states = load_window_states(file);
    auto it = states.find(label);
    if (it == states.end() || it->second.width < kMinSavedWidth || it->second.height < kMinSavedHeight) {
        return std::nullopt;
    }
    return it->second;
}

bool save_window_state(const std::filesystem::path& file, std::string_view label, double width, double height,
                       std::optional<std::pair<double, double>> position) {
    if (width < kMinSavedWidth || height < kMinSavedHeight) return false;
    auto states = load_window_states(file);
    auto& entry = states[std::string(label)];
    entry.width = width;
    entry.height = height;
    if (position) std::tie(entry.x, entry.y) = *position;
    return core::write_file_atomic(file, serialize_window_states(states), 0600).has_value();
}

}  // namespace orvo::app
