#pragma once
// The owner's review of staged learnings: one learning as the Inbox shows
// it, and its resolution. A resolution claims the learning with its
// conditional status update; two resolutions of one learning run one at a
// time, and the one that finds it no longer pending only reports the stored
// status (no event, nothing applied).
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "server/agents/agents_service.h"
#include "server/agents/learned_skill_replay.h"
#include "wire/answers.h"

namespace orvo::server {

class AgentLearningsService {
public:
    AgentLearningsService(AgentsServiceParts parts, SkillReplayParts replay)
        : parts_(std::move(parts)), replay_(std::move(replay)) {}

    // The learning; NotFound when there is none.
    types::Result<wire::answers::AgentLearningsAnswer> get(const std::string& id) const;
    // The status, with a message for a conflict; sends "learning_resolved"
    // for the status this call stored.
    types::Result<wire::answers::ResolveLearningAnswer> resolve(const std::string& id, bool approved) const;

private:
    AgentsServiceParts parts_;
    SkillReplayParts replay_;  // an approved learned skill write
};

}  // namespace orvo::server
