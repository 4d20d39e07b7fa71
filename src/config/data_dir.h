#pragma once
// The data directory: where it is, the folders and marker files directly
// below it, and the bot identity file.
//
// Nothing is cached: every call resolves the directory anew from the
// environment, so a change of ORVO_HOME is seen by the next call.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "types/error.h"

namespace orvo::config {

using types::CoreError;
using types::Result;

// ORVO_HOME, else ORVO_DATA_DIR (deprecated; warned about once per process),
// else the per-user data folder: $XDG_DATA_HOME/Orvo when that variable is an
// absolute path, else <home>/.local/share/Orvo, the home being HOME when set
// and not empty, else the user database's entry. Fails with DataDir
// "cannot determine data directory" when there is no home. Creates nothing.
Result<std::filesystem::path> resolve_data_dir();

// The user's home: HOME when set and not empty, else the user database's
// entry for the current user; none without either.
std::optional<std::string> home_dir();

// Creates the data directory (with parents) and its `data` folder; gives its
// path.
Result<std::filesystem::path> ensure_data_dir();

// Takes group and other access away from what the program keeps in the data
// directory, for folders and files that earlier versions created readable
// by everyone: the directory itself, data/ and logs/; every file in logs/;
// the database file `db_path` (none for an empty path or a "file:" URI)
// with its -wal, -shm and -journal files. Only entries of this user are
// changed, links are not followed, missing ones are passed over; new ones
// come out private through the process's umask (077). One text per entry
// whose mode could not be changed.
std::vector<std::string> restrict_private_modes(const std::filesystem::path& db_path);

// Creates, in this order and stopping at the first failure: data,
// files/large_inputs, orvo/{skills,agents}, user/{skills,agents},
// appdata/{skills,agents}, appdata/plugins.
Result<void> ensure_artifact_dirs();

// Whether `.setup-complete` exists in the data directory.
Result<bool> is_setup_complete();

// Writes `.setup-complete` with the current Unix time in seconds.
Result<void> mark_setup_complete();

// The trimmed content of `.extension-secret`, none when missing, unreadable
// or blank.
std::optional<std::string> read_extension_secret();

// The existing relay secret, or a new one of 64 lower-case hex digits
// written to `.extension-secret` with mode 0600.
Result<std::string> ensure_extension_secret();

// <data dir>/orvo and <data dir>/user; create nothing.
Result<std::filesystem::path> orvo_dir();
Result<std::filesystem::path> user_dir();

// The bot identity of this installation (`bot_id`, 36 bytes, mode 0400).
std::optional<std::string> read_bot_id();
Result<void> write_bot_id(const std::string& id);
std::string get_or_create_bot_id();

// Names below the data directory.
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kModelsFile = "models.yaml";
inline constexpr const char* kBotIdFile = "bot_id";
inline constexpr const char* kSetupCompleteFile = ".setup-complete";
inline constexpr const char* kExtensionSecretFile = ".extension-secret";
inline constexpr const char* kLogsDir = "logs";

}  // namespace orvo::config
