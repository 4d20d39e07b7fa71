#pragma once
// The memory machinery the `agent` tool's memory resource calls on: the
// checks a fact passes before it is written, the ranked search and the
// background embedding of what was stored. The agent area implements it
// (server/agents) and start-up links it, so the tool stays below that
// layer; without it no fact is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools {

struct MemorySearchHit {
    std::string namespace_;
    std::string key;
    std::string value;
    double score = 0;
};

class MemoryServices {
public:
    virtual ~MemoryServices() = default;
    // The kind of credential the value looks like ("AWS Access Key", ...);
    // none for any other value.
    virtual std::optional<std::string> credential_kind(std::string_view value) const = 0;
    // The rule that turns an explicitly asked-for fact away ("bare-number",
    // ...); none when it may be written.
    virtual std::optional<std::string> write_refusal(std::string_view key, std::string_view value) const = 0;
    // The owner's facts ranked for the query, best first; empty when there
    // is no ranked search or nothing matches.
    virtual std::vector<MemorySearchHit> search(std::string_view query, std::string_view owner,
                                                std::int64_t limit) const = 0;
    // A fact was stored: its embedding starts in the background.
    virtual void stored(std::string_view namespace_, std::string_view key, std::string_view owner) const = 0;
    // Facts of the owner were deleted: its cached vector index is dropped.
    virtual void forgotten(std::string_view owner) const = 0;
};

}  // namespace orvo::tools
