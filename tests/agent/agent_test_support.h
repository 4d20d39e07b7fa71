#pragma once
// A real SQLite store in a private temporary folder, and the session
// manager over it.
#include <memory>

#include <gtest/gtest.h>

#include "agent/memory/memory_tasks.h"
#include "agent/sessions/session_manager.h"
#include "db/store.h"
#include "support/temp_dir.h"

namespace orvo::agent::test {

struct StoreFixture {
    StoreFixture() {
        auto opened = db::open_store((dir.path() / "orvo.db").string());
        if (!opened) ADD_FAILURE() << opened.error().to_string();
        store = *opened;
        sessions = std::make_shared<SessionManager>(sqlite_session_store(store));
    }
    // Background work a run left behind (summaries, memory tasks) holds the
    // store; let it end before the folder goes.
    ~StoreFixture() { memory::drain_in_flight_tasks(); }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<SessionManager> sessions;
};

}  // namespace orvo::agent::test
