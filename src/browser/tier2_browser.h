#pragma once
// The built-in browser: a private headless Chromium the program starts on
// first use and drives over the DevTools protocol on a pipe (no port that
// another local program could reach), or a Velkin, which offers the protocol
// on a loopback port only. Its profile is its own folder in the
// data directory, never the user's. Each session key gets one page; a
// browser whose connection died is relaunched by the next action, and the
// whole process group is killed when the state is dropped or at shutdown.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser/cdp_connection.h"
#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

// Where the built-in browser's executable is: VELKIN_BIN, a "velkin"
// beside our executable, in <data>/bin or on PATH, else chromium,
// chromium-browser, google-chrome or google-chrome-stable on PATH.
std::optional<std::filesystem::path> find_builtin_browser(const std::filesystem::path& data_dir);

// A page of the running browser: its target and the flat session that
// carries its commands.
struct CdpPage {
    std::string target_id;
    std::string session_id;
};

class BrowserState;

class Tier2Browser {
public:
    Tier2Browser(std::filesystem::path binary, std::filesystem::path data_dir);
    ~Tier2Browser();

    const std::filesystem::path& binary() const { return binary_; }

    // The session's page in a running browser, launching one when none
    // runs or the last one died.
    std::expected<std::pair<std::shared_ptr<BrowserState>, CdpPage>, BrowserError> page_for_session(
        const std::string& session_key);
    // Sends one command on the page's session.
    static CdpResult<core::JsonValue> call(BrowserState& state, const CdpPage& page, std::string_view method,
                                           const nlohmann::json& params, std::chrono::milliseconds timeout);
    static CdpConnection& connection(BrowserState& state);

    // Closes the session's page, if it has one in the running browser.
    void close_session_page(const std::string& session_key);
    // Drops the running browser (its process group is killed).
    void reset();

    // The last pointer position of each session (the next click's start).
    std::optional<std::pair<double, double>> mouse_position(const std::string& session_key) const;
    void set_mouse_position(const std::string& session_key, std::pair<double, double> p);

private:
    std::expected<std::shared_ptr<BrowserState>, BrowserError> ensure_browser();
    std::expected<std::shared_ptr<BrowserState>, BrowserError> launch();
    std::expected<std::shared_ptr<BrowserState>, BrowserError> launch_velkin();

    std::filesystem::path binary_;
    std::filesystem::path data_dir_;
    std::mutex state_mu_;
    std::shared_ptr<BrowserState> state_;
    mutable std::mutex mouse_mu_;
    std::map<std::string, std::pair<double, double>, std::less<>> mouse_;
};

}  // namespace orvo::browser
