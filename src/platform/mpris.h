#pragma once
// Media players on the session bus (MPRIS: org.mpris.MediaPlayer2.*).
//
//   auto player = platform::active_mpris_player();   // none: no player runs
//   if (player && *player) (void)platform::mpris_command(**player, "Pause");
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

// What a player says about itself.
struct MprisState {
    std::string status;  // PlaybackStatus: "Playing", "Paused" or "Stopped"
    std::string title;   // xesam:title, "" when unknown
    std::string artist;  // xesam:artist, names joined by ", "
    std::optional<double> volume;  // 0.0-1.0, none when the player has none
    std::optional<bool> shuffle;   // none when the player has none
};

// The player to act on: the first one that plays, else the first by bus
// name; none when no player runs. Fails when the bus cannot be reached.
std::expected<std::optional<std::string>, Error> active_mpris_player();

// Play, Pause, PlayPause, Next, Previous or Stop on the player.
std::expected<void, Error> mpris_command(const std::string& player, std::string_view method);
// Has the player open and play `uri` (OpenUri).
std::expected<void, Error> mpris_open_uri(const std::string& player, const std::string& uri);
std::expected<MprisState, Error> mpris_state(const std::string& player);
std::expected<void, Error> mpris_set_volume(const std::string& player, double volume);
std::expected<void, Error> mpris_set_shuffle(const std::string& player, bool on);
// The names of the player's playlists; none when it offers no playlists.
std::expected<std::optional<std::vector<std::string>>, Error> mpris_playlists(const std::string& player);

}  // namespace orvo::platform
