#pragma once
// A real migrated SQLite file per test, a private data directory as
// ORVO_HOME, and the API routes of one handler area over a real server on a
// loopback ephemeral port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "server/app_state.h"
#include "store_server_fixture.h"

namespace orvo::server::test {

class HandlerStoreTest : public StoreServerTest {
protected:
    void SetUp() override {
        const char* old = std::getenv("ORVO_HOME");
        if (old) old_home_ = old;
        home_ = dir_.path() / "home";
        std::filesystem::create_directories(home_);
        ::setenv("ORVO_HOME", home_.c_str(), 1);
        open_store_copy();
        if (HasFatalFailure()) return;
        state_.store = store_;
    }

    void TearDown() override {
        StoreServerTest::TearDown();
        if (old_home_) ::setenv("ORVO_HOME", old_home_->c_str(), 1);
        else ::unsetenv("ORVO_HOME");
    }

    // Starts the server over the handlers registered so far.
    void serve() { server_ = std::make_unique<RouterServer>(std::move(parts_)); }

    std::filesystem::path home_;
    std::optional<std::string> old_home_;
    AppState state_;
    RouterParts parts_;
};

}  // namespace orvo::server::test
