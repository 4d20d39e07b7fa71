#include "server/updates/update_service.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/oneshot.h"
#include "updater/install_method.h"
#include "updater/release_version.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& updater_log() {
    static const core::Logger l("orvo_updater");
    return l;
}

const core::Logger& server_log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

int status_of(const updater::UpdateError& error) {
    return error.is(updater::UpdateError::Kind::Unconfigured) ? 503 : 500;
}

UpdateService::UpdateService(UpdateParts parts) : parts_(std::move(parts)) {}

UpdateService::~UpdateService() = default;

std::string UpdateService::install_method() const {
    return parts_.install_method ? parts_.install_method() : updater::detect_install_method();
}

std::expected<updater::UpdateCheckResult, updater::UpdateError> UpdateService::check() const {
    if (!parts_.base_url) return std::unexpected(updater::UpdateError::unconfigured("no release server configured"));
    return updater::check_for_update(*parts_.base_url, parts_.current_version, install_method());
}

bool UpdateService::has_pending() const {
    std::lock_guard lock(mu_);
    return pending_.has_value();
}

void UpdateService::check_once() {
    auto result = check();
    if (!result) {
        updater_log().warn("update check failed: " + result.error().text());
        return;
    }
    if (!result->available) return;
    bool announce = false;
    bool pending_same = false;
    {
        std::lock_guard lock(mu_);
        if (last_announced_ != result->latest_version) {
            last_announced_ = result->latest_version;
            announce = true;
        }
        pending_same = pending_ && pending_->version == updater::normalize_version(result->latest_version);
    }
    const bool enabled = parts_.auto_update_enabled ? parts_.auto_update_enabled() : true;
    if (announce && parts_.publish) {
        parts_.publish("update_available", nlohmann::json(wire::answers::UpdateAvailableFrameData{
                                               .latest_version = result->latest_version,
                                               .current_version = result->current_version,
                                               .can_auto_update = result->can_auto_update,
                                               .install_method = result->install_method,
                                               .auto_update_enabled = enabled}));
    }
    if (result->can_auto_update && enabled && !pending_same) download(*result);
}

void UpdateService::download(const updater::UpdateCheckResult& result) {
    if (downloading_.exchange(true)) return;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{downloading_};
    auto publish = [this](std::string type, nlohmann::json data) {
        if (parts_.publish) parts_.publish(std::move(type), std::move(data));
    };
    updater::DownloadRequest req{*parts_.base_url, result.latest_version, result.install_method,
                                 parts_.data_dir / "updates"};
    auto got = updater::download_update(
        req,
        [&](std::uint64_t done, std::uint64_t total) {
            const std::int64_t percent = total ? static_cast<std::int64_t>(done * 100 / total) : 0;
            publish("update_progress",
                    nlohmann::json(wire::answers::UpdateProgressFrameData{.percent = percent,
                                                                          .downloaded = static_cast<std::int64_t>(done),
                                                                          .total = static_cast<std::int64_t>(total)}));
        },
        parts_.release_key);
    if (!got) {
        const auto text = got.error().text();
        if (got.error().is(updater::UpdateError::Kind::Verification))
            server_log().error("update checksum verification failed: " + text);
        else
            server_log().warn("update download failed: " + text);
        publish("update_error", nlohmann::json(wire::answers::UpdateErrorFrameData{.error = text}));
        return;
    }
    const auto version = got->version;
    std::optional<updater::DownloadedUpdate> replaced;
    {
        std::lock_guard lock(mu_);
        replaced = std::exchange(pending_, std::move(*got));
    }
    if (replaced) {
        std::error_code ec;
        std::filesystem::remove(replaced->path, ec);
    }
    publish("update_ready", nlohmann::json(wire::answers::UpdateReadyFrameData{.version = version}));
}

std::expected<wire::answers::ApplyUpdateAnswer, UpdateFailure> UpdateService::begin_apply() {
    if (applying_.exchange(true)) return std::unexpected(UpdateFailure{409, "update already in progress"});
    auto release = [this](UpdateFailure f) -> std::expected<wire::answers::ApplyUpdateAnswer, UpdateFailure> {
        applying_ = false;
        return std::unexpected(std::move(f));
    };
    const auto method = install_method();
    if (method == "deb")
        return release({500, "Orvo was installed by the system package manager; update it with apt"});
    std::optional<updater::DownloadedUpdate> update;
    {
        std::lock_guard lock(mu_);
        update = std::exchange(pending_, std::nullopt);
    }
    if (!update) {
        auto result = check();
        if (!result) return release({status_of(result.error()), result.error().text()});
        if (!result->available) {
            applying_ = false;
            return wire::answers::ApplyUpdateAnswer{.status = "no_update"};
        }
        auto got = updater::download_update({*parts_.base_url, result->latest_version, method, parts_.data_dir / "updates"},
                                            {}, parts_.release_key);
        if (!got) return release({500, got.error().text()});
        update = std::move(*got);
    }
    // The apply outlives this request and may outlive the server's state
    // (the program ends itself meanwhile): the task keeps the service alive.
    std::thread([this, self = weak_from_this().lock(), u = std::move(*update), method]() mutable {
        run_apply(std::move(u), method);
    }).detach();
    return wire::answers::ApplyUpdateAnswer{.status = "restarting"};
}

void UpdateService::run_apply(updater::DownloadedUpdate update, std::string method) {
    std::this_thread::sleep_for(parts_.apply_delay);
    auto [tx, rx] = core::oneshot<std::optional<updater::UpdateError>>();
    std::thread([tx = std::move(tx), apply = parts_.apply, update = std::move(update), method]() mutable {
        auto r = apply(update, method);
        tx.send(r ? std::nullopt : std::optional(r.error()));
    }).detach();
    auto result = rx.recv_for(parts_.apply_limit);
    std::string error;
    if (!result) {
        error = "update apply timed out after 60s";
    } else if (*result) {
        error = (*result)->text();
    }
    // Another apply may start once this one is reported.
    auto publish = parts_.publish;
    applying_ = false;
    if (!error.empty()) {
        server_log().error("update apply failed: " + error);
        if (publish) publish("update_error", nlohmann::json(wire::answers::UpdateErrorFrameData{.error = error}));
    }
}

}  // namespace orvo::server
