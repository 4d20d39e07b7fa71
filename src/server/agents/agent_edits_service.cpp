#include "server/agents/agent_edits_service.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_document.h"
#include "agent/definitions/agent_loader.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/artifact_queries.h"
#include "db/entity_config_queries.h"
#include "qapp/agent/agent_config.h"
#include "server/agents/agent_bindings_service.h"
#include "server/agents/agent_dependencies.h"
#include "server/agents/agent_fields.h"
#include "server/agents/agent_folder.h"
#include "server/agents/agent_frontmatter.h"
#include "server/http/handler_glue.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "wire/answers.h"
#include "wire/requests.h"
#include "workflow/schedule_triggers.h"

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

void broadcast(const AgentsServiceParts& parts, std::string type, json data) {
    if (parts.hub) parts.hub->broadcast_event(std::move(type), std::move(data));
}

const json* member(const json& body, std::string_view key) { return BodyMembers(body).find(key); }
std::optional<std::string> text_member(const json& body, std::string_view key) { return BodyMembers(body).string(key); }
std::optional<bool> bool_member(const json& body, std::string_view key) { return BodyMembers(body).boolean(key); }

json pricing_json(const AgentMdPricing& p) {
    return json{{"cost", std::isfinite(p.cost) ? json(p.cost) : json(nullptr)}, {"model", p.model}};
}


// Holds the agent's lifecycle lock for the life of the guard.
struct AgentLock {
    std::shared_ptr<std::mutex> mutex;
    std::unique_lock<std::mutex> held;
};

AgentLock lock_agent(const AgentsServiceParts& parts, const std::string& id) {
    AgentLock l;
    if (!parts.agents.active) return l;
    l.mutex = parts.agents.active->lifecycle_lock(id);
    l.held = std::unique_lock<std::mutex>(*l.mutex);
    return l;
}

fs::path user_agents_dir(const AgentsServiceParts& parts) {
    return parts.agents.loader ? parts.agents.loader->user_dir() : fs::path();
}

void reload_registry(const AgentsServiceParts& parts) {
    if (parts.agents.loader) parts.agents.loader->load_agents_from_filesystem();
}

// The first of base, "base 2", "base 3", ... that no agent has (any case).
Result<std::string> first_free_name(const db::Store& store, const std::string& base) {
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
        auto found = db::get_agent_by_name(store, candidate);
        if (!found) return std::unexpected(found.error());
        if (!*found) return candidate;
    }
}

std::string name_taken_text(std::string_view name) {
    return "an agent named \"" + std::string(name) + "\" already exists";
}

// The front matter's skills, then the definition's that are not among them yet.
json merged_skills(const std::vector<std::string>& front, const qapp::agent::AgentConfig* config) {
    json out = json::array();
    std::vector<std::string> seen(front.begin(), front.end());
    for (const auto& s : front) out.push_back(s);
    if (!config) return out;
    for (const auto& s : config->skills) {
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
        seen.push_back(s);
        out.push_back(s);
    }
    return out;
}

void refresh_active_entry(const AgentsServiceParts& parts, const db::AgentRow& row) {
    if (!parts.agents.active) return;
    auto agents = parts.agents.active->agents.write();
    if (auto it = agents->find(row.id); it != agents->end()) {
        it->second.name = row.name;
        it->second.agent_md = row.agent_md;
        it->second.soul = row.soul;
        it->second.rules = row.rules;
    }
}

}  // namespace

// ---- creation ----

EditResult<json> AgentEditsService::create(const json& body) const {
    const auto& store = *parts_.store;
    const json* blank = member(body, wire::create_agent::blank);
    if (blank && blank->is_boolean() && blank->get<bool>()) {
        // A blank agent takes the first free "New Agent" name and gets a folder
        // like every other, so that it is listed and survives a restart.
        auto name = first_free_name(store, "New Agent");
        if (!name) return std::unexpected(name.error());
        const std::string id = core::new_uuid_v4();
        const std::string md = *name == "New Agent"
                                   ? std::string(k_blank_agent_md)
                                   : "---\nname: " + *name + "\ndescription: \"\"\n---\n";
        auto row = db::create_agent(store, id, std::nullopt, *name, "", md, "{}", std::nullopt, std::nullopt);
        if (!row) return std::unexpected(row.error());
        write_agent_folder(store, user_agents_dir(parts_), {id, *name, "", md, "{}"});
        reload_registry(parts_);
        broadcast(parts_, "agent_installed",
                  json(wire::answers::AgentInstalledFrameData{.agent_id = id, .name = *name}));
        if (auto a = AgentsService(parts_).activate(id); !a) {
            log().warn("failed to activate new agent", {{"agent", id}, {"error", a.error().to_string()}});
        }
        return json{{"activated", true}, {"agent", json{{"id", id}, {"name", *name}}}};
    }

    auto agent_md = text_member(body, wire::create_agent::agent_md);
    if (!agent_md) return std::unexpected(CoreError::validation("agentMd required"));
    auto md = parse_agent_frontmatter(*agent_md);
    if (!md) return std::unexpected(md.error());
    const auto& front = md->front;

    std::optional<std::string> kind = text_member(body, wire::create_agent::kind);
    if (!kind) kind = text_member(body, wire::create_agent::code);
    std::string name;
    if (!front.name.empty()) {
        name = front.name;
    } else if (auto n = text_member(body, wire::create_agent::name)) {
        name = *n;
    } else {
        return std::unexpected(CoreError::validation("name required in body or frontmatter"));
    }
    std::string description = front.description;
    if (description.empty()) description = text_member(body, wire::create_agent::description).value_or("");

    auto taken = db::get_agent_by_name(store, name);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected(Conflict{name_taken_text(name)});

    // The definition sent along, when it reads as one.
    std::optional<std::string> agent_json_text;
    if (const json* aj = member(body, wire::create_agent::agent_json)) {
        if (aj->is_object()) agent_json_text = aj->dump();
        else if (aj->is_string()) agent_json_text = aj->get<std::string>();
    }
    std::optional<qapp::agent::AgentConfig> config;
    if (agent_json_text) {
        if (auto c = qapp::agent::parse_agent_config(*agent_json_text)) config = std::move(*c);
    }
    const json skills = merged_skills(front.skills, config ? &*config : nullptr);
    json stored;
    if (config) {
        stored = json::parse(*agent_json_text, nullptr, false);
        if (!stored.is_object()) stored = json::object();
        if (!stored.contains("workflows")) stored["workflows"] = json::object();
        if (!stored.contains("skills")) stored["skills"] = skills;
        if (!stored.contains("pricing") && front.pricing) stored["pricing"] = pricing_json(*front.pricing);
    } else {
        stored = json{{"pricing", front.pricing ? pricing_json(*front.pricing) : json(nullptr)},
                      {"skills", skills},
                      {"workflows", json::object()}};
    }
    const std::string stored_text = stored.dump(-1, ' ', false, json::error_handler_t::replace);

    const std::string id = core::new_uuid_v4();
    std::optional<std::string_view> pricing_model;
    std::optional<double> pricing_cost;
    if (front.pricing) pricing_model = front.pricing->model, pricing_cost = front.pricing->cost;
    auto row = db::create_agent(store, id, kind ? std::optional<std::string_view>(*kind) : std::nullopt, name,
                                description, *agent_md, stored_text, pricing_model, pricing_cost);
    if (!row) return std::unexpected(row.error());

    write_agent_folder(store, user_agents_dir(parts_),
                       {id, name, description, *agent_md, agent_json_text.value_or(stored_text)});
    json report = config ? process_agent_bindings(store, id, *config) : json::array();
    reload_registry(parts_);
    broadcast(parts_, "agent_installed",
              json(wire::answers::AgentInstalledFrameData{.agent_id = id, .name = row->name}));
    const auto refs = agent_dependency_refs(front.skills, config ? &*config : nullptr);
    json cascade = refs.empty() ? json(nullptr) : run_dependency_cascade(parts_.installs.get(), refs);
    auto fresh = db::get_agent(store, id);
    const db::AgentRow& answer_row = (fresh && *fresh) ? **fresh : *row;
    return json{{"agent", agent_to_json(answer_row)}, {"cascade", std::move(cascade)}, {"installReport", report}};
}

// ---- update ----

Result<wire::answers::UpdateAgentAnswer> AgentEditsService::update(const std::string& id, const json& body) const {
    const auto& store = *parts_.store;
    const auto definition_lock = agent_definition_lock(id);
    std::lock_guard guard(*definition_lock);
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());

    const bool md_sent = member(body, wire::update_agent::agent_md) != nullptr;
    const std::string in_effect = text_member(body, wire::update_agent::agent_md).value_or(row->agent_md);
    auto md = parse_agent_frontmatter(in_effect);
    if (!md) return std::unexpected(md.error());
    const auto& front = md->front;
    auto resolve = [&](std::string_view key, const std::string& from_front, const std::string& current) {
        if (auto v = text_member(body, key)) return *v;
        return from_front.empty() ? current : from_front;
    };
    const std::string name = resolve(wire::update_agent::name, front.name, row->name);
    const std::string description = resolve(wire::update_agent::description, front.description, row->description);
    std::string stored_md = in_effect;
    if (!md_sent && (name != front.name || description != front.description)) {
        // Only the two lines change; the front matter's other keys stay.
        stored_md = set_frontmatter_lines(in_effect, name != front.name ? std::optional(name) : std::nullopt,
                                          description != front.description ? std::optional(description)
                                                                           : std::nullopt);
    }

    // The previous definition with only what this edit owns changed.
    json def = json::parse(row->frontmatter, nullptr, false);
    if (!def.is_object()) def = json::object();
    if (!def.contains("workflows") || !def["workflows"].is_object()) def["workflows"] = json::object();
    if (!front.skills.empty() || !def.contains("skills")) def["skills"] = front.skills;
    if (front.pricing) def["pricing"] = pricing_json(*front.pricing);
    if (auto isolated = bool_member(body, wire::update_agent::context_isolated)) {
        if (!def.contains("memory") || !def["memory"].is_object()) def["memory"] = json::object();
        def["memory"]["context_isolated"] = *isolated;
    }
    const std::string def_text = def.dump(-1, ' ', false, json::error_handler_t::replace);

    auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    // The price columns follow the definition's pricing.
    std::optional<std::string> pricing_model = row->pricing_model;
    std::optional<double> pricing_cost = row->pricing_cost;
    if (front.pricing) {
        pricing_model = front.pricing->model, pricing_cost = front.pricing->cost;
    } else if (auto p = def.find("pricing"); p != def.end() && p->is_object() && p->value("model", json()).is_string()) {
        pricing_model = (*p)["model"].get<std::string>();
        const json cost = p->value("cost", json());
        pricing_cost = cost.is_number() ? std::optional(cost.get<double>()) : std::nullopt;
    }
    const auto soul = text_member(body, wire::update_agent::soul);
    const auto rules = text_member(body, wire::update_agent::rules);
    const auto handle = text_member(body, wire::update_agent::handle);
    const auto color = text_member(body, wire::update_agent::color);
    const auto voice = text_member(body, wire::update_agent::voice);
    const auto exposed = bool_member(body, wire::update_agent::kinn_exposed);
    db::AgentUpdate update{name,          description,  stored_md,   def_text,    view(pricing_model), pricing_cost,
                           view(soul),    view(rules),  view(handle), view(color), exposed,       view(voice)};
    if (auto r = db::update_agent(store, id, update); !r) return std::unexpected(r.error());
    auto fresh = require_agent_row(store, id);
    if (!fresh) return std::unexpected(fresh.error());
    refresh_active_entry(parts_, *fresh);

    // The folder says what the row says: AGENT.md, then agent.json.
    if (fresh->qapp_path) {
        if (!write_agent_md(*fresh->qapp_path, fresh->agent_md)) {
            log().warn("failed to write AGENT.md", {{"agent", id}});
        }
        write_manifest_identity(*fresh->qapp_path, id, fresh->name, fresh->description);
        if (auto w = write_agent_json(fresh->qapp_path, def); !w) {
            log().warn("failed to write agent.json", {{"agent", id}, {"error", w.error().message()}});
        }
        reload_registry(parts_);
    }
    broadcast(parts_, "agent_updated",
              json(wire::answers::AgentUpdatedFrameData{
                  .agent_id = id, .name = fresh->name, .description = fresh->description}));
    if (exposed && *exposed != (row->kinn_exposed != 0) && id != db::k_primary_agent_id) {
        sync_kinn_exposure(parts_.kinn, id, fresh->name, fresh->kinn_exposed != 0);
    }
    return wire::answers::UpdateAgentAnswer{.agent = agent_record(*fresh)};
}

// ---- duplication ----

Result<wire::answers::DuplicateAgentAnswer> AgentEditsService::duplicate(const std::string& id,
                                                                         const json& body) const {
    const auto& store = *parts_.store;
    auto src = require_agent_row(store, id);
    if (!src) return std::unexpected(src.error());

    std::string name;
    const std::string asked = std::string(core::trim_unicode(text_member(body, wire::duplicate_agent::name).value_or("")));
    if (!asked.empty()) {
        auto found = db::get_agent_by_name(store, asked);
        if (!found) return std::unexpected(found.error());
        if (*found) return std::unexpected(CoreError::validation(name_taken_text(asked)));
        name = asked;
    } else {
        auto free = first_free_name(store, src->name + " (Copy)");
        if (!free) return std::unexpected(free.error());
        name = std::move(*free);
    }
    const auto color = text_member(body, wire::duplicate_agent::color);
    // A text without a front matter stays as it is; otherwise only its
    // top-level name line changes.
    const std::string agent_md = agent::split_agent_frontmatter(src->agent_md).first.empty()
                                     ? src->agent_md
                                     : set_frontmatter_lines(src->agent_md, name, std::nullopt);

    const std::string copy_id = core::new_uuid_v4();
    auto made = db::create_agent(store, copy_id, src->kind, name, src->description, agent_md, src->frontmatter,
                                 src->pricing_model, src->pricing_cost);
    if (!made) return std::unexpected(made.error());
    auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    db::AgentUpdate update{name,
                           src->description,
                           agent_md,
                           src->frontmatter,
                           view(src->pricing_model),
                           src->pricing_cost,
                           view(src->soul),
                           view(src->rules),
                           std::nullopt,
                           color ? std::optional<std::string_view>(*color) : view(src->color),
                           std::nullopt,
                           std::nullopt};
    core::warn_if_failed(log(), "failed to copy agent fields", db::update_agent(store, copy_id, update));
    write_agent_folder(store, user_agents_dir(parts_), {copy_id, name, src->description, agent_md, src->frontmatter});

    auto bindings = db::list_agent_workflows(store, id);
    if (!bindings) return std::unexpected(bindings.error());
    for (const auto& b : *bindings) {
        const std::optional<std::string> activities =
            b.activities ? std::optional(b.activities->dump()) : std::nullopt;
        const std::optional<std::string> connections =
            b.connections ? std::optional(b.connections->dump()) : std::nullopt;
        db::AgentWorkflowBinding copy{copy_id,       b.binding_name, b.trigger_type,    b.trigger_config,
                                      view(b.description), view(b.inputs), view(b.emit), view(activities),
                                      view(connections)};
        if (!db::upsert_agent_workflow(store, copy)) continue;
        // A binding that is off in the source stays off in the copy.
        if (b.is_active == 0) {
            core::warn_if_failed(log(), "failed to switch off copied binding",
                                 db::toggle_agent_workflow(store, copy_id, b.binding_name));
        }
    }
    if (auto cfg = db::get_entity_config(store, "agent", id); cfg && *cfg) {
        const auto& c = **cfg;
        auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
        const json settings{{"heartbeatEnabled", opt(c.heartbeat_enabled)},
                            {"heartbeatIntervalMinutes", opt(c.heartbeat_interval_minutes)},
                            {"heartbeatContent", opt(c.heartbeat_content)},
                            {"heartbeatWindowStart", opt(c.heartbeat_window_start)},
                            {"heartbeatWindowEnd", opt(c.heartbeat_window_end)},
                            {"permissions", opt(c.permissions)},
                            {"resourceGrants", opt(c.resource_grants)},
                            {"modelPreference", opt(c.model_preference)},
                            {"personalitySnippet", opt(c.personality_snippet)},
                            {"allowedPaths", opt(c.allowed_paths)},
                            {"pinned", opt(c.pinned)},
                            {"multiChat", opt(c.multi_chat)}};
        core::warn_if_failed(log(), "failed to copy agent configuration",
                             db::update_entity_config(store, "agent", copy_id, settings));
    }
    reload_registry(parts_);
    broadcast(parts_, "agent_installed",
              json(wire::answers::AgentInstalledFrameData{.agent_id = copy_id, .name = name}));
    // The copy's entry is built from its row like any activation's, with its
    // parsed definition.
    if (auto a = AgentsService(parts_).activate(copy_id); !a) {
        log().warn("failed to activate agent copy", {{"agent", copy_id}, {"error", a.error().to_string()}});
    }
    wire::answers::DuplicateAgentAnswer answer{.activated = true, .agent = {.id = copy_id, .name = name}};
    if (auto accounts = db::list_agent_plugin_account_profiles(store, id)) {
        for (const auto& p : *accounts) {
            auto& needs = answer.needs_account_setup;
            if (needs.empty() || needs.back() != p.plugin_slug) needs.push_back(p.plugin_slug);
        }
    }
    return answer;
}

// ---- reload from the folder ----

Result<json> AgentEditsService::reload(const std::string& id) const {
    const auto& store = *parts_.store;
    const auto definition_lock = agent_definition_lock(id);
    std::lock_guard guard(*definition_lock);
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    fs::path folder;
    if (row->qapp_path) {
        folder = *row->qapp_path;
    } else if (is_folder_name(row->name) && !user_agents_dir(parts_).empty()) {
        folder = user_agents_dir(parts_) / row->name;
    }
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::symlink_status(folder, ec))) return std::unexpected(CoreError::not_found());

    auto read_text = [&](const char* file) -> std::optional<std::string> {
        auto text = core::read_file(folder / file);
        if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
        return std::move(*text);
    };
    std::string agent_md = row->agent_md;
    std::string definition = row->frontmatter;
    std::optional<qapp::agent::AgentConfig> config;
    json reloaded = json::array();
    if (auto md = read_text("AGENT.md"); md && *md != row->agent_md) {
        agent_md = std::move(*md);
        reloaded.push_back("AGENT.md");
    }
    if (auto aj = read_text("agent.json"); aj && core::trim_unicode(*aj) != core::trim_unicode(row->frontmatter)) {
        if (auto parsed = qapp::agent::parse_agent_config(*aj)) {
            config = std::move(*parsed);
            definition = std::move(*aj);
            reloaded.push_back("agent.json");
        }
    }
    if (reloaded.empty()) return json{{"message", "Already in sync"}, {"ok", true}};
    if (auto r = db::set_agent_md_frontmatter(store, id, agent_md, definition); !r) return std::unexpected(r.error());

    if (config) {
        // The new bindings are written before the ones the definition no
        // longer has are removed: a binding that cannot be written keeps its
        // old row rather than leaving the agent without it.
        process_agent_bindings(store, id, *config);
        if (auto rows = db::list_agent_workflows(store, id)) {
            for (const auto& r : *rows) {
                if (config->workflows.contains(r.binding_name)) continue;
                core::warn_if_failed(log(), "failed to remove a dropped binding",
                                     db::delete_agent_workflow(store, id, r.binding_name));
            }
        }
        workflow::unregister_agent_triggers(id, store);
        if (auto rows = db::list_agent_workflows(store, id)) workflow::register_agent_schedule_trigger(id, *rows, store);
    }
    if (parts_.agents.active) {
        auto agents = parts_.agents.active->agents.write();
        if (auto it = agents->find(id); it != agents->end()) {
            it->second.agent_md = agent_md;
            if (auto parsed = qapp::agent::parse_agent_config(definition)) it->second.config = std::move(*parsed);
            else it->second.config.reset();
        }
    }
    restart_agent_worker_if_active(parts_, id);
    auto fresh = db::get_agent(store, id);
    if (!fresh) return std::unexpected(fresh.error());
    return json{{"agent", *fresh ? agent_to_json(**fresh) : json(nullptr)}, {"ok", true}, {"reloaded", reloaded}};
}

// ---- the enabled switch ----

Result<wire::answers::ToggleAgentAnswer> AgentEditsService::toggle(const std::string& id) const {
    const auto& store = *parts_.store;
    auto lock = lock_agent(parts_, id);
    if (auto r = db::toggle_agent(store, id); !r) return std::unexpected(r.error());
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    if (parts_.workers) {
        if (row->is_enabled != 0) parts_.workers->restart(id);
        else parts_.workers->remove(id);
    }
    return wire::answers::ToggleAgentAnswer{.agent = agent_record(*row)};
}

}  // namespace orvo::server
