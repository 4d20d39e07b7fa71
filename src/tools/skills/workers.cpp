/*
 * Keeps one process-wide worker count, set by hand or derived from the machine.
 */
#include "tools/skills/workers.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace orvo::tools {
namespace {
std::atomic<std::size_t> g_workers{0};
}

void set_skill_scan_workers(std::size_t workers) { g_workers = workers; }

std::size_t skill_scan_workers() {
    const std::size_t chosen = g_workers.load();
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1. A
    // chosen value is not clamped.
    return chosen > 0 ? chosen : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace orvo::tools
