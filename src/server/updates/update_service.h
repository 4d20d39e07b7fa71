#pragma once
// The update flow of the running server: the check behind GET
// /update/check, the announcement of a newer release with its automatic
// download (the background checker's tick), the pending verified download,
// and the apply behind POST /update/apply, one at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "updater/apply_update.h"
#include "updater/release_check.h"
#include "updater/update_download.h"
#include "wire/answers.h"

namespace orvo::server {

struct UpdateParts {
    std::optional<std::string> base_url;  // none: no release server configured
    std::string current_version;
    std::filesystem::path data_dir;  // downloads go to <data dir>/updates
    std::uint16_t port = 0;
    // Puts (type, data) on the client event hub.
    std::function<void(std::string, nlohmann::json)> publish;
    // The settings row's auto_update flag (true when it cannot be read).
    std::function<bool()> auto_update_enabled;
    // The install method; empty: detected from the running program.
    std::function<std::string()> install_method;
    // Installs a verified download; returns only on failure (or when the
    // process goes on in a test). Empty: updater::apply_update with the
    // hooks below.
    std::function<std::expected<void, updater::UpdateError>(const updater::DownloadedUpdate&, const std::string&)> apply;
    std::string release_key;  // empty: the built-in one
    std::chrono::milliseconds apply_delay{500};
    std::chrono::milliseconds apply_limit{60'000};
};

// The error answer of a request: status and text.
struct UpdateFailure {
    int status = 500;
    std::string error;
};

// The status an update error answers with: 503 while no release server is
// configured (a state, not a fault), else 500.
int status_of(const updater::UpdateError& error);

class UpdateService : public std::enable_shared_from_this<UpdateService> {
public:
    explicit UpdateService(UpdateParts parts);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    std::expected<updater::UpdateCheckResult, updater::UpdateError> check() const;

    // One tick of the background checker: a newer version is announced once
    // ("update_available"); while none is pending, its download runs when
    // automatic update is allowed and enabled, and a failed one is tried
    // again at the next tick.
    void check_once();

    // Status "restarting" once the apply is under way (it starts after a
    // short pause, so the answer gets out first), "no_update", or the
    // failure.
    std::expected<wire::answers::ApplyUpdateAnswer, UpdateFailure> begin_apply();

    bool has_pending() const;

private:
    std::string install_method() const;
    void download(const updater::UpdateCheckResult& result);
    void run_apply(updater::DownloadedUpdate update, std::string method);

    UpdateParts parts_;
    mutable std::mutex mu_;
    std::optional<std::string> last_announced_;
    std::optional<updater::DownloadedUpdate> pending_;
    std::atomic<bool> applying_{false};
    std::atomic<bool> downloading_{false};
};

}  // namespace orvo::server
