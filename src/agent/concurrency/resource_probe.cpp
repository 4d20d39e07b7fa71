/*
 * Turns available memory and the load average into a ceiling on concurrent model calls, and keeps
 * it current from a background thread. Each cycle takes a reading, computes a ceiling from it and
 * hands that to the controller; a failed reading leaves the last ceiling in place. One mutex
 * guards the stop flag and the cycle count, and one condition variable signals changes to both, so
 * waiters recheck their own condition on each wake-up.
 */
#include "agent/concurrency/resource_probe.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

#include "agent/concurrency/concurrency_controller.h"
#include "core/log.h"
#include "core/thread_name.h"

namespace orvo::agent::concurrency {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::concurrency");
    return logger;
}

constexpr std::uint64_t mib_per_call = 200;

// Truncation toward zero; negative or not-a-number gives 0, values past
// the range the largest value.
std::uint64_t saturating_u64(double v) {
    // Written as a negated test so that not-a-number, for which every ordered comparison is false,
    // ends here too.
    if (!(v > 0.0)) return 0;
    // The bound is 2^64, the first double past the range; casting it or anything larger would be
    // undefined.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// The first line with the key decides: "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152, and a
// number without a unit is read as kB too.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kb = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || p == line.data()) return std::nullopt;
        std::string_view unit(p, static_cast<std::size_t>(line.data() + line.size() - p));
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        if (!unit.empty() && unit != "kB") return std::nullopt;
        if (kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::numeric_limits<std::uint64_t>::max();
        return kb * 1024;
    }
    return std::nullopt;
}

std::expected<ProbeReading, std::string> probe_resources() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::unexpected(std::string("cannot read /proc/meminfo"));
    std::ostringstream text;
    text << in.rdbuf();
    auto bytes = parse_mem_available(text.str());
    if (!bytes) return std::unexpected(std::string("no MemAvailable in /proc/meminfo"));
    ProbeReading r;
    r.available_mib = *bytes >> 20;
    double loads[3] = {0.0, 0.0, 0.0};
    // On failure the load stays 0, so probe_ceiling does not scale down.
    if (getloadavg(loads, 1) >= 1) r.load = loads[0];
    return r;
}

double hardware_threads() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<double>(n) : 4.0;
}

std::uint64_t initial_ceiling(std::uint64_t available_mib, std::uint64_t max_runs) {
    return std::min(max_runs, available_mib / mib_per_call);
}

std::uint64_t probe_ceiling(const ProbeReading& reading, double cpus, std::uint64_t max_runs) {
    const std::uint64_t base = reading.available_mib / mib_per_call;
    double factor = 1.0;
    // With 8000 MiB the base is 40. On 8 threads a load of 16 halves it to 20; a load of 80 would
    // give a factor of 0.1, is held at 0.3 and yields 12.
    if (reading.load > cpus) factor = std::max(cpus / reading.load, 0.3);
    return std::min(max_runs, saturating_u64(factor * static_cast<double>(base)));
}

ResourceProbe::ResourceProbe(std::shared_ptr<ConcurrencyController> controller, ReadFn read, CpuFn cpus,
                             std::chrono::milliseconds period)
    : controller_(std::move(controller)), read_(std::move(read)), cpus_(std::move(cpus)), period_(period) {
    // Started in the body, once every member is initialised, because the loop uses the mutex and
    // the flags at once.
    thread_ = std::thread([this] {
        core::name_this_thread("resource probe");
        loop();
    });
}

ResourceProbe::~ResourceProbe() {
    {
        // Setting the flag under the mutex keeps the loop from missing the wake-up between its
        // check and its wait.
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// `n` counts from construction, not from this call.
bool ResourceProbe::wait_for_cycles(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return cycles_ >= n; });
}

void ResourceProbe::loop() {
    auto next = std::chrono::steady_clock::now();
    while (true) {
        {
            std::unique_lock lk(mu_);
            // A cycle that overran the period is followed by the next at once,
            // without catching up the ticks it missed.
            cv_.wait_until(lk, next, [&] { return stop_; });
            if (stop_) return;
        }
        // Runs without the lock, so a slow reading does not keep wait_for_cycles from timing out.
        cycle();
        // Stepping from the old deadline avoids drift. After a 70-second cycle with a 30-second
        // period that step lies in the past, so the current time is taken instead.
        next = std::max(next + period_, std::chrono::steady_clock::now());
        {
            std::lock_guard lk(mu_);
            ++cycles_;
        }
        cv_.notify_all();
    }
}

void ResourceProbe::cycle() {
    std::expected<ProbeReading, std::string> reading;
    try {
        // An exception leaving the thread function would end the process, so it becomes a failed
        // reading.
        reading = read_();
    } catch (const std::exception& e) {
        reading = std::unexpected(std::string(e.what()));
    } catch (...) {
        reading = std::unexpected(std::string("unknown failure"));
    }
    if (!reading) {
        log().warn("resource probe failed: " + reading.error());
        return;
    }
    double cpus = cpus_ ? cpus_() : 4.0;
    if (!(cpus > 0.0)) cpus = 4.0;
    controller_->adjust_concurrency_ceiling(probe_ceiling(*reading, cpus, controller_->max_runs()));
}

}  // namespace orvo::agent::concurrency
