/*
 * Turns sandbox denial lines into records and keeps the newest of them in a store guarded by a
 * mutex. A reader thread cuts the bytes of a descriptor into lines, the parser filters each one
 * and recovers the command from its tag, and the store passes its list to the listeners on every
 * new record. Refused connections get their text from a formatter that writes the form the parser
 * accepts.
 */
#include "sandbox/violations.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/utf8.h"
#include "sandbox/log_tag.h"

namespace orvo::sandbox {

void SandboxViolationStore::record(SandboxViolation v) {
    std::lock_guard lk(mu_);
    violations_.push_back(std::move(v));
    // Counts each record ever made, also those dropped below, so it can exceed the size of the
    // list.
    ++total_;
    if (violations_.size() > kMaxViolations) {
        // Drops the oldest from the front: with 101 held, begin to end - 100 is one element.
        violations_.erase(violations_.begin(), violations_.end() - kMaxViolations);
    }
    for (const auto& l : listeners_) {
        // Calling an empty std::function would throw, so empty listeners are skipped.
        if (l) l(violations_);
    }
}

std::vector<SandboxViolation> SandboxViolationStore::for_encoded_command(std::string_view encoded) const {
    std::lock_guard lk(mu_);
    std::vector<SandboxViolation> out;
    for (const auto& v : violations_) {
        if (v.encoded_command && *v.encoded_command == encoded) out.push_back(v);
    }
    return out;
}

// Returns a copy, which the caller can use after the lock is released.
std::vector<SandboxViolation> SandboxViolationStore::all() const {
    std::lock_guard lk(mu_);
    return violations_;
}

std::uint64_t SandboxViolationStore::total_count() const {
    std::lock_guard lk(mu_);
    return total_;
}

void SandboxViolationStore::add_listener(ViolationListener listener) {
    std::lock_guard lk(mu_);
    listeners_.push_back(std::move(listener));
}

// The key "*" applies to every decoded command; any other key is later searched for as a substring
// of the command. No map gives rules that ignore nothing.
IgnoreRules prepare_ignore_rules(const std::optional<std::map<std::string, std::vector<std::string>>>& ignore) {
    IgnoreRules rules;
    if (!ignore) return rules;
    for (const auto& [key, patterns] : *ignore) {
        if (key == "*")
            rules.global = patterns;
        else
            rules.per_command.emplace_back(key, patterns);
    }
    return rules;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Plain substring search, no globs. An empty pattern matches every text.
bool contains_any(std::string_view text, const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
        if (text.find(p) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<SandboxViolation> parse_violation_line(std::string_view line, const IgnoreRules& rules) {
    if (line.find("Sandbox:") == std::string_view::npos || line.find("deny") == std::string_view::npos) {
        return std::nullopt;
    }
    // 'Sandbox:\s+(.+)$': the first "Sandbox:" followed by white space and
    // at least one character.
    std::string text;
    for (std::size_t at = line.find("Sandbox:"); at != std::string_view::npos; at = line.find("Sandbox:", at + 1)) {
        std::size_t i = at + 8;
        if (i >= line.size() || !is_space(line[i])) continue;
        while (i < line.size() && is_space(line[i])) ++i;
        // \s+ backtracks to leave one character for (.+) when the rest is blank.
        if (i >= line.size()) i = line.size() - 1;
        // One blank alone is not enough: for "Sandbox: " (9 characters) `i` steps back from 9 to
        // 8, the end of the prefix, and the match fails. With two blanks it ends at 9 and the text
        // is one blank.
        if (i <= at + 8) continue;
        text = std::string(line.substr(i));
        break;
    }
    if (text.empty()) return std::nullopt;
    for (std::string_view noise :
         {"mDNSResponder", "mach-lookup com.apple.diagnosticd", "mach-lookup com.apple.analyticsd"}) {
        if (text.find(noise) != std::string::npos) return std::nullopt;
    }
    SandboxViolation v;
    v.line = text;
    // 'CMD64_(.+?)_END': the shortest non-empty run before "_END".
    if (auto start = line.find("CMD64_"); start != std::string_view::npos) {
        for (std::size_t s = start; s != std::string_view::npos; s = line.find("CMD64_", s + 1)) {
            // The prefix has 6 characters, and starting at s + 7 demands at least one after it. In
            // "CMD64_YQ==_END" the end is found at 10, and the 4 characters from 6 on are "YQ==".
            auto end = line.find("_END", s + 7);
            if (end == std::string_view::npos) continue;
            v.encoded_command = std::string(line.substr(s + 6, end - (s + 6)));
            break;
        }
    }
    if (v.encoded_command) v.command = decode_command(*v.encoded_command);
    // Ignore rules, the global ones included, apply only when a command was decoded; a line
    // without one is kept.
    if (v.command) {
        if (contains_any(text, rules.global)) return std::nullopt;
        for (const auto& [key, patterns] : rules.per_command) {
            if (v.command->find(key) != std::string::npos && contains_any(text, patterns)) return std::nullopt;
        }
    }
    // The time of parsing, not one read from the line.
    v.timestamp = std::chrono::system_clock::now();
    return v;
}

// The thread holds its own share of the store, which therefore outlives the caller's. `store` must
// not be null.
std::thread start_violation_reader(int fd, std::shared_ptr<SandboxViolationStore> store, IgnoreRules rules,
                                   int stop_fd) {
    return std::thread([fd, stop_fd, store = std::move(store), rules = std::move(rules)] {
        // Holds the unfinished line between reads, as a read may end in the middle of one. What
        // has no newline at the end of the stream is not recorded.
        std::string pending;
        char buf[8192];
        // Once told to stop, what is there already is read, without waiting
        // for more.
        bool stopping = false;
        while (true) {
            if (stop_fd >= 0 && !stopping) {
                pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                // Any event counts, so closing the other end of a stop pipe works as well as
                // writing to it.
                if (p[1].revents) {
                    stopping = true;
                    const int fl = ::fcntl(fd, F_GETFL);
                    // Non-blocking mode makes the read fail once `fd` is drained, which ends the
                    // loop. If it cannot be set, the thread leaves at once, since a read could
                    // then block for ever.
                    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) break;
                }
            }
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            bool stop = false;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!core::is_valid_utf8(line)) {
                    stop = true;
                    break;
                }
                if (auto v = parse_violation_line(line, rules)) store->record(std::move(*v));
            }
            if (stop) break;
        }
        ::close(fd);
    });
}

// The pid is this process's own. Port 443 on example.com gives "deny(1) network-outbound
// example.com:443" and then the tag, from which the parser can recover the command.
std::string network_violation_line(std::string_view host, std::uint16_t port, std::string_view tag) {
    return "Sandbox: proxy(" + std::to_string(::getpid()) + ") deny(1) network-outbound " + std::string(host) + ":" +
           std::to_string(port) + " " + std::string(tag);
}

}  // namespace orvo::sandbox
