#pragma once
// What changed between two versions of the agent map: one notification per
// agent that appeared, changed or disappeared, each carrying its own copy of
// the agent. The whole record is compared: its AGENT.md, agent.json and
// theme texts and everything its manifest and folder gave it (name,
// version, id, window, app flag and paths), so a manifest-only change is an
// update too.
//
// A disappearance and an appearance of the same agent folder, or of the same
// non-empty manifest id, are one update carrying the agent under its new key
// (a rename in the front matter or the manifest), so the receiver renames
// the agent instead of switching it off.
#include <string>
#include <vector>

#include "agent/definitions/agent_loader.h"

namespace orvo::agent {

struct AgentFsEvent {
    enum class Kind { Added, Updated, Removed };
    Kind kind = Kind::Added;
    std::string key;    // the agent key in the map it belongs to (the old map for Removed)
    LoadedAgent agent;  // the new agent; for Removed the one the old map held
};

const char* agent_fs_event_name(AgentFsEvent::Kind kind);  // "added", "updated", "removed"

// The notifications that take `before` to `after`: every Added and Updated
// (in key order), then every Removed (in key order).
std::vector<AgentFsEvent> diff_agent_maps(const AgentMap& before, const AgentMap& after);

}  // namespace orvo::agent
