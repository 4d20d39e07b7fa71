#include "vm/rpc_client.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json_write.h"

namespace orvo::vm {
namespace {

VmError json_error(std::string text) { return VmError::of(VmError::Kind::Json, std::move(text)); }

// Beyond this a deadline is not worth representing: the wait has none.
constexpr std::uint64_t kNoDeadlineSecs = std::uint64_t{1} << 40;

}  // namespace

nlohmann::json spawn_params_json(const SpawnParams& p) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["command"] = p.command;
    j["args"] = p.args;
    if (p.cwd) j["cwd"] = *p.cwd;
    if (p.env) j["env"] = *p.env;
    if (p.timeout_secs) j["timeout_secs"] = *p.timeout_secs;
    if (!p.allowed_domains.empty()) j["allowed_domains"] = p.allowed_domains;
    j["one_shot"] = p.one_shot;
    return j;
}

std::expected<std::string, VmError> read_spawn_result(const nlohmann::json& result) {
    if (result.is_object()) {
        auto it = result.find("process_id");
        if (it == result.end()) return std::unexpected(json_error("missing field `process_id`"));
        if (!it->is_string())
            return std::unexpected(json_error("invalid type: " + std::string(it->type_name()) + ", expected a string"));
        return it->get<std::string>();
    }
    if (result.is_array()) {
        if (result.size() != 1 || !result[0].is_string())
            return std::unexpected(json_error("invalid value: expected an array of one string"));
        return result[0].get<std::string>();
    }
    return std::unexpected(json_error("invalid type: " + std::string(result.type_name()) + ", expected struct SpawnResult"));
}

std::string request_text(std::string_view method, std::uint64_t id, const core::OptionalJson& params) {
    std::string out;
    out.reserve(128);
    out += "{\"method\":";
    core::append_json_string(out, method);
    out += ",\"id\":";
    out += std::to_string(id);
    if (params) {
        out += ",\"params\":";
        out += core::dump_json(*params);
    }
    out += '}';
    return out;
}

std::pair<std::shared_ptr<RpcClient>, core::Receiver<std::string>> RpcClient::create(
    core::Sender<VmEvent> notifications) {
    auto [tx, rx] = core::unbounded_channel<std::string>();
    return {std::make_shared<RpcClient>(std::move(tx), std::move(notifications)), std::move(rx)};
}

void RpcClient::remove(std::uint64_t id) const {
    std::lock_guard lk(mu_);
    pending_.erase(id);
}

std::expected<core::JsonValue, VmError> RpcClient::request(std::string_view method, core::OptionalJson params,
                                                           std::uint64_t timeout_secs) const {
    const std::uint64_t id = next_id_.fetch_add(1);
    auto [tx, rx] = core::oneshot<RpcReply>();
    {
        std::lock_guard lk(mu_);
        pending_.emplace(id, Pending{std::string(method), std::move(tx)});
    }
    std::string text;
    try {
        text = request_text(method, id, params);
    } catch (const nlohmann::json::exception& e) {
        remove(id);
        return std::unexpected(json_error(e.what()));
    }
    if (!outbound_.send(std::move(text))) {
        remove(id);
        return std::unexpected(VmError::of(VmError::Kind::GuestNotConnected));
    }
    std::expected<RpcReply, core::RecvError> got =
        timeout_secs >= kNoDeadlineSecs ? rx.recv()
                                        : rx.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::seconds(timeout_secs)));
    if (!got) {
        if (got.error() == core::RecvError::Closed) return std::unexpected(VmError::of(VmError::Kind::GuestNotConnected));
        remove(id);
        return std::unexpected(VmError::rpc_timeout(std::string(method), timeout_secs));
    }
    if (!got->success) return std::unexpected(VmError::of(VmError::Kind::RpcError, got->error.value_or("unknown error")));
    if (!got->result) return core::JsonValue();
    return core::JsonValue(std::move(*got->result));
}

std::expected<core::JsonValue, VmError> RpcClient::call(std::string_view method, core::OptionalJson params) const {
    return request(method, std::move(params), kRpcDefaultTimeoutSecs);
}

std::expected<std::string, VmError> RpcClient::spawn(const SpawnParams& params) const {
    auto r = call("spawn", spawn_params_json(params));
    if (!r) return std::unexpected(r.error());
    return read_spawn_result(**r);
}

std::expected<void, VmError> RpcClient::kill(std::string_view process_id, std::string_view signal) const {
    nlohmann::json p = {{"id", std::string(process_id)}, {"signal", std::string(signal)}};
    auto r = call("kill", std::move(p));
    if (!r) return std::unexpected(r.error());
    return {};
}

void RpcClient::accept(GuestMessage message) const {
    if (auto* reply = std::get_if<GuestReply>(&message)) {
        std::optional<Pending> p;
        {
            std::lock_guard lk(mu_);
            auto it = pending_.find(reply->id);
            if (it == pending_.end()) return;
            p.emplace(std::move(it->second));
            pending_.erase(it);
        }
        p->slot.send(std::move(reply->reply));
        return;
    }
    notifications_.send(std::move(std::get<VmEvent>(message)));
}

void RpcClient::drop_pending() const {
    std::map<std::uint64_t, Pending> gone;
    {
        std::lock_guard lk(mu_);
        gone.swap(pending_);
    }
}

std::size_t RpcClient::pending_count() const {
    std::lock_guard lk(mu_);
    return pending_.size();
}

}  // namespace orvo::vm
