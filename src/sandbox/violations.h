#pragma once
// Sandbox violations: the bounded store the wrapped commands' refusals go
// to, and the line reader that turns one denial line into a record.
//
// Two sources write lines in the same form, "Sandbox: <who>(<pid>)
// deny(1) <operation> <target> <tag>": the launcher's write-intent filter
// (over a pipe the manager reads) and each command's proxy endpoints when
// they refuse a connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvo::sandbox {

struct SandboxViolation {
    std::string line;
    std::optional<std::string> command;
    std::optional<std::string> encoded_command;
    std::chrono::system_clock::time_point timestamp;
};

using ViolationListener = std::function<void(const std::vector<SandboxViolation>&)>;

class SandboxViolationStore {
public:
    static constexpr std::size_t kMaxViolations = 100;

    void record(SandboxViolation v);
    std::vector<SandboxViolation> for_encoded_command(std::string_view encoded) const;
    std::vector<SandboxViolation> all() const;
    std::uint64_t total_count() const;
    // Listeners run under the store's lock and must not use the store.
    void add_listener(ViolationListener listener);

private:
    mutable std::mutex mu_;
    std::vector<SandboxViolation> violations_;
    std::vector<ViolationListener> listeners_;
    std::uint64_t total_ = 0;
};

struct IgnoreRules {
    std::vector<std::string> global;
    std::vector<std::pair<std::string, std::vector<std::string>>> per_command;
};

IgnoreRules prepare_ignore_rules(const std::optional<std::map<std::string, std::vector<std::string>>>& ignore);

// One log line to a violation, or none when it is not one to record (no
// "Sandbox:" or no "deny", a system-noise denial, or an ignore rule for the
// decoded command).
std::optional<SandboxViolation> parse_violation_line(std::string_view line, const IgnoreRules& rules);

// Reads lines from `fd` on a thread of its own (an 8192-byte buffer, "\n"
// or "\r\n" ends a line) into the store until end of stream, a read error,
// a line that is not UTF-8 or, when `stop_fd` is given, until `stop_fd`
// becomes readable (what `fd` holds by then is still read); then closes
// `fd`. The caller joins the thread.
[[nodiscard]] std::thread start_violation_reader(int fd, std::shared_ptr<SandboxViolationStore> store,
                                                 IgnoreRules rules, int stop_fd = -1);

// The line a refusal of a command's proxy endpoint is recorded as.
std::string network_violation_line(std::string_view host, std::uint16_t port, std::string_view tag);

}  // namespace orvo::sandbox
