#include "tools/os/process_registry.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "core/process.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace orvo::tools::os {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::process");
    return l;
}

constexpr std::size_t kReadChunk = 256 * 1024;

// A byte ring of fixed capacity: the newest bytes win.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

    void append(std::string_view data) {
        if (data.empty()) return;
        if (buf_.size() < capacity_) buf_.resize(capacity_);
        if (data.size() >= capacity_) {
            dropped_ += size_ + (data.size() - capacity_);
            data.remove_prefix(data.size() - capacity_);
            head_ = 0;
            size_ = 0;
        }
        const std::size_t overflow = size_ + data.size() > capacity_ ? size_ + data.size() - capacity_ : 0;
        if (overflow > 0) {
            head_ = (head_ + overflow) % capacity_;
            size_ -= overflow;
            dropped_ += overflow;
        }
        std::size_t tail = (head_ + size_) % capacity_;
        const std::size_t first = std::min(data.size(), capacity_ - tail);
        std::copy_n(data.data(), first, buf_.data() + tail);
        std::copy_n(data.data() + first, data.size() - first, buf_.data());
        size_ += data.size();
    }

    std::string copy() const {
        std::string out;
        out.reserve(size_);
        const std::size_t first = std::min(size_, capacity_ - head_);
        out.append(buf_.data() + head_, first);
        out.append(buf_.data(), size_ - first);
        return out;
    }

    std::string take() {
        std::string out = copy();
        head_ = 0;
        size_ = 0;
        return out;
    }

    std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t capacity_;
    std::vector<char> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t dropped_ = 0;
};

// UTF-8 decoding across reads: an incomplete character at the end of one
// read waits for the rest in the next; invalid bytes become U+FFFD.
class Utf8Carry {
public:
    std::string feed(std::string_view chunk) {
        std::string joined;
        std::string_view data = chunk;
        if (!pending_.empty()) {
            joined = std::move(pending_);
            pending_.clear();
            joined.append(chunk);
            data = joined;
        }
        const std::size_t cut = complete_prefix(data);
        pending_.assign(data.substr(cut));
        std::string_view whole = data.substr(0, cut);
        if (core::is_valid_utf8(whole)) return std::string(whole);
        return core::to_utf8_lossy(whole);
    }
    std::string flush() {
        std::string rest = core::to_utf8_lossy(pending_);
        pending_.clear();
        return rest;
    }

private:
    // The length up to an unfinished character at the very end.
    static std::size_t complete_prefix(std::string_view s) {
        const std::size_t n = s.size();
        for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
            const auto c = static_cast<unsigned char>(s[n - back]);
            if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            std::size_t need = 0;
            if (c >= 0xC2 && c <= 0xDF)
                need = 2;
            else if (c >= 0xE0 && c <= 0xEF)
                need = 3;
            else if (c >= 0xF0 && c <= 0xF4)
                need = 4;
            return need > back ? n - back : n;
        }
        return n;
    }
    std::string pending_;
};

}  // namespace

struct BackgroundProcess::State {
    std::string id;
    std::string command;
    std::uint32_t pid = 0;

    mutable std::mutex mu;
    bool exited = false;
    std::optional<int> exit_code;
    ByteRing out_new{kSessionRingBytes};
    ByteRing err_new{kSessionRingBytes};
    ByteRing log{kSessionRingBytes};

    std::deque<std::string> stdin_queue;
    bool stdin_open = true;
    bool kill_requested = false;
    std::condition_variable stdin_room;

    core::OwnedFd wake;  // an eventfd: a kill, or input to feed

    void poke() const {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake.get(), &one, sizeof one);
        (void)ignored;
    }
};

struct ProcessRegistry::Core {
    mutable std::mutex running_mu;
    std::map<std::string, std::shared_ptr<BackgroundProcess::State>, std::less<>> running;
    mutable std::mutex finished_mu;
    std::deque<std::shared_ptr<BackgroundProcess::State>> finished;

    std::mutex live_mu;
    std::condition_variable live_cv;
    std::size_t live = 0;
    bool closed = false;
};

namespace {

using State = BackgroundProcess::State;
using Core = ProcessRegistry::Core;

std::mutex& registries_mu() {
    static std::mutex m;
    return m;
}
std::vector<std::weak_ptr<Core>>& registries() {
    static std::vector<std::weak_ptr<Core>> r;
    return r;
}

std::size_t shutdown_core(Core& core, std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<State>> doomed;
    {
        std::lock_guard lock(core.running_mu);
        {
            std::lock_guard live(core.live_mu);
            core.closed = true;
        }
        for (auto& [id, st] : core.running) doomed.push_back(st);
        core.running.clear();
    }
    for (auto& st : doomed) {
        std::lock_guard lock(st->mu);
        st->kill_requested = true;
        st->stdin_open = false;
        st->stdin_room.notify_all();
        st->poke();
    }
    std::unique_lock live(core.live_mu);
    core.live_cv.wait_for(live, limit, [&] { return core.live == 0; });
    return doomed.size();
}

// Reads what one pipe has; false at end of file or on a read error.
bool pump(int fd, State& st, bool is_stdout, Utf8Carry& carry, std::string& buf) {
    while (true) {
        buf.resize(kReadChunk);
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return false;
        const std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        std::string text = carry.feed(bytes);
        std::lock_guard lock(st.mu);
        (is_stdout ? st.out_new : st.err_new).append(bytes);
        st.log.append(text);
        if (static_cast<std::size_t>(n) < kReadChunk) return true;
    }
}

void supervise(std::shared_ptr<Core> core, std::shared_ptr<State> st, core::ChildProcess child) {
    // Writes to a stdin whose reader is gone fail with EPIPE; the signal
    // stays blocked (and is discarded) in this thread.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    core::OwnedFd out = child.take_stdout();
    core::OwnedFd err = child.take_stderr();
    core::OwnedFd in = child.take_stdin();
    for (int fd : {out.get(), err.get(), in.get()}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Larger pipes let a chatty child write on while we copy (best effort).
    for (int fd : {out.get(), err.get()}) {
        if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    core::OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
    bool check_exit = true;  // with a pidfd, only once it says the child ended
    Utf8Carry out_carry, err_carry;
    std::string buf;
    std::string writing;  // the chunk being written to stdin
    std::size_t written = 0;
    std::optional<core::ExitStatus> status;
    bool wait_failed = false;
    bool killed = false;

    while (true) {
        bool kill_now = false;
        {
            std::lock_guard lock(st->mu);
            kill_now = st->kill_requested;
            if (writing.empty() && !st->stdin_queue.empty() && in) {
                writing = std::move(st->stdin_queue.front());
                st->stdin_queue.pop_front();
                written = 0;
                st->stdin_room.notify_all();
            }
        }
        if (kill_now) {
            child.signal_group(SIGKILL);
            if (!status) (void)child.wait();
            killed = true;
            break;
        }
        if (!status && !wait_failed && (check_exit || !pidfd)) {
            check_exit = false;
            auto w = child.wait(std::chrono::milliseconds(0));
            if (!w)
                wait_failed = true;
            else if (*w)
                status = *w;
            if (status || wait_failed) {
                in.reset();  // no more input once the child is gone
                writing.clear();
                std::lock_guard lock(st->mu);
                st->stdin_open = false;
                st->stdin_queue.clear();
                st->stdin_room.notify_all();
            }
        }
        if ((status || wait_failed) && !out && !err) break;

        pollfd fds[5];
        nfds_t nfds = 0;
        int out_i = -1, err_i = -1, in_i = -1, wake_i = -1;
        wake_i = static_cast<int>(nfds);
        fds[nfds++] = {st->wake.get(), POLLIN, 0};
        if (out) {
            out_i = static_cast<int>(nfds);
            fds[nfds++] = {out.get(), POLLIN, 0};
        }
        if (err) {
            err_i = static_cast<int>(nfds);
            fds[nfds++] = {err.get(), POLLIN, 0};
        }
        if (in && !writing.empty()) {
            in_i = static_cast<int>(nfds);
            fds[nfds++] = {in.get(), POLLOUT, 0};
        }
        const bool watch_pid = pidfd && !status && !wait_failed;
        int pid_i = -1;
        if (watch_pid) {
            pid_i = static_cast<int>(nfds);
            fds[nfds++] = {pidfd.get(), POLLIN, 0};
        }
        const int timeout = (!status && !wait_failed && !pidfd) ? 50 : -1;
        const int pr = ::poll(fds, nfds, timeout);
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
        if (pid_i >= 0 && fds[pid_i].revents) check_exit = true;
        if (fds[wake_i].revents & POLLIN) {
            std::uint64_t v = 0;
            ssize_t ignored = ::read(st->wake.get(), &v, sizeof v);
            (void)ignored;
        }
        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!pump(out.get(), *st, true, out_carry, buf)) out.reset();
        }
        if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!pump(err.get(), *st, false, err_carry, buf)) err.reset();
        }
        if (in_i >= 0 && fds[in_i].revents) {
            const ssize_t n = ::write(in.get(), writing.data() + written, writing.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                if (written >= writing.size()) writing.clear();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                writing.clear();  // a failed write drops the chunk
            }
        }
        if (in_i >= 0) {
            timespec zero{0, 0};
            while (::sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {}
        }
    }

    if (killed) {
        log().debug("background process killed", {{"session", st->id}});
    } else {
        std::optional<int> code = status ? status->exit_code : std::nullopt;
        log().debug("background process exited",
                    {{"session", st->id}, {"exit_code", code ? std::to_string(*code) : std::string("none")}});
        std::string tail = out_carry.flush() + err_carry.flush();
        std::lock_guard running(core->running_mu);
        auto it = core->running.find(st->id);
        const bool still_ours = it != core->running.end() && it->second == st;
        {
            std::lock_guard lock(st->mu);
            st->log.append(tail);
            st->exited = true;
            st->exit_code = code;
            st->stdin_open = false;
            st->stdin_room.notify_all();
        }
        if (still_ours) {
            core->running.erase(it);
            std::lock_guard finished(core->finished_mu);
            std::erase_if(core->finished, [&](const auto& f) { return f->id == st->id; });
            core->finished.push_back(st);
            while (core->finished.size() > kFinishedSessionsKept) core->finished.pop_front();
        }
    }
    {
        std::lock_guard live(core->live_mu);
        --core->live;
    }
    core->live_cv.notify_all();
}

}  // namespace

const std::string& BackgroundProcess::id() const { return state_->id; }
const std::string& BackgroundProcess::command() const { return state_->command; }
std::uint32_t BackgroundProcess::pid() const { return state_->pid; }
bool BackgroundProcess::exited() const {
    std::lock_guard lock(state_->mu);
    return state_->exited;
}
std::optional<int> BackgroundProcess::exit_code() const {
    std::lock_guard lock(state_->mu);
    return state_->exit_code;
}
std::string BackgroundProcess::output() const {
    std::string text;
    bool cut = false;
    {
        std::lock_guard lock(state_->mu);
        text = state_->log.copy();
        cut = state_->log.dropped() > 0;
    }
    if (cut) {
        // The ring may have let go of the first bytes of a character.
        std::size_t start = 0;
        while (start < text.size() && start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
        text.erase(0, start);
    }
    return text;
}
std::uint64_t BackgroundProcess::output_dropped() const {
    std::lock_guard lock(state_->mu);
    return state_->log.dropped();
}
NewOutput BackgroundProcess::take_new_output() {
    NewOutput out;
    std::lock_guard lock(state_->mu);
    out.stdout_bytes = state_->out_new.take();
    out.stdout_dropped = state_->out_new.take_dropped();
    out.stderr_bytes = state_->err_new.take();
    out.stderr_dropped = state_->err_new.take_dropped();
    return out;
}

ProcessRegistry::ProcessRegistry() : core_(std::make_shared<Core>()) {
    std::lock_guard lock(registries_mu());
    auto& all = registries();
    std::erase_if(all, [](const auto& w) { return w.expired(); });
    all.push_back(core_);
}

ProcessRegistry::~ProcessRegistry() { shutdown(); }

std::expected<ProcessRegistry::Started, OsError> ProcessRegistry::spawn_background(
    std::string_view command, const std::optional<std::string>& cwd, const EnvPairs& extra_env) {
    {
        std::lock_guard live(core_->live_mu);
        if (core_->closed) return std::unexpected(OsError::closed("failed to spawn: the application is shutting down"));
    }
    const ShellCommand sc = build_shell_command(command, cwd, extra_env, ShellMode::Background);
    core::SpawnOptions opts;
    opts.program = sc.program;
    opts.args = sc.args;
    opts.env = sc.env;
    opts.cwd = sc.cwd;
    auto child = core::spawn_process(opts);
    if (!child) return std::unexpected(OsError::failed("failed to spawn: " + child.error().message()));

    auto st = std::make_shared<State>();
    st->id = "bg-" + core::new_uuid_v4().substr(0, 8);
    st->command = std::string(command);
    st->pid = child->pid() > 0 ? static_cast<std::uint32_t>(child->pid()) : 0;
    st->wake = core::OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!st->wake)
        return std::unexpected(
            OsError::failed("failed to spawn: " + std::error_code(errno, std::system_category()).message()));

    {
        std::lock_guard lock(core_->running_mu);
        {
            std::lock_guard live(core_->live_mu);
            if (core_->closed)
                return std::unexpected(OsError::closed("failed to spawn: the application is shutting down"));
            ++core_->live;
        }
        if (auto old = core_->running.find(st->id); old != core_->running.end()) {
            std::lock_guard l(old->second->mu);
            old->second->kill_requested = true;
            old->second->poke();
        }
        core_->running[st->id] = st;
    }
    Started started{st->id, st->pid};
    std::thread(supervise, core_, st, std::move(*child)).detach();
    return started;
}

std::optional<BackgroundProcess> ProcessRegistry::get(std::string_view id) const {
    {
        std::lock_guard lock(core_->running_mu);
        if (auto it = core_->running.find(id); it != core_->running.end()) return BackgroundProcess(it->second);
    }
    std::lock_guard lock(core_->finished_mu);
    for (auto it = core_->finished.rbegin(); it != core_->finished.rend(); ++it) {
        if ((*it)->id == id) return BackgroundProcess(*it);
    }
    return std::nullopt;
}

std::vector<BackgroundProcess> ProcessRegistry::list_running() const {
    std::vector<BackgroundProcess> out;
    std::lock_guard lock(core_->running_mu);
    for (const auto& [id, st] : core_->running) out.emplace_back(st);
    return out;
}

std::vector<BackgroundProcess> ProcessRegistry::list_finished() const {
    std::vector<BackgroundProcess> out;
    std::lock_guard lock(core_->finished_mu);
    for (const auto& st : core_->finished) out.emplace_back(st);
    return out;
}

std::expected<void, OsError> ProcessRegistry::write_stdin(std::string_view id, std::string bytes,
                                                          const core::CancellationToken* cancel) {
    std::shared_ptr<State> st;
    {
        std::lock_guard lock(core_->running_mu);
        auto it = core_->running.find(id);
        if (it == core_->running.end())
            return std::unexpected(OsError::not_found("session not found: " + std::string(id)));
        st = it->second;
    }
    std::unique_lock lock(st->mu);
    while (st->stdin_open && st->stdin_queue.size() >= kStdinChunksPending) {
        if (cancel && cancel->is_cancelled()) return std::unexpected(OsError::closed("write error: cancelled"));
        st->stdin_room.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (!st->stdin_open) return std::unexpected(OsError::closed("write error: channel closed"));
    st->stdin_queue.push_back(std::move(bytes));
    st->poke();
    return {};
}

std::expected<void, OsError> ProcessRegistry::kill(std::string_view id) {
    std::shared_ptr<State> st;
    {
        std::lock_guard lock(core_->running_mu);
        auto it = core_->running.find(id);
        if (it == core_->running.end())
            return std::unexpected(OsError::not_found("session not found: " + std::string(id)));
        st = std::move(it->second);
        core_->running.erase(it);
    }
    std::lock_guard lock(st->mu);
    st->kill_requested = true;
    st->stdin_open = false;
    st->stdin_room.notify_all();
    st->poke();
    return {};
}

std::size_t ProcessRegistry::shutdown(std::chrono::milliseconds limit) { return shutdown_core(*core_, limit); }

std::size_t kill_all_background_sessions() {
    std::vector<std::shared_ptr<Core>> cores;
    {
        std::lock_guard lock(registries_mu());
        for (auto& w : registries())
            if (auto c = w.lock()) cores.push_back(std::move(c));
    }
    std::size_t n = 0;
    for (auto& c : cores) n += shutdown_core(*c, std::chrono::milliseconds(5000));
    return n;
}

}  // namespace orvo::tools::os
