#include "tools/os/music_resource.h"

#include <cctype>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/mpris.h"
#include "tools/os/setting_values.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

std::string text_member(const json& input, const char* name) {
    if (!input.is_object()) return {};
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The `value` member unless it is missing or null.
const json* given_value(const json& input) {
    if (!input.is_object()) return nullptr;
    auto it = input.find("value");
    return it == input.end() || it->is_null() ? nullptr : &*it;
}

ToolResult not_available(std::string_view action, std::string_view why) {
    return tool_result_error(fmt::format(
        "os(resource: \"music\", action: \"{}\") is not available on this platform: {}. Do not retry — tell the "
        "user.",
        action, why));
}

ToolResult player_error(const std::string& what) { return tool_result_error("Media player error: " + what); }

ToolResult done(const std::expected<void, std::string>& r) {
    if (!r) return player_error(r.error());
    return tool_result_ok("OK");
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ToolResult run_music_action(const json& input) {
    const std::string action = text_member(input, "action");
    const char* method = nullptr;
    if (action == "play")
        method = "Play";
    else if (action == "pause")
        method = "Pause";
    else if (action == "next")
        method = "Next";
    else if (action == "previous")
        method = "Previous";
    else if (action == "search")
        return not_available("search", "MPRIS players offer no library search");
    else if (action != "status" && action != "volume" && action != "playlists" && action != "shuffle")
        return tool_result_error(fmt::format(
            "Unknown action '{}'. Use: play, pause, next, previous, status, search, volume, playlists, shuffle",
            action));

    auto found = platform::active_mpris_player();
    if (!found) return tool_result_error("Failed to reach the media players: " + found.error());
    if (!*found) return tool_result_error("No media player is running");
    const std::string& player = **found;
    if (method) return done(platform::mpris_command(player, method));

    if (action == "playlists") {
        auto lists = platform::mpris_playlists(player);
        if (!lists) return player_error(lists.error());
        if (!*lists) return not_available("playlists", "the media player offers no playlists");
        if ((*lists)->empty()) return tool_result_ok("No playlists");
        std::string out;
        for (const auto& name : **lists) out += (out.empty() ? "" : ", ") + name;
        return tool_result_ok(std::move(out));
    }

    const json* value = given_value(input);
    if (action == "volume" && value) return done(platform::mpris_set_volume(player, level_value(*value) / 100.0));
    if (action == "shuffle" && value) return done(platform::mpris_set_shuffle(player, switch_value(*value)));

    auto state = platform::mpris_state(player);
    if (!state) return player_error(state.error());
    if (action == "status") {
        if (state->status == "Stopped") return tool_result_ok("Not playing");
        const std::string status = lower(state->status);
        if (state->title.empty()) return tool_result_ok(status);
        return tool_result_ok(fmt::format("{} - {} [{}]", state->title, state->artist, status));
    }
    if (action == "volume") {
        if (!state->volume) return not_available("volume", "the media player has no volume control");
        return tool_result_ok(std::to_string(static_cast<int>(std::lround(*state->volume * 100))));
    }
    if (!state->shuffle) return not_available("shuffle", "the media player has no shuffle setting");
    const bool on = !*state->shuffle;
    if (auto r = platform::mpris_set_shuffle(player, on); !r) return player_error(r.error());
    return tool_result_ok(on ? "Shuffle: ON" : "Shuffle: OFF");
}

}  // namespace orvo::tools::os
