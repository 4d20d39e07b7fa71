#pragma once
// The handler fixture with an application state beside it, for the route
// groups and start-up rows whose parts a test takes from the state (through
// test_app_state.h, without the state's own header).
#include "handler_store_fixture.h"
#include "server/agents/agents_bundle.h"
#include "test_app_state.h"

namespace orvo::server::test {

class HandlerStateTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        state_.store() = store_;
    }

    TestAppState state_;
};

}  // namespace orvo::server::test
