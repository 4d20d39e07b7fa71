#pragma once
// How many worker threads the skill scans and fingerprinting spread over.
#include <cstddef>

namespace orvo::tools {

// 0 (the default) picks the machine's core count, at most 8.
void set_skill_scan_workers(std::size_t workers);
std::size_t skill_scan_workers();

}  // namespace orvo::tools
