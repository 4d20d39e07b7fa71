#include "browser/extension_bridge.h"

#include <array>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace orvo::browser {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_browser::extension_bridge");
    return l;
}

constexpr std::array<std::string_view, 15> kPageChanging = {
    "type",   "drag",      "click",     "press",      "select",      "go_back",      "new_tab",     "navigate",
    "evaluate", "close_tab", "form_input", "go_forward", "right_click", "double_click", "triple_click"};

bool page_changing(std::string_view tool) {
    for (auto t : kPageChanging) {
        if (t == tool) return true;
    }
    return false;
}

constexpr std::string_view kDisconnected = "Extension disconnected while waiting";

}  // namespace

ExtensionBridge::ExtensionBridge(std::chrono::milliseconds wait_limit, std::chrono::milliseconds page_cache_age)
    : wait_limit_(wait_limit), page_cache_age_(page_cache_age) {}

std::uint64_t ExtensionBridge::register_connection(std::string browser, Sender send) {
    auto id = next_conn_id_.fetch_add(1);
    std::lock_guard lock(connections_mu_);
    connections_[id] = Connection{browser, std::move(send)};
    log().info("extension connected",
               {{"conn_id", std::to_string(id)}, {"browser", browser}, {"active", std::to_string(connections_.size())}});
    last_activity_ = std::chrono::steady_clock::now();
    return id;
}

void ExtensionBridge::unregister_connection(std::uint64_t conn_id) {
    std::string browser;
    std::size_t remaining = 0;
    {
        std::lock_guard lock(connections_mu_);
        if (auto it = connections_.find(conn_id); it != connections_.end()) {
            browser = it->second.browser;
            connections_.erase(it);
        }
        remaining = connections_.size();
        if (remaining == 0) last_activity_ = std::chrono::steady_clock::now();
    }
    log().info("extension disconnected",
               {{"conn_id", std::to_string(conn_id)}, {"browser", browser}, {"remaining", std::to_string(remaining)}});
    std::lock_guard lock(pending_mu_);
    for (auto& [id, p] : pending_) {
        if (p.owner == conn_id && !p.done) {
            p.done = true;
            p.outcome = std::unexpected(std::string(kDisconnected));
        }
    }
    pending_cv_.notify_all();
}

void ExtensionBridge::handle_tool_result(std::uint64_t conn_id, std::uint64_t id,
                                         std::expected<core::JsonValue, std::string> outcome) {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.done) {
        log().debug("no pending request for tool result", {{"id", std::to_string(id)}});
        return;
    }
    if (it->second.owner != conn_id) {
        std::lock_guard c(connections_mu_);
        if (connections_.contains(it->second.owner)) {
            log().warn("ignoring tool result from a connection the request was not routed to",
                       {{"id", std::to_string(id)},
                        {"conn_id", std::to_string(conn_id)},
                        {"owner", std::to_string(it->second.owner)}});
            return;
        }
    }
    it->second.done = true;
    it->second.outcome = std::move(outcome);
    pending_cv_.notify_all();
}

std::expected<core::JsonValue, BridgeFailure> ExtensionBridge::request(ExtensionRequest r, std::string_view tool) {
    Sender send;
    std::uint64_t owner = 0;
    {
        std::lock_guard lock(connections_mu_);
        if (connections_.empty()) return std::unexpected(BridgeFailure{"Chrome extension not connected", false});
        auto chosen = connections_.end();
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second.browser.find(preferred_) != std::string::npos) {
                chosen = it;
                break;
            }
        }
        if (chosen == connections_.end()) chosen = connections_.begin();
        owner = chosen->first;
        send = chosen->second.send;
    }
    r.id = next_request_id_.fetch_add(1);
    {
        std::lock_guard lock(pending_mu_);
        pending_[r.id] = Pending{owner, false, std::unexpected(std::string())};
    }
    std::unique_lock lock(pending_mu_);
    lock.unlock();
    bool sent = send(request_frame(r));
    lock.lock();
    if (!sent) {
        pending_.erase(r.id);
        log().warn("browser request dropped: the extension's queue is full or closed", {{"tool", std::string(tool)}});
        return std::unexpected(BridgeFailure{"Failed to send tool request to browser", false});
    }
    bool done = pending_cv_.wait_for(lock, wait_limit_, [&] { return pending_[r.id].done; });
    Pending p = std::move(pending_[r.id]);
    pending_.erase(r.id);
    if (!done) {
        auto left = pending_.size();
        log().warn("browser tool timed out after 60s", {{"tool", std::string(tool)}, {"pending", std::to_string(left)}});
        return std::unexpected(BridgeFailure{
            "Tool '" + std::string(tool) + "' timed out after 60s (pending: " + std::to_string(left) + ")", true});
    }
    if (!p.outcome) return std::unexpected(BridgeFailure{p.outcome.error(), true});
    return std::move(*p.outcome);
}

std::expected<core::JsonValue, BridgeFailure> ExtensionBridge::execute_tool(std::string_view tool,
                                                                            const nlohmann::json& args,
                                                                            std::optional<std::string> session) {
    std::string key = session.value_or("_default");
    if (tool == "read_page") {
        std::lock_guard lock(cache_mu_);
        if (auto it = page_cache_.find(key);
            it != page_cache_.end() && std::chrono::steady_clock::now() - it->second.second < page_cache_age_) {
            log().debug("read_page cache hit", {{"session", key}});
            return it->second.first;
        }
    } else if (page_changing(tool)) {
        std::lock_guard lock(cache_mu_);
        page_cache_.erase(key);
    }
    ExtensionRequest r;
    r.tool = std::string(tool);
    r.session = std::move(session);
    r.args = args;
    auto answer = request(std::move(r), tool);
    if (tool == "read_page" && answer) {
        std::lock_guard lock(cache_mu_);
        page_cache_[key] = {*answer, std::chrono::steady_clock::now()};
    }
    return answer;
}

std::expected<core::JsonValue, BridgeFailure> ExtensionBridge::execute_batch(const nlohmann::json& args,
                                                                             std::optional<std::string> session) {
    const std::string key = session.value_or("_default");
    // The batch's steps as they touch the page: whether any changes it, and
    // the last read_page with no page-changing step after it.
    bool changes = false;
    std::optional<std::size_t> last_read;
    if (auto steps = args.find("actions"); steps != args.end() && steps->is_array()) {
        for (std::size_t i = 0; i < steps->size(); ++i) {
            const auto& step = (*steps)[i];
            const std::string tool = step.is_object() && step.contains("tool") && step["tool"].is_string()
                                         ? step["tool"].get<std::string>()
                                         : std::string();
            if (tool == "read_page") last_read = i;
            if (page_changing(tool)) {
                changes = true;
                last_read.reset();
            }
        }
    }
    if (changes) {
        std::lock_guard lock(cache_mu_);
        page_cache_.erase(key);
    }
    ExtensionRequest r;
    r.is_batch = true;
    r.session = std::move(session);
    r.args = args;
    auto answer = request(std::move(r), "batch");
    if (answer && last_read) {
        const nlohmann::json& v = **answer;
        const nlohmann::json* results = v.is_array() ? &v : (v.is_object() && v.contains("results") ? &v["results"] : nullptr);
        if (results && results->is_array() && *last_read < results->size()) {
            const auto& item = (*results)[*last_read];
            if (!(item.is_object() && item.contains("error"))) {
                std::lock_guard lock(cache_mu_);
                page_cache_[key] = {core::JsonValue(item.is_object() && item.contains("result") ? item["result"] : item),
                                    std::chrono::steady_clock::now()};
            }
        }
    }
    return answer;
}

void ExtensionBridge::send_command(std::string_view name, std::optional<std::string> session) {
    ExtensionRequest r;
    r.tool = std::string(name);
    r.session = std::move(session);
    r.is_command = true;
    std::string frame = request_frame(r);
    std::lock_guard lock(connections_mu_);
    for (auto& [id, c] : connections_) {
        if (!c.send(frame)) log().warn("extension command dropped: its queue is full or closed", {{"command", r.tool}});
    }
}

bool ExtensionBridge::is_connected() const {
    std::unique_lock lock(connections_mu_, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    return !connections_.empty();
}

bool ExtensionBridge::was_recently_active(std::chrono::milliseconds window) const {
    std::lock_guard lock(connections_mu_);
    return last_activity_ && std::chrono::steady_clock::now() - *last_activity_ < window;
}

bool ExtensionBridge::wait_for_connection(std::chrono::milliseconds limit) const {
    if (is_connected()) return true;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (is_connected()) return true;
    }
    return false;
}

void ExtensionBridge::set_preferred_browser(std::string name) {
    std::lock_guard lock(connections_mu_);
    preferred_ = std::move(name);
}

}  // namespace orvo::browser
