#include "server/cloud_account/cloud_link.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "comm/cloud/oauth_refresh.h"
#include "comm/cloud/orvoai_account.h"
#include "comm/comm_plugin_manager.h"
#include "comm/gateway/token_cache.h"
#include "comm/loopback_plugin.h"
#include "config/data_dir.h"
#include "core/encoding.h"
#include "core/env.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/provider_queries.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

using std::chrono::milliseconds;

const core::Logger& server_log() {
    static const core::Logger l("orvo_server");
    return l;
}

const core::Logger& codes_log() {
    static const core::Logger l("orvo_server::codes");
    return l;
}

const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

std::vector<db::AuthProfile> orvoai_profiles(const db::Store& store) {
    auto list = db::list_active_auth_profiles(store, "orvoai");
    return list ? std::move(*list) : std::vector<db::AuthProfile>{};
}

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

// Activation, reconnects and redemption run one at a time.
std::mutex& activation_mutex() {
    static std::mutex mu;
    return mu;
}

// A rejected token, as the gateway plugin words it.
bool token_rejected(std::string_view error) {
    return error.find("stale token") != std::string_view::npos || error.find("auth failed") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> token_owner_id(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto rest = token.substr(first + 1);
    auto claims_text = rest.substr(0, rest.find('.'));
    auto claims = core::decode_base64url_nopad(claims_text);
    if (!claims) return std::nullopt;
    auto doc = core::parse_json_strict(*claims);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto owner = doc->find("ownerId");
    if (owner == doc->end() || !owner->is_string()) return std::nullopt;
    return owner->get<std::string>();
}

void seed_cloud_credential(const db::Store& store, const config::Config& config) {
    auto token = core::env::get("ORVO_BOT_TOKEN");
    if (!token || token->empty()) return;
    nlohmann::json seed{{"ravik_provider", "true"}};
    if (auto owner = token_owner_id(*token)) seed["owner_id"] = *owner;

    auto profiles = orvoai_profiles(store);
    if (!profiles.empty()) {
        const auto& preferred = profiles.front();
        nlohmann::json meta = nlohmann::json::object();
        if (preferred.metadata) {
            auto parsed = core::parse_json_strict(*preferred.metadata);
            if (parsed && parsed->is_object()) meta = std::move(*parsed);
        }
        if (meta.contains("ravik_provider")) return;
        for (const auto& [k, v] : seed.items()) meta[k] = v;
        if (auto r = db::update_auth_profile_metadata(store, preferred.id, meta.dump()); r)
            server_log().info("repaired OrvoAI auth profile metadata (ravik_provider seeded)");
        else
            server_log().warn("failed to repair OrvoAI auth profile metadata", {{"error", r.error().to_string()}});
        return;
    }
    const std::string id = core::new_uuid_v4();
    const std::string metadata = seed.dump();
    db::AuthProfileFields fields{.id = id,
                                 .name = "OrvoAI",
                                 .provider = "orvoai",
                                 .api_key = *token,
                                 .base_url = config.OrvoAI.ApiURL,
                                 .priority = 0,
                                 .auth_type = "token",
                                 .metadata = metadata};
    if (auto r = db::create_auth_profile(store, fields); r)
        server_log().info("seeded OrvoAI auth profile from ORVO_BOT_TOKEN (first boot)");
    else
        server_log().warn("failed to seed OrvoAI auth profile from ORVO_BOT_TOKEN", {{"error", r.error().to_string()}});
}

void register_comm_plugins(comm::CommPluginManager& manager, comm::GatewayTimings timings) {
    manager.register_plugin(std::make_shared<comm::OrvoAIPlugin>(std::move(timings)));
    manager.register_plugin(std::make_shared<comm::LoopbackPlugin>());
}

std::optional<std::string> load_cached_gateway_token(const db::Store& store, const std::filesystem::path& data_dir) {
    auto account = comm::orvoai_access_token(store);
    if (!account) return std::nullopt;
    const std::string& stored = *account;
    if (data_dir.empty()) return stored;
    auto cached = comm::read_cached_gateway_token(data_dir);
    if (!cached) return stored;
    std::string token = trimmed(*cached);
    if (token.empty() || token == stored) return stored;
    codes_log().info("orvoai: using cached rotated token (differs from DB)");
    return token;
}

std::string local_hostname() {
    std::string name;
    auto usable = [](const std::optional<std::string>& v) { return v && !core::trim_unicode(*v).empty(); };
    auto computer = core::env::get("COMPUTERNAME");
    if (computer) {
        if (usable(computer)) name = *computer;
    } else if (auto host = core::env::get("HOSTNAME"); usable(host)) {
        name = *host;
    }
    if (name.empty()) {
        char buf[HOST_NAME_MAX + 1] = {};
        if (::gethostname(buf, sizeof buf - 1) == 0) name = trimmed(buf);
    }
    while (name.ends_with(".local")) name.resize(name.size() - 6);
    return name;
}

std::expected<void, std::string> activate_orvoai_locked(const CloudLink& link) {
    if (!link.manager || !link.store) return std::unexpected(std::string("no OrvoAI credentials"));
    if (link.manager->comm_is_connected()) return {};
    auto bot_id = config::read_bot_id();
    if (!bot_id) return std::unexpected(std::string("no bot_id"));
    auto account = comm::orvoai_account_profile(*link.store);
    if (!account) return std::unexpected(std::string("no OrvoAI credentials"));
    auto token = load_cached_gateway_token(*link.store, link.data_dir);
    if (!token) return std::unexpected(std::string("empty OrvoAI token"));

    comm::ConnectionSettings settings{
        {"gateway", link.orvoai.CommsURL}, {"api_server", link.orvoai.ApiURL}, {"bot_id", *bot_id}, {"token", *token}};
    if (!link.data_dir.empty()) settings["data_dir"] = link.data_dir.string();
    settings["platform"] = "linux";
    settings["hostname"] = local_hostname();

    auto agent = db::get_agent(*link.store, "assistant");
    if (agent && *agent) {
        const auto& row = **agent;
        std::string name = row.name.empty() ? "Orvo" : row.name;
        std::string stored_handle = row.handle.value_or("");
        std::string handle = stored_handle.starts_with("bot_") ? stored_handle.substr(4) : stored_handle;
        identity_log().info("activate_orvoai: plumbing primary identity into CONNECT config",
                            {{"assistant_name", name},
                             {"stored_handle", stored_handle},
                             {"sending_raw_handle", handle},
                             {"assistant_color", row.color.value_or("")}});
        settings["agent_name"] = name;
        settings["agent_handle"] = handle;
        settings["agent_color"] = row.color.value_or("");
    } else {
        identity_log().info("activate_orvoai: no 'assistant' row \u2014 CONNECT agent_name=Orvo only");
        settings["agent_name"] = "Orvo";
    }

    if (auto r = link.manager->set_active("orvoai"); !r) return std::unexpected("set_active: " + r.error().to_string());
    if (auto r = link.manager->connect(settings); !r) {
        std::string first = r.error().to_string();
        if (!token_rejected(first)) return std::unexpected("connect: " + first);
        auto fresh = comm::refresh_orvoai_token(*link.store, link.orvoai.ApiURL, account->api_key);
        if (!fresh) return std::unexpected("connect: " + first + " (refresh failed)");
        if (*fresh != *token) comm::remove_cached_gateway_token(link.data_dir);
        settings["token"] = *fresh;
        if (auto again = link.manager->connect(settings); !again)
            return std::unexpected("connect after refresh: " + again.error().to_string());
    }

    if (auto rotated = link.manager->take_rotated_token()) {
        // The profile this connect used: another one may have become first.
        if (auto stored = comm::store_orvoai_token(*link.store, account->id, *rotated); stored && *stored)
            codes_log().info("persisted rotated OrvoAI token");
    }
    if (link.events)
        link.events("settings_updated", nlohmann::json(wire::answers::SettingsUpdatedFrameData{.comm_enabled = true}));
    if (link.post_connect) {
        // Detached: activation neither waits for it nor reads its outcome.
        auto task = core::spawn([run = link.post_connect] { run(); }, "orvoai post-connect");
        (void)task;
    }
    return {};
}

std::unique_lock<std::mutex> lock_activation() { return std::unique_lock(activation_mutex()); }

std::expected<void, std::string> activate_orvoai(const CloudLink& link) {
    auto lk = lock_activation();
    return activate_orvoai_locked(link);
}

GatewayLinkTasks::GatewayLinkTasks(CloudLink link, std::vector<std::function<void()>> wakes,
                                   GatewayWatchTimings timings)
    : link_(std::move(link)), wakes_(std::move(wakes)), timings_(std::move(timings)) {
    auto_connect_task_ = core::spawn([this] { auto_connect(); }, "orvoai auto-connect");
    watcher_task_ = core::spawn([this] { watch(); }, "orvoai watcher");
}

GatewayLinkTasks::~GatewayLinkTasks() { stop(); }

std::unique_ptr<GatewayLinkTasks> start_gateway_link(CloudLink link, std::vector<std::function<void()>> wakes) {
    if (!config::is_flag_enabled(link.orvoai.Enabled) || !link.manager) return nullptr;
    std::erase_if(wakes, [](const std::function<void()>& wake) { return !wake; });
    return std::make_unique<GatewayLinkTasks>(std::move(link), std::move(wakes));
}

void GatewayLinkTasks::stop() {
    stop_.cancel();
    for (auto* task : {&auto_connect_task_, &watcher_task_}) {
        if (!task->valid()) continue;
        try {
            task->join();
        } catch (...) {}
    }
}

void GatewayLinkTasks::auto_connect() {
    if (auto r = activate_orvoai(link_); r)
        server_log().info("orvoai: connected to gateway");
    else
        server_log().info("orvoai: auto-connect skipped: " + r.error());
}

void GatewayLinkTasks::watch() {
    auto wall = [this] { return timings_.wall_clock ? timings_.wall_clock() : std::chrono::system_clock::now(); };
    if (!core::sleep_for(timings_.first_delay, stop_)) return;
    milliseconds backoff = timings_.backoff_start;
    while (!stop_.is_cancelled()) {
        const auto mark = wall();
        // One cycle: the back-off timer or the transport's disconnect notice.
        auto cycle = stop_.child();
        std::atomic<bool> timer_fired{false};
        auto timer = core::spawn([cycle, backoff, &timer_fired] {
            if (core::sleep_for(backoff, cycle)) {
                timer_fired = true;
                cycle.cancel();
            }
        });
        link_.manager->wait_disconnected(cycle);
        const bool notified = !cycle.is_cancelled();
        cycle.cancel();
        timer.join();
        if (stop_.is_cancelled()) return;
        if (notified) server_log().info("orvoai: disconnect notification received, will reconnect");

        auto took = wall() - mark;
        auto drift = took > backoff ? took - backoff : std::chrono::system_clock::duration::zero();
        if (drift > timings_.sleep_threshold) {
            server_log().info("orvoai: detected system sleep, forcing reconnect",
                              {{"drift_secs", std::chrono::duration_cast<std::chrono::seconds>(drift).count()}});
            for (const auto& wake : wakes_)
                if (wake) wake();
            link_.manager->disconnect_all();
            if (!core::sleep_for(timings_.after_forced_disconnect, stop_)) return;
        } else if (link_.manager->comm_is_connected()) {
            backoff = timings_.backoff_start;
            continue;
        }
        if (auto r = activate_orvoai(link_); r) {
            server_log().info("orvoai: reconnected to gateway");
            backoff = timings_.backoff_start;
        } else {
            backoff = std::min(backoff * 2, timings_.backoff_max);
        }
    }
}

}  // namespace orvo::server
