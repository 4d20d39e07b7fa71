#pragma once
// The workflow builder's side conversation with the Architect: one session
// per agent ("agent:{id}:help:workflow") whose first stored message is a
// system prompt holding the user's current draft and selection. Starting
// over leaves that prompt and the Architect's greeting; a refresh only
// brings the prompt up to date and keeps the exchange so far. No model is
// called here: the ordinary chat path carries the conversation.
//
//   auto key = open_workflow_builder_chat(store, sessions, "a1", workflow_builder_draft(body));
//   // "agent:a1:help:workflow"
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

struct WorkflowBuilderDraft {
    std::string workflows = "{}";  // the draft as indented JSON, shown to the model as it is
    std::string selected_workflow;                        // empty: none
    std::string selected_activity;                        // used only with a workflow
    bool refresh = false;
};

// The members of a request body; anything else is ignored.
WorkflowBuilderDraft workflow_builder_draft(const nlohmann::json& body);

std::string workflow_builder_prompt(const std::string& agent_name, const WorkflowBuilderDraft& draft);
std::string workflow_builder_greeting(const std::string& agent_name, const std::string& selected_workflow);

// The session key. NotFound without the agent; a failure to store the
// system prompt fails the call (the builder would talk to a model that
// cannot see the draft), the greeting's only logs.
types::Result<std::string> open_workflow_builder_chat(const db::Store& store, agent::SessionManager& sessions,
                                                      const std::string& agent_id, const WorkflowBuilderDraft& draft);

}  // namespace orvo::server
