#include "server/tunnel/tunnel_startup.h"

#include "config/config.h"
#include "server/cloud_account/cloud_link.h"

namespace orvo::server {

void ReverseTunnel::attach(net::HttpServer* server) {
    if (handover) handover->attach(server);
}

void ReverseTunnel::stop() {
    attach(nullptr);
    if (task) task->stop();
}

std::unique_ptr<ReverseTunnel> start_reverse_tunnel(const config::OrvoAIConfig& orvoai,
                                                    std::shared_ptr<const db::Store> store,
                                                    std::filesystem::path data_dir) {
    if (!tunnel_task_wanted(orvoai)) return nullptr;
    auto tunnel = std::make_unique<ReverseTunnel>();
    tunnel->handover = std::make_shared<TunnelHandover>();
    tunnel->task = TunnelTask::start(
        orvoai.TunnelURL,
        [store = std::move(store), dir = std::move(data_dir)]() -> std::optional<std::string> {
            return store ? load_cached_gateway_token(*store, dir) : std::nullopt;
        },
        tunnel->handover);
    return tunnel;
}

}  // namespace orvo::server
