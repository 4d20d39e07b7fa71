/*
 * Keeps the stored MCP integrations and the live connections of the bridge in step. Config
 * documents become rows with sealed secrets; sync, startup and the restarts after a loss then take
 * usable rows through connect_and_record(), which finds a token, connects and writes the outcome
 * to the row. After a successful connect the row is read again, in case it was switched off or
 * removed meanwhile. Expired OAuth tokens are renewed on the way, with concurrent renewals of one
 * integration merged. The store holds the status that outlives a run, the bridge the connections
 * of this one.
 */
#include "mcp/integrations.h"

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/connection_restarts.h"
#include "mcp/http_transport.h"
#include "mcp/oauth.h"
#include "net/http_client.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::mcp_tool");
    return l;
}
const core::Logger& sync_log() {
    static const core::Logger l("orvo_mcp::sync");
    return l;
}
const core::Logger& server_log() {
    static const core::Logger l("orvo_server");
    return l;
}

// Invalid UTF-8 is replaced; with the library's default handler dump() would throw on it.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The members whose string values are secrets. seal_metadata() and map_sealed() both go by this
// list, so a member added here is sealed, opened and redacted alike.
constexpr const char* kSealedMembers[] = {"env", "headers"};

// A row without the flag counts as switched off.
bool enabled(const db::McpIntegration& row) { return row.is_enabled && *row.is_enabled != 0; }

constexpr std::string_view kConnecting = "connecting";
constexpr std::string_view kDisconnected = "disconnected";

// A row that shows a live connection of a run before this one.
bool shows_connection(const db::McpIntegration& row) {
    return row.connection_status && (*row.connection_status == "connected" || *row.connection_status == kConnecting);
}

// Whether a connect is worth trying: the row is enabled, has a URL or a command, and, for oauth,
// has had some status stored. An oauth row without a status is left alone.
bool usable(const db::McpIntegration& row) {
    if (!enabled(row)) return false;
    bool has_url = row.server_url && !row.server_url->empty();
    if (!has_url && !mcp_config_has_command(row.metadata ? std::optional<std::string_view>(*row.metadata) : std::nullopt))
        return false;
    if (row.auth_type == "oauth" && !row.connection_status) return false;
    return true;
}

std::int64_t now_seconds() {
    auto t = core::now_unix();
    return t < 0 ? 0 : t;
}

}  // namespace

// ---- configuration documents ----

std::vector<McpServerEntry> parse_mcp_config(const nlohmann::json& config) {
    // A malformed document gives an empty list and a malformed entry is skipped, so the caller
    // sees no error for either.
    std::vector<McpServerEntry> out;
    if (!config.is_object() || config.empty()) return out;
    auto servers = config.find("mcpServers");
    // "servers" is looked up only when "mcpServers" is absent; the two are not merged.
    if (servers == config.end()) servers = config.find("servers");
    if (servers == config.end() || !servers->is_object()) return out;
    for (auto it = servers->begin(); it != servers->end(); ++it) {
        const auto& s = it.value();
        if (!s.is_object() || s.empty()) continue;
        McpServerEntry e;
        e.name = it.key();
        // A command wins over a url when an entry has both. Missing args and env are filled in:
        // {"command": "npx"} is stored as {"args":[],"command":"npx","env":{}}.
        if (auto cmd = s.find("command"); cmd != s.end() && cmd->is_string()) {
            e.server_type = "stdio";
            e.auth_type = "none";
            nlohmann::json meta = {{"args", s.contains("args") ? s["args"] : nlohmann::json::array()},
                                   {"command", *cmd},
                                   {"env", s.contains("env") ? s["env"] : nlohmann::json::object()}};
            e.metadata = compact(meta);
        } else if (auto url = s.find("url"); url != s.end() && url->is_string()) {
            e.server_url = url->get<std::string>();
            auto type = s.find("type");
            // The type is taken as written; connect_and_record() is where an unknown transport is
            // refused.
            e.server_type = type != s.end() && type->is_string() ? type->get<std::string>() : "http";
            auto auth = s.find("authType");
            e.auth_type = auth != s.end() && auth->is_string() ? auth->get<std::string>() : "none";
            if (auto h = s.find("headers"); h != s.end()) e.metadata = compact(nlohmann::json{{"headers", *h}});
        } else {
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Encrypts the string values under env and headers and leaves the other settings readable. Text
// that is not a JSON object comes back unchanged. The first value that cannot be encrypted fails
// the whole call, so it is not stored in plain form.
std::expected<std::string, McpError> seal_metadata(std::string_view text, std::optional<std::string_view> previous) {
    auto parsed = core::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::string(text);  // stored as given
    nlohmann::json prev;
    if (previous) {
        auto p = core::parse_json(*previous);
        if (p && p->is_object()) prev = std::move(*p);
    }
    for (const char* member : kSealedMembers) {
        auto m = parsed->find(member);
        if (m == parsed->end() || !m->is_object()) continue;
        for (auto it = m->begin(); it != m->end(); ++it) {
            if (!it.value().is_string()) continue;
            const auto& value = it.value().get_ref<const std::string&>();
            // The placeholder is what redact_metadata() puts in place of a secret. When it comes
            // back unedited, the sealed text stored under the same member and key is put in again,
            // so saving the redacted form does not lose the secret.
            if (value == kRedacted) {
                const nlohmann::json* old = nullptr;
                if (prev.is_object() && prev.contains(member) && prev[member].is_object() && prev[member].contains(it.key()))
                    old = &prev[member][it.key()];
                if (old && old->is_string()) {
                    // value refers into it.value(), so it must not be read after this assignment.
                    it.value() = *old;
                    continue;
                }
            }
            if (value.rfind("enc:", 0) == 0) continue;  // sealed already
            auto sealed = secrets::credential_encryptor().encrypt(value);
            if (!sealed) return std::unexpected(McpError::crypto(sealed.error()));
            it.value() = *sealed;
        }
    }
    return compact(*parsed);
}

namespace {

// Walks the same members as seal_metadata(). With open set the values are decrypted; without it
// they become the placeholder and the cipher is not touched. Text that is not a JSON object is
// returned as it is.
std::optional<std::string> map_sealed(const std::optional<std::string>& text, bool open) {
    if (!text) return std::nullopt;
    auto parsed = core::parse_json(*text);
    if (!parsed || !parsed->is_object()) return text;
    for (const char* member : kSealedMembers) {
        auto m = parsed->find(member);
        if (m == parsed->end() || !m->is_object()) continue;
        for (auto it = m->begin(); it != m->end(); ++it) {
            if (!it.value().is_string()) continue;
            if (!open) {
                it.value() = std::string(kRedacted);
                continue;
            }
            auto plain = secrets::credential_encryptor().decrypt(it.value().get_ref<const std::string&>());
            if (plain) {
                it.value() = *plain;
            } else {
                // Logs the name of the setting and not its value. The setting becomes empty and
                // the loop goes on, so one unreadable value does not hold back the rest.
                sync_log().warn("cannot open a sealed MCP setting", {{"name", it.key()}});
                it.value() = "";
            }
        }
    }
    return compact(*parsed);
}

}  // namespace

std::optional<std::string> open_metadata(const std::optional<std::string>& text) { return map_sealed(text, true); }
std::optional<std::string> redact_metadata(const std::optional<std::string>& text) { return map_sealed(text, false); }

// ---- the service ----

IntegrationService::IntegrationService(std::shared_ptr<db::Store> store, std::shared_ptr<McpBridge> bridge)
    : store_(std::move(store)), bridge_(std::move(bridge)) {
    // The hooks hold a bare `this`, so the service must outlive their calls; the destructor sees
    // to that by stopping the restarts. The object is made even without a bridge, which lets the
    // destructor call stop() unconditionally.
    restarts_ = std::make_shared<ConnectionRestarts>(ConnectionRestarts::Hooks{
        [this](const std::string& id, const std::string& reason) { record_loss(id, reason); },
        [this](const std::string& id) { return restart_lost(id); }});
    if (!bridge_) return;
    // The bridge gets a weak pointer, so its listener neither keeps the restarts alive nor reaches
    // them after they are gone.
    bridge_->set_loss_listener([restarts = std::weak_ptr<ConnectionRestarts>(restarts_)](const std::string& id,
                                                                                        const std::string& reason) {
        if (auto r = restarts.lock()) r->lost(id, reason);
    });
}

// The listener goes first so that no new losses are handed over, then stop() waits out a restart
// under way while store_ and bridge_ still exist. A lost() call that slips in later returns at its
// stopped_ check without using the hooks.
IntegrationService::~IntegrationService() {
    if (bridge_) bridge_->set_loss_listener(nullptr);
    restarts_->stop();
}

// Both writes are tried, and a failed one is only logged: the connection has failed already, and
// the caller has nothing more to undo.
void IntegrationService::record_failure(const std::string& id, const std::string& error) {
    core::warn_if_failed(sync_log(), "failed to store MCP connection status",
                         db::update_mcp_connection_status(*store_, id, "error", 0));
    core::warn_if_failed(sync_log(), "failed to store MCP last error", db::set_mcp_last_error(*store_, id, error));
}

void IntegrationService::record_loss(const std::string& id, const std::string& reason) {
    sync_log().warn("MCP server connection lost", {{"integration", id}, {"error", reason}});
    record_failure(id, reason);
}

// Finds what the connection should authenticate with. NeedsReauth means a credential is required
// but is missing, cannot be read or cannot be renewed; NoToken means the row's auth_type asks for
// none. An auth_type other than "api_key" and "oauth" counts as NoToken.
TokenLookup IntegrationService::resolve_integration_token(const db::McpIntegration& row) {
    auto cipher = bridge_->client()->cipher();
    if (row.auth_type == "api_key") {
        auto cred = db::get_mcp_credential(*store_, row.id, "api_key");
        if (!cred || !*cred || !cipher) return NeedsReauth{};
        auto key = cipher->decrypt((*cred)->credential_value);
        if (!key) return NeedsReauth{};
        return Token{*key};
    }
    if (row.auth_type == "oauth") {
        auto cred = db::get_mcp_credential(*store_, row.id, "oauth_token");
        if (!cred || !*cred || !cipher) return NeedsReauth{};
        const auto& c = **cred;
        // Renewed 60 seconds early, so the token does not run out while the connection is being
        // made: with expires_at 1000 the renewal starts at 940. A token without an expiry is used
        // as it is.
        if (c.expires_at && now_seconds() >= *c.expires_at - 60) {
            if (!c.refresh_token) return NeedsReauth{};
            auto renewed = refresh_mcp_token(row.id);
            if (!renewed) {
                log().warn("MCP token refresh failed \u2014 needs reauth",
                           {{"integration", row.id}, {"error", renewed.error().text}});
                return NeedsReauth{};
            }
            return Token{*renewed};
        }
        auto token = cipher->decrypt(c.credential_value);
        if (!token) return NeedsReauth{};
        return Token{*token};
    }
    return NoToken{};
}

// Lets one caller renew while the others wait for its result. Servers may replace the refresh
// token at each use, so two renewals at once could both send the same one and have the second
// refused.
std::expected<std::string, RefreshError> IntegrationService::refresh_mcp_token(const std::string& id) {
    std::promise<std::expected<std::string, RefreshError>> promise;
    std::shared_future<std::expected<std::string, RefreshError>> flight;
    {
        std::lock_guard lk(flights_mu_);
        if (auto it = flights_.find(id); it != flights_.end()) {
            flight = it->second;
            ++joined_;
        } else {
            flights_[id] = promise.get_future().share();
        }
    }
    // Waits outside the lock, because the renewing caller needs flights_mu_ to remove its entry
    // before it publishes the result.
    if (flight.valid()) return flight.get();  // the renewal under way answers for both
    auto result = renew(id);
    {
        std::lock_guard lk(flights_mu_);
        // Removed once renew() is done, so a later caller starts afresh and reads the credential
        // just stored. Callers that joined earlier hold their own copy of the future and still get
        // this result.
        flights_.erase(id);
    }
    promise.set_value(result);
    return result;
}

// Trades the stored refresh token for a new access token, stores the new credential and returns
// the token in plain form. It is called through refresh_mcp_token(), which keeps two renewals of
// one integration from overlapping.
std::expected<std::string, RefreshError> IntegrationService::renew(const std::string& id) {
    // The flag in RefreshError tells the two kinds of failure apart: false for one that may pass,
    // such as a store or network error, true for one that trying again will not mend, such as a
    // missing client_id.
    auto passing = [](std::string text) { return std::unexpected(RefreshError{std::move(text), false}); };
    auto definite = [](std::string text) { return std::unexpected(RefreshError{std::move(text), true}); };
    auto client = bridge_->client();
    auto cipher = client->cipher();
    if (!cipher) return passing("credential encryptor not initialized");
    auto config = db::get_mcp_oauth_client(*store_, id);
    if (!config) return passing("read oauth config: " + config.error().to_string());
    if (!*config) return definite("no oauth config found");
    const auto& cfg = **config;
    if (!cfg.token_endpoint) return definite("no token_endpoint on integration");
    if (!cfg.client_id) return definite("no client_id on integration");
    std::optional<std::string> secret;
    if (cfg.client_secret) {
        auto s = cipher->decrypt(*cfg.client_secret);
        if (s) secret = std::move(*s);
    }
    auto cred = db::get_mcp_credential(*store_, id, "oauth_token");
    if (!cred) return passing("read credential: " + cred.error().to_string());
    if (!*cred) return definite("no credential found");
    if (!(*cred)->refresh_token) return definite("no refresh_token stored");
    auto refresh = cipher->decrypt(*(*cred)->refresh_token);
    if (!refresh) return definite("decrypt refresh_token: crypto error: " + refresh.error().message);

    auto fail = [](const McpError& e) { return "refresh request failed: " + e.to_string(); };
    // Checked before the request is built, since its form carries the refresh token and perhaps
    // the client secret.
    if (!credentials_allowed(*cfg.token_endpoint))
        return definite(fail(McpError::auth("the token endpoint must use https (or a loopback host)")));
    std::vector<net::FormField> form = {{"grant_type", "refresh_token"}, {"refresh_token", *refresh}, {"client_id", *cfg.client_id}};
    if (secret) form.push_back({"client_secret", *secret});
    auto req = net::HttpRequest::post_form(*cfg.token_endpoint, std::move(form));
    req.timeout = std::chrono::milliseconds(15'000);
    // A redirect would take the form with its secrets to another address.
    req.follow_redirects = false;
    auto resp = client->http()->send(req);
    if (!resp) return passing(fail(McpError::http(resp.error().message)));
    if (!resp->ok()) {
        auto text = fail(McpError::auth("token refresh returned " + status_with_phrase(resp->status) + ": " +
                                        std::string(core::truncate_utf8_chars(core::to_utf8_lossy(resp->body), 200))));
        // A 4xx is the server refusing this request, so 400 is definite; 503 is the server's own
        // trouble and may pass.
        if (resp->status >= 400 && resp->status < 500) return definite(std::move(text));
        return passing(std::move(text));
    }
    auto answer = parse_token_response(resp->body);
    if (!answer) return passing(fail(McpError::auth("decode refresh response: " + answer.error().message)));

    auto sealed_access = cipher->encrypt(answer->access_token);
    if (!sealed_access) return passing("encrypt new access_token: " + sealed_access.error().to_string());
    // The credential is replaced as a whole, so the old refresh token, still sealed, is carried
    // over when the answer brings no new one. Without this the next renewal would find none
    // stored.
    std::optional<std::string> sealed_refresh = (*cred)->refresh_token;
    if (answer->refresh_token) {
        auto s = cipher->encrypt(*answer->refresh_token);
        if (!s) return passing("encrypt new refresh_token: " + s.error().to_string());
        sealed_refresh = std::move(*s);
    }
    std::optional<std::int64_t> expires_at;
    // Turned from a duration into a point in time: 3600 received at second 1000 is stored as 4600.
    // Without expires_in no expiry is stored, and resolve_integration_token() then uses the token
    // without renewing it.
    if (answer->expires_in) expires_at = now_seconds() + *answer->expires_in;
    db::NewMcpCredential row{id, "oauth_token", *sealed_access,
                             sealed_refresh ? std::optional<std::string_view>(*sealed_refresh) : std::nullopt, expires_at,
                             answer->scope ? std::optional<std::string_view>(*answer->scope) : std::nullopt};
    // Stored before it is handed out: if the server replaced the refresh token, the old one may no
    // longer work, so the new pair has to reach the store first.
    if (auto stored = db::replace_mcp_credential(*store_, row); !stored)
        return passing("store new credentials: " + stored.error().to_string());
    // Replaces a token the client already holds; an integration without one there is not given
    // one.
    if (client->token(id)) client->set_token(id, answer->access_token);
    return answer->access_token;
}

// Takes one row through the whole connect and writes each stage to its status, so callers only act
// on the returned kind. Failures to write a status are logged and do not change the outcome.
ConnectOutcome IntegrationService::connect_and_record(const db::McpIntegration& row) {
    ConnectOutcome out;
    // Stores the error in the row as well as in the outcome, so the failure paths below need only
    // return it.
    auto failed = [&](std::string error) {
        out.kind = ConnectOutcome::Kind::Failed;
        out.error = std::move(error);
        record_failure(row.id, out.error);
        return out;
    };
    const bool local = mcp_config_has_command(row.metadata ? std::optional<std::string_view>(*row.metadata) : std::nullopt);
    // Comes before the token lookup, so a transport that cannot work does not set off a token
    // renewal. A row with a command passes whatever its server_type says.
    if (!local && row.server_type != "stdio" && !is_http_transport_type(row.server_type) &&
        !is_sse_transport_type(row.server_type))
        return failed("unsupported MCP transport '" + row.server_type + "'");
    auto token = resolve_integration_token(row);
    if (std::holds_alternative<NeedsReauth>(token)) {
        out.kind = ConnectOutcome::Kind::NeedsReauth;
        // Only the status is written here; the last error in the row stays as it was.
        core::warn_if_failed(log(), "failed to store MCP connection status",
                             db::update_mcp_connection_status(*store_, row.id, "needs_reauth", 0));
        return out;
    }
    std::optional<std::string> bearer;
    if (auto* t = std::get_if<Token>(&token)) bearer = t->value;
    // Until its tools are listed the server is not connected, whatever an
    // earlier run left in the row.
    core::warn_if_failed(log(), "failed to store MCP connection status",
                         db::update_mcp_connection_status(*store_, row.id, kConnecting, 0));
    // The settings are opened just for this call, and the row in the store stays sealed.
    auto tools = bridge_->connect(row.id, normalize_server_name(row.name), row.server_url.value_or(""),
                                  open_metadata(row.metadata), bearer,
                                  is_sse_transport_type(row.server_type) ? RemoteTransport::Sse
                                                                         : RemoteTransport::StreamableHttp);
    if (!tools) return failed(tools.error().to_string());
    out.kind = ConnectOutcome::Kind::Connected;
    out.tools = std::move(*tools);
    // The tool count is stored with the status; the other status writes here set it to 0.
    core::warn_if_failed(
        log(), "failed to store MCP connection status",
        db::update_mcp_connection_status(*store_, row.id, "connected", static_cast<std::int64_t>(out.tools.size())));
    // Cleared only after a successful connect, so the error of an earlier failure stays visible
    // while a new attempt is running.
    core::warn_if_failed(log(), "failed to clear MCP last error",
                         db::set_mcp_last_error(*store_, row.id, std::nullopt));
    return out;
}


// Reads the row again after a connect and takes the connection down if the integration was
// switched off or deleted in the meantime. Returns true when it did so.
bool IntegrationService::withdrawn_while_connecting(const std::string& id) {
    // The status was written before this read: a turn-off that lands after
    // it finds the connection in the bridge and ends it itself.
    auto row = db::get_mcp_integration(*store_, id);
    // A failed read says nothing about the user's wish, so the connection stays.
    if (!row || (*row && enabled(**row))) return false;
    sync_log().info("MCP integration turned off while it connected", {{"integration", id}});
    bridge_->disconnect(id);
    // A deleted row has no status left to write.
    if (*row) record_disconnected(id);
    return true;
}

void IntegrationService::record_disconnected(const std::string& id) {
    core::warn_if_failed(sync_log(), "failed to store MCP connection status",
                         db::update_mcp_connection_status(*store_, id, kDisconnected, 0));
}

// The restart hook of ConnectionRestarts, called on its queue thread. Failed asks for another
// attempt after a longer pause, Done ends the attempts, and Connected keeps the count for a later
// loss.
RestartOutcome IntegrationService::restart_lost(const std::string& id) {
    auto row = db::get_mcp_integration(*store_, id);
    if (!row) return RestartOutcome::Failed;  // the store may answer next time
    // The row is read afresh because it may have changed during the pause. A connection already in
    // the bridge means something else, such as a sync, got there first.
    if (!*row || !usable(**row) || bridge_->closing() || bridge_->connection(id))
        return RestartOutcome::Done;
    sync_log().info("starting lost MCP server again", {{"name", (*row)->name}});
    switch (connect_and_record(**row).kind) {
        case ConnectOutcome::Kind::Connected:
            // If the integration was switched off while connecting, the connection is already
            // closed again, and Done keeps it from being restarted.
            return withdrawn_while_connecting(id) ? RestartOutcome::Done : RestartOutcome::Connected;
        case ConnectOutcome::Kind::Failed: return RestartOutcome::Failed;
        // Trying again cannot help until the user has signed in, so this ends as Done below.
        case ConnectOutcome::Kind::NeedsReauth: break;
    }
    return RestartOutcome::Done;
}

// Brings the bridge in line with the rows: first it ends the connections whose row is disabled or
// gone, then it connects the usable rows one after another. If the rows cannot be loaded nothing
// is touched, since an empty list would look like every integration had been removed.
void IntegrationService::sync_mcp_integrations() {
    auto rows = db::list_mcp_integrations(*store_);
    if (!rows) {
        sync_log().warn("failed to load MCP integrations for sync: " + rows.error().to_string());
        return;
    }
    std::vector<std::string> enabled_ids;
    for (const auto& r : *rows)
        if (enabled(r)) enabled_ids.push_back(r.id);
    // Goes by enabled and not by usable, so a connection whose row is enabled but lacks, say, a
    // URL is not ended here.
    for (const auto& id : bridge_->connected_ids()) {
        if (std::find(enabled_ids.begin(), enabled_ids.end(), id) != enabled_ids.end()) continue;
        bridge_->disconnect(id);
        record_disconnected(id);
    }
    // Usable rows are connected whether or not the bridge already has them, so changed settings
    // are passed on. A row that fails is logged and the loop moves on to the next.
    for (const auto& row : *rows) {
        if (!usable(row)) continue;
        auto outcome = connect_and_record(row);
        if (outcome.kind == ConnectOutcome::Kind::Connected) (void)withdrawn_while_connecting(row.id);
        if (outcome.kind == ConnectOutcome::Kind::NeedsReauth)
            sync_log().warn("MCP token needs reauth during sync \u2014 skipping connect", {{"name", row.name}});
        else if (outcome.kind == ConnectOutcome::Kind::Failed)
            sync_log().warn("MCP reconnect failed during sync", {{"name", row.name}, {"error", outcome.error}});
    }
}

// Runs in two passes, because connecting goes one server at a time and may be slow: the statuses
// are corrected for all rows first, so the last server in line does not show "connected" from an
// earlier run while it waits.
void IntegrationService::reconnect_on_startup() {
    auto rows = db::list_mcp_integrations(*store_);
    if (!rows) {
        server_log().warn("failed to load MCP integrations for sync: " + rows.error().to_string());
        return;
    }
    // What the rows show of the last run is not true of this one: each
    // server to start is connecting, a turned-off one is disconnected.
    for (const auto& row : *rows) {
        if (usable(row))
            core::warn_if_failed(server_log(), "failed to store MCP connection status",
                                 db::update_mcp_connection_status(*store_, row.id, kConnecting, 0));
        else if (!enabled(row) && shows_connection(row))
            record_disconnected(row.id);
    }
    // Works on the rows as they were loaded. The statuses written in the first pass are not in
    // them, so usable() gives the same answer in both passes.
    for (const auto& row : *rows) {
        if (!usable(row)) continue;
        auto outcome = connect_and_record(row);
        // withdrawn_while_connecting() has logged the matter itself; going on would report a
        // connection that no longer exists.
        if (outcome.kind == ConnectOutcome::Kind::Connected && withdrawn_while_connecting(row.id)) continue;
        switch (outcome.kind) {
            case ConnectOutcome::Kind::NeedsReauth:
                server_log().warn("MCP token needs reauth on startup \u2014 skipping connect", {{"name", row.name}});
                break;
            case ConnectOutcome::Kind::Failed:
                server_log().warn("MCP reconnect failed on startup", {{"name", row.name}, {"error", outcome.error}});
                break;
            case ConnectOutcome::Kind::Connected:
                server_log().info("MCP reconnected on startup", {{"name", row.name}, {"tools", outcome.tools.size()}});
                break;
        }
    }
}

// Seals and stores the entries one by one, then syncs. The first error returns at once: rows
// stored before it stay, and the sync does not run.
types::Result<std::vector<db::McpIntegration>> IntegrationService::create_integrations_from_config(
    const nlohmann::json& config, std::optional<std::string_view> artifact_id) {
    std::vector<db::McpIntegration> created;
    for (const auto& e : parse_mcp_config(config)) {
        std::optional<std::string> metadata;
        if (e.metadata) {
            auto sealed = seal_metadata(*e.metadata);
            if (!sealed)
                return std::unexpected(types::CoreError::internal("seal MCP settings: " + sealed.error().message));
            metadata = std::move(*sealed);
        }
        const std::string id = core::new_uuid_v4();
        // The URL and metadata are passed as views, so e and metadata must live until the create
        // call returns.
        db::NewMcpIntegration row{id,
                                  e.name,
                                  e.server_type,
                                  e.server_url ? std::optional<std::string_view>(*e.server_url) : std::nullopt,
                                  e.auth_type,
                                  metadata ? std::optional<std::string_view>(*metadata) : std::nullopt,
                                  artifact_id};
        auto r = db::create_mcp_integration(*store_, row);
        if (!r) return std::unexpected(r.error());
        created.push_back(std::move(*r));
    }
    // Runs after the rows are in the store, since the sync loads them from there. The returned
    // rows are those from creation and do not show the status the sync writes.
    sync_mcp_integrations();
    return created;
}

// Seals and stores the "apiKey" of a request body. A body without one, or with one that is not a
// string, counts as success and leaves the stored credential untouched.
types::Result<void> IntegrationService::store_integration_api_key(std::string_view id, const nlohmann::json& body) {
    if (!body.is_object()) return {};
    auto k = body.find("apiKey");
    if (k == body.end() || !k->is_string()) return {};
    std::string key(core::trim_unicode(k->get_ref<const std::string&>()));
    // Tested after trimming: " abc " is stored as "abc", while a key of only spaces changes
    // nothing and does not wipe the stored one.
    if (key.empty()) return {};
    auto cipher = bridge_->client()->cipher();
    if (!cipher) return std::unexpected(types::CoreError::internal("encrypt api key: credential encryptor not initialized"));
    auto sealed = cipher->encrypt(key);
    if (!sealed) return std::unexpected(types::CoreError::internal("encrypt api key: " + sealed.error().to_string()));
    return db::replace_mcp_credential(*store_, db::NewMcpCredential{id, "api_key", *sealed, std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace orvo::mcp
