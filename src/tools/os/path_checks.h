#pragma once
// Path checks of the file tools, as plain functions so that every tool that
// takes a path from a model (file reads and writes, grep, glob, uploads)
// asks the same questions:
//   - check_sensitive_path: credential and shell start-up files and the
//     data directory's key and settings files, refused to the file
//     resource for reads as well as writes;
//   - check_path_safeguard / protected_path_reason: system, data-directory
//     and credential locations that no write or edit may change;
//   - check_path_scope: an agent's allowed directories.
// Each check looks at the path as written (made absolute by text rules) and
// at its linked form: the real path of its longest existing ancestor joined
// with the rest, so a link, also to a folder in which a new file is to be
// made, cannot lead around it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

// "~" alone, or "~/" at the start, becomes the home directory (HOME, else
// USERPROFILE); every other text is unchanged. Not-UTF-8 bytes become U+FFFD.
std::string expand_path_text(std::string_view path);

// HOME when set and not empty, else the user database's home of this user.
std::optional<std::string> home_directory();

// The absolute form by text rules alone: a relative text is put behind the
// current directory, "." and empty components go, and each ".." removes
// the component before it (with `keep_dotdot` they stay). Nothing for an
// empty text or when the current directory cannot be read.
std::optional<std::string> lexical_absolute(std::string_view path, bool keep_dotdot = false);

// The real path of the longest existing ancestor of an absolute path, joined
// with the components below it that do not exist (yet). Nothing when not
// even "/" resolves.
std::optional<std::string> linked_form(std::string_view absolute_path);

// Nothing when the file resource may use `path`; else "blocked: {action}
// access to {path} is restricted (sensitive path)", or an "invalid path: "
// text for a path that cannot be made absolute.
std::optional<std::string> check_sensitive_path(std::string_view path, std::string_view action);

// The same judgement of a place that a path was found to reach when it was
// opened (the real path of the opened file, or of the opened folder joined
// with the file's name), for `path` as the caller gave it: "Error: " and the
// sensitive-path text; for "write" and "edit" also the protected-path text
// of check_path_safeguard. Nothing when the place may be used.
std::optional<std::string> opened_place_refusal(std::string_view real_path, std::string_view action,
                                                std::string_view path);

// Whether `name` is the last component of a sensitive location (".npmrc",
// "config.json", ".mcp-key", ...): an entry of a folder that is not itself
// sensitive can only be one when it is a link or carries such a name.
bool is_sensitive_entry_name(std::string_view name);

// The reason a location is protected from writes, or nothing.
std::optional<std::string> protected_path_reason(std::string_view absolute_path);

// The path a file call names: a non-empty string `path`, else a non-empty
// string `dir`; "" when neither.
std::string effective_file_path(const nlohmann::json& input);

// A write or edit of a protected location: "BLOCKED: cannot {action}
// {quoted path} — {reason}. This is a hard safety limit ..."; else nothing.
std::optional<std::string> check_path_safeguard(const nlohmann::json& input);

// The text in double quotes with \", \\, \t, \r, \n, \0 and \u{hex} for
// other control and unprintable characters.
std::string quoted_form(std::string_view text);

// True when `path` (already absolute) lies at or under one of the allowed
// directories, compared by text after both are made absolute.
bool path_within_allowed_dirs(std::string_view path, const std::vector<std::string>& allowed);

// The agent path scope of a call of `tool` ("os", "file", "system" or
// "shell"); nothing when `allowed` is empty or the call is not confined.
std::optional<std::string> check_path_scope(std::string_view tool, const nlohmann::json& input,
                                            const std::vector<std::string>& allowed);
std::optional<std::string> check_file_path_scope(const nlohmann::json& input, const std::vector<std::string>& allowed);
std::optional<std::string> check_shell_cwd_scope(const nlohmann::json& input, const std::vector<std::string>& allowed);

// The agent a tool call acts for: the agent of an agent-scoped session key
// ("agent:{id}..."). A model-given "agent_id" is honoured only when it names
// that same agent, so a call can never act for another agent; a session
// that is not agent-scoped gives "".
std::string resolve_agent_id(const nlohmann::json& input, std::string_view session_key);

}  // namespace orvo::tools::os
