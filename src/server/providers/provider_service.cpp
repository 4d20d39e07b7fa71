/*
 * Does the work behind the provider and model routes on top of the store. Creating, changing or
 * deleting a profile and switching a model write to the store first and then call `reload`, so
 * that the running providers are built from what was just saved. Reading, testing and the local
 * model sync do not reload. The service holds a plain pointer to the store, which must outlive it.
 */
#include "server/providers/provider_service.h"

#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ai/provider.h"
#include "ai/provider_assembly.h"
#include "config/data_dir.h"
#include "config/models.h"
#include "core/cancellation.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "secrets/secret_members.h"
#include "server/providers/provider_reload.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::provider");
    return l;
}

constexpr std::string_view kRavik = "ravik";
constexpr std::string_view kOllama = "ollama";
// Written to the row of each newly found local model as a fixed value; it is not asked from the
// model.
constexpr std::int64_t kLocalContextWindow = 128000;
constexpr std::string_view kLocalCapabilities = R"(["streaming","tools","code"])";

// The view points into `v`, so the string must live as long as the fields built from it. That is
// why `update_profile` keeps its merged values in named locals until the write is done.
std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

// Whether a Ravik row can chat: its capabilities name "tools" or "streaming".
bool is_chat_model(const db::ProviderModel& row) {
    for (const auto& c : catalogue_texts(row.capabilities)) {
        if (c == "tools" || c == "streaming") return true;
    }
    return false;
}

// With no active Ravik chat model left, every Ravik model is switched off:
// the gateway's embedding models cannot stay on by themselves. When the
// active models cannot be read nothing is switched off.
void ravik_cascade_disable(const db::Store& store) {
    auto active = db::list_active_provider_models(store, kRavik);
    if (!active) return;
    for (const auto& row : *active) {
        // One active chat model is enough to leave all as it is. With a chat and an embedding
        // model on, nothing happens; once the chat model is off, the next call switches the
        // embedding model off too.
        if (is_chat_model(row)) return;
    }
    if (auto all = db::list_provider_models(store, kRavik)) {
        for (const auto& row : *all) {
            // Rows already off are not written again. A failed write is logged and the loop goes
            // on with the next row.
            if (row.is_active == 1)
                core::warn_if_failed(log(), "failed to disable ravik model",
                                     db::set_provider_model_active(store, row.id, 0));
        }
    }
    log().info("ravik chat model disabled \u2014 cascade-disabled all ravik models (embeddings)");
}

// The outer result reports a store failure; a look-up that finds nothing is a success holding an
// empty optional, so callers must check both.
types::Result<std::optional<db::ProviderModel>> find_catalogue_row(const db::Store& store, const std::string& provider,
                                                                   const std::string& model_id) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    auto row = (*conn)->query_opt("SELECT * FROM provider_models WHERE provider = ?1 AND model_id = ?2",
                                  {provider, model_id}, db::provider_model_from_row);
    if (!row) return std::unexpected(db::db_error(row.error()));
    return std::move(*row);
}

// Failures are ignored: a row that could not be deleted stays stored, and a later sync that still
// does not get its name tries again.
void delete_catalogue_row(const db::Store& store, const std::string& id) {
    auto conn = db::get_conn(store);
    if (!conn) return;
    (void)(*conn)->execute("DELETE FROM provider_models WHERE id = ?1", {id});
}

}  // namespace

ProviderService::ProviderService(const db::Store& store, std::function<void()> reload, std::string gateway_url)
    : store_(&store), reload_(std::move(reload)), gateway_url_(std::move(gateway_url)) {}

ProviderService provider_service(const ProviderReloadParts& parts) {
    // `parts.store` must be set, since it is dereferenced here. The closure keeps its own copy of
    // the parts and thereby a share of the store, so the service's pointer stays valid for as long
    // as the service holds the closure.
    return ProviderService(*parts.store, [parts] { reload_providers(parts); }, parts.ravik_url);
}

void ProviderService::reload() const {
    // An empty function is allowed and means that nothing running has to follow the change.
    if (reload_) reload_();
}

// ---- profiles ----

types::Result<std::vector<db::AuthProfile>> ProviderService::list_profiles() const {
    return db::list_auth_profiles(*store_);
}

types::Result<db::AuthProfile> ProviderService::create_profile(const NewProfile& p) const {
    const std::string id = core::new_uuid_v4();
    db::AuthProfileFields fields{
        .id = id,
        .name = p.name,
        .provider = p.provider,
        .api_key = p.api_key,
        .model = view_of(p.model),
        .base_url = view_of(p.base_url),
        .priority = p.priority,
        .auth_type = view_of(p.auth_type),
        .metadata = view_of(p.metadata),
    };
    auto row = db::create_auth_profile(*store_, fields);
    if (!row) return std::unexpected(row.error());
    // Must come after the write, because the reload reads the profiles from the store; a failed
    // create has returned before it.
    reload();
    return row;
}

types::Result<db::AuthProfile> ProviderService::get_profile(std::string_view id) const {
    auto row = db::get_auth_profile(*store_, id);
    if (!row) return std::unexpected(row.error());
    // Turns "no such row" into an error, so callers that need the profile have one failure path.
    if (!*row) return std::unexpected(CoreError::not_found());
    return std::move(**row);
}

// Reads the stored row, overlays the members the change sets and writes all fields back. The
// provider is taken from the stored row, so a change cannot move a profile to another one. The
// optional inside the result is empty when the row has gone by the time it is read again.
types::Result<std::optional<db::AuthProfile>> ProviderService::update_profile(const std::string& id,
                                                                              const ProfileChange& change) const {
    auto stored = get_profile(id);
    if (!stored) return std::unexpected(stored.error());
    const db::AuthProfile& old = *stored;

    const std::string name = change.name.value_or(old.name);
    const std::string api_key = change.api_key.value_or(old.api_key);
    // Unset means keep, for this and the other optional fields. An empty string is a given value
    // and replaces the stored one.
    const std::optional<std::string> model = change.model ? change.model : old.model;
    const std::optional<std::string> base_url = change.base_url ? change.base_url : old.base_url;
    // Three steps: the priority of the change, else the stored one, else the default for a row
    // that has none.
    const std::int64_t priority = change.priority.value_or(old.priority.value_or(kDefaultProfilePriority));
    const std::optional<std::string> auth_type = change.auth_type ? change.auth_type : old.auth_type;

    // Metadata: the change's object merged, member by member, into the stored one.
    json merged = json::object();
    if (old.metadata) {
        auto parsed = json::parse(*old.metadata, nullptr, false);
        if (parsed.is_object()) merged = std::move(parsed);
    }
    if (const json* m = change.metadata; m && m->is_object()) {
        // A change sent back with the masks of an answer keeps the secrets
        // the masks stand for.
        auto incoming = nlohmann::ordered_json::parse(m->dump());
        // Runs before the merge, while the stored values are still there to copy from. Stored
        // {"token":"abc","region":"eu"} with a change of {"token":"********","region":"us"} gives
        // {"token":"abc","region":"us"}.
        secrets::restore_masked_secrets(incoming, nlohmann::ordered_json::parse(merged.dump()));
        // The merge is one level deep: stored {"a":1,"b":{"x":1}} with {"b":{"y":2}} gives
        // {"a":1,"b":{"y":2}}. Members the change does not name stay.
        for (auto it = incoming.begin(); it != incoming.end(); ++it) merged[it.key()] = json::parse(it.value().dump());
    }
    std::optional<std::string> metadata;
    // An empty object is handed over as absent metadata, not as "{}".
    if (!merged.empty()) metadata = merged.dump();

    db::AuthProfileFields fields{
        .id = id,
        .name = name,
        .provider = old.provider,
        .api_key = api_key,
        .model = view_of(model),
        .base_url = view_of(base_url),
        .priority = priority,
        .auth_type = view_of(auth_type),
        .metadata = view_of(metadata),
        // A key that cannot be opened stays stored until a new one is given.
        .keep_api_key = !change.api_key && old.api_key_unreadable,
    };
    if (auto r = db::update_auth_profile(*store_, fields); !r) return std::unexpected(r.error());
    // The active flag is not among the fields above and has its own write, made just when the
    // change names it.
    if (change.active) {
        if (auto r = db::set_auth_profile_active(*store_, id, *change.active ? 1 : 0); !r) {
            return std::unexpected(r.error());
        }
    }
    reload();
    return db::get_auth_profile(*store_, id);
}

types::Result<void> ProviderService::delete_profile(std::string_view id) const {
    if (auto r = db::delete_auth_profile(*store_, id); !r) return std::unexpected(r.error());
    reload();
    return {};
}

// Just a profile that cannot be read or found is an error here. An unreadable key, a missing key,
// an unknown provider type and a failed connection are all outcomes with `passed` false and a text
// to show. The checks that need no connection come first.
types::Result<ConnectionTestOutcome> ProviderService::test_profile(std::string_view id) const {
    auto row = get_profile(id);
    if (!row) return std::unexpected(row.error());
    const db::AuthProfile& profile = *row;
    if (profile.api_key_unreadable) return ConnectionTestOutcome{false, profile.provider, std::string(kUnreadableKey)};

    // The key the built provider would send: a cloud profile without one
    // falls back to the bot id, as the running providers do.
    const auto bot_id = config::read_bot_id();
    // A profile whose auth type is "local" may go without a key; it is still tested.
    if (ai::effective_api_key(profile, bot_id).empty() && profile.auth_type != std::optional<std::string>("local")) {
        return ConnectionTestOutcome{false, profile.provider, "Missing API key"};
    }
    const config::ModelsConfig catalog = config::load_models_config();
    const ai::ProviderBuildContext ctx{catalog, gateway_url_, bot_id};
    auto provider = ai::build_provider_for_profile(profile, ctx);
    if (!provider) return ConnectionTestOutcome{false, profile.provider, "Unknown provider type: " + profile.provider};
    auto [passed, message] = run_provider_test(*provider);
    return ConnectionTestOutcome{passed, profile.provider, std::move(message)};
}

types::Result<std::expected<std::vector<std::string>, std::string>> ProviderService::served_models(
    ModelListAsk ask, const std::optional<std::string>& profile_id) const {
    if (profile_id) {
        auto row = get_profile(*profile_id);
        if (!row) return std::unexpected(row.error());
        // The profile decides the provider, even if the ask names another. Its address and key
        // fill in just what the ask leaves empty, so values typed into a form win over the stored
        // ones.
        ask.provider = row->provider;
        if (ask.base_url.empty()) ask.base_url = row->base_url.value_or(std::string());
        if (ask.api_key.empty()) {
            // Matters just when the stored key is needed: with a key in the ask, a profile with an
            // unreadable one can still be used. The text goes into the inner result, as a reason
            // to show and not as a failed request.
            if (row->api_key_unreadable) {
                return std::expected<std::vector<std::string>, std::string>(std::unexpect, kUnreadableKey);
            }
            ask.api_key = row->api_key;
        }
    }
    return fetch_served_models(ask);
}

// Sends one tiny chat request and waits for text. Two limits count from nearly the same moment:
// `stream_call` bounds the start of the stream, `whole` bounds the test from the start to the last
// event. Success needs at least one text event and a stream that closes without an error event.
std::pair<bool, std::string> run_provider_test(const std::shared_ptr<ai::Provider>& provider,
                                               const ProviderTestLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limits.whole;
    core::CancellationToken cancel;
    // Cancels the token on each way out, the early returns included, so a call left behind is told
    // to stop. The token has to be in the request before the task below copies it.
    core::CancelOnDrop cancel_on_return(cancel);

    ai::ChatRequest request;
    request.messages.push_back(ai::Message{.role = "user", .content = "Say OK"});
    request.tool_choice = ai::ToolChoice::automatic();
    // A short answer will do, since the test looks for the presence of text and not at what it
    // says.
    request.max_tokens = 16;
    request.temperature = 0;
    request.cancel = cancel;

    // The call runs as its own task so that a peer that never answers is
    // left behind (and cancelled) once its time is up.
    auto call = core::spawn([provider, request] { return provider->stream(request); }, "provider connection test");
    if (!call.wait_for(limits.stream_call)) return {false, "Connection timed out after 15 seconds"};
    ai::StreamResult started = call.join();
    if (!started) return {false, "Provider error: " + started.error().to_string()};

    ai::StreamReceiver events = std::move(*started);
    bool responded = false;
    while (true) {
        // Worked out anew for each event, so a slow trickle cannot stretch the test: with a whole
        // limit of 30 s and an event after 12 s, the next wait gets 18 s. Less than a millisecond
        // left rounds to 0 and counts as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return {false, "Connection timed out after 30 seconds"};
        auto event = events.recv_for(left);
        if (!event) {
            // A closed channel is the regular end of the stream; any other receive error here is
            // reported as a timeout.
            if (event.error() == core::RecvError::Closed) break;
            return {false, "Connection timed out after 30 seconds"};
        }
        if (event->kind == ai::StreamEventKind::Text) {
            // The loop goes on after the first text, because an error event may still follow, and
            // that fails the test in spite of the text.
            responded = true;
        } else if (event->kind == ai::StreamEventKind::Error) {
            if (!event->error || event->error->empty()) return {false, "Unknown error"};
            return {false, *event->error};
        }
    }
    if (responded) return {true, "Connection successful \xE2\x80\x94 provider responded"};
    return {false, "No response received from provider"};
}

// ---- the model catalogue ----

std::vector<std::string> catalogue_texts(const std::optional<std::string>& text) {
    // Absent text, text that is not JSON and JSON that is no array all give an empty list, so a
    // caller cannot tell them from a list without entries.
    if (!text) return {};
    auto doc = json::parse(*text, nullptr, false);
    if (!doc.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& v : doc) {
        // One entry that is not a string voids the whole list: ["tools", 3] gives no texts at all,
        // not "tools".
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

types::Result<std::vector<db::ProviderModel>> ProviderService::list_models() const {
    return db::list_all_provider_models(*store_);
}

// Applies the flags that are set and leaves the others as stored. The result tells whether a model
// that was asked to be on has been switched off again by the Ravik rule. An unknown model is
// refused before anything is written.
types::Result<bool> ProviderService::switch_model(const std::string& provider, const std::string& model_id,
                                                  std::optional<bool> active, std::optional<bool> preferred) const {
    auto row = find_catalogue_row(*store_, provider, model_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    const std::string id = (*row)->id;

    if (active) {
        if (auto r = db::set_provider_model_active(*store_, id, *active ? 1 : 0); !r) return std::unexpected(r.error());
    }
    if (preferred) {
        if (auto r = db::set_provider_model_preferred(*store_, id, *preferred ? 1 : 0); !r) {
            return std::unexpected(r.error());
        }
    }
    bool switched_back_off = false;
    if (provider == kRavik) {
        // Runs after the flags are written, since it judges by the active rows in the store. It
        // also runs when just the preferred flag was changed.
        ravik_cascade_disable(*store_);
        if (active == true) {
            auto after = find_catalogue_row(*store_, provider, model_id);
            // Switching on an embedding model while no chat model is active ends here: the flag
            // was set to 1, the cascade put it back to 0, and the new read shows it. If that read
            // fails the answer is false.
            switched_back_off = after && *after && (*after)->is_active != 1;
        }
    }
    // Comes after the cascade, so the reload sees the final flags and one reload covers both.
    reload();
    return switched_back_off;
}

// Brings the stored Ollama rows in line with the names reported: new names get a row that starts
// switched off, rows whose name is no longer reported are deleted, and rows found on both sides
// are left as they are.
void ProviderService::sync_local_models(std::span<const std::string> names,
                                        const std::function<std::string(std::string_view)>& display_name) const {
    auto stored = db::list_provider_models(*store_, kOllama);
    std::unordered_set<std::string> known;
    // When the stored rows cannot be read, `known` starts empty and each name is written; the
    // removal further down is then skipped.
    if (stored) {
        for (const auto& row : *stored) known.insert(row.model_id);
    }
    for (const auto& name : names) {
        if (known.contains(name)) continue;
        // The row id carries the provider in front: the name "m1" gets the id "ollama/m1", while
        // `model_id` stays "m1".
        const std::string id = "ollama/" + name;
        const std::string display = display_name(name);
        db::ProviderModelUpsert row{
            .id = id,
            .provider = kOllama,
            .model_id = name,
            .display_name = display,
            .context_window = kLocalContextWindow,
            .input_price = std::nullopt,
            .output_price = std::nullopt,
            .capabilities = kLocalCapabilities,
            .kind = std::nullopt,
            .seeded_version = std::nullopt,
            .is_active = false,
        };
        // Added to `known` after a successful write, so a name that is repeated in `names` is not
        // written twice. After a failed write a repeat gets another try.
        if (db::upsert_provider_model(*store_, row)) known.insert(name);
    }
    if (!stored) return;
    const std::unordered_set<std::string> reported(names.begin(), names.end());
    // Goes through the rows read at the start, so rows added above are not looked at. With empty
    // `names` each of those rows is deleted, so a caller that could not fetch the names must not
    // pass an empty list in their place.
    for (const auto& row : *stored) {
        if (!reported.contains(row.model_id)) delete_catalogue_row(*store_, row.id);
    }
}

}  // namespace orvo::server
