#pragma once
// The context a sub-agent starts with, stored in its session ahead of its
// user message: the instructions of the skills it was given and the skills
// block of the plugins it was given. Each is one "user" message marked as
// meta, so the interface hides it while the model reads it.
#include <string>
#include <vector>

namespace orvo::db {
class Store;
}
namespace orvo::tools {
class SkillLoader;
}

namespace orvo::agent {

class SessionManager;
struct RunRequest;

// "[Loading skill: {name}]\n\n{text}" and its metadata
// {"isMeta":true,"skillPreload":"{name}"}.
std::string skill_preload_content(const std::string& name, const std::string& text);
std::string skill_preload_metadata(const std::string& name);

// "[Loading plugin context]\n\n{block}" with {"isMeta":true,"pluginPreload":true}.
std::string plugin_preload_content(const std::string& block);
inline constexpr const char* plugin_preload_metadata = R"({"isMeta":true,"pluginPreload":true})";

// Stores the request's skill pre-loads (in order; unknown and disabled
// skills are skipped with a warning, an empty expansion stores nothing),
// then its plugin pre-load. Without a loader nothing is stored. A message
// that cannot be stored is left out; the run goes on either way.
void store_skill_preloads(SessionManager& sessions, const std::string& session_id, const RunRequest& request,
                          const tools::SkillLoader* loader, const db::Store* store);

}  // namespace orvo::agent
