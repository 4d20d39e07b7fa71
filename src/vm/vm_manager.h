#pragma once
// The VM manager: its configuration, state machine, guest client, session
// table and the event loop that fills the sessions from guest
// notifications. Locks nest in one order: the tool's slot, then the
// sessions, then the state.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/rwlock.h"
#include "vm/guest_link.h"
#include "vm/rpc_client.h"
#include "vm/vm_records.h"

namespace orvo::vm {

struct VmConfig {
    std::vector<std::string> allowed_domains;
    std::string sidecar_image;
    std::string rootfs;
    std::uint64_t memory_mb = 2048;
    std::uint32_t cpus = 2;
    std::string extra_text;
    std::uint64_t boot_timeout_secs = 30;
    std::uint32_t ready_retries = 10;
};

// The hosts a fresh configuration lets guest sessions reach.
std::vector<std::string> default_allowed_domains();

struct ExecOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
};

inline constexpr std::uint64_t kDefaultExecTimeoutSecs = 120;
inline constexpr std::uint64_t kMaxExecTimeoutSecs = 3600;

class VmManager {
public:
    // Without a factory nothing reads the request queue: every guest
    // request fails with GuestNotConnected.
    explicit VmManager(VmConfig config, LinkFactory link_factory = {});
    ~VmManager();
    VmManager(const VmManager&) = delete;
    VmManager& operator=(const VmManager&) = delete;

    // AlreadyRunning when running; a back end's failure (state Failed).
    std::expected<void, VmError> start();
    void stop();
    // Failed("guest daemon not connected") once a started back end's link
    // has gone (the daemon or the machine ended).
    VmState state() const;
    bool guest_lost() const { return link_ && !link_->connected(); }
    // The started back end's accelerator; empty without one.
    std::string accelerator() const { return link_ ? link_->accelerator() : std::string(); }

    const VmConfig& config() const { return config_; }
    const RpcClient& client() const { return *client_; }

    std::expected<std::string, VmError> create_session(std::string name,
                                                       std::optional<std::vector<std::string>> domains = std::nullopt);
    std::expected<ExecOutput, VmError> exec_in_session(const std::string& id, const std::string& command,
                                                       std::vector<std::string> args,
                                                       std::optional<std::map<std::string, std::string>> env,
                                                       std::optional<std::uint64_t> timeout_secs);
    void destroy_session(const std::string& id);

    std::size_t session_count() const;

private:
    using Sessions = std::vector<VmSession>;  // table order is insertion order
    // Bumped by the event loop whenever a session's process ended, so that
    // a waiting exec looks at once instead of at its next poll.
    struct Ended {
        std::mutex mu;
        std::condition_variable cv;
        std::uint64_t count = 0;
    };
    static void run_event_loop(core::Receiver<VmEvent> events, std::shared_ptr<core::RwLock<Sessions>> sessions,
                               std::shared_ptr<core::RwLock<VmState>> state, std::shared_ptr<Ended> ended);

    VmConfig config_;
    LinkFactory link_factory_;
    std::shared_ptr<core::RwLock<VmState>> state_;
    std::shared_ptr<core::RwLock<Sessions>> sessions_;
    std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
    std::shared_ptr<RpcClient> client_;
    std::optional<core::Receiver<std::string>> outbound_;  // for the link; none once taken or without a back end
    std::mutex events_mu_;
    std::optional<core::Receiver<VmEvent>> events_;
    std::unique_ptr<GuestLink> link_;
    std::thread event_loop_;
};

}  // namespace orvo::vm
