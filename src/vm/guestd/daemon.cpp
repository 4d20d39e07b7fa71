#include "vm/guestd/daemon.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "vm/line_splitter.h"

extern char** environ;

namespace orvo::guestd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vm::kMaxGuestLine;
using vm::LineSplitter;

std::string protocol_error(std::string_view what) { return "wire protocol error: " + std::string(what); }

// Standard base64 with padding, no line breaks.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Invalid UTF-8 becomes U+FFFD, as the host shows it anyway.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

struct Process {
    std::string id;
    pid_t pid = -1;
    bool done = false;
    int status = 0;
    bool timed_out = false;
};

class Daemon {
public:
    Daemon(int in_fd, int out_fd, const DaemonOptions& o) : in_(in_fd), out_(out_fd), options_(o) {}

    int run() {
        reaper_ = std::thread([this] { reap_loop(); });
        notify("ready", json::object());
        const char* proxy = std::getenv("HTTP_PROXY");
        notify("networkStatus", {{"status", proxy && *proxy ? "proxy" : "none"}});
        LineSplitter splitter;
        std::string buf(64 * 1024, '\0');
        for (;;) {
            ssize_t n = ::read(in_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            splitter.feed(std::string_view(buf.data(), std::size_t(n)), [&](LineSplitter::Line line) {
                if (line.oversize > 0) {
                    notify("protocolError", {{"error", "message too large: " + std::to_string(line.oversize) +
                                                           " bytes (max " + std::to_string(kMaxGuestLine) + ")"}});
                    return;
                }
                if (!line.text.empty()) handle_line(line.text);
            });
        }
        shutdown();
        return 0;
    }

private:
    // One line out, whole, under the writer's lock. A reply that would not
    // fit the limit is replaced by an error reply saying so.
    void write_line(std::string text, std::optional<std::uint64_t> reply_id) {
        if (text.size() > kMaxGuestLine && reply_id) {
            text = dump(json{{"id", *reply_id},
                             {"error", "message too large: " + std::to_string(text.size()) + " bytes (max " +
                                           std::to_string(kMaxGuestLine) + ")"}});
        }
        text.push_back('\n');
        std::lock_guard lk(write_mu_);
        std::string_view rest = text;
        while (!rest.empty()) {
            ssize_t n = ::write(out_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            rest.remove_prefix(std::size_t(n));
        }
    }
    void notify(const char* method, json params) {
        write_line(dump(json{{"method", method}, {"params", std::move(params)}}), std::nullopt);
    }
    void reply(std::uint64_t id, json result) { write_line(dump(json{{"id", id}, {"result", std::move(result)}}), id); }
    void reply_error(std::uint64_t id, const std::string& error) {
        write_line(dump(json{{"id", id}, {"error", error}}), id);
    }

    void handle_line(std::string_view line) {
        auto req = parse_request(line);
        if (!req) {
            if (req.error().id) {
                reply_error(*req.error().id, req.error().message);
            } else {
                notify("protocolError", {{"error", req.error().message}});
            }
            return;
        }
        try {
            dispatch(*req);
        } catch (const std::exception& e) {
            reply_error(req->id, e.what());
        }
    }

    // Guest paths: /sessions and below lie in the sessions folder.
    fs::path host_path(const std::string& guest) const {
        if (options_.sessions_dir.empty()) return guest;
        std::string_view g = guest;
        if (g == "/sessions") return options_.sessions_dir;
        if (g.starts_with("/sessions/")) return options_.sessions_dir / std::string(g.substr(10));
        return guest;
    }
    std::string guest_path(const fs::path& host) const {
        if (options_.sessions_dir.empty()) return host.string();
        auto rel = host.lexically_relative(options_.sessions_dir);
        if (!rel.empty() && *rel.begin() != "..") return rel == "." ? "/sessions" : "/sessions/" + rel.string();
        return host.string();
    }

    static const std::string& text(const json& params, const char* name) {
        auto it = params.find(name);
        if (it == params.end() || !it->is_string()) throw std::runtime_error(protocol_error(std::string("`") + name + "` must be a string"));
        return it->get_ref<const std::string&>();
    }

    void dispatch(const Request& r) {
        const json& p = *r.params;
        if (r.method == "spawn") return spawn(r.id, p);
        if (r.method == "kill") return kill_process(r.id, p);
        if (r.method == "deleteSessionDirs") return delete_session_dirs(r.id, p);
        if (r.method == "readFile") {
            const auto path = host_path(text(p, "path"));
            std::ifstream in(path, std::ios::binary);
            if (!in || fs::is_directory(path)) return reply_error(r.id, "file not found: " + text(p, "path"));
            std::ostringstream ss;
            ss << in.rdbuf();
            return reply(r.id, {{"content", ss.str()}});
        }
        if (r.method == "writeFile") {
            const auto path = host_path(text(p, "path"));
            const auto& content = text(p, "content");
            const bool append = p.value("append", false);
            std::error_code ec;
            if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
            std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
            if (!out) return reply_error(r.id, "cannot write " + text(p, "path") + ": " + std::strerror(errno));
            out << content;
            out.close();
            if (!out) return reply_error(r.id, "cannot write " + text(p, "path"));
            return reply(r.id, {{"bytes_written", content.size()}});
        }
        if (r.method == "listDir") {
            const auto path = host_path(text(p, "path"));
            std::error_code ec;
            std::vector<std::string> names;
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
                names.push_back(it->path().filename().string());
            if (ec && names.empty() && !fs::is_directory(path))
                return reply_error(r.id, "cannot list " + text(p, "path") + ": " + ec.message());
            std::sort(names.begin(), names.end());
            return reply(r.id, {{"entries", names}});
        }
        if (r.method == "copyOut") return copy_out(r.id, p);
        reply_error(r.id, "unknown method: " + r.method);
    }

    void copy_out(std::uint64_t id, const json& p) {
        auto it = p.find("src_paths");
        if (it == p.end() || !it->is_array()) return reply_error(id, protocol_error("`src_paths` must be an array"));
        json files = json::array();
        std::size_t total = 0;
        auto add = [&](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            if (!in) return;
            std::ostringstream ss;
            ss << in.rdbuf();
            const std::string bytes = ss.str();
            total += bytes.size();
            if (total > kMaxGuestLine) throw std::runtime_error("files too large to copy in one reply");
            files.push_back({{"path", guest_path(file)}, {"content_base64", base64(bytes)}, {"size_bytes", bytes.size()}});
        };
        for (const auto& src : *it) {
            if (!src.is_string()) continue;
            const fs::path path = host_path(src.get<std::string>());
            std::error_code ec;
            const auto st = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_regular_file(st)) {
                add(path);
            } else if (fs::is_directory(st)) {
                for (fs::recursive_directory_iterator d(path, ec), end; !ec && d != end; d.increment(ec))
                    if (d->is_regular_file() && !d->is_symlink()) add(d->path());
            }
        }
        reply(id, {{"files", std::move(files)}});
    }

    void delete_session_dirs(std::uint64_t id, const json& p) {
        auto it = p.find("names");
        if (it == p.end() || !it->is_array()) return reply_error(id, protocol_error("`names` must be an array"));
        for (const auto& n : *it) {
            if (!n.is_string()) return reply_error(id, protocol_error("`names` must hold strings"));
            const auto& name = n.get_ref<const std::string&>();
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                name.find('\0') != std::string::npos)
                return reply_error(id, "not a session name: " + name);
        }
        for (const auto& n : *it) {
            std::error_code ec;
            fs::remove_all(host_path("/sessions/" + n.get<std::string>()), ec);
        }
        reply(id, json::object());
    }

    void kill_process(std::uint64_t id, const json& p) {
        const auto& pid_text = text(p, "id");
        const auto& sig_name = text(p, "signal");
        int sig = sig_name == "KILL" ? SIGKILL : sig_name == "TERM" ? SIGTERM : 0;
        if (sig == 0) return reply_error(id, "unknown signal: " + sig_name);
        std::lock_guard lk(mu_);
        auto it = processes_.find(pid_text);
        if (it == processes_.end()) return reply_error(id, "process " + pid_text + " not found");
        if (!it->second->done) ::kill(-it->second->pid, sig);
        reply(id, json::object());
    }

    void spawn(std::uint64_t id, const json& p) {
        const auto& session = text(p, "id");
        const auto& command = text(p, "command");
        std::vector<std::string> args;
        if (auto a = p.find("args"); a != p.end()) {
            if (!a->is_array()) return reply_error(id, protocol_error("`args` must be an array"));
            for (const auto& v : *a) {
                if (!v.is_string()) return reply_error(id, protocol_error("`args` must hold strings"));
                args.push_back(v.get<std::string>());
            }
        }
        std::map<std::string, std::string> env_add;
        if (auto e = p.find("env"); e != p.end() && !e->is_null()) {
            if (!e->is_object()) return reply_error(id, protocol_error("`env` must be an object"));
            for (const auto& [k, v] : e->items()) {
                if (!v.is_string() || k.empty() || k.find('=') != std::string::npos)
                    return reply_error(id, protocol_error("`env` must map names to strings"));
                env_add[k] = v.get<std::string>();
            }
        }
        std::optional<std::uint64_t> timeout;
        if (auto t = p.find("timeout_secs"); t != p.end() && !t->is_null()) {
            if (!t->is_number_unsigned()) return reply_error(id, protocol_error("`timeout_secs` must be a non-negative integer"));
            timeout = t->get<std::uint64_t>();
        }
        fs::path cwd = "/";
        if (auto c = p.find("cwd"); c != p.end() && !c->is_null()) {
            if (!c->is_string()) return reply_error(id, protocol_error("`cwd` must be a string"));
            cwd = host_path(c->get<std::string>());
            std::error_code ec;
            fs::create_directories(cwd, ec);
        }

        // The environment: ours with the request's additions.
        std::vector<std::string> env_strings;
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv = *e;
            if (env_add.contains(std::string(kv.substr(0, kv.find('='))))) continue;
            env_strings.emplace_back(kv);
        }
        for (const auto& [k, v] : env_add) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_s = {"sh", "-c", command, "sh"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);

        int out_pipe[2], err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return reply_error(id, std::string("pipe: ") + std::strerror(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return reply_error(id, std::string("pipe: ") + std::strerror(errno));
        }
        auto proc = std::make_shared<Process>();
        std::unique_lock lk(mu_);
        std::string pid_text = session;
        for (int n = 2; processes_.contains(pid_text); ++n) pid_text = session + "-" + std::to_string(n);
        proc->id = pid_text;
        const std::string cwd_s = cwd.string();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            if (::chdir(cwd_s.c_str()) != 0) _exit(126);
            signal(SIGPIPE, SIG_DFL);
            ::execve("/bin/sh", argv.data(), envp.data());
            _exit(127);
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (pid < 0) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
            return reply_error(id, std::string("fork: ") + std::strerror(errno));
        }
        ::setpgid(pid, pid);
        proc->pid = pid;
        processes_[pid_text] = proc;
        by_pid_[pid] = proc;
        lk.unlock();
        reaper_cv_.notify_all();
        reply(id, {{"process_id", pid_text}});
        {
            std::lock_guard wl(mu_);
            ++watchers_;
        }
        std::thread([this, proc, out = out_pipe[0], err = err_pipe[0], timeout] {
            watch(proc, out, err, timeout);
            std::lock_guard wl(mu_);
            --watchers_;
            done_cv_.notify_all();
        }).detach();
    }

    // Streams the process's output, ends it at its time-out, and reports
    // its exit once both streams closed and it was reaped. The host ends a
    // run at its own deadline; the daemon's comes a second later, for a
    // host that went away.
    void watch(std::shared_ptr<Process> proc, int out, int err, std::optional<std::uint64_t> timeout) {
        const auto deadline =
            timeout ? std::optional(std::chrono::steady_clock::now() +
                                    std::chrono::seconds(std::min<std::uint64_t>(*timeout, 1ull << 32) + 1))
                    : std::nullopt;
        std::string buf(64 * 1024, '\0');
        bool open_out = true, open_err = true;
        while (open_out || open_err) {
            pollfd fds[2] = {{open_out ? out : -1, POLLIN, 0}, {open_err ? err : -1, POLLIN, 0}};
            int wait_ms = 200;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) {
                    std::lock_guard lk(mu_);
                    if (!proc->done) {
                        proc->timed_out = true;
                        ::kill(-proc->pid, SIGKILL);
                    }
                } else {
                    wait_ms = int(std::min<long long>(left, 200));
                }
            }
            int n = ::poll(fds, 2, wait_ms);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
                if (r > 0) {
                    notify(i == 0 ? "stdout" : "stderr", {{"process_id", proc->id}, {"data", std::string(buf.data(), std::size_t(r))}});
                } else if (r == 0 || errno != EINTR) {
                    (i == 0 ? open_out : open_err) = false;
                }
            }
        }
        ::close(out);
        ::close(err);
        std::unique_lock lk(mu_);
        done_cv_.wait(lk, [&] { return proc->done || stopping_; });
        if (!proc->done) return;
        json params = {{"process_id", proc->id}, {"oom", 0}};
        if (WIFEXITED(proc->status)) {
            params["code"] = WEXITSTATUS(proc->status);
        } else if (WIFSIGNALED(proc->status)) {
            params["code"] = 128 + WTERMSIG(proc->status);
            params["exit_text"] = proc->timed_out ? "timed out" : "killed by signal " + std::to_string(WTERMSIG(proc->status));
        }
        lk.unlock();
        notify("exit", std::move(params));
    }

    // Reaps every child, ours or adopted (the daemon may be the guest's
    // first process).
    void reap_loop() {
        for (;;) {
            int status = 0;
            pid_t pid = ::waitpid(-1, &status, 0);
            std::unique_lock lk(mu_);
            if (pid > 0) {
                if (auto it = by_pid_.find(pid); it != by_pid_.end()) {
                    it->second->done = true;
                    it->second->status = status;
                    by_pid_.erase(it);
                }
                done_cv_.notify_all();
                continue;
            }
            if (errno == EINTR) continue;
            if (stopping_) return;
            reaper_cv_.wait_for(lk, std::chrono::milliseconds(500), [&] { return !by_pid_.empty() || stopping_; });
            if (stopping_ && by_pid_.empty()) return;
        }
    }

    void shutdown() {
        {
            std::lock_guard lk(mu_);
            for (auto& [id, p] : processes_)
                if (!p->done) ::kill(-p->pid, SIGKILL);
        }
        {
            std::unique_lock lk(mu_);
            done_cv_.wait(lk, [&] { return watchers_ == 0; });
            stopping_ = true;
        }
        reaper_cv_.notify_all();
        done_cv_.notify_all();
        reaper_.join();
    }

    int in_, out_;
    DaemonOptions options_;
    std::mutex write_mu_;
    std::mutex mu_;
    std::condition_variable reaper_cv_, done_cv_;
    std::map<std::string, std::shared_ptr<Process>> processes_;
    std::map<pid_t, std::shared_ptr<Process>> by_pid_;
    std::size_t watchers_ = 0;  // watch threads still running
    std::thread reaper_;
    bool stopping_ = false;
};

}  // namespace

std::expected<Request, RequestError> parse_request(std::string_view line) {
    if (line.size() > kMaxGuestLine)
        return std::unexpected(RequestError{std::nullopt, "message too large: " + std::to_string(line.size()) +
                                                              " bytes (max " + std::to_string(kMaxGuestLine) + ")"});
    json doc = json::parse(line, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(RequestError{std::nullopt, protocol_error("not a JSON text")});
    if (!doc.is_object()) return std::unexpected(RequestError{std::nullopt, protocol_error("not a JSON object")});
    std::optional<std::uint64_t> id;
    if (auto it = doc.find("id"); it != doc.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
    if (!id) return std::unexpected(RequestError{std::nullopt, protocol_error("`id` must be a non-negative integer")});
    auto m = doc.find("method");
    if (m == doc.end() || !m->is_string()) return std::unexpected(RequestError{id, protocol_error("`method` must be a string")});
    Request r;
    r.id = *id;
    r.method = m->get<std::string>();
    r.params = std::make_shared<json>(json::object());
    if (auto p = doc.find("params"); p != doc.end() && !p->is_null()) {
        if (!p->is_object()) return std::unexpected(RequestError{id, protocol_error("`params` must be an object")});
        *r.params = std::move(*p);
    }
    return r;
}

int serve(int in_fd, int out_fd, const DaemonOptions& options) {
    Daemon d(in_fd, out_fd, options);
    return d.run();
}

}  // namespace orvo::guestd
