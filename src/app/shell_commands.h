#pragma once
// The shell's own commands, called by the interface over the window bridge:
//
//   get_window_state {label}            -> the saved state or null
//   save_artifact {relPath, saveName}   -> the path of the copy in Downloads
//
// An argument that is missing or not text rejects the call with
// "invalid args `{name}` for command `{command}`: {reason}".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::app {

struct CommandAnswer {
    bool ok = false;
    std::string value;  // JSON text when ok, else the rejection text
    // A file to show in the file manager once answered.
    std::optional<std::filesystem::path> reveal;

    static CommandAnswer resolve(std::string json_text) { return {true, std::move(json_text), std::nullopt}; }
    static CommandAnswer reject(std::string text) { return {false, std::move(text), std::nullopt}; }
};

struct CommandPlaces {
    std::filesystem::path window_state_file;
    // The data directory, or none when it cannot be resolved (its error text).
    types::Result<std::filesystem::path> data_dir = std::filesystem::path();
    // The desktop's configured download folder (XDG), if any.
    std::optional<std::filesystem::path> xdg_download_dir;
    std::optional<std::filesystem::path> home;
};

// Reads a text argument, or gives the rejection.
types::Result<std::string> text_argument(const nlohmann::json& args, std::string_view name, std::string_view command);

// The folder copies go to: the XDG download folder when it is a folder,
// else <home>/Downloads when it exists; none otherwise.
std::optional<std::filesystem::path> downloads_folder(const CommandPlaces& places);

// The first free name in `folder`: `name`, else "stem (n).ext" for n = 1, 2, ...
std::filesystem::path free_target(const std::filesystem::path& folder, const std::string& name);

CommandAnswer save_artifact(const CommandPlaces& places, std::string_view rel_path, std::string_view save_name);

// Runs get_window_state or save_artifact; none for any other command.
std::optional<CommandAnswer> run_shell_command(std::string_view command, const nlohmann::json& args,
                                               const CommandPlaces& places);

}  // namespace orvo::app
