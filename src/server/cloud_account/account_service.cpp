/*
 * Answers questions about the linked account from three places: the stored profile, the cloud, and
 * an in-process memory of plan and usage. The memory is keyed by the account's token, so figures
 * kept for one token are not shown for another. Usage flows from an HTTP fetch through a lenient
 * reader into that memory and then into the answer record. Disconnecting and reconnecting take the
 * activation lock, so that dropping a link cannot interleave with other work done under it.
 */
#include "server/cloud_account/account_service.h"

#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/orvoai_account.h"
#include "comm/comm_plugin_manager.h"
#include "comm/gateway/token_cache.h"
#include "config/data_dir.h"
#include "core/log_result.h"
#include "core/time.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "server/cloud_account/cloud_link.h"
#include "server/cloud_account/connect_code.h"
#include "server/cloud_account/orvoai_log.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// A missing store and a failed query both give an empty list, so callers treat either as no linked
// account.
std::vector<db::AuthProfile> active_profiles(const CloudAccountParts& parts) {
    if (!parts.store) return {};
    auto rows = db::list_active_auth_profiles(*parts.store, "orvoai");
    return rows ? std::move(*rows) : std::vector<db::AuthProfile>{};
}

// The metadata as a map of texts; none when it is not an object of texts.
std::optional<std::map<std::string, std::string>> text_map(const std::optional<std::string>& metadata) {
    if (!metadata) return std::nullopt;
    // Parsing without exceptions: broken text gives a discarded value, which is no object and ends
    // in the same nullopt.
    const json m = json::parse(*metadata, nullptr, false);
    if (!m.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m.items()) {
        // One member that is not text rejects the whole map: {"email":"a","n":1} gives nullopt,
        // not just the e-mail.
        if (!v.is_string()) return std::nullopt;
        out.emplace(k, v.get<std::string>());
    }
    return out;
}

std::optional<std::string> member(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

CloudLink link_of(const CloudAccountParts& parts) {
    CloudLink link{parts.comm, parts.store, parts.orvoai, parts.data_dir};
    link.events = parts.events;
    link.post_connect = parts.post_connect;
    return link;
}

// An empty text stands for both no store and no token; fetch_ravik_usage refuses it before any
// request.
std::string account_token(const CloudAccountParts& parts) {
    if (!parts.store) return {};
    return comm::orvoai_access_token(*parts.store).value_or("");
}

// All figures 0; no reset times, pool or time stamp.
wire::answers::CreditUsage zero_usage() { return {}; }

// Walks `path` one object at a time and gives 0 as soon as a step is missing or not an object.
// `present` is set only on success and never cleared, so the caller must start it at false; that
// tells a real 0 from an absent figure.
std::uint64_t unsigned_at(const json& doc, std::initializer_list<const char*> path, bool* present = nullptr) {
    const json* v = &doc;
    for (const char* key : path) {
        if (!v->is_object()) return 0;
        auto it = v->find(key);
        if (it == v->end()) return 0;
        v = &*it;
    }
    // The parser stores whole numbers without a minus sign as unsigned, so -5, 12.0 and "12" all
    // count as 0.
    if (!v->is_number_unsigned()) return 0;
    if (present) *present = true;
    return v->get<std::uint64_t>();
}

std::int64_t signed_at(const json& doc, const char* outer, const char* key) {
    if (!doc.is_object() || !doc.contains(outer) || !doc[outer].is_object()) return 0;
    const json& o = doc[outer];
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return 0;
    // A value above the signed maximum would turn negative in the conversion below, so it counts
    // as 0 instead.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return it->get<std::int64_t>();
}

// Turns a number of seconds from `now` into a time stamp; an empty text means no reset to show.
// The upper limit, 100 years of 365 days, also keeps the addition within the range of a clock that
// counts nanoseconds in 64 bits.
std::string reset_time(std::chrono::system_clock::time_point now, std::int64_t seconds) {
    // Beyond about a century the reset is not a time worth showing.
    if (seconds <= 0 || seconds > 3'153'600'000) return {};
    auto t = core::format_rfc3339_utc_precise(now + std::chrono::seconds(seconds));
    return t ? *t : std::string();
}

// GET {RavikURL}/v1/usage with the account's token and the bot id.
types::Result<RavikUsage> fetch_ravik_usage(const CloudAccountParts& parts, const std::string& token) {
    if (token.empty()) return std::unexpected(types::CoreError::internal("no orvoai token for ravik usage"));
    const std::string url = parts.orvoai.RavikURL + "/v1/usage";
    // Checked before the request is built, so the token is not sent to an address that is refused.
    if (auto refused = comm::cloud_token_refusal(url))
        return std::unexpected(types::CoreError::internal("ravik usage fetch: " + *refused));
    // Made on the first call and shared by later ones; C++ guarantees that concurrent first calls
    // construct it once.
    static const net::HttpClient http(net::HttpClient::Options{.connect_timeout = std::chrono::seconds(5),
                                                                .timeout = std::chrono::seconds(15)});
    auto answer = http.send(net::HttpRequest::get(url)
                                .header("Authorization", "Bearer " + token)
                                .header("X-Bot-ID", config::read_bot_id().value_or("")));
    if (!answer) return std::unexpected(types::CoreError::internal("ravik usage fetch: " + answer.error().message));
    // Sorted out before parsing, so the body of an error answer is never read as usage figures.
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(
            types::CoreError::internal("ravik usage: HTTP " + comm::cloud_status_text(answer->status)));
    json doc;
    try {
        doc = json::parse(answer->body);
    } catch (const json::exception& e) {
        return std::unexpected(types::CoreError::internal(std::string("ravik usage parse: ") + e.what()));
    }
    auto usage = read_ravik_usage(doc, std::chrono::system_clock::now());
    // Only a successful read reaches the memory; after a failure the earlier figures stay until
    // they expire.
    if (parts.memory) parts.memory->set_usage(token, usage);
    return usage;
}

}  // namespace

// Answers "free" for any token but the one the plan was stored under, so a newly linked account
// does not inherit the old plan.
std::string AccountMemory::plan(const std::string& token) const {
    std::lock_guard lock(mu_);
    return token == plan_token_ ? plan_ : std::string("free");
}

void AccountMemory::set_plan(const std::string& token, std::string plan) {
    std::lock_guard lock(mu_);
    plan_token_ = token;
    plan_ = std::move(plan);
}

// Needs the same token and an age below kUsageLifetime; at exactly that age the figures are
// already stale. The steady clock keeps changes of the system time from stretching or cutting the
// lifetime.
std::optional<RavikUsage> AccountMemory::usage(const std::string& token) const {
    std::lock_guard lock(mu_);
    if (!usage_ || token != usage_token_ || std::chrono::steady_clock::now() - usage_at_ >= kUsageLifetime)
        return std::nullopt;
    return usage_;
}

void AccountMemory::set_usage(const std::string& token, RavikUsage usage) {
    std::lock_guard lock(mu_);
    usage_token_ = token;
    usage_ = std::move(usage);
    usage_at_ = std::chrono::steady_clock::now();
}

void AccountMemory::clear() {
    std::lock_guard lock(mu_);
    plan_token_.clear();
    plan_ = "free";
    usage_token_.clear();
    usage_.reset();
}

json account_summary(const CloudAccountParts& parts) {
    auto profiles = active_profiles(parts);
    using wire::answers::OrvoaiAccountAnswer;
    if (profiles.empty()) return json(OrvoaiAccountAnswer{.connected = false, .ravik_provider = false});
    // With several active profiles only the first is described, in the order the query returns
    // them.
    const auto& profile = profiles.front();
    const auto meta = text_map(profile.metadata).value_or(std::map<std::string, std::string>{});
    auto owner_id = member(meta, "owner_id");
    auto email = member(meta, "email");
    auto display_name = member(meta, "display_name");
    // An absent member compares unequal to "true", so it counts as false, as does any other text.
    const bool ravik = member(meta, "ravik_provider") == "true";

    // The cloud is asked only while no e-mail is stored. If no client can be made or the call
    // fails, the summary goes out with what the profile holds.
    if (!email && parts.store) {
        if (auto client = comm::cloud_client_from_settings(*parts.store, parts.orvoai.ApiURL)) {
            if (auto body = comm::cloud_send(**client, "GET", "/api/v1/owners/me")) {
                const json me = json::parse(*body, nullptr, false);
                // The name is taken from this answer alone, so a stored one is dropped even if the
                // answer has none; a stored owner id, by contrast, wins over the answer's.
                display_name.reset();
                if (me.is_object()) {
                    if (me.contains("email") && me["email"].is_string()) email = me["email"].get<std::string>();
                    if (me.contains("displayName") && me["displayName"].is_string())
                        display_name = me["displayName"].get<std::string>();
                    if (!owner_id && me.contains("id") && me["id"].is_string()) owner_id = me["id"].get<std::string>();
                }
                // Without an e-mail nothing is written, so the next summary asks again. A failed
                // write is only logged, and this summary still shows the e-mail.
                if (email)
                    core::warn_if_failed(orvoai_log(), "failed to store the OrvoAI account's e-mail",
                                         db::fill_auth_profile_identity(*parts.store, profile.id, *email,
                                                         display_name ? std::optional<std::string_view>(*display_name)
                                                                      : std::nullopt,
                                                         owner_id ? std::optional<std::string_view>(*owner_id)
                                                                  : std::nullopt));
            }
        }
    }
    OrvoaiAccountAnswer out{.connected = true,
                            .ravik_provider = ravik,
                            .profile_id = profile.id,
                            .owner_id = owner_id,
                            .email = email,
                            .display_name = display_name};
    if (parts.memory) {
        auto plan = parts.memory->plan(profile.api_key);
        // "free" is also what the memory says when it knows nothing, so the plan is left out
        // rather than stated.
        if (!plan.empty() && plan != "free") out.plan = plan;
    }
    return json(out);
}

void disconnect_account(const CloudAccountParts& parts) {
    // The loop body runs only if the store gave profiles, which is why the store can be
    // dereferenced here. A failed deletion is logged and the remaining steps still run.
    for (const auto& profile : active_profiles(parts)) {
        if (auto r = db::delete_auth_profile(*parts.store, profile.id); !r)
            orvoai_log().warn("Failed to delete OrvoAI profile " + profile.id + ": " + r.error().to_string());
    }
    {
        // Held across both steps, so an activation under the same lock cannot run between dropping
        // the link and removing its token.
        auto lock = lock_activation();
        if (parts.comm) parts.comm->disconnect_all();
        comm::remove_cached_gateway_token(parts.data_dir);
    }
    if (parts.memory) parts.memory->clear();
}

std::string default_bot_handle(std::string_view bot_id) {
    std::string out = "bot_";
    // The cut to eight characters comes before the dashes are skipped: "ab-cdefghij" is cut to
    // "ab-cdefg" and gives "bot_abcdefg". Shorter ids are used whole.
    for (char c : bot_id.substr(0, 8))
        if (c != '-') out += c;
    return out;
}

json link_status(const CloudAccountParts& parts) {
    // Independent of `connected`: a stored profile counts as authenticated even while the link is
    // down.
    const bool authenticated = !active_profiles(parts).empty();
    const bool connected = parts.comm && parts.comm->comm_is_connected();
    const std::string bot_id = config::read_bot_id().value_or("");
    return json(wire::answers::OrvoaiStatusAnswer{
        .api_server = parts.orvoai.ApiURL,
        .authenticated = authenticated,
        .bot_id = bot_id,
        .connected = connected,
        .default_handle = bot_id.empty() ? std::string() : default_bot_handle(bot_id)});
}

std::expected<std::string, std::string> connect_with_code(const CloudAccountParts& parts, std::string_view code) {
    auto bot = redeem_connect_code(link_of(parts), code);
    // Cleared whether or not the code was accepted, so plan and usage are learnt again afterwards.
    if (parts.memory) parts.memory->clear();
    return bot;
}

json reconnect_link(const CloudAccountParts& parts) {
    // Kept through the disconnect, the pause and the activation; activate_orvoai_locked is called
    // with it already held. Other users of the lock therefore wait at least 200 ms.
    auto lock = lock_activation();
    if (parts.comm) parts.comm->disconnect_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    using wire::answers::OrvoaiReconnectAnswer;
    if (auto r = activate_orvoai_locked(link_of(parts)); !r)
        return json(OrvoaiReconnectAnswer{.error = r.error(), .reconnected = false});
    return json(OrvoaiReconnectAnswer{.reconnected = true});
}

RavikUsage read_ravik_usage(const json& doc, std::chrono::system_clock::time_point now) {
    RavikUsage u;
    auto window = [&](const char* limit_key, const char* used_key, const char* reset_key, std::uint64_t& limit,
                      std::uint64_t& remaining, std::string& reset) {
        limit = unsigned_at(doc, {"all_models", limit_key});
        // Fresh for each window, since unsigned_at only ever sets it.
        bool has_used = false;
        const auto used = unsigned_at(doc, {"all_models", used_key}, &has_used);
        // With a limit of 100, used 30 leaves 70 and used 120 leaves 0 instead of wrapping around;
        // with no used figure the full 100 remains.
        remaining = !has_used ? limit : used > limit ? 0 : limit - used;
        reset = reset_time(std::chrono::system_clock::now(), signed_at(doc, "all_models", reset_key));
    };
    window("session_limit", "session_used", "session_reset_seconds", u.session_limit, u.session_remaining,
           u.session_reset);
    window("weekly_limit", "weekly_used", "weekly_reset_seconds", u.weekly_limit, u.weekly_remaining, u.weekly_reset);
    u.free_available = unsigned_at(doc, {"grants", "free_available"});
    u.gift_available = unsigned_at(doc, {"grants", "gift_available"});
    u.credits_cents = unsigned_at(doc, {"grants", "credits", "balance_cents"});
    // The first pool with anything left wins, in the order free, gift, credits: free 0, gift 5 and
    // credits 900 give "gift". With all three at 0 the text is empty.
    u.active_pool = u.free_available > 0   ? "free"
                    : u.gift_available > 0 ? "gift"
                    : u.credits_cents > 0  ? "credits"
                                           : "";
    auto stamp = core::format_rfc3339_utc_precise(now);
    u.updated_at = stamp ? *stamp : std::string();
    return u;
}

wire::answers::CreditUsage cached_ravik_usage(const CloudAccountParts& parts) {
    const std::string token = account_token(parts);
    if (parts.memory)
        if (auto kept = parts.memory->usage(token)) return ravik_usage_record(*kept);
    auto fetched = fetch_ravik_usage(parts, token);
    if (!fetched) {
        orvoai_log().warn("failed to fetch ravik usage: " + fetched.error().to_string());
        // The zero figures are not put in the memory, so the next call tries the fetch again.
        return zero_usage();
    }
    return ravik_usage_record(*fetched);
}

types::Result<wire::answers::CreditUsage> refresh_ravik_usage(const CloudAccountParts& parts) {
    // Skips the lookup in the memory, but a successful fetch stores its result there, so
    // cached_ravik_usage then starts from these figures.
    auto fetched = fetch_ravik_usage(parts, account_token(parts));
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return ravik_usage_record(*fetched);
}

}  // namespace orvo::server
