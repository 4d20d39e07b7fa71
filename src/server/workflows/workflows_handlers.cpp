/*
 * Turns requests about stored workflows, their runs and their tool bindings into calls on one
 * shared WorkflowCatalog, and the results into JSON answers. A handler first extracts its path,
 * page or body input and returns the extractor's ready-made error response if that fails. It then
 * calls the catalog, and either maps the failure to a response or copies the rows into wire types
 * through the record overloads. register_workflows_handlers builds the catalog and binds each
 * handler to it under a name in ApiHandlers, so the catalog lives as long as those bound handlers
 * do.
 */
#include "server/workflows/workflows_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/workflows/workflow_summaries.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// A CoreError goes through the shared core mapping; otherwise the error must be a WorkflowRefusal,
// which brings its own status and message. std::get throws on a mismatch, so a further alternative
// in CatalogError would need its own branch here.
net::Response failure(const CatalogError& err) {
    if (const auto* core = std::get_if<types::CoreError>(&err)) return core_error_response(*core);
    const auto& own = std::get<WorkflowRefusal>(err);
    return error_json_response(own.status, own.message);
}

namespace answers = wire::answers;

// Designated initializers have to follow the declaration order of the wire type, so a new member
// goes at its declared position, not simply at the end.
answers::Workflow record(const db::WorkflowRow& w) {
    return {.code = w.code,
            .definition = w.definition,
            .id = w.id,
            .installed_at = w.installed_at,
            .is_enabled = w.is_enabled,
            .manifest = w.manifest,
            .name = w.name,
            .qapp_path = w.qapp_path,
            .skill_md = w.skill_md,
            .updated_at = w.updated_at,
            .version = w.version};
}

// Gives the shared run conversion the overload name that records calls, so lists of runs convert
// like the other lists.
answers::WorkflowRun record(const db::WorkflowRun& r) { return workflow_run_record(r); }

// The row's tool_code is answered as tool; the other members keep their names.
answers::WorkflowToolBinding record(const db::WorkflowToolBinding& b) {
    return {.id = b.id, .interface_name = b.interface_name, .tool = b.tool_code, .workflow_id = b.workflow_id};
}

answers::GetWorkflowRunAnswerActivitiesItem record(const db::ActivityResult& a) {
    return {.activity_id = a.activity_id,
            .attempts = a.attempts,
            .completed_at = a.completed_at,
            .error = a.error,
            .id = a.id,
            .run_id = a.run_id,
            .started_at = a.started_at,
            .status = a.status,
            .tokens_used = a.tokens_used};
}

// The element type follows from the record overload that accepts T. The operand of decltype is not
// evaluated, so items.front() is harmless on an empty list, which gives an empty vector. The
// overloads must stand above this template: the rows come from the db namespace, so
// argument-dependent lookup would not find an overload declared here later.
template <class T>
auto records(const std::vector<T>& items) {
    std::vector<decltype(record(items.front()))> out;
    out.reserve(items.size());
    for (const auto& i : items) out.push_back(record(i));
    return out;
}

// GET, PUT and toggle answer the workflow alike.
template <class Answer>
net::Response workflow_answer(const CatalogResult<db::WorkflowRow>& row) {
    if (!row) return failure(row.error());
    return json_response(json(Answer{.workflow = record(*row)}));
}

// The install body and the update body name their members alike; only the
// install reads "code".
WorkflowFields fields_of(const json& body) {
    namespace key = wire::install_workflow;
    // Reading an update through the install keys is right only while both bodies spell them alike.
    // A key renamed on one side stops the build here instead of being missed in updates; code is
    // not compared.
    static_assert(key::name == wire::update_workflow::name && key::definition == wire::update_workflow::definition &&
                  key::version == wire::update_workflow::version && key::skill_md == wire::update_workflow::skill_md &&
                  key::manifest == wire::update_workflow::manifest);
    // The initializers are positional, so they must stay in the member order of WorkflowFields:
    // name, definition, code, version, skill_md, manifest.
    BodyMembers in(body);
    return WorkflowFields{in.string(key::name),    in.string(key::definition), in.string(key::code),
                          in.string(key::version), in.string(key::skill_md),   in.string(key::manifest)};
}

// ---- the catalogue ----

net::Response list_workflows(const WorkflowCatalog& catalog, net::Request& req) {
    auto page = extract_page_query(req);
    // The error is already a finished response, and it is moved out of the named result instead of
    // copied.
    if (!page) return std::move(page.error());
    auto list = catalog.list(page->limit, page->offset);
    // A failed list carries a plain CoreError, not the CatalogError variant, so it bypasses
    // failure.
    if (!list) return core_error_response(list.error());
    return json_response(
        json(answers::ListWorkflowsAnswer{.total = list->total, .workflows = records(list->workflows)}));
}

net::Response install_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto installed = catalog.install(fields_of(*body));
    if (!installed) return failure(installed.error());
    // An install without a cascade is answered with JSON null, not with an empty object.
    json cascade = installed->cascade ? tools::cascade_result_json(*installed->cascade) : json(nullptr);
    return json_response(
        json(answers::InstallWorkflowAnswer{.cascade = std::move(cascade), .workflow = record(installed->row)}));
}

net::Response get_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return workflow_answer<answers::GetWorkflowAnswer>(catalog.get(*id));
}

net::Response update_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    // The id is taken before the body, so a request with both of them bad gets the path error.
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return workflow_answer<answers::UpdateWorkflowAnswer>(catalog.update(*id, fields_of(*body)));
}

net::Response delete_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto done = catalog.remove(*id); !done) return failure(done.error());
    return json_response(json(answers::DeleteWorkflowAnswer{.message = "Workflow deleted"}));
}

// No wanted state is read from the request. The answer carries the row that toggle returned, where
// the caller can read is_enabled.
net::Response toggle_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return workflow_answer<answers::ToggleWorkflowAnswer>(catalog.toggle(*id));
}

// ---- runs ----

net::Response run_workflow(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Raw bytes are read so that an empty body can be told apart from malformed JSON: empty means
    // a run with {} as inputs, malformed is a validation error.
    auto bytes = extract_body_bytes(req);
    if (!bytes) return std::move(bytes.error());
    json inputs = json::object();
    if (!bytes->empty()) {
        auto parsed = core::parse_json(*bytes);
        if (!parsed)
            return core_error_response(types::CoreError::validation("invalid JSON: " + parsed.error().text()));
        // A body such as [1], or an object without the inputs key, is not refused and leaves the
        // inputs as {}. A member that is present goes to start_run whatever its JSON type.
        if (parsed->is_object() && parsed->contains(wire::run_workflow::inputs)) inputs = (*parsed)[wire::run_workflow::inputs];
    }
    auto run = catalog.start_run(*id, inputs);
    if (!run) return failure(run.error());
    return json_response(json(answers::RunWorkflowAnswer{.run = record(*run)}));
}

net::Response list_workflow_runs(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto runs = catalog.runs(*id, page->limit, page->offset);
    if (!runs) return core_error_response(runs.error());
    return json_response(json(answers::ListWorkflowRunsAnswer{.runs = records(runs->runs), .total = runs->total}));
}

net::Response get_workflow_run(const WorkflowCatalog& catalog, net::Request& req) {
    // The values come in the order of the names asked for: [0] is the workflow id and [1] the run
    // id.
    auto ids = extract_path_params(req, {"id", "runId"});
    if (!ids) return std::move(ids.error());
    auto detail = catalog.run_detail((*ids)[0], (*ids)[1]);
    if (!detail) return failure(detail.error());
    // Made an object explicitly because a default json is null; a run without task items is thus
    // answered with {}.
    json items = json::object();
    for (const auto& [activity, tasks] : detail->task_items) {
        json list = json::array();
        // pending_task_json gives text, parsed again so that the answer nests real JSON values
        // rather than escaped strings. The text must be valid JSON, as json::parse throws
        // otherwise.
        for (const auto& t : tasks) list.push_back(json::parse(db::pending_task_json(t)));
        items[activity] = std::move(list);
    }
    return json_response(json(answers::GetWorkflowRunAnswer{
        .activities = records(detail->activities), .run = record(detail->run), .task_items = std::move(items)}));
}

net::Response cancel_workflow_run(const WorkflowCatalog& catalog, net::Request& req) {
    auto ids = extract_path_params(req, {"id", "runId"});
    if (!ids) return std::move(ids.error());
    if (auto done = catalog.cancel_run((*ids)[0], (*ids)[1]); !done) return failure(done.error());
    return json_response(json(answers::CancelWorkflowRunAnswer{.cancelled = true, .run_id = (*ids)[1]}));
}

// ---- tool bindings ----

net::Response get_workflow_bindings(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto list = catalog.bindings(*id);
    if (!list) return core_error_response(list.error());
    // Bindings are not paged, so the total is the length of the list. The cast is needed because
    // braces do not allow narrowing from the unsigned size.
    return json_response(json(answers::GetWorkflowBindingsAnswer{.bindings = records(*list),
                                                                 .total = static_cast<std::int64_t>(list->size())}));
}

net::Response update_workflow_bindings(const WorkflowCatalog& catalog, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The whole body goes to the catalog without a check of its shape here. A refusal comes back
    // through failure, and success answers the bindings the catalog returned.
    auto list = catalog.replace_bindings(*id, *body);
    if (!list) return failure(list.error());
    return json_response(json(answers::UpdateWorkflowBindingsAnswer{.bindings = records(*list)}));
}

}  // namespace

void register_workflows_handlers(WorkflowCatalogParts parts, ApiHandlers& api) {
    const auto catalog = std::make_shared<const WorkflowCatalog>(std::move(parts));
    // The handlers sit in an unnamed namespace, so a new one is reachable only through an entry
    // here, and it must have this exact signature.
    const std::pair<const char*, net::Response (*)(const WorkflowCatalog&, net::Request&)> routes[] = {
        {"list_workflows", list_workflows},
        {"install_workflow", install_workflow},
        {"get_workflow", get_workflow},
        {"update_workflow", update_workflow},
        {"delete_workflow", delete_workflow},
        {"toggle_workflow", toggle_workflow},
        {"run_workflow", run_workflow},
        {"list_workflow_runs", list_workflow_runs},
        {"get_workflow_run", get_workflow_run},
        {"cancel_workflow_run", cancel_workflow_run},
        {"get_workflow_bindings", get_workflow_bindings},
        {"update_workflow_bindings", update_workflow_bindings},
    };
    // The table is gone once this function returns, so each lambda copies the function pointer and
    // its own share of the catalog.
    for (const auto& [name, handler] : routes)
        api.set(name, [catalog, handler](net::Request& req) { return handler(*catalog, req); });
}

}  // namespace orvo::server
