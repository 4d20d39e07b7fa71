/*
 * Turns sign-in requests into calls on AuthService and its results into HTTP answers. A handler
 * that takes a body first parses it into a typed record and, if that fails, returns the error
 * response the parser already built. Routes that issue tokens end in pair_or_error, and routes
 * that only confirm something end in message. The handlers share one read-only copy of the routes
 * record and keep no other state between requests.
 */
#include "server/accounts/auth_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "server/accounts/auth_service.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// The token answer, members in the declared order of the record.
net::Response token_response(const auth::TokenPair& pair) {
    // Plain json sorts its keys and would put "expiresAt" before "token"; ordered_json keeps the
    // order of the assignments below, so that order is part of the answer.
    nlohmann::ordered_json j;
    j["token"] = pair.token;
    j["refreshToken"] = pair.refresh_token;
    j["expiresAt"] = pair.expires_at;
    // The response is built around an empty object and its body then replaced, because passing the
    // members through a plain json would lose their order.
    net::Response r = json_response(json::object());
    r.body = j.dump();
    return r;
}

// The answer of the routes that answer a line of text.
template <class Answer>
net::Response message(std::string text) {
    // `Answer` has to be a record with a `message` member that converts to json; naming the record
    // keeps each route tied to its declared answer type.
    return json_response(json(Answer{.message = std::move(text)}));
}

using wire::EmailBody;
using wire::LoginBody;
using wire::RefreshBody;
using wire::RegisterBody;
using wire::ResetBody;
using wire::TokenBody;

// The service keeps pointers into `state` and its store, so it must not outlive them. Handlers use
// it as a temporary within one request, while the lambda that called them holds the record. The
// store is dereferenced here and must not be null once requests arrive.
AuthService auth_service(const AccountRoutes& state) { return AuthService(state.auth, *state.store); }

// Shared end of login, registration and refresh, so the three answer success and failure in the
// same form.
net::Response pair_or_error(const types::Result<auth::TokenPair>& pair) {
    if (!pair) return core_error_response(pair.error());
    return token_response(*pair);
}

net::Response login(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<LoginBody>(req);
    if (!body) return std::move(body.error());
    return pair_or_error(auth_service(state).login(body->email, body->password));
}

net::Response register_account(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<RegisterBody>(req);
    if (!body) return std::move(body.error());
    return pair_or_error(auth_service(state).register_account(body->email, body->password, body->name));
}

net::Response refresh(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<RefreshBody>(req);
    if (!body) return std::move(body.error());
    return pair_or_error(auth_service(state).refresh(body->refresh_token));
}

net::Response forgot(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<EmailBody>(req);
    if (!body) return std::move(body.error());
    // forgot returns nothing, so the answer is the same for a known address, an unknown one and a
    // failed lookup. An answer that depended on the outcome would tell the caller which addresses
    // have accounts.
    auth_service(state).forgot(body->email);
    return message<wire::answers::AuthForgotAnswer>("If an account exists, reset instructions have been sent");
}

net::Response reset(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<ResetBody>(req);
    if (!body) return std::move(body.error());
    if (auto r = auth_service(state).reset(body->token, body->password); !r) return core_error_response(r.error());
    return message<wire::answers::AuthResetAnswer>("Password reset successfully");
}

net::Response verify(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body_as<TokenBody>(req);
    if (!body) return std::move(body.error());
    if (auto r = auth_service(state).verify(body->token); !r) return core_error_response(r.error());
    return message<wire::answers::AuthVerifyAnswer>("Email verified");
}

net::Response resend(net::Request& req) {
    auto body = extract_json_body_as<EmailBody>(req);
    if (!body) return std::move(body.error());
    return message<wire::answers::AuthResendAnswer>("Verification email sent");
}

// A provider counts as enabled when its client id is not empty, and only that yes or no is sent,
// not the id. The set-up flag is worked out on each request, so it turns false after the first
// password account is made, without a restart.
net::Response auth_config(const AccountRoutes& state) {
    return json_response(json(wire::answers::AuthConfigAnswer{.github_enabled = !state.oauth.GitHubClientID.empty(),
                                                              .google_enabled = !state.oauth.GoogleClientID.empty(),
                                                              .requires_setup = auth_service(state).requires_setup()}));
}

}  // namespace

// The record is copied, so the caller's own may go away after this returns. The copy lives as long
// as a handler that captured it, and its shared_ptr keeps the store alive with it.
void register_auth_handlers(const AccountRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const AccountRoutes>(parts);
    api.set("auth_login", [state = shared](net::Request& req) { return login(*state, req); });
    api.set("auth_register", [state = shared](net::Request& req) { return register_account(*state, req); });
    api.set("auth_refresh", [state = shared](net::Request& req) { return refresh(*state, req); });
    api.set("auth_forgot", [state = shared](net::Request& req) { return forgot(*state, req); });
    api.set("auth_reset", [state = shared](net::Request& req) { return reset(*state, req); });
    api.set("auth_verify", [state = shared](net::Request& req) { return verify(*state, req); });
    api.set("auth_resend", [](net::Request& req) { return resend(req); });
    api.set("auth_config", [state = shared](net::Request&) { return auth_config(*state); });
}

}  // namespace orvo::server
