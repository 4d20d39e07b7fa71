/*
 * Builds the advisor registry from the disk and the store. Each sub-folder gives at most one
 * advisor, and one that cannot be listed, read or parsed adds nothing while the others still load.
 * The results go into a fresh map keyed by name, files first and stored rows after, so that a
 * later entry replaces an earlier one. Only the finished map is handed to the table.
 */
#include "agent/routing/advisor_loader.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "agent/routing/advisor_file.h"
#include "core/log.h"
#include "core/utf8.h"
#include "db/advisor_queries.h"
#include "db/store.h"

namespace orvo::agent::routing {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::advisors::loader");
    return logger;
}

// The whole file. Only a regular file (after links) is read, so that a
// pipe or device that happens to carry the name cannot hold the reader.
std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    std::error_code ec;
    // A set `ec` means the file's status could not be read; a clear one means the path exists as
    // something else, such as a folder.
    if (!fs::is_regular_file(path, ec)) return std::unexpected(ec ? ec.message() : std::string("not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file sets the fail bit on `out`, not the bad bit on `in`, so it gives an empty text
    // here and not a read error.
    if (in.bad()) return std::unexpected(std::string("read failed"));
    std::string text = std::move(out).str();
    if (auto valid = core::validate_utf8(text); !valid) return std::unexpected(valid.error().message());
    return text;
}

// The advisor of one sub-folder, if its first ADVISOR.md reads and parses.
void load_folder(const fs::path& folder, std::vector<Advisor>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = core::to_utf8_lossy(it->path().filename().string());
        if (!is_advisor_file_name(name)) continue;
        // Built from the lossy name and used in the log lines only; opening the file and
        // `file_path` take the entry's own path, whose bytes are unchanged.
        const fs::path path = folder / name;
        auto text = read_text_file(it->path());
        if (!text) {
            log().warn("failed to read ADVISOR.md", {{"path", path.string()}, {"error", text.error()}});
            // The first match settles the folder even when it fails: a second spelling of the name
            // beside it is not tried.
            return;
        }
        auto advisor = parse_advisor(*text);
        if (!advisor) {
            log().warn("failed to parse ADVISOR.md", {{"path", path.string()}, {"error", advisor.error()}});
            return;
        }
        advisor->file_path = it->path();
        out.push_back(std::move(*advisor));
        return;
    }
}

}  // namespace

std::vector<Advisor> load_advisors(const fs::path& dir) {
    std::vector<Advisor> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        log().warn("failed to read advisors directory", {{"error", ec.message()}, {"dir", dir.string()}});
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind;
        // A separate error code, so that an entry whose type cannot be read is passed over without
        // ending the listing.
        if (!it->is_directory(kind)) continue;
        load_folder(it->path(), out);
    }
    return out;
}

AdvisorLoader::AdvisorLoader(fs::path dir, std::shared_ptr<db::Store> store)
    : dir_(std::move(dir)), store_(std::move(store)) {}

std::map<std::string, Advisor> AdvisorLoader::collect_advisors() const {
    std::map<std::string, Advisor> map;
    std::error_code ec;
    // Tested first because load_advisors warns about a folder it cannot list, and an absent one is
    // an ordinary case.
    if (fs::exists(dir_, ec)) {
        for (auto& a : load_advisors(dir_)) {
            // Copied, not moved, since the advisor stored under this key must keep its own name.
            // When two folders define the same name the one listed later wins, and directory order
            // is unspecified.
            std::string name = a.name;
            map.insert_or_assign(std::move(name), std::move(a));
        }
    }
    if (store_) {
        if (auto rows = db::list_advisors(*store_)) {
            // A row replaces the file advisor whole, without merging fields. Files a and b with
            // rows b and c give three advisors, b being the stored one.
            for (const auto& row : *rows) map.insert_or_assign(row.name, advisor_from_row(row));
        }
    }
    return map;
}

std::size_t AdvisorLoader::reload() {
    auto map = collect_advisors();
    // Taken before the map is moved into the table.
    const std::size_t count = map.size();
    table_.replace(std::move(map));
    return count;
}

void load_advisor_registry(AdvisorLoader& loader) {
    const std::size_t count = loader.reload();
    log().info("loaded advisors", {{"count", count}, {"dir", loader.dir().string()}});
}

}  // namespace orvo::agent::routing
