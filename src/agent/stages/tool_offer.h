#pragma once
// The tool offer (tool_offer.cpp): the tools of the turn's request (sorted
// by name, schemas frozen for the run) and the deferred tools left out.
#include <map>
#include <set>
#include <string>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "core/json_value.h"

namespace orvo::agent::stages {

// What the offer keeps for the whole run.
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

// Never fails.
void offer_tools(RunCore& st, ToolOfferState& offer, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
