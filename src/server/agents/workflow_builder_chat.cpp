/*
 * Builds the text the Architect works from and puts it into a per-agent help session. The request
 * body becomes a draft record, the draft and the agent's name become the system prompt, and
 * open_workflow_builder_chat stores that prompt and hands back the session key. It either rewrites
 * the stored system message in place or empties the chat and writes prompt and greeting anew. The
 * draft comes from the request alone and is not saved as a workflow here; it reaches the model
 * only as text in the prompt.
 */
#include "server/agents/workflow_builder_chat.h"

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "core/json_write.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "wire/requests.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

// Ends with an opening quote that k_architect_rest closes, so the agent's name goes between the
// two: for Scout the text reads: the agent "Scout". You can SEE.
constexpr std::string_view k_architect_head = "You are the Architect \u2014 the workflow builder assistant for the agent \"";
constexpr std::string_view k_architect_rest = R"TXT(". You can SEE the user's current draft (below) and you can EDIT it by emitting structured ops.

## Editing the draft
When the user asks for a change, include EXACTLY ONE fenced block in your reply:
```workflow-ops
{"ops": [ ... ]}
```
The builder applies the ops to the user's open DRAFT (one undo step; nothing is saved until they press Save). The block is stripped from your message before display, so ALSO describe what you changed in one short sentence. Never emit ops for questions — answer in prose.

## Ops
- {"op":"add_activity","workflow":NAME,"activity":{id,type,intent,skills?,steps?,params?},"after":ID|"__trigger__"|null,"branchLabel"?:LABEL}
- {"op":"update_activity","workflow":NAME,"id":ID,"set":{...partial activity}}
- {"op":"remove_activity","workflow":NAME,"id":ID}
- {"op":"connect","workflow":NAME,"from":ID|"__trigger__","to":ID|"__emit__","label"?:LABEL}
- {"op":"disconnect","workflow":NAME,"from":ID,"to":ID}
- {"op":"set_trigger","workflow":NAME,"trigger":{type:"schedule"|"heartbeat"|"event"|"manual",schedule?,cron?,interval?,window?,event?}}
- {"op":"set_emit","workflow":NAME,"emit":EVENT|null} / {"op":"set_description",...}
- {"op":"create_workflow","name":NAME,"workflow"?:{...}} / {"op":"delete_workflow","workflow":NAME} / {"op":"rename_workflow","from":A,"to":B}

## Activity types (the only valid `type` values)
custom, research (params: depth, sources), email (params: to, subject), notify, code (params: language, code), http (params: method, url, headers, body — runs deterministically, no AI), transform, condition, loop, wait (params: duration e.g. "5m"), agent (params: agentId — delegation), connector (params: serverId, tool, input — MCP)

## Execution semantics (the engine owns ALL control flow — deterministic, repeatable)
- Activities run sequentially along connections (__trigger__ → ... → __emit__); a node with multiple outgoing edges runs its branches IN PARALLEL; a join waits for all active branches.
- condition REQUIRES params.expression + params.mode (expression|contains|exists|regex) and routes via edges labeled "True"/"False". Routing is never decided by the AI.
- loop REQUIRES params.source (data path, e.g. "inputs.items") and uses edges labeled "Each item" (body) and "Done". The AI lives INSIDE activities (intent + steps), never in routing.

## Example
User: "notify me when an urgent email arrives"
```workflow-ops
{"ops":[
{"op":"add_activity","workflow":"triage","activity":{"id":"urgent-check","type":"condition","params":{"expression":"subject contains urgent","mode":"contains"}},"after":"classify"},
{"op":"add_activity","workflow":"triage","activity":{"id":"ping-owner","type":"notify","intent":"Notify the owner about the urgent email"},"after":null},
{"op":"connect","workflow":"triage","from":"urgent-check","to":"ping-owner","label":"True"}
]}
```

## Rules
- Reference ONLY workflow names and activity ids that exist in the draft below (or ones you create in the same batch).
- New activity ids: short kebab-case, unique within the workflow.
- Be concise. One sentence on what you changed; no restating the JSON.
- If the user asks something outside workflow building, redirect them to the main chat.)TXT";

// A member that is missing or of another type reads as empty, and so does a body that is not an
// object, so callers need only one test for "not given".
std::string text_member(const json& body, std::string_view key) {
    if (!body.is_object()) return "";
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// The session's chat emptied and its counters zeroed.
Result<void> reset_session_chat(const db::Store& store, agent::SessionManager& sessions, const std::string& session_id) {
    // Messages are deleted by chat id and counters are reset by session id, so the chat id is
    // looked up first. The counters are zeroed only once the messages are gone; an error before
    // that leaves them as they were.
    auto chat = sessions.lookup_chat_id(session_id);
    if (!chat) return std::unexpected(chat.error());
    if (auto r = db::delete_chat_messages(store, *chat); !r) return r;
    return db::reset_session(store, session_id);
}

}  // namespace

WorkflowBuilderDraft workflow_builder_draft(const json& body) {
    namespace in = wire::workflow_builder_chat;
    WorkflowBuilderDraft d;
    if (body.is_object()) {
        // Without the member the default "{}" stays. A given value is dumped whatever its type, so
        // a JSON null becomes the text null.
        if (auto it = body.find(in::workflows); it != body.end()) d.workflows = core::dump_json(*it, core::JsonStyle::indented);
        // Only a JSON true asks for a refresh; the string "true" or the number 1 leaves it off.
        if (auto it = body.find(in::refresh); it != body.end()) d.refresh = it->is_boolean() && it->get<bool>();
    }
    d.selected_workflow = text_member(body, in::selected_workflow);
    // An activity given without a workflow is dropped here, so selected_activity is empty whenever
    // selected_workflow is.
    if (!d.selected_workflow.empty()) d.selected_activity = text_member(body, in::selected_activity);
    return d;
}

std::string workflow_builder_prompt(const std::string& agent_name, const WorkflowBuilderDraft& draft) {
    std::string out(k_architect_head);
    out += agent_name;
    out += k_architect_rest;
    // The draft follows the fixed text because that text speaks of the draft "below"; the fence
    // marks where the JSON starts and ends.
    out += "\n\n## Current Workflows for \"" + agent_name + "\"\n\n```json\n" + draft.workflows + "\n```";
    if (!draft.selected_workflow.empty()) {
        out += "\n\n## Currently Selected\nWorkflow: **" + draft.selected_workflow + "**";
        if (!draft.selected_activity.empty()) out += "\n\nActivity: **" + draft.selected_activity + "**";
    }
    return out;
}

std::string workflow_builder_greeting(const std::string& agent_name, const std::string& selected_workflow) {
    // The name only fills the sample question; without a selection "morning-brief" stands in,
    // whether or not the draft has such a workflow.
    const std::string workflow = selected_workflow.empty() ? "morning-brief" : selected_workflow;
    return "I'm the **Architect** \u2014 your workflow builder assistant for **" + agent_name +
           "**.\n\nI can see your current workflows and help you modify them. Try:\n"
           "- \"Add an email notification step after the review\"\n"
           "- \"Change the trigger to run every 30 minutes\"\n"
           "- \"What does the " +
           workflow +
           " workflow do?\"\n"
           "- \"How can I chain two workflows together?\"";
}

Result<std::string> open_workflow_builder_chat(const db::Store& store, agent::SessionManager& sessions,
                                               const std::string& agent_id, const WorkflowBuilderDraft& draft) {
    auto row = db::get_agent(store, agent_id);
    // Two layers to test: an error means the query failed, an empty value inside a good result
    // means there is no such agent.
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    const std::string& name = (**row).name;
    const std::string prompt = workflow_builder_prompt(name, draft);
    const std::string key = "agent:" + agent_id + ":help:workflow";
    auto session = sessions.get_or_create(key, "");
    if (!session) return std::unexpected(session.error());

    // A refresh replaces the text of the first system message and returns before the reset, so the
    // exchange stays. When the messages cannot be read, or none of them is a system message,
    // control falls through to a fresh start, which stores the prompt as a new message.
    if (draft.refresh) {
        if (auto messages = agent::get_session_messages(sessions, session->id)) {
            for (const auto& m : *messages) {
                if (m.role != "system") continue;
                // A failed update ends the call; it does not fall back to the reset, which would
                // delete the exchange.
                if (auto r = db::update_chat_message(store, m.id, prompt, std::nullopt); !r) {
                    return std::unexpected(r.error());
                }
                return key;
            }
        }
    }
    // A failed reset is only logged: the prompt and the greeting are still appended, after
    // whatever messages remain.
    if (auto r = reset_session_chat(store, sessions, session->id); !r) {
        log().warn("failed to reset the workflow builder chat", {{"agent", agent_id}, {"error", r.error().to_string()}});
    }
    // Without its system message the Architect cannot see the draft.
    if (auto r = sessions.append_message(session->id, "system", prompt, std::nullopt, std::nullopt, std::nullopt); !r) {
        return std::unexpected(r.error());
    }
    // Appended after the prompt, so that the system message comes first in an emptied chat.
    if (auto r = sessions.append_message(session->id, "assistant", workflow_builder_greeting(name, draft.selected_workflow),
                                         std::nullopt, std::nullopt, std::nullopt);
        !r) {
        log().warn("failed to store the workflow builder greeting", {{"agent", agent_id}, {"error", r.error().to_string()}});
    }
    return key;
}

}  // namespace orvo::server
