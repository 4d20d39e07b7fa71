#include "server/tunnel/tunnel_task.h"

#include <algorithm>

#include "comm/tunnel/tunnel.h"
#include "config/config.h"
#include "core/log.h"
#include "net/http_server.h"
#include "server/http/remote_policy.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

bool tunnel_task_wanted(const config::OrvoAIConfig& orvoai) {
    return config::is_flag_enabled(orvoai.Enabled) && !orvoai.TunnelURL.empty() &&
           config::is_opt_in_enabled(orvoai.RemoteAccess);
}

bool TunnelHandover::admits(std::string_view method, std::string_view path, bool websocket) const {
    return remote_access(method, path, websocket) != RemoteAccess::Refused;
}

std::expected<void, std::string> TunnelHandover::adopt(int fd) {
    std::lock_guard lk(mu_);
    if (!server_) return std::unexpected(std::string("the local server is not listening"));
    return server_->adopt_remote(fd);
}

void TunnelHandover::attach(net::HttpServer* server) {
    std::lock_guard lk(mu_);
    server_ = server;
}

std::unique_ptr<TunnelTask> TunnelTask::start(std::string hub_url, TokenSource token,
                                              std::shared_ptr<comm::TunnelServer> server, TunnelTaskTimings timings) {
    std::unique_ptr<TunnelTask> task(new TunnelTask());
    task->hub_url_ = std::move(hub_url);
    task->token_ = std::move(token);
    task->server_ = std::move(server);
    task->timings_ = timings;
    log().warn("tunnel: remote access is on");
    task->thread_ = std::thread([t = task.get()] { t->run(); });
    return task;
}

TunnelTask::~TunnelTask() { stop(); }

void TunnelTask::stop() {
    cancel_.cancel();
    if (thread_.joinable()) thread_.join();
}

void TunnelTask::run() {
    auto backoff = timings_.first_backoff;
    while (!cancel_.is_cancelled()) {
        auto token = token_();
        if (!token) {
            cancel_.wait_for(timings_.token_wait);
            continue;
        }
        auto began = std::chrono::steady_clock::now();
        comm::TunnelOptions options;
        options.cancel = cancel_.child();
        auto r = comm::run_tunnel(hub_url_, *token, server_, options);
        if (cancel_.is_cancelled()) break;
        if (r) {
            log().info("tunnel: closed by hub, redialing");
        } else {
            log().info("tunnel: " + r.error().text());
        }
        if (std::chrono::steady_clock::now() - began > timings_.long_lived) {
            backoff = timings_.first_backoff;
            cancel_.wait_for(timings_.after_long);
        } else {
            backoff = std::min(backoff * 2, timings_.max_backoff);
            cancel_.wait_for(backoff);
        }
    }
}

}  // namespace orvo::server
