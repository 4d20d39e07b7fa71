#pragma once
// What the tool offer (tool_offer.cpp) keeps for the whole run.
#include <map>
#include <set>
#include <string>

#include "core/json_value.h"

namespace orvo::agent::stages {

struct ToolOfferState {
    // Deferred tools the conversation has found; only grows.
    std::set<std::string> discovered_deferred;
    // Deferred tools the agent's definition declares (none until agent
    // definitions declare them).
    std::set<std::string> declared_deferred_tools;
    // The input schema under which each tool was first offered in the run:
    // the offer stays byte-identical while the tool set does.
    std::map<std::string, core::JsonValue, std::less<>> frozen_schemas;
};

}  // namespace orvo::agent::stages
