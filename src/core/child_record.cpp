#include "core/child_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/proc_stat.h"

namespace orvo::core {

namespace {

// Past this size the log is written again with the live children only.
constexpr off_t kCompactBytes = 64 * 1024;

struct Recorder {
    std::mutex mu;
    int fd = -1;
    std::map<pid_t, RecordedChild> live;
};

Recorder& recorder() {
    static auto* r = new Recorder;  // children may end while the process exits
    return *r;
}

void write_all(int fd, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string started_line(const RecordedChild& c) {
    return "+ " + std::to_string(c.pid) + " " + std::to_string(c.group) + " " + std::to_string(c.start_time) + "\n";
}

// With the lock held: the log rewritten as the live children alone.
void rewrite(Recorder& r) {
    if (::ftruncate(r.fd, 0) != 0) return;
    std::string text;
    for (const auto& [pid, c] : r.live) text += started_line(c);
    if (!text.empty()) write_all(r.fd, text);
}

bool is_ours(pid_t pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// The recorded process is still the one we started: same start time, our user.
bool still_running(const RecordedChild& c) {
    auto t = process_start_time(c.pid);
    return t && *t == c.start_time && is_ours(c.pid);
}

// The child's group (and the child itself when `with_pid`: only while it is
// known to be the same process).
void signal_child(const RecordedChild& c, int sig, bool with_pid) {
    if (c.group > 0) ::kill(-c.group, sig);
    if (with_pid) ::kill(c.pid, sig);
}

// Whether any process of ours is still in `group`.
bool group_alive(pid_t group) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const auto pid = parse_pid(e.path().filename().string());
        if (!pid) continue;
        const auto stat = read_proc_stat(*pid);
        if (stat && stat->state != 'Z' && stat->pgrp == group && is_ours(*pid)) return true;
    }
    return false;
}

bool gone_or_zombie(const RecordedChild& c) {
    if (!still_running(c)) return true;
    const auto stat = read_proc_stat(c.pid);
    return !stat || stat->state == 'Z';
}

}  // namespace

std::optional<std::uint64_t> process_start_time(pid_t pid) {
    const auto stat = read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start_time;
}

void record_children_in(const std::filesystem::path& dir) {
    auto& r = recorder();
    std::lock_guard lock(r.mu);
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.live.clear();
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const pid_t self = ::getpid();
    const auto file = dir / (std::to_string(self) + "-" + std::to_string(process_start_time(self).value_or(0)));
    r.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void note_child_started(pid_t pid, bool own_group) {
    auto& r = recorder();
    std::lock_guard lock(r.mu);
    if (r.fd < 0) return;
    auto start = process_start_time(pid);
    if (!start) return;
    RecordedChild c{pid, own_group ? pid : 0, *start};
    r.live[pid] = c;
    write_all(r.fd, started_line(c));
}

void note_child_ended(pid_t pid) {
    auto& r = recorder();
    std::lock_guard lock(r.mu);
    if (r.fd < 0 || r.live.erase(pid) == 0) return;
    if (r.live.empty()) {
        (void)::ftruncate(r.fd, 0);
        return;
    }
    write_all(r.fd, "- " + std::to_string(pid) + "\n");
    struct stat st {};
    if (::fstat(r.fd, &st) == 0 && st.st_size > kCompactBytes) rewrite(r);
}

std::vector<RecordedChild> read_child_record(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return {};
    return parse_child_record(*text);
}

std::vector<RecordedChild> parse_child_record(std::string_view text) {
    std::map<pid_t, RecordedChild> live;
    std::vector<pid_t> order;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string mark;
        long long pid = 0, group = 0;
        unsigned long long start = 0;
        if (!(f >> mark >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
        if (mark == "+" && f >> group >> start && (group == 0 || group == pid)) {
            if (!live.contains(static_cast<pid_t>(pid))) order.push_back(static_cast<pid_t>(pid));
            live[static_cast<pid_t>(pid)] = {static_cast<pid_t>(pid), static_cast<pid_t>(group), start};
        } else if (mark == "-") {
            live.erase(static_cast<pid_t>(pid));
        }
    }
    std::vector<RecordedChild> out;
    for (pid_t pid : order) {
        if (auto it = live.find(pid); it != live.end()) {
            out.push_back(it->second);
            live.erase(it);
        }
    }
    return out;
}

namespace {

// The program a record file is named after ("<pid>-<start time>") still runs.
bool recorder_running(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos) return false;
    try {
        const auto pid = static_cast<pid_t>(std::stol(name.substr(0, dash)));
        const auto start = std::stoull(name.substr(dash + 1));
        return process_start_time(pid) == std::optional<std::uint64_t>(start);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::size_t reap_recorded_children(const std::filesystem::path& dir, std::chrono::milliseconds grace) {
    std::vector<std::filesystem::path> records;
    std::vector<RecordedChild> running;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (!e.is_regular_file(ec) || recorder_running(e.path().filename().string())) continue;
        records.push_back(e.path());
        for (const auto& c : read_child_record(e.path())) {
            if (c.pid == ::getpid() || !still_running(c)) continue;
            running.push_back(c);
            signal_child(c, SIGTERM, true);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Most children end within a millisecond of the signal: looked at again
    // after 1 ms, then twice as long each time up to 20 ms, so that a start
    // after a crash does not sleep 20 ms for a child already gone.
    auto pause = std::chrono::milliseconds(1);
    for (const auto& c : running) {
        while (!gone_or_zombie(c) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    for (const auto& c : running) {
        // The group's number cannot be taken by a new process while any
        // member holds it, so a group still alive is the one we started.
        if (still_running(c)) {
            signal_child(c, SIGKILL, true);
        } else if (c.group > 0 && group_alive(c.group)) {
            signal_child(c, SIGKILL, false);
        }
    }
    for (const auto& file : records) std::filesystem::remove(file, ec);
    return running.size();
}

}  // namespace orvo::core
