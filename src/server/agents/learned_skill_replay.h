#pragma once
// An approved staged learned-skill write, replayed: the skill as the agent
// sees it now is checked against what the write was staged over, then the
// `skill` tool runs the write in a context of the agent's own (its
// permissions, only the skill tool reachable, the target taken as loaded so
// an update or delete passes the read-before-write rule, applied at once
// rather than staged again), bounded in time.
//
//   auto r = replay_learned_skill_write(parts, write);  // applied, conflict, or the failure's text
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orvo::db {
class Store;
struct PendingWrite;
}  // namespace orvo::db

namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}  // namespace orvo::tools

namespace orvo::server {

struct SkillReplayParts {
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<tools::SkillLoader> skills;
    std::chrono::milliseconds limit{60'000};  // "timed out" past it
};

enum class ReplayOutcome : std::uint8_t {
    applied,
    conflict,  // the skill changed (or appeared, for a create) since the write was staged; nothing ran
};

// The tool's error text, "timed out", or "skill replay is not available"
// without a registry or loader; nothing is applied then.
std::expected<ReplayOutcome, std::string> replay_learned_skill_write(const SkillReplayParts& parts,
                                                                     const db::Store& store,
                                                                     const db::PendingWrite& write);

}  // namespace orvo::server
