#pragma once
// A real migrated SQLite file per test, a private data directory as
// ORVO_HOME, and the API routes of one handler area over a real server on a
// loopback ephemeral port.
#include <gtest/gtest.h>

#include <filesystem>

#include "store_server_fixture.h"
#include "support/env_guard.h"

namespace orvo::server::test {

class HandlerStoreTest : public StoreServerTest {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        std::filesystem::create_directories(home_);
        env_.set("ORVO_HOME", home_.string());
        open_store_copy();
    }

    // Starts the server over the handlers registered so far.
    void serve() { server_ = std::make_unique<RouterServer>(std::move(parts_)); }

    orvo::test::EnvGuard env_;  // ORVO_HOME, put back after the server is gone
    std::filesystem::path home_;
    RouterParts parts_;
};

}  // namespace orvo::server::test
