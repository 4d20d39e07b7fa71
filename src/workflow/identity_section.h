#pragma once
// Who the agent that owns a run is: its soul and a few of its memories
// (recent and most used), placed at the head of each activity's
// instructions.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::workflow {

// None for an empty agent id, or an agent without soul and memories. A
// failed lookup counts as nothing found.
std::optional<std::string> build_identity_and_memory_section(const db::Store& store, std::string_view agent_id);

}  // namespace orvo::workflow
