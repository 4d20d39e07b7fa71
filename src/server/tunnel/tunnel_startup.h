#pragma once
// The reverse tunnel as the server starts it: the handover into the local
// listener and the task that keeps the tunnel up, only when the cloud link
// is enabled, has a tunnel address and remote access is turned on. Streams
// reach the listener once it is attached; before that they are answered 502.
#include <filesystem>
#include <memory>

#include "server/tunnel/tunnel_task.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct ReverseTunnel {
    std::shared_ptr<TunnelHandover> handover;
    std::unique_ptr<TunnelTask> task;

    // The listener the streams go to once it is bound.
    void attach(net::HttpServer* server);
    // The listener detached first, so that no stream reaches it after this,
    // then the connection and the loop ended.
    void stop();
};

// None when the tunnel is not wanted. The token the task dials with is the
// gateway's own, the rotated one once the gateway rotated it.
std::unique_ptr<ReverseTunnel> start_reverse_tunnel(const config::OrvoAIConfig& orvoai,
                                                    std::shared_ptr<const db::Store> store,
                                                    std::filesystem::path data_dir);

}  // namespace orvo::server
