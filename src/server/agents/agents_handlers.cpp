/*
 * Translates HTTP requests on agents into service calls and the results into JSON responses. A
 * handler reads the path, then the body or query where it needs one, and returns at the first part
 * that can't be read, so a service is not called with half-read input. Services are built on the
 * spot from the shared route parts and dropped after the call, so the handlers keep no state
 * between requests. Small helpers turn a result into a response, one for each kind of result. The
 * registration at the end binds each handler to its name.
 */
#include "server/agents/agents_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/time.h"
#include "server/agents/agent_bindings_service.h"
#include "server/agents/agent_chats_service.h"
#include "server/agents/agent_edits_service.h"
#include "server/agents/agent_fields.h"
#include "server/agents/agent_learnings_service.h"
#include "server/agents/agent_operations_service.h"
#include "server/agents/agents_service.h"
#include "server/agents/worker_restart.h"
#include "server/agents/workflow_builder_chat.h"
#include "server/channels/agent_channels_service.h"
#include "server/chat/chat_json.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
namespace answers = wire::answers;

// For services that already return finished JSON, such as the reload; typed records go through
// record_answer instead.
net::Response answer(const types::Result<json>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(*r);
}

// The record type must have a JSON conversion, as json(*r) relies on it. Errors take the same path
// as in answer().
template <class Answer>
net::Response record_answer(const types::Result<Answer>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(json(*r));
}

// For changes that return nothing on success: the body is then just Answer with ok set to true.
// Answer can't be deduced from the argument, so each caller must name it.
template <class Answer>
net::Response ok_answer(const types::Result<void>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(json(Answer{.ok = true}));
}

// ---- GET /agents, GET /agents/active, GET /agents/{id} ----

net::Response list_agents(const AgentsRoutes& state, net::Request& req) {
    // The paging query is checked like everywhere; the list is always whole.
    if (auto page = extract_page_query(req); !page) return std::move(page.error());
    return json_response(json(AgentsService(state.service).list()));
}

// Takes no request, as nothing in the path, query or body bears on the answer.
net::Response active_agents(const AgentsRoutes& state) {
    return json_response(json(AgentsService(state.service).active()));
}

// The error side of an extraction is itself a finished response, so it is moved out and returned
// as it stands. The other handlers do the same.
net::Response get_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(AgentsService(state.service).detail(*id));
}

// ---- creation, update, duplication ----

template <class Answer>
net::Response edit_answer(const EditResult<Answer>& r) {
    if (r) return json_response(json(*r));
    // A conflict becomes a 409 with the service's own message; it must be tested before the line
    // below, which takes the error to be a CoreError.
    if (const auto* taken = std::get_if<Conflict>(&r.error())) return error_json_response(409, taken->message);
    // std::get throws if the variant holds anything else, so a further error alternative in
    // EditResult needs its own branch above.
    return core_error_response(std::get<types::CoreError>(r.error()));
}

// Goes through edit_answer because creating can end in a conflict, which record_answer has no case
// for.
net::Response create_agent(const AgentsRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return edit_answer(AgentEditsService(state.service).create(*body));
}

// The id is read before the body, so a request wrong in both is answered for its id.
net::Response update_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return record_answer(AgentEditsService(state.service).update(*id, *body));
}

// Takes both the id of the agent to copy and a body, which is passed on whole for the service to
// interpret.
net::Response duplicate_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return record_answer(AgentEditsService(state.service).duplicate(*id, *body));
}

// Uses answer() because the service hands back ready JSON here, not a typed record.
net::Response reload_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return answer(AgentEditsService(state.service).reload(*id));
}

// The whole result, success or error, goes to result_response, so there is no branch here; the
// apply handler below works the same way.
net::Response check_agent_update(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return result_response(AgentEditsService(state.service).check_update(*id));
}

net::Response apply_agent_update(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return result_response(AgentEditsService(state.service).apply_update(*id));
}

// Only the id is passed on, so a caller can't say which state it wants.
net::Response toggle_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(AgentEditsService(state.service).toggle(*id));
}

// ---- workflow bindings ----

net::Response list_agent_bindings(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(AgentBindingsService(state.service).list(*id));
}

// Of the binding handlers only this one goes through edit_answer, so a conflict is answered with
// 409.
net::Response create_agent_binding(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return edit_answer(AgentBindingsService(state.service).create(*id, *body));
}

net::Response update_agent_binding(const AgentsRoutes& state, net::Request& req) {
    // Values come back in the order the names are listed: [0] is the id and [1] the binding name.
    // Both are strings, so swapping them would still compile.
    auto params = extract_path_params(req, {"id", "binding_name"});
    if (!params) return std::move(params.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return record_answer(AgentBindingsService(state.service).update((*params)[0], (*params)[1], *body));
}

// Needs no body: the agent id and the binding name together pick out the binding.
net::Response delete_agent_binding(const AgentsRoutes& state, net::Request& req) {
    auto params = extract_path_params(req, {"id", "binding_name"});
    if (!params) return std::move(params.error());
    return record_answer(AgentBindingsService(state.service).remove((*params)[0], (*params)[1]));
}

net::Response toggle_agent_binding(const AgentsRoutes& state, net::Request& req) {
    auto params = extract_path_params(req, {"id", "binding_name"});
    if (!params) return std::move(params.error());
    return record_answer(AgentBindingsService(state.service).toggle((*params)[0], (*params)[1]));
}

// ---- learnings, event sources, operations ----

net::Response agent_learnings(const AgentsRoutes& state, net::Request& req) {
    // The service also gets the skill replay parts, which no handler but this one and
    // resolve_learning uses.
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(AgentLearningsService(state.service, state.skill_replay).get(*id));
}

net::Response resolve_learning(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The end iterator stands for "not found", so a body that isn't an object, such as [true], and
    // an object without the member both end in the refusal below.
    const auto approved = body->is_object() ? body->find(wire::resolve_learning::approved) : body->end();
    // Only a real JSON boolean passes: the string "true" or the number 1 gets a 422, while false
    // is a valid answer and goes on to the service.
    if (!body->is_object() || approved == body->end() || !approved->is_boolean()) {
        return rejection(422, "Failed to deserialize the JSON body into the target type: approved: a boolean is required");
    }
    return record_answer(AgentLearningsService(state.service, state.skill_replay).resolve(*id, approved->get<bool>()));
}

// The server:: prefix is needed: inside this unnamed namespace the bare name would find this
// handler and hide the service function of the same name.
net::Response event_sources(const AgentsRoutes& state) {
    return record_answer(server::event_sources(*state.service.store));
}

net::Response agent_operations(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Qualified for the same reason as in event_sources. The call returns a plain value and not a
    // Result, so there is no error branch.
    return json_response(json(server::agent_operations(*state.service.store, state.service.agents.active.get(), *id)));
}

// ---- channel bindings ----

// The agent's channels over the routes' store and plugins; a change restarts
// the agent's worker when the agent is loaded.
AgentChannelsService channels_service(const AgentsServiceParts& parts) {
    // The restart callback copies the two shared pointers and doesn't hold on to parts, so it
    // stays usable however long the service lives.
    return AgentChannelsService(
        {parts.store, parts.plugins, [active = parts.agents.active, workers = parts.workers](const std::string& id) {
             restart_worker_if_active(active, workers.get(), id);
         }});
}

// Uses the same service as the changes, though a listing gives the restart callback nothing to do.
net::Response list_agent_channels(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(channels_service(state.service).list(*id));
}

// Common path of enabling, disabling and configuring a channel: reads the agent id and plugin
// slug, builds the service and runs the change on it. The change must return a Result<void>, and
// must not keep the service reference, since the service is a temporary that ends with the call.
template <class Answer, class Change>
net::Response channel_change(const AgentsRoutes& state, net::Request& req, Change change) {
    auto params = extract_path_params(req, {"id", "plugin_slug"});
    if (!params) return std::move(params.error());
    return ok_answer<Answer>(change(channels_service(state.service), (*params)[0], (*params)[1]));
}

net::Response agent_channel_config(const AgentsRoutes& state, net::Request& req) {
    // Here the body is read before the path, because channel_change reads the path itself; a
    // request wrong in both is answered for its body.
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // Capturing by reference is enough, as channel_change runs the lambda before it returns and
    // body outlives that call.
    return channel_change<answers::AgentChannelConfigAnswer>(
        state, req, [&](const AgentChannelsService& s, const std::string& id, const std::string& slug) {
            return s.save_config(id, slug, *body);
        });
}

// ---- switches and removal ----

net::Response activate_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // The service reports is_app and name; the id is echoed from the path, and the fixed status is
    // written only once the call has succeeded.
    auto done = AgentsService(state.service).activate(*id);
    if (!done) return core_error_response(done.error());
    return json_response(json(
        answers::ActivateAgentAnswer{.agent_id = *id, .is_app = done->is_app, .name = done->name, .status = "active"}));
}

net::Response deactivate_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Same shape as the activation, but without is_app in the answer.
    auto done = AgentsService(state.service).deactivate(*id);
    if (!done) return core_error_response(done.error());
    return json_response(
        json(answers::DeactivateAgentAnswer{.agent_id = *id, .name = done->name, .status = "deactivated"}));
}

net::Response delete_agent(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Success carries nothing to show, so the answer is a fixed message.
    if (auto r = AgentsService(state.service).remove(*id); !r) return core_error_response(r.error());
    return json_response(json(answers::DeleteAgentAnswer{.message = "Agent deleted"}));
}

// ---- setup, inputs and the prompt ----

net::Response run_agent_setup(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // The setup request gives back no data, so the caller learns only that the service took it
    // without an error.
    return ok_answer<answers::RunAgentSetupAnswer>(AgentsService(state.service).request_setup(*id));
}

net::Response set_agent_inputs(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The body is handed over whole, without a check of its shape here; what the service refuses
    // comes back as a core error.
    return ok_answer<answers::SetAgentInputsAnswer>(AgentsService(state.service).set_input_values(*id, *body));
}

net::Response agent_chat(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto prompt = BodyMembers(*body).string(wire::agent_chat::prompt);
    // A missing prompt and an empty one are refused alike. Nothing is trimmed here, so a prompt of
    // one blank goes on to the service.
    if (!prompt || prompt->empty()) {
        return core_error_response(types::CoreError::validation("prompt is required"));
    }
    // What comes back is a session id and not a reply, so the answer tells the caller which
    // session the prompt went to.
    auto session = AgentsService(state.service).prompt(*id, *prompt);
    if (!session) return core_error_response(session.error());
    return json_response(
        json(answers::AgentChatAnswer{.agent_id = *id, .session_id = std::move(*session), .status = "dispatched"}));
}

// ---- chats ----

net::Response list_agent_chats(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto list = AgentChatsService(state.service.store, state.sessions).list(*id);
    // Read once, so the relative times of all rows are measured from the same moment.
    const std::int64_t now = core::now_unix();
    // Written straight to text: a thousand chats built as JSON objects first
    // cost more than the listing query itself. Members in name order, as
    // every answer has them.
    core::JsonWriter w;
    w.begin_object();
    w.key("activeChatId");
    w.value(list.active_chat_id);
    w.key("chats");
    w.begin_array();
    for (const auto& c : list.chats) {
        w.begin_object();
        // A new member has to be put in by hand at its sorted place: one called "model" would go
        // between "messages" and "name".
        w.key("createdAt");
        w.value(c.chat.created_at);
        w.key("id");
        w.value(c.chat.id);
        // This is the number of messages, not the messages themselves.
        w.key("messages");
        w.value(c.msg_count);
        // The chat's title is sent twice, as "name" here and as "title" below; change both
        // together.
        w.key("name");
        w.value(c.chat.title);
        w.key("preview");
        w.value(make_chat_preview(c.last_content));
        w.key("sessionName");
        // A chat without a session name gets an explicit null, so the key is present in every row.
        if (c.chat.session_name) w.value(*c.chat.session_name);
        else w.null_value();
        w.key("title");
        w.value(c.chat.title);
        // Readable text relative to now; the raw timestamp follows in "updatedAtEpoch" for callers
        // that sort or compute.
        w.key("updatedAt");
        w.value(format_relative_time(c.chat.updated_at, now));
        w.key("updatedAtEpoch");
        w.value(c.chat.updated_at);
        w.end_object();
    }
    w.end_array();
    // Counts the rows written above, so it is 0 for an agent without chats, next to an empty
    // array.
    w.key("total");
    w.value(list.chats.size());
    w.end_object();
    // Each begin above needs its matching end before this point, or the text would not be whole
    // JSON.
    return net::Response::json(200, w.take());
}

// ---- POST /agents/{id}/workflow/chat ----

net::Response workflow_builder_chat(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // Checked before the call below, which dereferences the pointer; a server without sessions
    // answers with an internal error.
    if (!state.sessions) return core_error_response(types::CoreError::internal("sessions unavailable"));
    // The draft is taken from the request body first, then the chat is opened for this agent.
    // Success yields the session key, which is moved into the answer.
    auto key = open_workflow_builder_chat(*state.service.store, *state.sessions, *id, workflow_builder_draft(*body));
    if (!key) return core_error_response(key.error());
    return json_response(json(answers::WorkflowBuilderChatAnswer{.agent_id = *id, .session_key = std::move(*key)}));
}

net::Response create_agent_chat(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto made = AgentChatsService(state.service.store, state.sessions).create(*id);
    if (!made) return core_error_response(made.error());
    // A chat just made has no messages, so the empty list and the zero total are written directly
    // and not read back.
    return json_response(json(answers::CreateAgentChatAnswer{
        .chat = chat_record(made->chat), .messages = {}, .session_key = made->session_key, .total_messages = 0}));
}

net::Response activate_agent_chat(const AgentsRoutes& state, net::Request& req) {
    auto params = extract_path_params(req, {"id", "chat_id"});
    if (!params) return std::move(params.error());
    // Both names refer into params, which has to stay alive until the answer is built.
    const auto& id = (*params)[0];
    const auto& chat_id = (*params)[1];
    auto chat = AgentChatsService(state.service.store, state.sessions).activate(id, chat_id);
    if (!chat) return core_error_response(chat.error());
    // The total comes from the service and isn't counted from the messages sent, so keep the two
    // apart when changing either.
    return json_response(json(answers::ActivateAgentChatAnswer{.chat_id = chat_id,
                                                               .messages = chat_message_records(chat->messages),
                                                               .session_key = chat->session_key,
                                                               .total_messages = chat->total}));
}

// ---- runs, statistics and the stylesheet ----

net::Response agent_runs(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Unlike in list_agents, the paging values are used here: limit and offset both go to the
    // service.
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    return record_answer(AgentsService(state.service).runs(*id, page->limit, page->offset));
}

net::Response agent_stats(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return record_answer(AgentsService(state.service).stats(*id));
}

net::Response agent_theme_css(const AgentsRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto css = AgentsService(state.service).theme_css(*id);
    // No stylesheet is not an error: the answer is an empty 204, where an empty text that is
    // present would still be sent with 200.
    if (!css.text) return net::Response::empty(204);
    // The text is moved out of css, which must not be read after this line.
    auto res = net::Response::text(200, std::move(*css.text), "text/css; charset=utf-8");
    // In HTTP no-cache lets a browser store the stylesheet but makes it check with the server
    // before each reuse, so a changed theme shows up.
    res.headers.set("cache-control", "no-cache");
    return res;
}

}  // namespace

// Takes the routes by value and moves them into shared const storage. The handlers own it
// together, so the parts live as long as the last handler does. Names are plain strings, so a
// misspelt one would still compile.
void register_agents_handlers(AgentsRoutes routes, ApiHandlers& api) {
    // Every handler below shares this one copy of the routes' parts.
    const auto shared = std::make_shared<const AgentsRoutes>(std::move(routes));
    api.set("list_agents", [state = shared](net::Request& req) { return list_agents(*state, req); });
    // The request parameter is unnamed because this handler, like event_sources below, reads
    // nothing from it.
    api.set("active_agents", [state = shared](net::Request&) { return active_agents(*state); });
    api.set("get_agent", [state = shared](net::Request& req) { return get_agent(*state, req); });
    api.set("create_agent", [state = shared](net::Request& req) { return create_agent(*state, req); });
    api.set("update_agent", [state = shared](net::Request& req) { return update_agent(*state, req); });
    api.set("duplicate_agent", [state = shared](net::Request& req) { return duplicate_agent(*state, req); });
    api.set("reload_agent", [state = shared](net::Request& req) { return reload_agent(*state, req); });
    api.set("toggle_agent", [state = shared](net::Request& req) { return toggle_agent(*state, req); });
    api.set("check_agent_update", [state = shared](net::Request& req) { return check_agent_update(*state, req); });
    api.set("apply_agent_update", [state = shared](net::Request& req) { return apply_agent_update(*state, req); });
    api.set("list_agent_bindings", [state = shared](net::Request& req) { return list_agent_bindings(*state, req); });
    api.set("create_agent_binding", [state = shared](net::Request& req) { return create_agent_binding(*state, req); });
    api.set("update_agent_binding", [state = shared](net::Request& req) { return update_agent_binding(*state, req); });
    api.set("delete_agent_binding", [state = shared](net::Request& req) { return delete_agent_binding(*state, req); });
    api.set("toggle_agent_binding", [state = shared](net::Request& req) { return toggle_agent_binding(*state, req); });
    api.set("agent_learnings", [state = shared](net::Request& req) { return agent_learnings(*state, req); });
    api.set("resolve_learning", [state = shared](net::Request& req) { return resolve_learning(*state, req); });
    api.set("event_sources", [state = shared](net::Request&) { return event_sources(*state); });
    api.set("agent_operations", [state = shared](net::Request& req) { return agent_operations(*state, req); });
    api.set("list_agent_channels", [state = shared](net::Request& req) { return list_agent_channels(*state, req); });
    // Enabling needs no body, so the lambda goes straight to channel_change and only picks the
    // answer type and the service method.
    api.set("enable_agent_channel", [state = shared](net::Request& req) {
        return channel_change<answers::EnableAgentChannelAnswer>(
            *state, req, [](const AgentChannelsService& s, const std::string& id, const std::string& slug) {
                return s.enable(id, slug);
            });
    });
    // Differs from enabling only in the answer type and the method called; keep both in step when
    // changing one.
    api.set("disable_agent_channel", [state = shared](net::Request& req) {
        return channel_change<answers::DisableAgentChannelAnswer>(
            *state, req, [](const AgentChannelsService& s, const std::string& id, const std::string& slug) {
                return s.disable(id, slug);
            });
    });
    // Has a function of its own because the configuration needs a body before the common channel
    // path can run.
    api.set("agent_channel_config", [state = shared](net::Request& req) { return agent_channel_config(*state, req); });
    api.set("delete_agent", [state = shared](net::Request& req) { return delete_agent(*state, req); });
    api.set("activate_agent", [state = shared](net::Request& req) { return activate_agent(*state, req); });
    api.set("deactivate_agent", [state = shared](net::Request& req) { return deactivate_agent(*state, req); });
    api.set("workflow_builder_chat", [state = shared](net::Request& req) { return workflow_builder_chat(*state, req); });
    api.set("list_agent_chats", [state = shared](net::Request& req) { return list_agent_chats(*state, req); });
    api.set("create_agent_chat", [state = shared](net::Request& req) { return create_agent_chat(*state, req); });
    api.set("activate_agent_chat", [state = shared](net::Request& req) { return activate_agent_chat(*state, req); });
    api.set("agent_runs", [state = shared](net::Request& req) { return agent_runs(*state, req); });
    api.set("agent_stats", [state = shared](net::Request& req) { return agent_stats(*state, req); });
    api.set("agent_theme_css", [state = shared](net::Request& req) { return agent_theme_css(*state, req); });
    api.set("agent_chat", [state = shared](net::Request& req) { return agent_chat(*state, req); });
    api.set("set_agent_inputs", [state = shared](net::Request& req) { return set_agent_inputs(*state, req); });
    api.set("run_agent_setup", [state = shared](net::Request& req) { return run_agent_setup(*state, req); });
}

}  // namespace orvo::server
