#pragma once
// The resource ceiling of model-call concurrency: one concurrent model call
// per 200 MiB of available memory, scaled down when the one-minute load
// average is above the number of hardware threads, never above max_runs.
// A probe thread recomputes it every 30 seconds (the first cycle at once)
// for as long as the probe object lives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvo::agent::concurrency {

class ConcurrencyController;

struct ProbeReading {
    std::uint64_t available_mib = 0;  // available memory in bytes >> 20
    double load = 0.0;                // one-minute load average
};

// The MemAvailable line of /proc/meminfo, in bytes; nothing when absent.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

// Available memory and the load average of this machine (blocking reads).
std::expected<ProbeReading, std::string> probe_resources();

// Hardware threads online; 4 when the system cannot tell.
double hardware_threads();

// min(max_runs, available MiB / 200): the start-up ceiling, without load.
std::uint64_t initial_ceiling(std::uint64_t available_mib, std::uint64_t max_runs);

// One probe cycle's ceiling: available MiB / 200 times the load factor
// (cpus / load when the load is above cpus, at least 0.3), truncated, then
// min with max_runs. The controller raises it to its floor.
std::uint64_t probe_ceiling(const ProbeReading& reading, double cpus, std::uint64_t max_runs);

class ResourceProbe {
public:
    using ReadFn = std::function<std::expected<ProbeReading, std::string>()>;
    using CpuFn = std::function<double()>;

    // Starts the probe thread; its first cycle runs at once.
    explicit ResourceProbe(std::shared_ptr<ConcurrencyController> controller, ReadFn read = probe_resources,
                           CpuFn cpus = hardware_threads, std::chrono::milliseconds period = std::chrono::seconds(30));
    // Stops the thread (a cycle in progress finishes first).
    ~ResourceProbe();
    ResourceProbe(const ResourceProbe&) = delete;
    ResourceProbe& operator=(const ResourceProbe&) = delete;

    // Waits until `n` cycles have ended (applied or failed); false after
    // the time-out.
    bool wait_for_cycles(std::uint64_t n, std::chrono::milliseconds timeout) const;

private:
    void loop();
    void cycle();

    std::shared_ptr<ConcurrencyController> controller_;
    ReadFn read_;
    CpuFn cpus_;
    std::chrono::milliseconds period_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stop_ = false;
    std::uint64_t cycles_ = 0;
    std::thread thread_;
};

}  // namespace orvo::agent::concurrency
