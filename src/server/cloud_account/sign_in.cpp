/*
 * Takes a browser sign-in from its authorization address to a stored account. start_sign_in files
 * a secret verifier in the table under a random state; complete_sign_in finds it again by that
 * state, exchanges the code and writes the outcome back into the record, where sign_in_status
 * picks it up. The table is the only link between these calls, which may come from different
 * threads. Its methods lock for themselves and hand out copies, so the exchange runs without the
 * lock.
 */
#include "server/cloud_account/sign_in.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/account_answers.h"
#include "comm/cloud/cloud_account.h"
#include "comm/cloud/cloud_client.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/random.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "net/url.h"
#include "server/cloud_account/orvoai_log.h"
#include "server/integrations/oauth_web.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// OAuth wants the token request to repeat the redirect address of the authorization request
// exactly. Both build it here, so the port given to start_sign_in and the one in SignInParts must
// be the same.
std::string redirect_uri(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/auth/orvoai/callback";
}

// Without padding, 16 bytes give 22 characters and 32 bytes give 43, the shortest verifier PKCE
// allows.
std::string random_token(std::size_t bytes) { return core::encode_base64url_nopad(core::random_bytes(bytes)); }

// The S256 method encodes the 32 raw digest bytes, not their hex text; the cloud repeats this on
// the verifier and compares.
std::string challenge_of(std::string_view verifier) {
    auto d = core::sha256(verifier);
    return core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

struct UserInfo {
    std::string email;
    std::string name;
};

// POST {api}/oauth/token, then GET {api}/oauth/userinfo with the new token;
// the failure's page message and recorded text.
struct ExchangeFailure {
    std::string message;
    std::string error;
};

// Stores nothing, so a failure at either request leaves the saved account as it was.
std::expected<std::pair<comm::CloudAccount, UserInfo>, ExchangeFailure> exchange(const SignInParts& parts,
                                                                                  const std::string& code,
                                                                                  const std::string& verifier) {
    const auto& http = comm::account_setup_http_client();
    const std::string token_url = parts.api_url + "/oauth/token";
    // Asked before the request is built, so a refused address receives neither the code nor the
    // verifier.
    if (auto refused = comm::cloud_token_refusal(token_url)) return std::unexpected(ExchangeFailure{"Token exchange failed", *refused});
    const json body = {{"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", redirect_uri(parts.port)},
                       {"client_id", kOrvoaiClientId},
                       {"code_verifier", verifier}};
    auto answer = http.send(net::HttpRequest::post_json(token_url, body.dump()));
    if (!answer) return std::unexpected(ExchangeFailure{"Token exchange failed", "request failed: " + answer.error().message});
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(ExchangeFailure{"Token exchange failed", "OrvoAI returned " + comm::cloud_status_text(answer->status)});
    auto tokens = comm::parse_token_answer(answer->body);
    if (!tokens) return std::unexpected(ExchangeFailure{"Token exchange failed", tokens.error()});

    auto info = http.send(net::HttpRequest::get(parts.api_url + "/oauth/userinfo")
                              .header("Authorization", "Bearer " + tokens->access_token));
    if (!info) return std::unexpected(ExchangeFailure{"Failed to get user info", "request failed: " + info.error().message});
    if (info->status < 200 || info->status > 299)
        return std::unexpected(ExchangeFailure{"Failed to get user info", "OrvoAI returned " + comm::cloud_status_text(info->status)});
    // The false makes a malformed body come back as a discarded value instead of an exception; it
    // is not an object and fails the next test.
    const json user = json::parse(info->body, nullptr, false);
    // The order matters: on a const json, operator[] with a missing key is undefined, so contains
    // has to come before each access.
    if (!user.is_object() || !user.contains("sub") || !user["sub"].is_string() || !user.contains("email") ||
        !user["email"].is_string() || !user.contains("name") || !user["name"].is_string())
        return std::unexpected(ExchangeFailure{"Failed to get user info", comm::decode_failure("missing sub, email or name")});
    comm::CloudAccount account{.owner_id = user["sub"].get<std::string>(),
                               .email = user["email"].get<std::string>(),
                               .display_name = user["name"].get<std::string>(),
                               .access_token = tokens->access_token,
                               .refresh_token = tokens->refresh_token.value_or("")};
    // Copied before the next line moves the account away.
    UserInfo who{account.email, account.display_name};
    return std::pair{std::move(account), std::move(who)};
}

std::string failed_page(std::string_view message) { return oauth_result_page(false, "Sign-in failed", message); }

}  // namespace

PendingSignIns::PendingSignIns(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point PendingSignIns::now() const {
    // An empty clock falls back to the steady clock, which does not jump when the system time is
    // changed.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The limit itself is outside: a record is live at 599 s and gone at 600 s. Takes no lock, because
// its callers already hold mu_, which is not recursive.
bool PendingSignIns::live(const PendingSignIn& r) const { return now() - r.created_at < kSignInLifetime; }

void PendingSignIns::insert(const std::string& state, PendingSignIn record) {
    std::lock_guard lock(mu_);
    // Clears out sign-ins whose callback or poll never came; without it they would pile up in
    // memory.
    std::erase_if(records_, [&](const auto& e) { return !live(e.second); });
    records_.insert_or_assign(state, std::move(record));
}

std::optional<PendingSignIn> PendingSignIns::find(const std::string& state) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(state);
    // A record that is too old is only hidden here, as the method is const; insert or report
    // removes it.
    if (it == records_.end() || !live(it->second)) return std::nullopt;
    return it->second;
}

bool PendingSignIns::update(const std::string& state, const std::function<void(PendingSignIn&)>& change) {
    std::lock_guard lock(mu_);
    auto it = records_.find(state);
    if (it == records_.end() || !live(it->second)) return false;
    // Runs under the lock, so the change must be short and must not call the table again.
    change(it->second);
    return true;
}

// Hands out a finished record once. Polls before completion leave it in place, the first poll
// after it removes it, and a further poll finds none, which sign_in_status words as "expired".
std::optional<PendingSignIn> PendingSignIns::report(const std::string& state) {
    std::lock_guard lock(mu_);
    auto it = records_.find(state);
    if (it == records_.end()) return std::nullopt;
    if (!live(it->second)) {
        records_.erase(it);
        return std::nullopt;
    }
    // Copied first, since erase destroys the record that `it` points to.
    PendingSignIn copy = it->second;
    if (copy.completed) records_.erase(it);
    return copy;
}

PendingSignIns& pending_sign_ins() {
    static PendingSignIns table;
    return table;
}

std::optional<std::string> sign_in_page_unreachable(std::string_view api_url, std::chrono::milliseconds timeout) {
    const std::string web = web_base_url(api_url);
    auto req = net::HttpRequest::get(web + "/");
    req.timeout = timeout;
    req.connect_timeout = timeout;
    // A redirect already shows that the host answers, so there is no need to follow it.
    req.follow_redirects = false;
    req.max_body_bytes = 1;
    net::HttpClient http;
    auto res = http.send(req);
    if (res) return std::nullopt;
    return "the Orvo sign-in page at " + web + " cannot be reached: " + res.error().message;
}

// Turns the host api.cloud.test into cloud.test and leaves a host without that prefix alone. The
// scheme, port and path around the host are carried over.
std::string web_base_url(std::string_view api_url) {
    auto parts = net::parse_url(api_url);
    if (!parts) return std::string(api_url);
    std::string url = parts->url;
    if (parts->host.size() >= 4 && parts->host.starts_with("api.")) {
        const std::string rest = parts->host.substr(4);
        auto at = url.find("://");
        // The search starts behind "://", so the scheme cannot be mistaken for the host.
        auto pos = at == std::string::npos ? std::string::npos : url.find(parts->host, at + 3);
        if (pos != std::string::npos && !rest.empty()) {
            std::string candidate = url.substr(0, pos) + rest + url.substr(pos + parts->host.size());
            // The shortened address is taken only if it parses again; otherwise the original one
            // stays.
            if (auto again = net::parse_url(candidate)) url = again->url;
        }
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

SignInStart start_sign_in(PendingSignIns& table, std::string_view api_url, std::uint16_t port, bool ravik) {
    SignInStart out;
    out.state = random_token(16);
    PendingSignIn record;
    record.code_verifier = random_token(32);
    record.ravik = ravik;
    // Taken from the table's own clock, because live() subtracts it from that clock's time.
    record.created_at = table.now();
    // Only the challenge goes into the address; the verifier stays in the record until the
    // exchange. The values are encoded because the redirect address holds ":" and "/" and the
    // scope holds spaces.
    const std::string query = "response_type=code&client_id=" + net::percent_encode(kOrvoaiClientId) +
                              "&redirect_uri=" + net::percent_encode(redirect_uri(port)) +
                              "&scope=" + net::percent_encode("openid profile email") +
                              "&state=" + net::percent_encode(out.state) +
                              "&code_challenge=" + net::percent_encode(challenge_of(record.code_verifier)) +
                              "&code_challenge_method=S256";
    out.authorize_url = web_base_url(api_url) + "/oauth/authorize?" + query;
    // Filed before the address is returned, so a callback cannot arrive ahead of its record. The
    // move comes last, as the challenge above still needed the verifier.
    table.insert(out.state, std::move(record));
    return out;
}

json sign_in_status(PendingSignIns& table, const std::string& state) {
    using wire::answers::OrvoaiOauthStatusAnswer;
    // This call may remove the record, so the answer below is built from the copy alone.
    auto r = table.report(state);
    if (!r) return json(OrvoaiOauthStatusAnswer{.status = "expired"});
    if (!r->completed) return json(OrvoaiOauthStatusAnswer{.status = "pending"});
    if (!r->error.empty()) return json(OrvoaiOauthStatusAnswer{.status = "error", .error = r->error});
    return json(OrvoaiOauthStatusAnswer{.status = "complete", .email = r->email, .display_name = r->display_name});
}

std::string complete_sign_in(PendingSignIns& table, const SignInParts& parts, const SignInCallback& query) {
    // A missing state becomes "", a key start_sign_in does not produce, and so ends on the page
    // for an invalid state.
    const std::string state = query.state.value_or("");
    // A copy, so the verifier and the ravik flag stay usable even if the record leaves the table
    // during the exchange.
    auto record = table.find(state);
    if (!record) return failed_page("Invalid or expired OAuth state");
    // Sets the error and completed in one update, so a poll cannot see one without the other. If
    // the record has expired by then, nothing is recorded and only the page tells of the failure.
    auto fail = [&](const std::string& error) {
        table.update(state, [&](PendingSignIn& r) {
            r.error = error;
            r.completed = true;
            r.exchanging = false;
        });
    };
    if (query.error) {
        fail(*query.error);
        return failed_page("Authentication was denied or failed: " + *query.error);
    }
    if (!query.code) {
        fail("missing authorization code");
        return failed_page("Missing authorization code");
    }
    table.update(state, [](PendingSignIn& r) { r.exchanging = true; });
    auto result = exchange(parts, *query.code, record->code_verifier);
    if (!result) {
        fail(result.error().error);
        return failed_page(result.error().message);
    }
    auto& [account, info] = *result;
    if (!parts.store) {
        fail("store profile: no database");
        return failed_page("Could not store the OrvoAI account");
    }
    if (auto stored = comm::store_cloud_profile(*parts.store, parts.api_url, account, record->ravik); !stored) {
        orvoai_log().warn("Failed to store OrvoAI profile: " + stored.error());
        fail("store profile: " + stored.error());
        return failed_page("Could not store the OrvoAI account");
    }
    // Runs before the record is completed, so an interface that reads "complete" finds this work
    // already done.
    if (parts.after_store) parts.after_store();
    // The account is stored by now. If the record expired during the exchange, the page still
    // reports success while the polled status says "expired".
    const bool recorded = table.update(state, [&](PendingSignIn& r) {
        r.email = info.email;
        r.display_name = info.name;
        r.completed = true;
        r.exchanging = false;
    });
    (void)recorded;
    return oauth_result_page(true, "Signed in", "You're connected to your OrvoAI account.");
}

}  // namespace orvo::server
