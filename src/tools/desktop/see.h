#pragma once
// The capture resource's "see": a screenshot, then the interface elements
// of an application's front window, each with a short id ("B1") kept as a
// snapshot that later input actions can aim at. The answer is a JSON summary
// of the elements with the screenshot as its image.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/desktop_backend.h"
#include "tools/desktop/snapshot_store.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

// The element scan text of an application's front window (at most `limit`
// + 1 element lines); see parse_scan_header.
using ElementScanner =
    std::function<std::expected<std::string, platform::Error>(const std::string& app, std::size_t limit)>;

// One scan of an application's elements, reused for 2 s.
struct ElementScan {
    std::optional<std::uint64_t> window_count;
    std::string app;
    std::vector<SnapshotElement> elements;
    std::chrono::steady_clock::time_point scanned_at;
};

struct SeeCache {
    std::mutex mutex;
    std::map<std::string, ElementScan> scans;  // by the `app` text
    void clear() {
        std::lock_guard lock(mutex);
        scans.clear();
    }
};

// What "see" works with: the cache and store of the desktop tool, its
// scanner and its clock.
struct SeeParts {
    SeeCache& cache;
    SnapshotStore& snapshots;
    const ElementScanner& scan;
    const SnapshotStore::Clock& now;
};

ToolResult handle_see(const nlohmann::json& input, const SeeParts& parts, platform::DesktopBackend& desk);

}  // namespace orvo::tools::desktop
