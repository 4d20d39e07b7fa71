#pragma once
// Whether a marketplace item (skill, agent or plugin) already sits in the
// data directory, under user/ or orvo/, so an install event can skip it.
//
//   if (auto dir = config::resolve_data_dir(); dir && is_artifact_installed(*dir, slug, kind)) skip();
//
// A data directory that cannot be resolved means "not installed": the caller
// answers false without asking.
#include <filesystem>
#include <string_view>

namespace orvo::qapp {

// `kind` "plugin" looks in plugins/, "agent" in agents/ (a folder holding an
// AGENT.md at any depth, letter case ignored, or a file ending in ".qapp"),
// anything else in skills/. A slug that is empty, "." or "..", or holds a
// "/" names nothing. Never fails: what cannot be read is not there.
bool is_artifact_installed(const std::filesystem::path& data_dir, std::string_view slug, std::string_view kind);

// Whether user/<folder>/<slug>, else orvo/<folder>/<slug>, exists (links
// followed; a dangling one does not count).
bool artifact_dir_exists(const std::filesystem::path& data_dir, std::string_view slug, std::string_view folder);

}  // namespace orvo::qapp
