#pragma once
// The stored memories as the memory routes read and change them: listings
// by agent, by namespace prefix or all, search, statistics, one memory by
// id (its read counted), a change of value, tags or metadata, and removal.
//
// Failures come back as the store reported them (Database with SQLite's
// text); a count that cannot be read is 0.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/memory_queries.h"
#include "types/error.h"

namespace orvo::server {

// One page of memories, most read first, and the number of all the
// memories the listing's filter selects.
struct MemoryList {
    std::vector<db::MemoryEntry> memories;
    std::int64_t total = 0;
};

// Every namespace (sorted), each counted on its own, and the counts summed
// by layer (the namespace up to its first '/').
struct MemoryStats {
    std::int64_t total = 0;
    std::vector<std::string> namespaces;
    std::map<std::string, std::int64_t> layers;
};

// A change of a memory: absent members keep the stored value. `tags` is the
// JSON text of the tags array.
struct MemoryChange {
    std::optional<std::string> value;
    std::optional<std::string> tags;
    std::optional<std::string> metadata;
};

class MemoryService {
public:
    // `store` must outlive the service.
    explicit MemoryService(const db::Store& store) : store_(&store) {}

    // The memories of one agent; "main", "assistant" and "" name the main
    // assistant (every memory outside an agent scope).
    types::Result<MemoryList> list_for_agent(std::string agent_id, std::int64_t limit, std::int64_t offset) const;
    // The memories whose namespace begins with `prefix` (exactly, letter case
    // included).
    types::Result<MemoryList> list_in_namespace(const std::string& prefix, std::int64_t limit,
                                                std::int64_t offset) const;
    types::Result<MemoryList> list_all(std::int64_t limit, std::int64_t offset) const;
    // The memories whose namespace, key, value or tags hold `query` (ASCII
    // letters in either case), most read first.
    types::Result<std::vector<db::MemoryEntry>> search(const std::string& query, std::int64_t limit,
                                                       std::int64_t offset) const;
    // A namespace listing that cannot be read leaves the namespaces and
    // layers empty.
    MemoryStats stats() const;
    // The memory as it was before this read, which is counted. NotFound when
    // there is none.
    types::Result<db::MemoryEntry> read(std::int64_t id) const;
    // Applies the change in one transaction: when it gives the memory another
    // value, its chunks (with their embeddings) go too, so that the
    // embedding back-fill embeds the new text instead of search finding the
    // old one. The memory afterwards, none when there is no such memory.
    types::Result<std::optional<db::MemoryEntry>> change(std::int64_t id, const MemoryChange& change) const;
    // Its chunks, embeddings and index entries go with it.
    types::Result<void> remove(std::int64_t id) const;

private:
    const db::Store* store_;
};

}  // namespace orvo::server
