#pragma once
// What no sandboxed command reads, whatever its configuration: the home
// folder's credential stores, tokens and shell or client histories, and,
// when this program runs as root, the system's root-only files.
//
// The home folder is not hidden as a whole: the script runtimes and their
// packages live there (pyenv, nvm, ~/.local, ~/.cargo, ~/.bun), and a
// script of the user's own skill is expected to use them. Only the known
// secret stores below are hidden.
#include <optional>
#include <string>
#include <vector>

namespace orvo::sandbox {

// The secret stores under `home`, as absolute paths (present or not).
std::vector<std::string> home_secret_paths(const std::string& home);

// When we run as root: the entries under /etc, to two levels, that other
// users may not read (/etc/shadow, /etc/gshadow, /etc/sudoers, private
// keys) as they are now. Empty for any other user, whom the permissions
// already keep out.
std::vector<std::string> root_only_paths();

// When we run as root and `home` is not /root: "/root", to be hidden whole.
std::optional<std::string> root_home_to_hide(const std::string& home);

}  // namespace orvo::sandbox
