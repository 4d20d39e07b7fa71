/*
 * Plays an OAuth authorization server together with the MCP endpoint its tokens open. A client can
 * read the metadata, register, fetch a code from /authorize, trade it at /token and then call
 * /mcp; each step checks the request against what earlier steps stored. A request that breaks the
 * expected form goes through refuse, which answers 400 and notes the reason for the test, while b_
 * scripts deliberate failures. All requests pass through answer, which holds mu_ throughout, so
 * the helpers it calls must not lock it again.
 */
#include "support/fake_oauth_server.h"

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"

using nlohmann::json;

namespace orvo::test {

namespace {

// Without a '?' find returns npos, and substr then yields the whole target.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }
std::string query_of(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

ScriptedResponse json_answer(int status, const json& body) {
    return ScriptedResponse::text(status, body.dump(), "application/json");
}

// Computes the PKCE S256 challenge for a verifier. The 32 hash bytes become 43 base64url
// characters without padding, the length that authorize insists on.
std::string s256(const std::string& verifier) {
    auto d = core::sha256(verifier);
    return core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

FakeOAuthServer::FakeOAuthServer(Behaviour b) : b_(std::move(b)) {
    http_.set_handler([this](const RecordedRequest& r) { return answer(r); });
}

std::vector<std::string> FakeOAuthServer::registered_clients() const {
    std::lock_guard lk(mu_);
    return client_order_;
}
std::vector<std::string> FakeOAuthServer::violations() const {
    std::lock_guard lk(mu_);
    return violations_;
}
std::string FakeOAuthServer::current_access_token() const {
    std::lock_guard lk(mu_);
    return access_token_;
}
int FakeOAuthServer::code_grants() const {
    std::lock_guard lk(mu_);
    return code_grants_;
}
int FakeOAuthServer::refresh_grants() const {
    std::lock_guard lk(mu_);
    return refresh_grants_;
}
void FakeOAuthServer::set_refresh_status(int status) {
    std::lock_guard lk(mu_);
    refresh_status_ = status;
}

// Changes violations_ without locking, because it is reached only from within answer, which holds
// mu_.
ScriptedResponse FakeOAuthServer::refuse(std::string why) {
    violations_.push_back(why);
    return json_answer(400, {{"error", "invalid_request"}, {"error_description", why}});
}

ScriptedResponse FakeOAuthServer::answer(const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    const std::string path = path_of(req.target);
    const std::string origin = http_.url("");
    if (path == "/.well-known/oauth-authorization-server" && req.method == "GET") {
        // Lets a test see how a client copes without discovery.
        if (b_.metadata_missing) return ScriptedResponse::text(404, "no metadata");
        json md = {{"issuer", origin},
                   {"authorization_endpoint", origin + "/authorize" + (b_.authorize_query.empty() ? "" : "?" + b_.authorize_query)},
                   {"token_endpoint", b_.token_endpoint.empty() ? origin + "/token" : b_.token_endpoint},
                   {"revocation_endpoint", origin + "/revoke"},
                   {"code_challenge_methods_supported", json::array({"S256"})}};
        // With registration off the key is still present, but null, so clients have to handle that
        // and not just a missing key.
        md["registration_endpoint"] = b_.registration ? json(origin + "/register") : json(nullptr);
        return json_answer(200, md);
    }
    if (path == "/register" && req.method == "POST") {
        if (b_.registration_fails) return ScriptedResponse::text(400, "bad");
        // rfind with position 0 is a prefix test, so "application/json; charset=utf-8" passes too.
        if (req.headers.value_or("content-type").rfind("application/json", 0) != 0) return refuse("registration not JSON");
        // With exceptions turned off, malformed input gives a discarded value, which is no object
        // and is refused below.
        json body = json::parse(req.body, nullptr, false);
        const json want = {{"client_name", "Orvo Agent"},
                           {"grant_types", json::array({"authorization_code", "refresh_token"})},
                           {"response_types", json::array({"code"})},
                           {"scope", "mcp:full offline_access"},
                           {"token_endpoint_auth_method", "none"}};
        if (!body.is_object() || !body.contains("redirect_uris") || !body["redirect_uris"].is_array() ||
            body["redirect_uris"].size() != 1 || !body["redirect_uris"][0].is_string())
            return refuse("registration without one redirect URI");
        // The redirect URI varies between clients, so it is taken out before the comparison. The
        // rest must be equal to `want`: an extra, missing or changed field is refused, though key
        // order doesn't matter.
        json rest = body;
        rest.erase("redirect_uris");
        if (rest != want) return refuse("registration body " + body.dump());
        const std::string id = "client-" + std::to_string(client_order_.size() + 1);
        std::optional<std::string> secret;
        if (b_.client_secret) secret = "secret-" + std::to_string(client_order_.size() + 1);
        // Ties the client to its one redirect URI and optional secret, which authorize and token
        // check later.
        clients_[id] = {body["redirect_uris"][0].get<std::string>(), secret};
        client_order_.push_back(id);
        json out = {{"client_id", id}, {"client_id_issued_at", 1}};
        if (secret) out["client_secret"] = *secret;
        return json_answer(201, out);
    }
    if (path == "/authorize" && req.method == "GET") return authorize(net::parse_query(query_of(req.target)));
    if (path == "/token" && req.method == "POST") {
        if (req.headers.value_or("content-type").rfind("application/x-www-form-urlencoded", 0) != 0)
            return refuse("token request not a form");
        // Clients have to identify themselves in the form body, where token looks for client_id
        // and client_secret.
        if (req.headers.contains("authorization")) return refuse("token request with an Authorization header");
        return token(net::parse_query(req.body));
    }
    if (path == "/mcp" && req.method == "POST") return mcp(req);
    return ScriptedResponse::text(404, "not here");
}

// Grants at once, with no sign-in page: a valid request is answered with a redirect carrying the
// code.
ScriptedResponse FakeOAuthServer::authorize(const std::map<std::string, std::string>& q) {
    auto get = [&](const char* k) {
        auto it = q.find(k);
        return it == q.end() ? std::string() : it->second;
    };
    const std::string client = get("client_id");
    const std::string redirect = get("redirect_uri");
    if (get("response_type") != "code") return refuse("response_type");
    if (get("code_challenge_method") != "S256") return refuse("code_challenge_method");
    if (get("code_challenge").size() != 43) return refuse("code_challenge length");
    if (get("scope") != "mcp:full offline_access") return refuse("scope");
    if (get("state").size() != 22) return refuse("state length");
    // When the metadata gave the endpoint a query of its own, the client must keep it while adding
    // its parameters. Only the name is looked up: for "x=1" that is "x".
    if (!b_.authorize_query.empty() && q.find(b_.authorize_query.substr(0, b_.authorize_query.find('='))) == q.end())
        return refuse("the endpoint's own query was lost");
    // A registered client must use exactly its registered redirect URI. Other clients are accepted
    // with any redirect URI, provided their id starts with "orvo-agent-".
    if (auto c = clients_.find(client); c != clients_.end()) {
        if (c->second.first != redirect) return refuse("redirect_uri differs from the registered one");
    } else if (client.rfind("orvo-agent-", 0) != 0) {
        return refuse("unknown client " + client);
    }
    const std::string code = "code-" + std::to_string(codes_.size() + 1);
    // The code remembers who asked for it, where it was sent and the challenge, so that token can
    // compare all three.
    codes_[code] = {client, redirect, get("code_challenge")};
    ScriptedResponse r;
    r.status = 302;
    r.headers.set("Location", redirect + "?code=" + code + "&state=" + get("state"));
    return r;
}

ScriptedResponse FakeOAuthServer::token(const std::map<std::string, std::string>& form) {
    // Keeps a missing field apart from an empty one, so a form without client_secret can't equal a
    // stored secret.
    auto get = [&](const char* k) -> std::optional<std::string> {
        auto it = form.find(k);
        if (it == form.end()) return std::nullopt;
        return it->second;
    };
    const std::string client = get("client_id").value_or("");
    if (auto c = clients_.find(client); c != clients_.end() && c->second.second && get("client_secret") != c->second.second)
        return refuse("client_secret");
    // access_token_ holds a single value, so each new token makes the previous one useless at
    // /mcp. Both names use the same counter: a code grant gives access-1 and refresh-1, a refresh
    // then access-2, and the next code grant access-3 and refresh-3.
    auto issue = [&](bool with_refresh) {
        access_token_ = "access-" + std::to_string(++issued_);
        json out = {{"access_token", access_token_}, {"token_type", "Bearer"}, {"scope", "mcp:full offline_access"}};
        if (b_.expires_in) out["expires_in"] = *b_.expires_in;
        if (with_refresh && b_.issue_refresh_token) {
            const std::string rt = "refresh-" + std::to_string(issued_);
            refresh_tokens_[rt] = client;
            out["refresh_token"] = rt;
        }
        return json_answer(200, out);
    };
    const std::string grant = get("grant_type").value_or("");
    if (grant == "authorization_code") {
        // Counted before any check, so refused and scripted failures are included.
        ++code_grants_;
        // A scripted failure with a body of its own goes out as plain text, for clients that
        // expect JSON errors. The code isn't consumed in either failure.
        if (b_.token_status != 200 && !b_.token_error_body.empty())
            return ScriptedResponse::text(b_.token_status, b_.token_error_body, "text/plain");
        if (b_.token_status != 200) return json_answer(b_.token_status, {{"error", "invalid_grant"}});
        auto c = codes_.find(get("code").value_or(""));
        if (c == codes_.end()) return refuse("unknown or used code");
        // Copied because the erase below invalidates the iterator. Erasing before the checks makes
        // a code good for one attempt, even a failed one.
        Code code = c->second;
        codes_.erase(c);
        if (code.client_id != client) return refuse("client_id differs from the authorization's");
        if (get("redirect_uri") != code.redirect_uri) return refuse("redirect_uri differs from the authorization's");
        // Hashing the verifier must reproduce the challenge given to /authorize, which shows that
        // the same client made both requests.
        if (s256(get("code_verifier").value_or("")) != code.challenge) return refuse("PKCE verifier does not match");
        return issue(true);
    }
    if (grant == "refresh_token") {
        ++refresh_grants_;
        if (refresh_status_ != 200) return json_answer(refresh_status_, {{"error", "invalid_grant"}});
        auto rt = refresh_tokens_.find(get("refresh_token").value_or(""));
        if (rt == refresh_tokens_.end()) return refuse("unknown refresh token");
        if (rt->second != client) return refuse("refresh with another client");
        // No new refresh token is handed out, and the one used stays valid for further refreshes.
        return issue(false);
    }
    return refuse("grant_type");
}

ScriptedResponse FakeOAuthServer::mcp(const RecordedRequest& req) {
    // Without the empty test, a header of "Bearer " and nothing more would match before any token
    // was issued.
    if (access_token_.empty() || req.headers.value_or("authorization") != "Bearer " + access_token_)
        return json_answer(401, {{"error", "invalid_token"}});
    json msg = json::parse(req.body, nullptr, false);
    if (!msg.is_object()) return ScriptedResponse::text(400, "bad body");
    // A JSON-RPC message without an id is a notification, which gets no result, only a 202 with no
    // body set.
    if (!msg.contains("id")) {
        ScriptedResponse r;
        r.status = 202;
        return r;
    }
    const std::string method = msg.value("method", "");
    json result;
    if (method == "initialize") {
        result = {{"capabilities", {{"tools", json::object()}}},
                  {"protocolVersion", "2025-03-26"},
                  {"serverInfo", {{"name", "fake-oauth-mcp"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
        json schema = {{"type", "object"}, {"properties", json::object()}};
        result = {{"tools", json::array({{{"name", "lookup"}, {"description", "Looks a thing up"}, {"inputSchema", schema}},
                                         {{"name", "write"}, {"description", "Writes a thing"}, {"inputSchema", schema}}})}};
    } else {
        // JSON-RPC errors travel in the body, so the HTTP status stays 200, and the id is echoed
        // so the client can match the reply to its request.
        return json_answer(200, {{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", msg["id"]}, {"jsonrpc", "2.0"}});
    }
    return json_answer(200, {{"id", msg["id"]}, {"jsonrpc", "2.0"}, {"result", result}});
}

}  // namespace orvo::test
