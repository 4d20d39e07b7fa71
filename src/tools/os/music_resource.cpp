/*
 * Carries out music calls against the desktop's active media player and its file index. The action
 * is first sorted: a library search returns without needing a player, and an unknown action ends
 * there. The rest need a running player, which is looked up once and used for the whole call.
 * Plain transport commands and settings with a value are sent straight away; status, volume and
 * shuffle without a value first read the player's state and answer from it or, for shuffle, flip
 * it.
 */
#include "tools/os/music_resource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/file_index.h"
#include "platform/mpris.h"
#include "tools/error_hints.h"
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

// The shared ending of commands that have nothing to report but success or failure.
ToolResult done(const std::expected<void, platform::Error>& r) {
    if (!r) return player_error(r.error().message());
    return tool_result_ok("OK");
}

std::string lower(std::string s) {
    s = core::ascii_lowercase(s);
    return s;
}

std::string track_line(const platform::IndexedTrack& t) { return t.title + " - " + t.artist; }

// The library is the desktop's file index: its audio files by title, artist
// or album.
std::expected<std::vector<platform::IndexedTrack>, ToolResult> library_tracks(std::string_view action,
                                                                               const std::string& query) {
    auto tracks = platform::indexed_tracks(query, std::nullopt);
    if (tracks) return std::move(*tracks);
    // A missing index is told apart from a failed search: the first asks the model not to retry,
    // the second is an ordinary error. Both come back as finished results, which callers return
    // unchanged.
    if (tracks.error().kind == platform::FileIndexFault::absent)
        return std::unexpected(not_available(
            action, "the music library is read from the desktop's file index (Tracker), which is not running here (" +
                        tracks.error().message + ")"));
    return std::unexpected(tool_result_error("Music library search failed: " + tracks.error().message));
}

ToolResult search_library(const std::string& query) {
    if (query.empty())
        return tool_result_error(missing_param_error(
            "search", "query", R"(os(resource: "music", action: "search", query: "beethoven symphony"))"));
    auto tracks = library_tracks("search", query);
    if (!tracks) return tracks.error();
    std::string out;
    for (const auto& t : *tracks) out += (out.empty() ? "" : "\n") + track_line(t);
    // A search that finds nothing says so rather than "OK".
    if (out.empty()) return tool_result_ok("No tracks found matching '" + query + "'");
    return tool_result_ok(std::move(out));
}

// The track of the library that `query` names (the one whose "title -
// artist" it is, else the first found) opened in `player`.
ToolResult play_from_library(const std::string& player, const std::string& query) {
    auto tracks = library_tracks("play", query);
    if (!tracks) return tracks.error();
    // An error here, unlike in search_library, because play was asked to start something and could
    // not.
    if (tracks->empty()) return tool_result_error("No music in the library matches '" + query + "'");
    auto chosen = std::find_if(tracks->begin(), tracks->end(),
                               [&](const auto& t) { return lower(track_line(t)) == lower(query); });
    const auto& track = chosen != tracks->end() ? *chosen : tracks->front();
    if (auto r = platform::mpris_open_uri(player, track.uri); !r) return player_error(r.error().message());
    return tool_result_ok("Playing " + track_line(track));
}

}  // namespace

ToolResult run_music_action(const json& input) {
    const std::string action = text_member(input, "action");
    // Stays null for the actions that are more than one player command. Further down a set method
    // means send it and be done.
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
        return search_library(text_member(input, "query"));
    else if (action != "status" && action != "volume" && action != "playlists" && action != "shuffle")
        return tool_result_error(fmt::format(
            "Unknown action '{}'. Use: play, pause, next, previous, status, search, volume, playlists, shuffle",
            action));

    auto found = platform::active_mpris_player();
    if (!found) return tool_result_error("Failed to reach the media players: " + found.error().message());
    if (!*found) return tool_result_error("No media player is running");
    const std::string& player = **found;
    // Must come before the plain command, since "play" has its method set too and would otherwise
    // resume the player and ignore the query.
    if (const std::string query = text_member(input, "query"); action == "play" && !query.empty())
        return play_from_library(player, query);
    if (method) return done(platform::mpris_command(player, method));

    if (action == "playlists") {
        auto lists = platform::mpris_playlists(player);
        if (!lists) return player_error(lists.error().message());
        // Three outcomes are kept apart: the request failed, the player has no playlist support,
        // or it has support but an empty list.
        if (!*lists) return not_available("playlists", "the media player offers no playlists");
        if ((*lists)->empty()) return tool_result_ok("No playlists");
        std::string out;
        for (const auto& name : **lists) out += (out.empty() ? "" : ", ") + name;
        return tool_result_ok(std::move(out));
    }

    const json* value = given_value(input);
    // The tool speaks in percent and the player in fractions: a level of 50 is sent as 0.5.
    if (action == "volume" && value) return done(platform::mpris_set_volume(player, level_value(*value) / 100.0));
    if (action == "shuffle" && value) return done(platform::mpris_set_shuffle(player, switch_value(*value)));

    auto state = platform::mpris_state(player);
    if (!state) return player_error(state.error().message());
    if (action == "status") {
        // Compared before lowercasing, in the spelling MPRIS uses. A stopped player gives "Not
        // playing" even if it still reports a title.
        if (state->status == "Stopped") return tool_result_ok("Not playing");
        const std::string status = lower(state->status);
        if (state->title.empty()) return tool_result_ok(status);
        return tool_result_ok(fmt::format("{} - {} [{}]", state->title, state->artist, status));
    }
    if (action == "volume") {
        if (!state->volume) return not_available("volume", "the media player has no volume control");
        // Rounded, not cut off: 0.29 * 100 comes out slightly below 29 in floating point, and a
        // bare cast would report 28.
        return tool_result_ok(std::to_string(static_cast<int>(std::lround(*state->volume * 100))));
    }
    // Only shuffle without a value gets this far, and it toggles. The current setting must be
    // known for that, so a player that reports none is refused. The answer names the new state,
    // while setting it by value answers "OK".
    if (!state->shuffle) return not_available("shuffle", "the media player has no shuffle setting");
    const bool on = !*state->shuffle;
    if (auto r = platform::mpris_set_shuffle(player, on); !r) return player_error(r.error().message());
    return tool_result_ok(on ? "Shuffle: ON" : "Shuffle: OFF");
}

}  // namespace orvo::tools::os
