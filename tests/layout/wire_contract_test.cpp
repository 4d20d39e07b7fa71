// The wire contract covers the whole wire: every route of the route table
// and every frame type of the frame table has its entry in contract/, no
// entry names a route or frame that does not exist, every route whose method
// carries a body states what it reads (a schema, or "body": false), every
// route states what it answers, every client frame has a schema, every frame
// type a sender names has one, and the web interface reaches the API only
// through its lib/api module (no other file of web/src names an /api/v1 path).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "server/http/route_table.h"
#include "server/socket/frame_table.h"
#include "wire/contract.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json& contract() { return wire::contract_document(); }

std::map<std::string, json> entries(const char* section) {
    std::map<std::string, json> out;
    for (const auto& e : contract()["routes"][section]) {
        out[e["method"].get<std::string>() + " " + e["path"].get<std::string>()] = e;
    }
    return out;
}

template <class Rows>
void expect_covered(const Rows& rows, const char* section) {
    auto listed = entries(section);
    for (const auto& r : rows) {
        auto key = std::string(r.method) + " " + std::string(r.path);
        auto it = listed.find(key);
        if (it == listed.end()) {
            ADD_FAILURE() << key << " (" << r.handler << ") has no entry in contract/routes.json";
            continue;
        }
        EXPECT_EQ(it->second["name"], std::string(r.handler)) << key;
        listed.erase(it);
    }
    for (const auto& [key, e] : listed) {
        ADD_FAILURE() << "contract/routes.json (" << section << ") lists " << key << ", a route the table lacks";
    }
}

TEST(WireContract, EveryRouteHasItsEntryAndNoEntryIsStray) {
    expect_covered(server::api_route_table(), "api");
    expect_covered(server::top_level_route_table(), "top_level");
}

// Every route says what a 200 carries: the schema of its JSON answer, or,
// for a page, a file, a stream or an upgrade, a schema that only describes
// it; so that a route added without a word about its answer fails here.
TEST(WireContract, EveryRouteStatesItsAnswer) {
    for (const auto* section : {"api", "top_level"}) {
        for (const auto& e : contract()["routes"][section]) {
            const std::string key = e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " (" +
                                    e["name"].get<std::string>() + ")";
            ASSERT_TRUE(e.contains("answer")) << key << " has no \"answer\" in contract/routes.json: give the schema "
                                              << "of what a 200 carries, or one with only a \"description\" of "
                                              << "an answer that is not JSON";
            EXPECT_TRUE(e["answer"].is_object()) << key << ": \"answer\" is a schema";
        }
    }
}

// A handler that reads a body reads it through the records and member names
// generated from its schema; one that reads none says so, so that a route
// added without a word about its body fails here.
TEST(WireContract, EveryRouteWithABodyMethodStatesItsBody) {
    std::size_t stated = 0;
    for (const auto* section : {"api", "top_level"}) {
        for (const auto& e : contract()["routes"][section]) {
            const std::string method = e["method"];
            const std::string key = method + " " + e["path"].get<std::string>() + " (" + e["name"].get<std::string>() + ")";
            if (method == "GET") {
                EXPECT_FALSE(e.contains("body")) << key << ": a GET request has no body to read";
                continue;
            }
            ASSERT_TRUE(e.contains("body")) << key << " has no \"body\" in contract/routes.json: give the schema "
                                            << "of the body its handler reads, or \"body\": false";
            const auto& body = e["body"];
            EXPECT_TRUE(body.is_object() || body == false) << key << ": \"body\" is a schema or false, not " << body;
            ++stated;
        }
    }
    EXPECT_GT(stated, 100u);
}

// The table is generated from "groups": each API entry is in one group, and
// the table's group, owner and stages of a route are the ones listed there.
TEST(WireContract, EveryApiEntryIsInOneGroupAndTheTableFollowsThem) {
    std::map<std::string, std::string> group_of;
    for (const auto& g : contract()["routes"]["groups"]) {
        for (const auto& key : g["routes"]) {
            EXPECT_TRUE(group_of.emplace(key.get<std::string>(), g["group"].get<std::string>()).second)
                << key << " is listed in two groups";
        }
    }
    const auto table = server::api_route_table();
    ASSERT_EQ(table.size(), contract()["routes"]["api"].size());
    std::size_t i = 0;
    for (const auto& e : contract()["routes"]["api"]) {
        const auto key = e.value("id", e["name"].get<std::string>());
        auto it = group_of.find(key);
        if (it == group_of.end()) {
            ADD_FAILURE() << e["method"] << " " << e["path"] << " (" << key
                          << ") is in no group of contract/routes.json";
            continue;
        }
        bool found = false;
        for (const auto& r : table) {
            if (r.method != e["method"].get<std::string>() || r.path != e["path"].get<std::string>()) continue;
            found = true;
            EXPECT_EQ(server::group_name(r.group), it->second) << key;
        }
        EXPECT_TRUE(found) << key;
        ++i;
    }
    EXPECT_EQ(i, table.size());
}

TEST(WireContract, EveryClientFrameTypeHasItsSchemaAndNoSchemaIsStray) {
    const auto& client = contract()["frames"]["client"];
    for (auto type : server::client_frame_types()) {
        EXPECT_TRUE(client.contains(std::string(type))) << "frame \"" << type << "\" has no schema in contract/frames.json";
        if (client.contains(std::string(type))) {
            EXPECT_TRUE(client[std::string(type)].is_object()) << "frame \"" << type << "\": its schema is not an object";
        }
    }
    EXPECT_EQ(client.size(), server::client_frame_types().size())
        << "contract/frames.json lists a client frame the frame table lacks";
}

// The frame types the senders name where they name them as text: the type
// given to the hub (broadcast_event) or to an event sink of the server's
// services and the tools (events, emit, send, publish, broadcast), as the
// first argument or after the one naming the sink's services, followed by
// the frame's data. Each is a server frame of contract/frames.json.
TEST(WireContract, EveryFrameTypeASenderNamesHasItsSchema) {
    const auto& server = contract()["frames"]["server"];
    static const std::regex kSendSite(
        R"re(\b(?:broadcast_event|broadcast|events|emit|send|publish)\((?:[A-Za-z_][\w.]*(?:->[\w.]+)*, )?"([a-z][a-z0-9_]*)",)re");
    const fs::path src = fs::path(ORVO_SOURCE_DIR) / "src";
    std::size_t sites = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (line.find("(\"") == std::string::npos && line.find(", \"") == std::string::npos) continue;
            for (std::sregex_iterator it(line.begin(), line.end(), kSendSite), end; it != end; ++it) {
                ++sites;
                const std::string type = (*it)[1].str();
                EXPECT_TRUE(server.contains(type))
                    << "src/" << fs::relative(entry.path(), src).generic_string() << ":" << n << " sends \"" << type
                    << "\", a frame contract/frames.json does not name";
            }
        }
    }
    EXPECT_GT(sites, 100u) << "the send sites are no longer found";
}

TEST(WireContract, OnlyTheWebApiModuleNamesApiPaths) {
    const fs::path src = fs::path(ORVO_SOURCE_DIR) / "web" / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto rel = fs::relative(entry.path(), src).generic_string();
        // The client and the URL builders generated from the contract.
        if (rel == "lib/api.ts" || rel == "lib/wire.gen.ts") continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            EXPECT_EQ(line.find("/api/v1"), std::string::npos)
                << "web/src/" << rel << ":" << n << " names an API path; use paths from $lib/api: " << line;
        }
    }
    EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace orvo::layout
