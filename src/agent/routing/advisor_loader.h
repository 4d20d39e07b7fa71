#pragma once
// The advisor registry: the advisors of the ADVISOR.md files below the data
// directory's "advisors" folder (one sub-folder each) together with the
// stored ones, a stored advisor replacing a file advisor of its name. The
// map is built whole outside any lock and swapped in, at start-up and after
// every change on disk; the deliberation reads it.
//
//   auto loader = std::make_shared<AdvisorLoader>(data_dir / "advisors", store);
//   load_advisor_registry(*loader);            // "loaded advisors" count=...
//   loader->table().enabled_by_priority();
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/routing/advisors.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent::routing {

// The advisors of `dir`'s sub-folders in listing order: in each sub-folder
// (symbolic links followed) the first entry named ADVISOR.md in any letter
// case is read and parsed, and the sub-folder is done. Never fails: an
// unlistable `dir` or a bad file is logged and passed over.
std::vector<Advisor> load_advisors(const std::filesystem::path& dir);

class AdvisorLoader {
public:
    // `store` may be null (file advisors only).
    AdvisorLoader(std::filesystem::path dir, std::shared_ptr<db::Store> store);

    const std::filesystem::path& dir() const { return dir_; }
    const AdvisorTable& table() const { return table_; }

    // A complete new map: the files when the folder exists, then the stored
    // rows over them (a failed listing leaves the files alone).
    std::map<std::string, Advisor> collect_advisors() const;
    // Collects and swaps the new map in; gives its size.
    std::size_t reload();

private:
    std::filesystem::path dir_;
    std::shared_ptr<db::Store> store_;
    AdvisorTable table_;
};

// The start-up load: reload and log "loaded advisors" with its count.
void load_advisor_registry(AdvisorLoader& loader);

}  // namespace orvo::agent::routing
