#include "tools/desktop/see.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/desktop/capture.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/element_lines.h"

namespace orvo::tools::desktop {

namespace {

constexpr std::int64_t kDefaultElements = 100;
constexpr std::int64_t kMaxElements = 500;
constexpr std::size_t kListedElements = 50;

std::size_t read_max_elements(const nlohmann::json& input) {
    const auto n = read_integer(input, "max_elements");
    if (!n || *n < 0) return kDefaultElements;
    return static_cast<std::size_t>(std::min(*n, kMaxElements));
}

// "snap_<ms since the epoch>_<low 16 bits of pid ^ ms, four hex digits>".
std::string new_snapshot_id() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::uint64_t ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const std::uint64_t tag = (static_cast<std::uint64_t>(::getpid()) ^ ms) & 0xFFFF;
    return fmt::format("snap_{}_{:04x}", ms, tag);
}

// The cached scan of `app` when it is younger than 2 whole seconds, else a
// new one (stored, failed or not).
ElementScan scan(const SeeParts& parts, const std::string& app) {
    const auto now = parts.now();
    {
        std::lock_guard lock(parts.cache.mutex);
        auto it = parts.cache.scans.find(app);
        if (it != parts.cache.scans.end() &&
            std::chrono::duration_cast<std::chrono::seconds>(now - it->second.scanned_at).count() <= 1)
            return it->second;
    }
    ElementScan fresh;
    fresh.app = app;
    if (auto text = parts.scan(app, static_cast<std::size_t>(kMaxElements))) {
        const auto head = parse_scan_header(*text);
        fresh.window_count = head.window_count;
        if (!head.app.empty()) fresh.app = head.app;
        fresh.elements = parse_element_lines(head.rest);
    }
    fresh.scanned_at = parts.now();
    std::lock_guard lock(parts.cache.mutex);
    parts.cache.scans[app] = fresh;
    return fresh;
}

}  // namespace

ToolResult handle_see(const nlohmann::json& input, const SeeParts& parts, platform::DesktopBackend& desk) {
    ToolResult shot = capture_screenshot(input, desk);
    if (shot.is_error) return shot;
    const std::string app = read_text(input, "app");
    ElementScan found = scan(parts, app);

    std::vector<SnapshotElement> kept = std::move(found.elements);
    if (kept.size() > read_max_elements(input)) kept.resize(read_max_elements(input));
    assign_element_ids(kept);

    nlohmann::json listed = nlohmann::json::array();
    for (const auto& e : kept) {
        if (listed.size() == kListedElements) break;
        if (!e.actionable && e.label.empty()) continue;
        listed.push_back({{"id", e.id},
                          {"role", e.role},
                          {"label", e.label},
                          {"bounds", {{"x", e.x}, {"y", e.y}, {"w", e.width}, {"h", e.height}}},
                          {"actionable", e.actionable}});
    }
    ElementSnapshot snapshot{new_snapshot_id(), kept, std::nullopt, parts.now()};
    if (!found.app.empty()) snapshot.app = found.app;
    const std::string id = parts.snapshots.insert(std::move(snapshot));

    nlohmann::json out = {{"snapshot_id", id}, {"app", found.app}, {"element_count", kept.size()}, {"elements", listed}};
    if (found.window_count == 0u) {
        out["window_count"] = 0;
        out["note"] =
            "This application is running but has no open window, so no elements could be read. The screenshot shows "
            "the screen as a whole.";
    }
    ToolResult r = tool_result_ok(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    r.image_url = std::move(shot.image_url);
    return r;
}

}  // namespace orvo::tools::desktop
