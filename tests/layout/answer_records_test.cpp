// The answers and server frames built through the records generated from the
// contract (wire/answers.h) cannot leave their schema without failing the
// build. A route counts as built through its record when src/ names it
// (wire::answers::<Route>Answer, or a route that answers a definition by its
// alias), a server frame when src/ names its record or one inside it
// (<Type>Frame, <Type>FrameData). Both counts may only go up: a change that
// moves an answer back to hand-built JSON fails here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "wire/contract.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The counts at the last change that raised them. Raise them when you move
// more answers onto their records; never lower them.
constexpr std::size_t kRoutesThroughRecords = 236;
constexpr std::size_t kServerFramesThroughRecords = 88;

// The generator's PascalCase of a route or frame name ("list_chats" ->
// "ListChats", "run-children" -> "RunChildren").
std::string pascal(std::string_view name) {
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Every identifier in the C++ files under `root`.
std::set<std::string> identifiers(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string text = test::read_file(entry.path());
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!std::isalpha(c) && c != '_') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
            out.emplace(text, i, j - i);
            i = j;
        }
    }
    return out;
}

// Whether the answer schema gets a record or an alias of one (an object with
// members, or a definition that is one).
bool has_record(const json& schema, const json& definitions) {
    auto is_record = [](const json& s) {
        return s.is_object() && s.contains("properties") && !s["properties"].empty() && !s.contains("anyOf") &&
               s.value("type", "object") == "object";
    };
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"].get<std::string>().substr(std::string_view("#/definitions/").size());
        return definitions.contains(ref) && is_record(definitions[ref]);
    }
    return is_record(schema);
}

struct Counts {
    std::size_t routes = 0;
    std::size_t routes_with_records = 0;
    std::size_t frames = 0;
    std::size_t frames_with_records = 0;
    std::set<std::string> route_names;
    std::set<std::string> frame_names;
};

Counts count(const std::set<std::string>& names) {
    const auto& doc = wire::contract_document();
    Counts c;
    std::set<std::string> seen;
    for (const auto* section : {"api", "top_level"}) {
        for (const auto& e : doc["routes"][section]) {
            const std::string key = e.value("id", e["name"].get<std::string>());
            if (!seen.insert(key).second) continue;  // one handler on several rows
            ++c.routes;
            if (!has_record(e["answer"], doc["definitions"])) continue;
            ++c.routes_with_records;
            if (names.contains(pascal(key) + "Answer")) c.route_names.insert(key);
        }
    }
    for (const auto& [type, schema] : doc["frames"]["server"].items()) {
        ++c.frames;
        const std::string record = pascal(type) + "Frame";
        const auto it = names.lower_bound(record);
        const bool named = it != names.end() && std::string_view(*it).starts_with(record);
        if (!has_record(schema, doc["definitions"])) continue;
        ++c.frames_with_records;
        if (named) c.frame_names.insert(type);
    }
    return c;
}

TEST(AnswerRecords, NoFewerAnswersAreBuiltThroughTheirRecordsThanBefore) {
    const Counts c = count(identifiers(fs::path(ORVO_SOURCE_DIR) / "src"));
    std::cout << "routes answering through their records: " << c.route_names.size() << " of " << c.routes << " ("
              << c.routes_with_records << " have one)\n"
              << "server frames built through their records: " << c.frame_names.size() << " of " << c.frames << " ("
              << c.frames_with_records << " have one)\n";
    EXPECT_GE(c.route_names.size(), kRoutesThroughRecords)
        << "a handler no longer builds its answer through wire::answers::<Route>Answer: answer the record";
    EXPECT_GE(c.frame_names.size(), kServerFramesThroughRecords)
        << "a server frame is no longer built through wire::answers::<Type>Frame: build the record";
    if (c.route_names.size() > kRoutesThroughRecords || c.frame_names.size() > kServerFramesThroughRecords)
        std::cout << "the limits (" << kRoutesThroughRecords << ", " << kServerFramesThroughRecords
                  << ") may be raised to these counts\n";
}

TEST(AnswerRecords, TheCountFollowsTheGeneratorsNames) {
    EXPECT_EQ(pascal("list_chats"), "ListChats");
    EXPECT_EQ(pascal("run_children"), "RunChildren");
    EXPECT_EQ(pascal("stream-status"), "StreamStatus");
    // The commander's routes are built through their records.
    const Counts c = count({"CommanderGraphAnswer", "StreamStatusFrameData", "CreateTeamAnswerX"});
    EXPECT_TRUE(c.route_names.contains("commander_graph"));
    EXPECT_FALSE(c.route_names.contains("create_team")) << "a longer name is not the record";
    EXPECT_TRUE(c.frame_names.contains("stream_status"));
}

}  // namespace
}  // namespace orvo::layout
