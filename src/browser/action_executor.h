#pragma once
// Browser control as the web tool sees it. An action goes to the user's
// browser through the extension when one is connected; the built-in
// browser (when one was found at start-up; while the login shell's PATH is
// still coming, once the lookup on it ended) takes it when no extension is
// connected, or when the request never reached one. After a time-out or a
// disconnect during a request only reading actions move to the built-in
// browser: the others may already have run in the user's browser. The
// agent's browser never opens the program's own server.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

class ExtensionBridge;
class Tier2Browser;

class ActionExecutor final : public BrowserExecutor {
public:
    // `tier2` may be null (no built-in browser); `server_port` is the port
    // of our own server on the loopback addresses.
    ActionExecutor(std::shared_ptr<ExtensionBridge> bridge, std::shared_ptr<Tier2Browser> tier2,
                   std::uint16_t server_port);
    // The built-in browser still being looked for: the first use waits for
    // the lookup. When it found none, each later use looks again with
    // `look_again` (when given) until one is found, which is then kept.
    using BrowserLookup = std::function<std::shared_ptr<Tier2Browser>()>;
    ActionExecutor(std::shared_ptr<ExtensionBridge> bridge, std::shared_future<std::shared_ptr<Tier2Browser>> tier2,
                   std::uint16_t server_port, BrowserLookup look_again = {});

    bool extension_connected() const override;
    bool has_builtin_browser() const override;
    bool available_or_reconnecting(std::chrono::milliseconds grace) const override;
    bool wait_until_connected(std::chrono::milliseconds limit) const override;
    std::expected<ActionValue, BrowserError> execute(std::string_view action, const nlohmann::json& args,
                                                     std::string_view session_id) const override;
    std::expected<std::vector<BatchEntry>, BrowserError> execute_batch(const std::vector<BatchStep>& steps,
                                                                       std::string_view session_id,
                                                                       bool stop_on_error) const override;
    void notify_all(std::string_view notice, std::string_view session_id) const override;
    void close_session_page(std::string_view session_id) const override;

    // Ends the built-in browser, if it runs.
    void stop() const;

private:
    // The built-in browser, waiting for its lookup; null when there is none.
    Tier2Browser* tier2() const;
    // The same without waiting: null also while the lookup runs (nothing
    // can have started the browser before it ended).
    Tier2Browser* tier2_if_found() const;

    std::shared_ptr<ExtensionBridge> bridge_;
    std::shared_future<std::shared_ptr<Tier2Browser>> tier2_;
    std::uint16_t server_port_;
    BrowserLookup look_again_;
    mutable std::mutex found_mu_;
    mutable std::shared_ptr<Tier2Browser> found_later_;
};

// True when `url` names our own server: a loopback host (localhost,
// 127.0.0.0/8, [::1], 0.0.0.0) on `server_port`.
bool is_own_server_url(std::string_view url, std::uint16_t server_port);

}  // namespace orvo::browser
