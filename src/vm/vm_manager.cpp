#include "vm/vm_manager.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"

namespace orvo::vm {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_vm::manager");
    return l;
}
const core::Logger& session_log() {
    static const core::Logger l("orvo_vm::session");
    return l;
}

constexpr auto kExecPollInterval = std::chrono::milliseconds(50);

}  // namespace

std::vector<std::string> default_allowed_domains() {
    return {"pypi.org", "files.pythonhosted.org", "registry.npmjs.org", "github.com", "crates.io"};
}

VmManager::VmManager(VmConfig config, LinkFactory link_factory)
    : config_(std::move(config)), link_factory_(std::move(link_factory)),
      state_(std::make_shared<core::RwLock<VmState>>()), sessions_(std::make_shared<core::RwLock<Sessions>>()) {
    auto [tx, rx] = core::unbounded_channel<VmEvent>();
    auto [client, outbound] = RpcClient::create(std::move(tx));
    client_ = std::move(client);
    events_.emplace(std::move(rx));
    // Without a back end the queue has no reader from the start.
    if (link_factory_) outbound_.emplace(std::move(outbound));
}

VmManager::~VmManager() {
    link_.reset();
    outbound_.reset();
    client_.reset();
    if (event_loop_.joinable()) event_loop_.join();
}

std::expected<void, VmError> VmManager::start() {
    {
        auto st = state_->write();
        if (st->kind == VmState::Kind::Running) return std::unexpected(VmError::of(VmError::Kind::AlreadyRunning));
        *st = {VmState::Kind::Starting, {}};
    }
    log().info("starting VM", {{"memory_mb", config_.memory_mb}, {"cpus", config_.cpus}});
    {
        std::lock_guard lk(events_mu_);
        if (events_) {
            event_loop_ = std::thread(run_event_loop, std::move(*events_), sessions_, state_, ended_);
            events_.reset();
        }
    }
    if (outbound_) {
        auto link = link_factory_(config_, LinkEnds{std::move(*outbound_), client_});
        outbound_.reset();
        if (!link) {
            *state_->write() = VmState::failed(link.error().display());
            return std::unexpected(link.error());
        }
        link_ = std::move(*link);
    }
    *state_->write() = {VmState::Kind::Running, {}};
    return {};
}

void VmManager::stop() {
    {
        auto st = state_->write();
        if (st->kind == VmState::Kind::Stopped) return;
        *st = {VmState::Kind::Stopping, {}};
    }
    log().info("stopping VM");
    {
        auto sessions = sessions_->read();
        for (const auto& s : *sessions) {
            if (s.status.live() && s.process_id) (void)client_->kill(*s.process_id, "TERM");
        }
        *state_->write() = {VmState::Kind::Stopped, {}};
    }
    link_.reset();
}

VmState VmManager::state() const {
    VmState s = *state_->read();
    if (s.kind == VmState::Kind::Running && guest_lost())
        return VmState::failed(VmError::of(VmError::Kind::GuestNotConnected).display());
    return s;
}

std::size_t VmManager::session_count() const { return sessions_->read()->size(); }

std::expected<std::string, VmError> VmManager::create_session(std::string name,
                                                              std::optional<std::vector<std::string>> domains) {
    if (state_->read()->kind != VmState::Kind::Running) return std::unexpected(VmError::of(VmError::Kind::NotRunning));
    VmSession s;
    s.id = core::new_uuid_v4();
    s.name = std::move(name);
    s.dir = std::string(kSessionsRoot) + "/" + s.id;
    s.allowed_domains = domains ? std::move(*domains) : config_.allowed_domains;
    const std::string id = s.id;
    const std::string session_name = s.name;
    {
        auto sessions = sessions_->write();
        std::erase_if(*sessions, [&](const VmSession& o) { return o.id == id; });
        sessions->push_back(std::move(s));
    }
    log().debug("created VM session", {{"session_id", id}, {"name", session_name}});
    return id;
}

std::expected<ExecOutput, VmError> VmManager::exec_in_session(const std::string& id, const std::string& command,
                                                              std::vector<std::string> args,
                                                              std::optional<std::map<std::string, std::string>> env,
                                                              std::optional<std::uint64_t> timeout_secs) {
    auto find = [&](const Sessions& table) -> const VmSession* {
        auto it = std::find_if(table.begin(), table.end(), [&](const VmSession& s) { return s.id == id; });
        return it == table.end() ? nullptr : &*it;
    };
    SpawnParams params;
    {
        auto sessions = sessions_->read();
        const VmSession* s = find(*sessions);
        if (!s) return std::unexpected(VmError::of(VmError::Kind::ProcessNotFound, id));
        params.id = s->id;
        params.name = s->name;
        params.cwd = s->dir;
        params.allowed_domains = s->allowed_domains;
    }
    params.command = command;
    params.args = std::move(args);
    params.env = std::move(env);
    params.timeout_secs = timeout_secs;
    params.one_shot = true;
    // The spawn goes out without the table's lock, so notifications of
    // other sessions are not held up meanwhile.
    auto pid = client_->spawn(params);
    if (!pid) return std::unexpected(pid.error());
    {
        auto sessions = sessions_->write();
        auto it = std::find_if(sessions->begin(), sessions->end(), [&](const VmSession& s) { return s.id == id; });
        if (it == sessions->end()) {
            sessions.unlock();
            (void)client_->kill(*pid, "KILL");
            return std::unexpected(VmError::of(VmError::Kind::ProcessNotFound, id));
        }
        it->process_id = *pid;
        if (it->status.kind == SessionStatus::Kind::Created) it->status.kind = SessionStatus::Kind::Started;
    }
    session_log().debug("process spawned in VM", {{"session", id}});

    const std::uint64_t wait_secs = timeout_secs.value_or(kDefaultExecTimeoutSecs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<std::uint64_t>(wait_secs, std::uint64_t{1} << 32));
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lk(ended_->mu);
            ended_->cv.wait_for(lk, kExecPollInterval, [&] { return ended_->count != seen; });
            seen = ended_->count;
        }
        {
            auto sessions = sessions_->read();
            const VmSession* s = find(*sessions);
            if (s && !s->status.live())
                return ExecOutput{s->stdout_text, s->stderr_text, s->exit_code.value_or(-1)};
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    {
        auto sessions = sessions_->read();
        const VmSession* s = find(*sessions);
        if (s && s->process_id) (void)client_->kill(*s->process_id, "KILL");
    }
    return std::unexpected(VmError::rpc_timeout("exec:" + command, wait_secs));
}

void VmManager::destroy_session(const std::string& id) {
    std::optional<std::string> to_kill;
    {
        auto sessions = sessions_->write();
        auto it = std::find_if(sessions->begin(), sessions->end(), [&](const VmSession& s) { return s.id == id; });
        if (it != sessions->end()) {
            if (it->status.live() && it->process_id) to_kill = it->process_id;
            sessions->erase(it);
        }
    }
    if (to_kill) (void)client_->kill(*to_kill, "KILL");
    (void)client_->call("deleteSessionDirs", nlohmann::json{{"names", nlohmann::json::array({id})}});
    log().debug("destroyed VM session", {{"session_id", id}});
}

void VmManager::run_event_loop(core::Receiver<VmEvent> events, std::shared_ptr<core::RwLock<Sessions>> sessions,
                               std::shared_ptr<core::RwLock<VmState>> state, std::shared_ptr<Ended> ended) {
    for (;;) {
        auto ev = events.recv();
        if (!ev) break;
        {
            auto table = sessions->write();
            auto it = std::find_if(table->begin(), table->end(), [&](const VmSession& s) {
                return (s.process_id && *s.process_id == ev->process_id) || s.id == ev->process_id;
            });
            if (it != table->end()) {
                VmSession& s = *it;
                if (ev->method == "stdout") {
                    if (ev->data) s.stdout_text += *ev->data;
                } else if (ev->method == "stderr") {
                    if (ev->data) s.stderr_text += *ev->data;
                } else if (ev->method == "exit") {
                    const std::int32_t code = ev->code.value_or(-1);
                    s.exit_code = code;
                    s.status = ev->exit_text ? SessionStatus{SessionStatus::Kind::ExitedWithText, code, *ev->exit_text}
                                             : SessionStatus{SessionStatus::Kind::Exited, code, {}};
                    session_log().info("VM process exited",
                                       {{"session", s.id}, {"code", code}, {"oom", ev->oom.value_or(0)}});
                } else if (ev->method == "error") {
                    s.status = {SessionStatus::Kind::Errored, 0, ev->error.value_or("unknown error")};
                }
                if (!s.status.live()) {
                    std::lock_guard lk(ended->mu);
                    ++ended->count;
                    ended->cv.notify_all();
                }
            }
            if (ev->method == "ready") {
                log().info("guest daemon ready");
            } else if (ev->method == "networkStatus") {
                log().debug("VM network status changed",
                            {{"status", ev->status ? "Some(" + core::quote_for_message(*ev->status) + ")" : std::string("None")}});
            }
        }
    }
    log().warn("VM event channel closed");
    *state->write() = VmState::failed("event channel closed");
}

}  // namespace orvo::vm
