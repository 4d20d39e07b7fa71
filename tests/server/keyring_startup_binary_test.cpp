// The real program with a Secret Service on its session bus that takes
// every call and answers none (a keyring waiting on a prompt nobody
// answers): the program still starts, answers /health, keeps its stored
// credentials readable, and ends on SIGTERM.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class SilentKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = orvo::test::PrivateBus::missing()) GTEST_SKIP() << *why;
        if (!orvo::test::python_with_gi()) GTEST_SKIP() << "no Python with the gi bindings";
        bus_.emplace();
        ASSERT_TRUE(bus_->start_fake("silent-secrets", {record()}, "org.freedesktop.secrets"));
    }

    std::string record() const { return (dir_.path() / "calls").string(); }
    // The calls the keyring took (and never answered).
    std::string calls() const { return core::read_file(record()).value_or(""); }

    static void expect_ended_by_sigterm(orvo::test::OrvoProcess& orvo) {
        auto status = orvo.stop(20s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status)) << "SIGTERM did not end it: it was killed\n" << orvo.output();
        if (WIFEXITED(*status)) {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << orvo.output();
        }
    }

    orvo::test::TempDir dir_;
    std::optional<orvo::test::PrivateBus> bus_;
};

TEST_F(SilentKeyring, TheProgramStartsAndEndsOnSigterm) {
    orvo::test::OrvoProcess orvo({.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error() << "\n" << orvo.output();
    // The keyring was asked: its call is what stays unanswered.
    EXPECT_TRUE(orvo::test::eventually([&] { return !calls().empty(); }));
    // The master key lives in the key file meanwhile.
    EXPECT_TRUE(std::filesystem::exists(orvo.home() / ".mcp-key"));
    net::HttpClient http;
    auto health = http.send(net::HttpRequest::get(orvo.base_url() + "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    expect_ended_by_sigterm(orvo);
}

// Sealed credentials whose key file is gone: the keyring may hold the only
// copy, so the start asks it, but waits only so long and never makes a new
// key that would strand what was sealed.
TEST_F(SilentKeyring, SealedCredentialsWithoutTheKeyFileNeitherBlockTheStartNorGetANewKey) {
    orvo::test::OrvoProcess orvo({.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error() << "\n" << orvo.output();
    net::HttpClient http;
    const json profile = {{"name", "sealed"}, {"provider", "openai"}, {"apiKey", "sk-sealed-secret"},
                          {"model", "gpt-5.4-mini"}, {"baseUrl", "http://127.0.0.1:9/v1"}};
    auto added = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", profile.dump()));
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    expect_ended_by_sigterm(orvo);

    const auto key_file = orvo.home() / ".mcp-key";
    ASSERT_TRUE(std::filesystem::remove(key_file));
    ASSERT_TRUE(orvo.restart()) << orvo.error() << "\n" << orvo.output();
    EXPECT_NE(orvo.output().find("the keyring has not answered"), std::string::npos) << orvo.output();
    EXPECT_FALSE(std::filesystem::exists(key_file)) << "a new key was made while sealed values exist";
    expect_ended_by_sigterm(orvo);
}

}  // namespace
}  // namespace orvo::server::test
