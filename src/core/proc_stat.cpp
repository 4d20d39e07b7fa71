#include "core/proc_stat.h"

#include <charconv>
#include <string>
#include <vector>

#include "core/fs.h"

namespace orvo::core {

namespace {

// Digits only: no sign.
template <class T>
std::optional<T> decimal(std::string_view s) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view stat) {
    // "pid (name) state ppid pgrp ..."; the name is everything up to the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || stat.find('(') == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::vector<std::string_view> fields;  // fields 3 onwards
    while (fields.size() < 20) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto ppid = decimal<pid_t>(fields[1]);
    auto pgrp = decimal<pid_t>(fields[2]);
    auto start = decimal<std::uint64_t>(fields[19]);
    if (!ppid || !pgrp || !start) return std::nullopt;
    return ProcStat{.ppid = *ppid, .pgrp = *pgrp, .start_time = *start, .state = fields[0][0]};
}

std::optional<pid_t> parse_pid(std::string_view text) {
    auto pid = decimal<pid_t>(text);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
}

}  // namespace orvo::core
