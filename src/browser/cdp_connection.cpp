#include "browser/cdp_connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "browser/cdp_message.h"

namespace orvo::browser {

CdpConnection::CdpConnection(core::OwnedFd to_browser, core::OwnedFd from_browser)
    : out_(std::move(to_browser)), in_(std::move(from_browser)) {
    reader_ = std::thread([this] { read_loop(); });
}

CdpConnection::~CdpConnection() {
    stopping_.store(true);
    if (reader_.joinable()) reader_.join();
    mark_dead();
}

void CdpConnection::mark_dead() {
    std::lock_guard lock(mu_);
    alive_.store(false);
    for (auto& [id, p] : pending_) {
        if (!p.done) {
            p.done = true;
            p.error = "connection closed";
        }
    }
    cv_.notify_all();
}

void CdpConnection::read_loop() {
    CdpFrameSplitter splitter;
    char buf[65536];
    while (!stopping_.load()) {
        pollfd pfd{in_.get(), POLLIN, 0};
        int r = ::poll(&pfd, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = ::read(in_.get(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (true) {
            auto frame = splitter.next();
            if (!frame) {
                mark_dead();
                return;
            }
            if (!*frame) break;
            auto msg = parse_cdp_message(**frame);
            if (!msg) continue;  // a message we cannot read answers nobody
            std::lock_guard lock(mu_);
            if (msg->id) {
                auto it = pending_.find(*msg->id);
                if (it == pending_.end()) continue;
                it->second.done = true;
                if (msg->error) {
                    it->second.error = *msg->error;
                } else {
                    it->second.result = std::move(msg->result);
                }
                cv_.notify_all();
            } else if (msg->method == "Page.loadEventFired") {
                ++loads_[msg->session_id];
                cv_.notify_all();
            }
        }
    }
    mark_dead();
}

std::expected<core::JsonValue, std::string> CdpConnection::call(std::string_view method, const nlohmann::json& params,
                                                                std::string_view session_id,
                                                                std::chrono::milliseconds timeout) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mu_);
        if (!alive_.load()) return std::unexpected("connection closed");
        id = next_id_++;
        pending_[id];
    }
    nlohmann::json msg = {{"id", id}, {"method", std::string(method)}, {"params", params}};
    if (!session_id.empty()) msg["sessionId"] = std::string(session_id);
    std::string frame = msg.dump();
    frame.push_back('\0');
    bool written = true;
    {
        std::lock_guard lock(write_mu_);
        std::string_view rest = frame;
        while (!rest.empty()) {
            ssize_t n = ::write(out_.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::unique_lock lock(mu_);
    if (!written) {
        pending_.erase(id);
        return std::unexpected("connection closed");
    }
    bool done = cv_.wait_for(lock, timeout, [&] { return pending_[id].done; });
    Pending p = std::move(pending_[id]);
    pending_.erase(id);
    if (!done) return std::unexpected("timed out");
    if (!p.result) return std::unexpected(p.error);
    return std::move(*p.result);
}

std::uint64_t CdpConnection::load_count(const std::string& session_id) const {
    std::lock_guard lock(mu_);
    auto it = loads_.find(session_id);
    return it == loads_.end() ? 0 : it->second;
}

bool CdpConnection::wait_for_load(const std::string& session_id, std::uint64_t seen,
                                  std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] {
        auto it = loads_.find(session_id);
        return (it != loads_.end() && it->second > seen) || !alive_.load();
    }) && alive_.load();
}

}  // namespace orvo::browser
