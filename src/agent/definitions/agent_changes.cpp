#include "agent/definitions/agent_changes.h"

#include <algorithm>
#include <optional>

namespace orvo::agent {

namespace {

std::vector<std::string> sorted_keys(const AgentMap& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [key, a] : map) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The same agent under another key: the same folder, or the same package id.
bool same_agent(const LoadedAgent& a, const LoadedAgent& b) {
    if (!a.folder.empty() && a.folder == b.folder) return true;
    return a.manifest_id && !a.manifest_id->empty() && a.manifest_id == b.manifest_id;
}

}  // namespace

const char* agent_fs_event_name(AgentFsEvent::Kind kind) {
    switch (kind) {
    case AgentFsEvent::Kind::Added: return "added";
    case AgentFsEvent::Kind::Updated: return "updated";
    case AgentFsEvent::Kind::Removed: return "removed";
    }
    return "updated";
}

std::vector<AgentFsEvent> diff_agent_maps(const AgentMap& before, const AgentMap& after) {
    std::vector<std::string> added, removed;
    std::vector<AgentFsEvent> out;
    for (const auto& key : sorted_keys(after)) {
        const auto it = before.find(key);
        if (it == before.end()) added.push_back(key);
        else if (!(it->second == after.at(key))) out.push_back({AgentFsEvent::Kind::Updated, key, after.at(key)});
    }
    for (const auto& key : sorted_keys(before)) {
        if (!after.contains(key)) removed.push_back(key);
    }
    // A rename: the key that went and the key that came are one agent.
    std::vector<std::string> gone;
    for (const auto& old_key : removed) {
        const auto match = std::find_if(added.begin(), added.end(), [&](const std::string& new_key) {
            return same_agent(before.at(old_key), after.at(new_key));
        });
        if (match == added.end()) {
            gone.push_back(old_key);
            continue;
        }
        out.push_back({AgentFsEvent::Kind::Updated, *match, after.at(*match)});
        added.erase(match);
    }
    for (const auto& key : added) out.push_back({AgentFsEvent::Kind::Added, key, after.at(key)});
    // Added and Updated first, each group in key order.
    std::stable_sort(out.begin(), out.end(), [](const AgentFsEvent& a, const AgentFsEvent& b) {
        return a.key < b.key;
    });
    for (const auto& key : gone) out.push_back({AgentFsEvent::Kind::Removed, key, before.at(key)});
    return out;
}

}  // namespace orvo::agent
