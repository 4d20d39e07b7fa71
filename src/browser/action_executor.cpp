/*
 * Runs an agent's browser actions in the user's own browser through the extension, or in a
 * built-in one driven over CDP. The extension goes first when it is connected; the built-in
 * browser takes over when there is no connection, or when the transport failed in a way that makes
 * a second run harmless. The built-in browser arrives through a shared future: tier2() waits for
 * it and may search again, while tier2_if_found() takes what is already there, which is what
 * closing and stopping use.
 */
#include "browser/action_executor.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_errors.h"
#include "browser/extension_bridge.h"
#include "browser/page_actions.h"
#include "browser/tier2_browser.h"
#include "core/log.h"
#include "core/text.h"
#include "net/url.h"

namespace orvo::browser {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_browser::executor");
    return l;
}

bool is_loopback_host(const std::string& host) {
    std::string h = core::ascii_lowercase(host);
    // A fully qualified name may end in a dot, so "localhost." has to count as "localhost".
    if (h.ends_with('.')) h.pop_back();
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) {
        auto a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || a == 0;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127 || (v6.s6_addr[12] | v6.s6_addr[13] | v6.s6_addr[14] | v6.s6_addr[15]) == 0;
    }
    return false;
}

}  // namespace

// Both host and port must match, so other local servers stay reachable. The port is compared as
// text, and a URL that does not parse gives false.
bool is_own_server_url(std::string_view url, std::uint16_t server_port) {
    auto parts = net::parse_url(url);
    if (!parts) return false;
    return is_loopback_host(parts->host) && parts->effective_port == std::to_string(server_port);
}

namespace {

// Wraps a browser known at construction in a future that is already complete, so one constructor
// and one lookup path serve both cases. The shared state outlives the promise.
std::shared_future<std::shared_ptr<Tier2Browser>> ready(std::shared_ptr<Tier2Browser> tier2) {
    std::promise<std::shared_ptr<Tier2Browser>> found;
    found.set_value(std::move(tier2));
    return found.get_future().share();
}

}  // namespace

ActionExecutor::ActionExecutor(std::shared_ptr<ExtensionBridge> bridge, std::shared_ptr<Tier2Browser> tier2,
                               std::uint16_t server_port)
    : ActionExecutor(std::move(bridge), ready(std::move(tier2)), server_port) {}

ActionExecutor::ActionExecutor(std::shared_ptr<ExtensionBridge> bridge,
                               std::shared_future<std::shared_ptr<Tier2Browser>> tier2, std::uint16_t server_port,
                               BrowserLookup look_again)
    : bridge_(std::move(bridge)), tier2_(std::move(tier2)), server_port_(server_port), look_again_(std::move(look_again)) {}

// Blocks until the first search is done. If that found nothing, look_again_ runs under the lock,
// one caller at a time; a browser it finds is kept, while a null answer means the next call
// searches again. The raw pointer stays valid because tier2_ or found_later_ goes on owning the
// browser.
Tier2Browser* ActionExecutor::tier2() const {
    if (!tier2_.valid()) return nullptr;
    if (auto* first = tier2_.get().get()) return first;
    std::lock_guard lock(found_mu_);
    if (!found_later_ && look_again_) found_later_ = look_again_();
    return found_later_.get();
}

Tier2Browser* ActionExecutor::tier2_if_found() const {
    // A zero wait just asks whether the first search has finished. Until it has, tier2() cannot
    // have got as far as setting found_later_, so null is the full answer.
    if (!tier2_.valid() || tier2_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    if (auto* first = tier2_.get().get()) return first;
    std::lock_guard lock(found_mu_);
    return found_later_.get();
}

bool ActionExecutor::extension_connected() const { return bridge_ && bridge_->is_connected(); }

bool ActionExecutor::has_builtin_browser() const { return tier2() != nullptr; }

// The extension is asked first because tier2() may block or start a search. A connection lost
// within `grace` still counts, so a short reconnect does not make the browser look absent.
bool ActionExecutor::available_or_reconnecting(std::chrono::milliseconds grace) const {
    if (extension_connected()) return true;
    if (bridge_ && bridge_->was_recently_active(grace)) return true;
    return tier2() != nullptr;
}

// With a built-in browser there is nothing to wait for. `limit` bounds the wait for the extension,
// not the time tier2() takes.
bool ActionExecutor::wait_until_connected(std::chrono::milliseconds limit) const {
    if (tier2()) return true;
    if (bridge_) return bridge_->wait_for_connection(limit);
    // Without a bridge no connection can come, but the full time is still spent, so a caller that
    // retries in a loop does not spin.
    std::this_thread::sleep_for(limit);
    return false;
}

namespace {

// Actions that change nothing: running one again in the built-in browser
// after the user's browser may have run it does no harm.
bool reads_only(std::string_view action) {
    // Any name starting with "read_" qualifies, so a new action with that prefix must not change
    // the page: execute may run it twice.
    return action == "read_page" || action == "screenshot" || action == "list_tabs" || action == "find" ||
           action.starts_with("read_");
}

// The bridge gets an empty optional for no session, where the built-in browser uses the name
// "_default".
std::optional<std::string> session_of(std::string_view session_id) {
    if (session_id.empty()) return std::nullopt;
    return std::string(session_id);
}

}  // namespace

std::expected<ActionValue, BrowserError> ActionExecutor::execute(std::string_view action, const nlohmann::json& args,
                                                                 std::string_view session_id) const {
    if ((action == "navigate" || action == "new_tab") && args.is_object()) {
        auto url = args.find("url");
        // Checked before a backend is chosen, so it holds for both. A missing "url", or one that
        // is not a string, is left for the backend to judge.
        if (url != args.end() && url->is_string() && is_own_server_url(url->get<std::string>(), server_port_)) {
            return std::unexpected(other_error("navigate: the local Orvo server cannot be opened by the agent's browser"));
        }
    }
    if (extension_connected()) {
        log().info("executing browser action", {{"tool", std::string(action)}, {"backend", "extension"}});
        auto r = bridge_->execute_tool(action, args, session_of(session_id));
        if (r) return ActionValue{std::move(*r), false};
        const auto& e = r.error();
        // Falling back needs a built-in browser, an error of the transport rather than of the
        // action, and no risk of acting twice. A click that may have been delivered returns its
        // error; a screenshot in the same position is simply taken again.
        bool fall_back = tier2() && is_extension_unavailable_error(e.message) && (!e.maybe_delivered || reads_only(action));
        if (!fall_back) return std::unexpected(other_error(e.message));
        log().warn("extension transport failed — falling back to built-in Chrome (CDP)",
                   {{"tool", std::string(action)}, {"error", e.message}});
    }
    // Reached without a connected extension or after a fallback.
    auto* tier2_browser = tier2();
    if (!tier2_browser) return std::unexpected(make_error(BrowserErrorKind::ExtensionNotConnected));
    log().info("executing browser action", {{"tool", std::string(action)}, {"backend", "cdp"}});
    // Must be the same name as in close_session_page, or the page opened here would not be the one
    // closed there.
    std::string session = session_id.empty() ? "_default" : std::string(session_id);
    auto r = run_page_action(*tier2_browser, action, args, session);
    if (!r) return std::unexpected(r.error());
    return ActionValue{std::move(*r), false};
}

std::expected<std::vector<BatchEntry>, BrowserError> ActionExecutor::execute_batch(const std::vector<BatchStep>& steps,
                                                                                   std::string_view session_id,
                                                                                   bool stop_on_error) const {
    if (extension_connected()) {
        nlohmann::json actions = nlohmann::json::array();
        for (const auto& step : steps) actions.push_back({{"tool", step.tool}, {"args", *step.args}});
        // The whole batch goes over in one call, so stopping at an error is left to the extension.
        auto r = bridge_->execute_batch({{"actions", actions}, {"stop_on_error", stop_on_error}}, session_of(session_id));
        if (!r) {
            const auto& e = r.error();
            // Stricter than execute: once the batch may have been delivered, it is not repeated
            // even if its steps only read, as some may already have run. Otherwise control drops
            // to the step-by-step loop below.
            if (!tier2() || !is_extension_unavailable_error(e.message) || e.maybe_delivered)
                return std::unexpected(other_error(e.message));
        } else {
            std::vector<BatchEntry> out;
            const nlohmann::json& v = **r;
            // The answer may be a bare array or an object with it under "results"; anything else
            // is an error.
            const nlohmann::json* results = v.is_array() ? &v : (v.is_object() && v.contains("results") ? &v["results"] : nullptr);
            if (!results || !results->is_array()) return std::unexpected(other_error("batch answer holds no results"));
            for (const auto& item : *results) {
                // {"error":"x"} becomes the message x, {"result":5} becomes 5, and a bare 7 is
                // taken whole. An "error" that is not a string does not mark a failure.
                if (item.is_object() && item.contains("error") && item["error"].is_string()) {
                    out.emplace_back(item["error"].get<std::string>());
                } else {
                    out.emplace_back(core::JsonValue(item.is_object() && item.contains("result") ? item["result"] : item));
                }
            }
            return out;
        }
    }
    if (!tier2()) return std::unexpected(make_error(BrowserErrorKind::ExtensionNotConnected));
    std::vector<BatchEntry> out;
    for (const auto& step : steps) {
        // Going through execute applies its URL check and picks the backend afresh for each step,
        // so an extension that reconnects midway gets the remaining ones.
        auto r = execute(step.tool, *step.args, session_id);
        if (r) {
            out.emplace_back(std::move(r->value));
        } else {
            out.emplace_back(r.error().message);
            // The failed step's message is already in the list, so a stopped batch ends with it
            // and has fewer entries than steps if any were left.
            if (stop_on_error) break;
        }
    }
    return out;
}

// Goes to the extension alone; without a bridge the notice is dropped.
void ActionExecutor::notify_all(std::string_view notice, std::string_view session_id) const {
    if (bridge_) bridge_->send_command(notice, session_of(session_id));
}

void ActionExecutor::close_session_page(std::string_view session_id) const {
    // Closing a page must not wait for a browser search or start one: if no browser has been found
    // yet, this executor has opened no page in it.
    if (auto* tier2_browser = tier2_if_found()) tier2_browser->close_session_page(session_id.empty() ? "_default" : std::string(session_id));
}

void ActionExecutor::stop() const {
    // Likewise, stopping does not bring up a browser just to reset it. The extension bridge is
    // left as it is.
    if (auto* tier2_browser = tier2_if_found()) tier2_browser->reset();
}

}  // namespace orvo::browser
