/*
 * Serves the account, profile, preferences, permissions and approved-command requests of a user.
 * Handlers read and check the body, pass a change object or text to a UserService built for the
 * request, and convert the returned rows to wire records. Whose data is used depends on the route:
 * reading and changing the account follow a token when there is one, deletion and password change
 * insist on it, and the rest work on the local user. Permissions and commands are checked here in
 * full before anything is stored.
 */
#include "server/accounts/user_handlers.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_write.h"
#include "core/text.h"
#include "server/accounts/user_service.h"
#include "server/http/handler_glue.h"
#include "server/http/middleware.h"
#include "tools/operations.h"
#include "tools/permissions.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

namespace answers = wire::answers;

// Names each member that leaves the server, so a column added to the row stays internal until it
// is listed here.
answers::UserAccount user_record(const db::UserRow& u) {
    return {.avatar_url = u.avatar_url,
            .created_at = u.created_at,
            .email = u.email,
            .id = u.id,
            .name = u.name,
            .role = u.role};
}

// Without a profile row the result is empty and not a record of defaults, so a client can tell the
// two apart.
std::optional<answers::UserProfile> profile_record(const std::optional<db::UserProfile>& p) {
    if (!p) return std::nullopt;
    // Interests are stored as JSON text but answered as an array. The stored text ["chess"] gives
    // that array; a null, unparsable text or another JSON type gives an empty one, so the request
    // does not fail over it.
    json interests = json::array();
    if (p->interests) {
        auto parsed = core::parse_json_strict(*p->interests);
        if (parsed && parsed->is_array()) interests = std::move(*parsed);
    }
    return answers::UserProfile{.account_type = p->account_type,
                                .bio = p->bio,
                                .communication_style = p->communication_style,
                                .context = p->context,
                                .created_at = p->created_at,
                                .display_name = p->display_name,
                                .goals = p->goals,
                                .interests = std::move(interests),
                                .location = p->location,
                                .occupation = p->occupation,
                                .onboarding_completed = p->onboarding_completed.value_or(0) != 0,
                                .onboarding_step = p->onboarding_step,
                                .terms_accepted_at = p->terms_accepted_at,
                                .timezone = p->timezone,
                                .tool_permissions = p->tool_permissions,
                                .updated_at = p->updated_at,
                                .user_id = p->user_id};
}

// The stored switches are integers, and any value other than 0 is answered as true. No row gives
// an empty result, as for the profile.
std::optional<answers::UserPreferences> preferences_record(const std::optional<db::UserPreferences>& q) {
    if (!q) return std::nullopt;
    return answers::UserPreferences{.email_notifications = q->email_notifications != 0,
                                    .inapp_notifications = q->inapp_notifications != 0,
                                    .language = q->language,
                                    .marketing_emails = q->marketing_emails != 0,
                                    .theme = q->theme,
                                    .timezone = q->timezone,
                                    .updated_at = q->updated_at,
                                    .user_id = q->user_id};
}

// Builds the key lists in error messages: the items a and b become "a, b", and no items give an
// empty text.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// The claims' user when a token came with the request, else the local user.
std::string acting_user(const AccountRoutes& state, const net::Request& req) {
    // The pointer is null when the request carries no claims, which is what selects the local
    // user.
    if (const AuthClaims* claims = auth_claims(req)) return claims->user_id;
    return state.local_user_id;
}

// ---- /user/me ----

net::Response get_me(const AccountRoutes& state, net::Request& req) {
    auto user = UserService(*state.store).account(acting_user(state, req));
    if (!user) return core_error_response(user.error());
    return json_response(json(answers::GetMeAnswer(user_record(*user))));
}

net::Response update_me(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    // The values are matched by position: name, e-mail, avatar. All three are read the same way,
    // so swapping two would still compile and store them in the wrong field.
    AccountChange change{in.string(wire::update_me::name), in.string(wire::update_me::email),
                         in.string(wire::update_me::avatar_url)};
    auto user = UserService(*state.store).change_account(acting_user(state, req), change);
    if (!user) return core_error_response(user.error());
    return json_response(json(answers::UpdateMeAnswer(user_record(*user))));
}

net::Response delete_me(const AccountRoutes& state, net::Request& req) {
    // Claims are required here, without the fallback of acting_user: a request without a token
    // must not delete the local user's account.
    auto claims = require_auth_claims(req);
    if (!claims) return std::move(claims.error());
    if (auto r = UserService(*state.store).delete_account(claims->user_id); !r) return core_error_response(r.error());
    return json_response(json(answers::DeleteMeAnswer{.success = true}));
}

using wire::ChangePasswordBody;

net::Response change_password(const AccountRoutes& state, const RateLimiter& limiter, net::Request& req) {
    auto claims = require_auth_claims(req);
    if (!claims) return std::move(claims.error());
    auto body = extract_json_body_as<ChangePasswordBody>(req);
    if (!body) return std::move(body.error());
    // Admission is keyed by user id, so several tokens of one user share the allowance. It comes
    // after body parsing, so a malformed request uses up no attempt, and before the service
    // compares passwords, so right and wrong guesses are limited alike.
    if (!rate_limit_admit(limiter, claims->user_id)) return rate_limited_response();
    // The user comes from the claims and never from the body, so a request can only name its own
    // account.
    auto r = UserService(*state.store).change_password(claims->user_id, body->current_password, body->new_password);
    if (!r) return core_error_response(r.error());
    return json_response(json(answers::ChangePasswordAnswer{.success = true}));
}

// ---- profile, preferences, terms ----

net::Response get_profile(const AccountRoutes& state) {
    // The profile belongs to the local user even if a token came with the request; this handler
    // does not see the request at all.
    auto p = UserService(*state.store).profile(state.local_user_id);
    if (!p) return core_error_response(p.error());
    return json_response(json(answers::GetUserProfileAnswer{.profile = profile_record(*p)}));
}

// Collects the members of a profile update without judging their values. Those the body does not
// supply in the expected type stay unset, which keeps "not sent" distinct from an empty text.
ProfileChange read_profile_change(const json& body) {
    BodyMembers in(body);
    ProfileChange c;
    c.onboarding_completed = in.boolean(wire::update_user_profile::onboarding_completed);
    c.display_name = in.string(wire::update_user_profile::display_name);
    c.bio = in.string(wire::update_user_profile::bio);
    c.location = in.string(wire::update_user_profile::location);
    c.timezone = in.string(wire::update_user_profile::timezone);
    c.occupation = in.string(wire::update_user_profile::occupation);
    // Accepts interests in two forms. An array such as ["art","music"] is turned into its JSON
    // text, the form profile_record parses again; a text is passed on as it stands.
    if (const json* interests = in.find(wire::update_user_profile::interests); interests && interests->is_array()) {
        c.interests = core::dump_json(*interests);
    } else {
        c.interests = in.string(wire::update_user_profile::interests);
    }
    c.communication_style = in.string(wire::update_user_profile::communication_style);
    c.goals = in.string(wire::update_user_profile::goals);
    c.context = in.string(wire::update_user_profile::context);
    c.account_type = in.string(wire::update_user_profile::account_type);
    return c;
}

net::Response update_profile(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The change is built and used within this one call, while the parsed body is still alive.
    auto p = UserService(*state.store).change_profile(state.local_user_id, read_profile_change(*body));
    if (!p) return core_error_response(p.error());
    return json_response(json(answers::UpdateUserProfileAnswer{.profile = profile_record(*p)}));
}

net::Response get_preferences(const AccountRoutes& state) {
    auto q = UserService(*state.store).preferences(state.local_user_id);
    if (!q) return core_error_response(q.error());
    return json_response(json(answers::GetUserPreferencesAnswer{.preferences = preferences_record(*q)}));
}

// A notification switch: true/false, or an integer (non-zero is on).
std::optional<bool> switch_member(const BodyMembers& in, std::string_view key) {
    // Tests whether a boolean is present, not whether it is true, so a sent false is returned as
    // false and does not fall through to the integer.
    if (auto b = in.boolean(key)) return b;
    // For integers, 0 turns the switch off, and 1 or -3 turn it on. Any other type counts as not
    // sent.
    if (auto n = in.i64(key)) return *n != 0;
    return std::nullopt;
}

net::Response update_preferences(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    // Filled by position, so the order must stay that of the members of PreferencesChange: three
    // texts, two notification switches, then the onboarding flag. Only the two switches also take
    // integers.
    PreferencesChange c{in.string(wire::update_user_preferences::theme),
                        in.string(wire::update_user_preferences::language),
                        in.string(wire::update_user_preferences::timezone),
                        switch_member(in, "emailNotifications"),
                        switch_member(in, "inappNotifications"),
                        in.boolean(wire::update_user_preferences::onboarding_completed)};
    auto q = UserService(*state.store).change_preferences(state.local_user_id, c);
    if (!q) return core_error_response(q.error());
    return json_response(json(answers::UpdateUserPreferencesAnswer{.preferences = preferences_record(*q)}));
}

net::Response accept_terms(const AccountRoutes& state) {
    if (auto r = UserService(*state.store).accept_terms(state.local_user_id); !r) return core_error_response(r.error());
    return json_response(json(answers::AcceptTermsAnswer{.success = true}));
}

// ---- permissions and approved commands ----

net::Response get_permissions(const AccountRoutes& state) {
    // Gathers three independent lists: the approved commands, the stored switches, and the
    // capabilities that exist. A client needs the last one to show a capability for which nothing
    // is stored yet.
    const UserService users(*state.store);
    auto p = users.profile(state.local_user_id);
    if (!p) return core_error_response(p.error());
    answers::GetUserPermissionsAnswer out{.approved_commands = users.approved_commands(state.local_user_id)};
    // Both the profile and its permissions text may be absent. In either case, or when the text is
    // not a JSON object, the permissions list stays empty and the request still succeeds.
    if (*p && (*p)->tool_permissions) {
        auto parsed = core::parse_json_strict(*(*p)->tool_permissions);
        if (parsed && parsed->is_object()) {
            // Only a stored true grants. With {"a": true, "b": "yes"}, a is allowed and b is
            // listed as not allowed. Stored keys are not compared with the known categories here.
            for (const auto& [name, value] : parsed->items())
                out.permissions.push_back({.allowed = value.is_boolean() && value.get<bool>(), .tool = name});
        }
    }
    // Copies the descriptions into strings of their own, so the answer does not depend on the
    // category table's text.
    for (const auto& c : tools::permission_categories())
        out.capabilities.push_back(
            {.desc = std::string(c.description), .key = std::string(c.id), .label = std::string(c.title)});
    return json_response(json(out));
}

// Exact match against the same table that get_permissions offers as capabilities, so a key shown
// there is accepted here, and a new category needs no change in this function.
bool is_category_key(std::string_view key) {
    for (const auto& c : tools::permission_categories()) {
        if (c.id == key) return true;
    }
    return false;
}

net::Response update_permissions(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The switches may be the whole body or sit under a permissions member, which wins when
    // present. The pointer refers into the parsed body, so body must outlive its use.
    const json* value = &*body;
    if (const json* member = BodyMembers(*body).find(wire::update_user_permissions::permissions)) value = member;
    if (!value->is_object())
        return core_error_response(CoreError::validation("permissions must be an object of capability switches"));
    // Gathers each offending key before answering, so the client sees them all at once. An unknown
    // key and a known key with a value such as 1 or "true" are both refused.
    std::vector<std::string> bad;
    for (const auto& [key, v] : value->items()) {
        if (!is_category_key(key) || !v.is_boolean()) bad.push_back(key);
    }
    if (!bad.empty())
        return core_error_response(
            CoreError::validation("permissions must map capability keys to true or false: " + join(bad)));
    // Reached only when every key passed, so one bad entry means nothing is stored. An empty
    // object has no bad keys and is accepted.
    auto r = UserService(*state.store).set_tool_permissions(state.local_user_id, core::dump_json(*value));
    if (!r) return core_error_response(r.error());
    return json_response(json(answers::UpdateUserPermissionsAnswer{.success = true}));
}

net::Response update_approved_commands(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // Without a `commands` array the list is cleared; non-texts are skipped.
    const json* commands = BodyMembers(*body).find(wire::update_approved_commands::commands);
    // Declared outside the condition because the pointer may refer to it until the loop is done.
    const json none = json::array();
    if (!commands || !commands->is_array()) commands = &none;
    std::vector<std::string> list;
    // The set only answers whether an entry was seen; the vector keeps the order of first
    // appearance. Sending b, a, b stores b, a.
    std::set<std::string> seen;
    std::vector<std::string> bad;
    for (const json& item : *commands) {
        if (!item.is_string()) continue;
        // Trimming comes before the other checks, so entries that differ only in surrounding space
        // count as duplicates, and an entry of spaces alone is skipped without an error.
        const std::string entry(core::trim_unicode(item.get_ref<const std::string&>()));
        if (entry.empty()) continue;
        // Only what an "always" approval of the command itself would keep.
        auto approval = tools::command_approval_prefix(entry);
        // The entry must equal the pattern derived from it. If a longer command line would be
        // reduced to a shorter pattern, the long form is refused, and so is one for which no
        // pattern results.
        if (!approval || approval->pattern != entry) {
            bad.push_back(entry);
            continue;
        }
        if (seen.insert(entry).second) list.push_back(entry);
    }
    // One refused entry rejects the whole request and leaves the stored list as it was, unlike
    // values that are not texts, which are passed over silently.
    if (!bad.empty())
        return core_error_response(CoreError::validation("not approvable as command patterns: " + join(bad)));
    // Hands over the complete new list, not additions to the old one; an empty list is therefore a
    // valid request.
    auto r = UserService(*state.store).set_approved_commands(state.local_user_id, list);
    if (!r) return core_error_response(r.error());
    return json_response(json(answers::UpdateApprovedCommandsAnswer{.success = true}));
}

}  // namespace

void register_user_handlers(const AccountRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const AccountRoutes>(parts);
    api.set("get_me", [state = shared](net::Request& req) { return get_me(*state, req); });
    api.set("update_me", [state = shared](net::Request& req) { return update_me(*state, req); });
    api.set("delete_me", [state = shared](net::Request& req) { return delete_me(*state, req); });
    // Five attempts a minute per user: a stolen token is no password oracle.
    RateLimiter limiter;
    // Has to be set before the lambda below captures the limiter, since the capture is a copy and
    // a later change to this variable would not reach it.
    limiter.max_requests = 5;
    api.set("change_password",
            [state = shared, limiter](net::Request& req) { return change_password(*state, limiter, req); });
    // Routes that work on the local user and take no input ignore the request, so a token sent
    // with them changes nothing in these handlers.
    api.set("get_user_profile", [state = shared](net::Request&) { return get_profile(*state); });
    api.set("update_user_profile", [state = shared](net::Request& req) { return update_profile(*state, req); });
    api.set("get_user_preferences", [state = shared](net::Request&) { return get_preferences(*state); });
    api.set("update_user_preferences", [state = shared](net::Request& req) { return update_preferences(*state, req); });
    api.set("accept_terms", [state = shared](net::Request&) { return accept_terms(*state); });
    api.set("get_user_permissions", [state = shared](net::Request&) { return get_permissions(*state); });
    api.set("update_user_permissions", [state = shared](net::Request& req) { return update_permissions(*state, req); });
    api.set("update_approved_commands",
            [state = shared](net::Request& req) { return update_approved_commands(*state, req); });
}

}  // namespace orvo::server
