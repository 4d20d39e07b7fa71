// The real program on a loopback ephemeral port while its agent folders
// change: a folder moved in is listed with a new id written into its
// manifest, the last of two quick saves is what loads, a broken edit keeps
// the agent as it last loaded, a deleted folder leaves the list, and a new
// empty folder in the root reloads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/uuid.h"
#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::AgentFolder;
using orvo::test::eventually;

constexpr const char* kReloaded = "reloaded agents after filesystem change";

// The listed agent of that name, or nothing.
std::optional<json> listed(const orvo::test::OrvoProcess& orvo, const std::string& name) {
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/agents");
    if (!r || r->status != 200) return std::nullopt;
    auto list = json::parse(r->body, nullptr, false);
    if (!list.is_object()) return std::nullopt;
    for (const auto& a : list["agents"]) {
        if (a.value("name", "") == name) return a;
    }
    return std::nullopt;
}

std::string description_of(const orvo::test::OrvoProcess& orvo, const std::string& name) {
    auto a = listed(orvo, name);
    return a ? a->value("description", "") : "(not listed)";
}

std::string log_text(const orvo::test::OrvoProcess& orvo) {
    return orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
}

std::size_t reloads(const orvo::test::OrvoProcess& orvo) {
    return orvo::test::LogCapture::count(log_text(orvo), kReloaded);
}

TEST(AgentsWatchProgram, AgentFoldersChangingWhileItRuns) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path agents = orvo.home() / "user" / "agents";
    ASSERT_TRUE(fs::is_directory(agents));

    // Nothing is pending right after the start: this reload is the folder's.
    fs::create_directories(agents / "empty");
    ASSERT_TRUE(eventually([&] { return reloads(orvo) == 1; })) << log_text(orvo);

    // A folder moved in.
    AgentFolder(orvo.home() / "staging" / "scout").front_matter("name: Scout\ndescription: first").write();
    const auto moved = std::chrono::steady_clock::now();
    fs::rename(orvo.home() / "staging" / "scout", agents / "scout");
    ASSERT_TRUE(eventually([&] { return listed(orvo, "Scout").has_value(); })) << log_text(orvo);
    const auto seen_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    std::cout << "[ figure ] a folder moved in was listed after " << seen_after.count() << " ms\n";
    const auto manifest = json::parse(orvo::test::read_file(agents / "scout" / "manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    const std::string id = manifest.value("id", "");
    EXPECT_TRUE(core::is_canonical_uuid(id) && id[14] == '4') << id;
    EXPECT_EQ(listed(orvo, "Scout")->value("id", ""), id);
    // Logged once the new map stands, so a moment after the list shows it.
    EXPECT_TRUE(eventually([&] { return log_text(orvo).find(std::string(kReloaded) + " count=2") != std::string::npos; }))
        << log_text(orvo);

    // Two saves 0.3 s apart: the second is what stays loaded.
    AgentFolder(agents / "scout").front_matter("name: Scout\ndescription: second").write();
    std::this_thread::sleep_for(300ms);  // the gap between the saves
    AgentFolder(agents / "scout").front_matter("name: Scout\ndescription: third").write();
    EXPECT_TRUE(eventually([&] { return description_of(orvo, "Scout") == "third"; })) << description_of(orvo, "Scout");

    // A broken edit keeps the agent as it last loaded.
    AgentFolder(agents / "scout").front_matter("name: [unclosed").write();
    ASSERT_TRUE(eventually([&] {
        return log_text(orvo).find("failed to reload agent; keeping its last good version") != std::string::npos;
    })) << log_text(orvo);
    const std::string text = log_text(orvo);
    const std::string warning = text.substr(text.find("failed to reload agent; keeping its last good version"));
    EXPECT_NE(warning.find("path=" + (agents / "scout").string()), std::string::npos) << warning;
    EXPECT_EQ(description_of(orvo, "Scout"), "third");

    // A deleted folder leaves the list.
    fs::remove_all(agents / "scout");
    EXPECT_TRUE(eventually([&] { return !listed(orvo, "Scout").has_value(); })) << log_text(orvo);
    EXPECT_TRUE(listed(orvo, "Orvo").has_value());
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
