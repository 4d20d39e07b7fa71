/*
 * Answers the agent routes by joining three views of an agent: the definition the loader read from
 * disk, its row in the store, and its entry in the table of active agents. Listing starts from the
 * loaded definitions and fills in from rows, while the detail, setup, input, run and statistics
 * calls start from the row and fail without one. Deactivation and removal take the agent's
 * lifecycle lock first, then change the store, the active table, the workers and the files in a
 * fixed order, and announce the result to clients. Collaborators such as the hub, loader, workers
 * and active table may be null, and the steps that need them are then skipped or the call is
 * refused.
 */
#include "server/agents/agents_service.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_activation.h"
#include "agent/definitions/agent_loader.h"
#include "agent/definitions/entity_config.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "core/json_null.h"
#include "core/log.h"
#include "core/schedule.h"
#include "core/text.h"
#include "core/time.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/artifact_queries.h"
#include "db/workflow_run_queries.h"
#include "qapp/auth/auth_status.h"
#include "server/agents/agent_activation.h"
#include "server/agents/agent_fields.h"
#include "server/apps/app_lifecycle.h"
#include "server/chat/chat_run.h"
#include "server/chat/credential_redaction.h"
#include "server/chat/mention_delegation.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "types/helpers.h"
#include "wire/answers.h"

namespace orvo::server {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

// A null hub drops the event, so callers announce without checking for listeners first.
void broadcast(const AgentsServiceParts& state, std::string type, json data) {
    if (state.hub) state.hub->broadcast_event(std::move(type), std::move(data));
}

// The timestamp is taken here, at the moment of sending, and a missing sender makes the call a
// no-op.
void emit_bus_event(const AgentsServiceParts& state, std::string name, std::string origin, json data) {
    if (!state.tool_events) return;
    tools::emit_tool_event(*state.tool_events, tools::ToolEvent{.source = std::move(name),
                                                                .origin = std::move(origin),
                                                                .payload = std::move(data),
                                                                .timestamp = tools::tool_event_now()});
}

// No window configuration gives nullopt, not empty text, so display_name can tell the two apart.
std::optional<std::string> window_text(const agent::LoadedAgent& a) {
    if (!a.window_config) return std::nullopt;
    return agent::window_config_text(*a.window_config);
}

// The summary of one loaded agent, with its row when it has one.
wire::answers::ListAgentsAnswerAgentsItem summary(const agent::LoadedAgent& a, const db::AgentRow* row) {
    // The manifest id identifies an agent; a definition without one goes by its name. list()
    // derives its lookup key by the same rule, so the two must change together.
    const std::string key = a.manifest_id ? *a.manifest_id : a.def.name;
    wire::answers::ListAgentsAnswerAgentsItem s;
    s.id = row ? row->id : key;
    // An empty name in the row counts as not set and falls back to the definition on disk; the
    // description below follows the same rule.
    s.name = (row && !row->name.empty()) ? row->name : a.def.name;
    s.display_name = display_name(window_text(a), a.def.body, s.name);
    s.description = (row && !row->description.empty()) ? row->description : a.def.description;
    if (row) {
        s.color = row->color;
        s.handle = row->handle;
        s.installed_at = row->installed_at;
    }
    s.source = a.from_user_folder ? "user" : "installed";
    s.version = a.manifest_version;
    s.is_app = a.is_app;
    // An agent on disk without a row is reported as enabled, with no inputs and not exposed. These
    // defaults apply just to the summary; nothing is written to the store.
    s.is_enabled = row ? row->is_enabled != 0 : true;
    s.input_values = row ? row->input_values : std::string("{}");
    s.kinn_exposed = row ? row->kinn_exposed != 0 : false;
    s.voice = row ? row->voice : std::string();
    // The setup form is a never-failing rule over the stored text, not over
    // the parsed definition: it keeps an empty label, a null default and the
    // inputs of a definition the reader refuses (see agent_fields.h).
    s.needs_setup = needs_setup(input_fields(a.agent_json_text), s.input_values);
    if (a.window_config) {
        const auto& w = *a.window_config;
        s.app_window_config = {.height = w.height, .resizable = w.resizable, .title = w.title, .width = w.width};
    }
    return s;
}

// A text column of the detail's record that only an agent that is not an
// app carries: its value, or null.

std::optional<std::string> manifest_version(const std::optional<std::string>& qapp_path) {
    // The manifest is read from disk on each call. A missing path, unreadable file, malformed JSON
    // or non-string version all give nullopt, so a damaged package still has a detail page.
    // Parsing runs with exceptions off, and its discarded result fails the is_object test.
    if (!qapp_path) return std::nullopt;
    auto text = core::read_file(fs::path(*qapp_path) / "manifest.json");
    if (!text) return std::nullopt;
    auto m = json::parse(*text, nullptr, false);
    if (!m.is_object()) return std::nullopt;
    auto v = m.find("version");
    if (v == m.end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}


// Takes the per-agent lock that keeps deactivation and removal of the same id from overlapping.
// The caller passes in `holder` to keep the mutex alive, and must declare it before the guard:
// locals are destroyed in reverse order, so the guard unlocks before the mutex can go. Without an
// active table the returned guard owns no lock.
std::unique_lock<std::mutex> lifecycle_guard(const AgentsServiceParts& state, const std::string& id,
                                             std::shared_ptr<std::mutex>& holder) {
    if (!state.agents.active) return {};
    holder = state.agents.active->lifecycle_lock(id);
    return std::unique_lock<std::mutex>(*holder);
}

// "My Agent" -> "my-agent".
std::string agent_slug(std::string_view name) {
    // Only spaces are replaced, one hyphen for each, so "A  B" becomes "a--b" and "A/B" becomes
    // "a/b". Slashes survive, which is why the result goes through usable_component before it
    // joins a path.
    std::string slug = core::lowercase_unicode(name);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return slug;
}

// Accepts a name that stays a single path element. Empty, "." and ".." would point at the root
// itself or its parent, and a slash would reach into another folder.
bool usable_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Removes `candidate` only when it is an agent folder this agent owns: an
// absolute path whose canonical form lies strictly inside one of `roots`
// and whose manifest.json names `agent_id`. An empty path removes nothing.
void remove_owned_folder(const fs::path& candidate, const std::vector<fs::path>& roots, const std::string& agent_id) {
    // A relative path would be resolved against the process's working directory, so it is refused
    // outright.
    if (candidate.empty() || !candidate.is_absolute()) return;
    std::error_code ec;
    // The link test has to look at the candidate before weakly_canonical follows it; afterwards
    // the path names the target and the link can no longer be seen.
    if (fs::is_symlink(fs::symlink_status(candidate, ec))) return;
    const fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec || !fs::is_directory(real, ec)) return;
    bool inside = false;
    for (const auto& root : roots) {
        std::error_code rec;
        const fs::path r = fs::weakly_canonical(root, rec);
        // A root that cannot be resolved is skipped and the other may still match. If none
        // matches, nothing is removed.
        if (rec) continue;
        auto rel = real.lexically_relative(r);
        // With root /d/user/agents, the folder /d/user/agents/x gives "x" and counts as inside;
        // /d/user/other gives "../other" and the root itself gives ".", and both are refused.
        // Excluding "." is what keeps the whole agents folder from being deleted.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") inside = true;
    }
    if (!inside) return;
    auto text = core::read_file(real / "manifest.json");
    if (!text) return;
    auto m = json::parse(*text, nullptr, false);
    // The id is compared as a JSON value, so a missing id (null) or a numeric one never equals the
    // agent's string id.
    if (!m.is_object() || m.value("id", json()) != json(agent_id)) return;
    fs::remove_all(real, ec);
    // A failed deletion is logged and not returned, so remove() carries on with its remaining
    // steps.
    if (ec) log().warn("failed to remove agent folder", {{"agent", agent_id}, {"error", ec.message()}});
}

// Matches on the manifest id alone. A definition without one is not found here, even though list()
// shows it under its name.
std::optional<agent::LoadedAgent> loaded_by_id(const AgentsServiceParts& state, const std::string& id) {
    if (!state.agents.loader) return std::nullopt;
    for (auto& a : state.agents.loader->list_loaded_agents()) {
        if (a.manifest_id && *a.manifest_id == id) return std::move(a);
    }
    return std::nullopt;
}

// Reads the last firing time in either stored form and returns Unix seconds, or nullopt when
// neither fits.
std::optional<std::int64_t> parse_fire_base(const std::string& text) {
    std::string t = text;
    // Turns "2024-01-01 00:00:00Z" into the form with a 'T' between date and time. A ten-digit
    // Unix time such as "1700000000" is too short to be touched.
    if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
    if (auto secs = core::parse_rfc3339(t)) return *secs;
    std::int64_t n = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (b != e && *b == '+') ++b;
    auto [p, err] = std::from_chars(b, e, n);
    // The whole text must be consumed: "123" is accepted, "123abc" is not.
    if (err == std::errc() && p == e && b != e) return n;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> next_heartbeat_fire(const std::string& trigger_config,
                                                const std::optional<std::string>& last_fired, std::int64_t now) {
    // The interval is the text before the first '|'. Without a '|', find returns npos and substr
    // keeps the whole text.
    const std::string interval_text = trigger_config.substr(0, trigger_config.find('|'));
    const auto interval = static_cast<std::int64_t>(types::parse_duration_secs(interval_text));
    // This also protects the division below from a zero interval.
    if (interval <= 0) return std::nullopt;
    std::int64_t base = 0;
    // A binding that has never fired, or whose time cannot be read, gets base 0, so its firings
    // fall on whole multiples of the interval since the Unix epoch.
    if (last_fired) base = parse_fire_base(*last_fired).value_or(0);
    std::int64_t next = base + interval;
    // Jumps over missed firings in one step. With base 1000, interval 300 and now 1700, next
    // starts at 1300 and grows by 300 * (400 / 300 + 1) = 600 to 1900. When now is exactly 1900
    // the result is 2200, so a firing due this second is not returned again.
    if (now >= next) next += interval * ((now - next) / interval + 1);
    return next;
}

// ---- list and detail ----

wire::answers::ListAgentsAnswer AgentsService::list() const {
    std::vector<agent::LoadedAgent> loaded;
    if (parts_.agents.loader) loaded = parts_.agents.loader->list_loaded_agents();
    std::vector<db::AgentRow> rows;
    if (parts_.store) {
        // A store failure leaves the rows empty and the agents are still listed, with the defaults
        // for agents without a row. The same happens to an agent whose row lies beyond the first
        // 1000.
        if (auto r = db::list_agents(*parts_.store, 1000)) rows = std::move(*r);
    }
    // Newest first, so an older row of the same lower-cased name wins.
    std::unordered_map<std::string, const db::AgentRow*> index;
    // The index holds pointers into `rows`, so that vector must not be changed until the last
    // summary is built. Ids and lower-cased names share the one map.
    for (const auto& row : rows) {
        index[row.id] = &row;
        index[core::lowercase_unicode(row.name)] = &row;
    }
    wire::answers::ListAgentsAnswer answer;
    for (const auto& a : loaded) {
        const std::string key = a.manifest_id ? *a.manifest_id : a.def.name;
        const db::AgentRow* row = nullptr;
        // The exact key is tried first and the lower-cased name second, which finds rows whose id
        // differs from the manifest's.
        if (auto it = index.find(key); it != index.end()) row = it->second;
        else if (auto it2 = index.find(core::lowercase_unicode(a.def.name)); it2 != index.end()) row = it2->second;
        answer.agents.push_back(summary(a, row));
    }
    answer.total = static_cast<std::int64_t>(answer.agents.size());
    return answer;
}

// Works from the stored row alone and does not consult the loader, so an agent whose folder is
// gone can still be shown.
Result<wire::answers::GetAgentAnswer> AgentsService::detail(const std::string& id) const {
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    const auto& r = *row;
    // The frontmatter column holds the definition as JSON text. The front matter split off on the
    // next line is a different thing: the header of the agent's markdown, used for the persona
    // properties.
    json fields = input_fields(r.frontmatter);
    auto [front, body] = agent::split_agent_frontmatter(r.agent_md);
    wire::answers::GetAgentAnswer answer;
    answer.display_name = display_name(r.app_window_config, body, r.name);
    answer.version = manifest_version(r.qapp_path);
    // Must run before `fields` is moved into the answer on the next line.
    answer.needs_setup = needs_setup(fields, r.input_values);
    answer.input_fields = std::move(fields);
    answer.input_values = r.input_values;
    // Every installed plugin that still wants a sign-in, not only this agent's.
    json needing = json::array();
    for (const auto& p : qapp::plugins_needing_auth(parts_.plugins))
        needing.push_back(json{{"slug", p.slug}, {"label", p.label}, {"description", p.description}});
    answer.plugins_needing_auth = std::move(needing);
    // The agent record's members, of which an app's detail carries only those
    // both shapes share.
    auto record = agent_record(r);
    // The strings are moved out of `record` here, so the code below may read only the members not
    // named in this list, and plain values such as is_app.
    answer.agent = {.app_window_config = std::move(record.app_window_config),
                    .description = std::move(record.description),
                    .id = std::move(record.id),
                    .input_values = std::move(record.input_values),
                    .installed_at = record.installed_at,
                    .is_app = record.is_app,
                    .is_enabled = record.is_enabled,
                    .kind = std::move(record.kind),
                    .name = std::move(record.name),
                    .pricing_cost = record.pricing_cost,
                    .pricing_model = std::move(record.pricing_model),
                    .updated_at = record.updated_at};
    // An app's answer ends here; persona, model, skills and the members assigned below keep their
    // initial values.
    if (record.is_app) return answer;
    auto& a = answer.agent;
    a.agent_md = std::move(record.agent_md);
    a.color = core::text_or_null(record.color);
    a.department = core::text_or_null(record.department);
    a.frontmatter = std::move(record.frontmatter);
    a.handle = core::text_or_null(record.handle);
    a.kinn_agent_id = core::text_or_null(record.kinn_agent_id);
    a.kinn_exposed = record.kinn_exposed;
    a.qapp_path = core::text_or_null(record.qapp_path);
    a.rules = core::text_or_null(record.rules);
    a.soul = core::text_or_null(record.soul);
    a.voice = std::move(record.voice);
    answer.persona_properties = agent::front_matter_properties(front);
    answer.persona = body;
    std::string model;
    json skills = json::array();
    // A definition that does not parse leaves the model empty and the skills an empty array
    // instead of failing the request. Skill entries that are not strings are dropped.
    if (auto def = json::parse(r.frontmatter, nullptr, false); def.is_object()) {
        if (auto m = def.find("model"); m != def.end() && m->is_string()) model = m->get<std::string>();
        if (auto s = def.find("skills"); s != def.end() && s->is_array()) {
            for (const auto& e : *s) {
                if (e.is_string()) skills.push_back(e);
            }
        }
    }
    answer.model = std::move(model);
    answer.skills = std::move(skills);
    return answer;
}

// ---- switches ----

Result<agent::ActivatedAgent> AgentsService::activate(const std::string& id) const {
    // The activation object is built for this one call from the shared parts. start_agents uses
    // the same class with just a store and an active table, so both paths activate by the same
    // rules.
    return AgentActivation({.store = parts_.store,
                            .active = parts_.agents.active,
                            .hub = parts_.hub,
                            .workers = parts_.workers,
                            .apps = parts_.apps,
                            .kinn = parts_.kinn,
                            .tool_events = parts_.tool_events})
        .activate(id);
}

Result<DeactivatedAgent> AgentsService::deactivate(const std::string& id) const {
    // Declared before the guard so that the mutex outlives it.
    std::shared_ptr<std::mutex> lock_holder;
    auto guard = lifecycle_guard(parts_, id, lock_holder);
    if (!parts_.agents.active) return std::unexpected(CoreError::not_found());
    {
        // The read lock ends with this block. Holding it further would block the write lock taken
        // below in the same function.
        auto agents = parts_.agents.active->agents.read();
        if (!agents->contains(id)) return std::unexpected(CoreError::not_found());
    }
    // The row is switched off before the agent leaves memory. If the store fails, the agent simply
    // stays active; in the opposite order it would be gone now but return at the next start, which
    // restores the enabled rows.
    if (auto r = db::set_agent_enabled(*parts_.store, id, false); !r) {
        log().warn("failed to persist agent disabled state", {{"agent", id}, {"error", r.error().to_string()}});
        return std::unexpected(r.error());
    }
    std::string name;
    {
        auto agents = parts_.agents.active->agents.write();
        auto it = agents->find(id);
        // The table was unlocked during the store write, so the entry is looked up again and not
        // assumed to be there.
        if (it == agents->end()) return std::unexpected(CoreError::not_found());
        // The name is copied before the erase, which destroys the entry; the steps below still
        // need it.
        name = it->second.name;
        agents->erase(it);
    }
    if (parts_.workers) parts_.workers->remove(id);
    if (parts_.apps) parts_.apps->agent_deactivated(id);
    if (parts_.store && may_be_in_kinn(*parts_.store, id)) withdraw_from_kinn(parts_.kinn, name);
    broadcast(parts_, "agent_deactivated",
              json(wire::answers::AgentDeactivatedFrameData{.agent_id = id, .name = name}));
    return DeactivatedAgent{id, std::move(name)};
}

Result<void> AgentsService::remove(const std::string& id) const {
    if (id == db::k_primary_agent_id) {
        return std::unexpected(CoreError::validation("the primary agent cannot be removed"));
    }
    std::shared_ptr<std::mutex> lock_holder;
    auto guard = lifecycle_guard(parts_, id, lock_holder);
    // Two layers: the outer result is a store failure, the inner optional says whether a row
    // exists. A missing row is acceptable as long as the agent is loaded from disk.
    auto row = db::get_agent(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    const auto loaded = loaded_by_id(parts_, id);
    if (!*row && !loaded) return std::unexpected(CoreError::not_found());
    // Reading `loaded` is valid here because the check above ensures that one of the two exists.
    const std::string name = *row ? (**row).name : loaded->def.name;
    // Only a row can be exposed; it is read before it goes.
    const bool in_kinn = *row && may_be_in_kinn(*parts_.store, id);
    // Sent before anything is taken down, while the agent's row and files are still in place.
    emit_bus_event(parts_, "agent.uninstalling", "uninstall:agent:" + id, json{{"agent_id", id}, {"name", name}});

    // Runs of the agent stop first, so that none writes into what goes next;
    // its triggers end with its worker.
    if (parts_.workers) parts_.workers->remove(id);
    if (parts_.run_registry) parts_.run_registry->cancel_entity_runs(id);
    if (parts_.agents.active) {
        // Erasing an id that is not in the table does nothing, so an inactive agent can be removed
        // as well.
        auto agents = parts_.agents.active->agents.write();
        agents->erase(id);
    }
    if (*row) {
        // A failed delete returns before any folder is touched, so the files are still there for
        // another attempt.
        if (auto r = db::remove_agent(*parts_.store, id); !r) return std::unexpected(r.error());
    }

    // Files: only folders inside the two agent folders whose manifest names
    // this agent are removed.
    if (auto data = config::resolve_data_dir()) {
        const std::vector<fs::path> roots = {*data / "user" / "agents", *data / "orvo" / "agents"};
        // The folder may be known from the loader, from the row or only by its slug, so each place
        // is tried. They often name the same folder; once it is gone, the later calls stop at the
        // directory test.
        if (loaded) remove_owned_folder(loaded->folder, roots, id);
        if (*row && (**row).qapp_path) remove_owned_folder(fs::path(*(**row).qapp_path), roots, id);
        if (const std::string slug = agent_slug(name); usable_component(slug)) {
            for (const auto& root : roots) remove_owned_folder(root / slug, roots, id);
        }
    }
    // The loader still holds the removed definition until it rereads the folders. Reloading before
    // the broadcast means a client that fetches the list on that event gets the state now on disk.
    if (parts_.agents.loader) parts_.agents.loader->load_agents_from_filesystem();
    broadcast(parts_, "agent_uninstalled",
              json(wire::answers::AgentUninstalledFrameData{.agent_id = id, .name = name}));
    if (in_kinn) withdraw_from_kinn(parts_.kinn, name);
    return {};
}

// ---- active agents ----

wire::answers::ActiveAgentsAnswer AgentsService::active() const {
    wire::answers::ActiveAgentsAnswer out;
    if (!parts_.agents.active) return out;
    // The read lock is kept through the whole loop, store reads included, because the loop refers
    // to entries inside the table. Activations and deactivations that need to write wait until it
    // is released.
    auto agents = parts_.agents.active->agents.read();
    // Time and zone are taken once so that the bindings of all agents are measured from the same
    // instant.
    const std::int64_t now = core::now_unix();
    const auto zone = core::TimeZone::machine();
    for (const auto& [id, entry] : *agents) {
        std::string description;
        if (parts_.store) {
            // A failed read or a missing row leaves the description empty; the agent is still
            // reported.
            if (auto r = db::get_agent(*parts_.store, id); r && *r) description = (**r).description;
        }
        std::optional<std::int64_t> next;
        if (parts_.store) {
            if (auto bindings = db::list_agent_workflows(*parts_.store, id)) {
                for (const auto& b : *bindings) {
                    if (b.is_active == 0) continue;
                    std::optional<std::int64_t> at;
                    // Other trigger types have no predictable time and leave `at` empty.
                    if (b.trigger_type == "heartbeat") {
                        at = next_heartbeat_fire(b.trigger_config, b.last_fired, now);
                    } else if (b.trigger_type == "schedule") {
                        if (auto t = core::next_schedule_time(b.trigger_config, now, zone)) at = *t;
                    }
                    // Keeps the earliest time over the active bindings: 1900 followed by 1500
                    // gives 1500. With no timed binding, next_fire_at stays empty.
                    if (at && (!next || *at < *next)) next = at;
                }
            }
        }
        const auto& config = entry.config;
        out.agents.push_back({.agent_id = id,
                              .channel_id = entry.channel_id,
                              .description = std::move(description),
                              .has_config = config.has_value(),
                              .name = entry.name,
                              .next_fire_at = next,
                              .skill_count = config ? static_cast<std::int64_t>(config->skills.size()) : 0,
                              .workflow_count = config ? static_cast<std::int64_t>(config->workflows.size()) : 0});
    }
    agents.unlock();
    out.count = static_cast<std::int64_t>(out.agents.size());
    return out;
}

// ---- setup, inputs and the prompt ----

Result<void> AgentsService::request_setup(const std::string& id) const {
    // The row supplies the id, name and description for the frame. Nothing is stored here; the
    // request just tells clients to open the setup.
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    broadcast(parts_, "agent_setup",
              json(wire::answers::AgentSetupFrameData{
                  .agent_id = row->id, .agent_description = row->description, .agent_name = row->name}));
    return {};
}

Result<void> AgentsService::set_input_values(const std::string& id, const json& values) const {
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    // The new value replaces the stored one as a whole, without merging. Invalid UTF-8 is written
    // as replacement characters, because the default handler of dump would throw.
    return db::set_agent_input_values(*parts_.store, id, values.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<std::string> AgentsService::prompt(const std::string& id, const std::string& prompt) const {
    std::string text = prompt;
    // Masking comes before the request is built, so the run receives only the masked text.
    if (auto masked = redact_credential_command(text)) text = std::move(*masked);
    bool active = false;
    if (parts_.agents.active) {
        // The lock covers just the lookup and is released before the run starts.
        auto agents = parts_.agents.active->agents.read();
        active = agents->contains(id);
    }
    if (!active) return std::unexpected(CoreError::validation("Agent '" + id + "' is not active. Activate it first."));
    auto req = agent_chat_request(parts_.store.get(), id, agent_session_key(id, "web"), "web");
    req.prompt = std::move(text);
    // Copied first because the request is moved into the starter on the next line. The caller gets
    // this key, not the agent's reply.
    std::string key = req.session_key;
    parts_.runs.start(std::move(req));
    return key;
}

// ---- runs, statistics and the stylesheet ----

Result<wire::answers::AgentRunsAnswer> AgentsService::runs(const std::string& id, std::int64_t limit,
                                                           std::int64_t offset) const {
    const auto started = core::mono_now();
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    const auto after_agent = core::mono_now();
    // An agent's own runs are stored under a workflow id derived from the agent's id, and both the
    // page and the count below must use it.
    const std::string workflow_id = db::agent_workflow_run_id(id);
    auto runs = db::list_workflow_runs(*parts_.store, workflow_id, limit, offset);
    if (!runs) return std::unexpected(runs.error());
    const auto after_list = core::mono_now();
    // The total takes no limit or offset, so it covers the runs outside this page too and lets a
    // client work out the number of pages.
    auto total = db::count_workflow_runs(*parts_.store, workflow_id);
    if (!total) return std::unexpected(total.error());
    const auto after_count = core::mono_now();
    json list = json::array();
    for (const auto& r : *runs) list.push_back(workflow_run_json(r));
    const auto done = core::mono_now();
    // Each duration is cut to whole milliseconds, so the parts can add up to less than the total:
    // 1.6 and 1.7 ms are logged as 1 and 1, their sum as 3.
    auto ms = [](auto a, auto b) { return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count(); };
    log().info("list_agent_runs timing", {{"agent_id", id},
                                          {"run_count", list.size()},
                                          {"get_agent_ms", ms(started, after_agent)},
                                          {"list_runs_ms", ms(after_agent, after_list)},
                                          {"count_ms", ms(after_list, after_count)},
                                          {"serialize_ms", ms(after_count, done)},
                                          {"total_ms", ms(started, done)}});
    return wire::answers::AgentRunsAnswer{.runs = std::move(list), .total = *total};
}

Result<wire::answers::AgentStatsAnswer> AgentsService::stats(const std::string& id) const {
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    auto s = db::get_agent_run_stats(*parts_.store, id);
    if (!s) return std::unexpected(s.error());
    // At most five failures are fetched, whatever the failed count in the statistics says.
    auto errors = db::list_agent_recent_failures(*parts_.store, id, 5);
    if (!errors) return std::unexpected(errors.error());
    json recent = json::array();
    for (const auto& e : *errors) {
        // A failure not tied to an activity keeps the key with an explicit null.
        recent.push_back(json{{"activityId", e.error_activity ? json(*e.error_activity) : json(nullptr)},
                              {"error", e.error},
                              {"runId", e.id},
                              {"startedAt", e.started_at}});
    }
    // The average is whole seconds; the record's number keeps it.
    std::optional<double> avg;
    if (s->avg_duration) avg = static_cast<double>(*s->avg_duration);
    return wire::answers::AgentStatsAnswer{.recent_errors = std::move(recent),
                                           .stats = {.avg_duration_secs = avg,
                                                     .cancelled = s->cancelled,
                                                     .completed = s->completed,
                                                     .failed = s->failed,
                                                     .last_error = s->last_error,
                                                     .last_run_at = s->last_run_at,
                                                     .last_success_at = s->last_success_at,
                                                     .running = s->running,
                                                     .total_runs = s->total_runs,
                                                     .total_tokens = s->total_tokens}};
}

// Looks the agent up by its row's name first, then by the given id itself, which serves agents
// without a row. A store failure or a row whose agent has no stylesheet also falls through to the
// second lookup; if that finds none, the text is empty.
ThemeCss AgentsService::theme_css(const std::string& id) const {
    if (!parts_.agents.loader) return {};
    if (parts_.store) {
        if (auto row = db::get_agent(*parts_.store, id); row && *row) {
            auto a = parts_.agents.loader->get_loaded_agent((**row).name);
            if (a && a->theme_css) return {a->theme_css};
        }
    }
    auto a = parts_.agents.loader->get_loaded_agent(id);
    if (a && a->theme_css) return {a->theme_css};
    return {};
}

}  // namespace orvo::server
