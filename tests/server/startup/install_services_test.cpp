// The running program's install services over a real application state:
// taking down an agent that is installed again also ends its event
// subscriptions (a worker may not be running to end them), and the
// background work of installs runs under the shutdown's token.
#include <gtest/gtest.h>

#include "handler_state_fixture.h"
#include "server/cloud_account/cloud_link.h"
#include "server/installs/install_services.h"
#include "tools/install/install_tasks.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server::test {
namespace {

TEST_F(HandlerStateTest, StoppingAnAgentForAReinstallEndsItsEventSubscriptions) {
    auto table = std::make_shared<workflow::EventSubscriptionTable>();
    state_.event_subscriptions() = table;
    table->subscribe({.source_pattern = "agent.*", .agent_id = "a1", .binding_name = "watch"});
    table->subscribe({.source_pattern = "agent.*", .agent_id = "a2", .binding_name = "watch"});
    const auto services = state_.running_install_services(nullptr, CloudLink{.store = store_});
    ASSERT_TRUE(services.agents.stop);
    services.agents.stop("a1");
    auto left = table->matching("agent.installed");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].agent_id, "a2");
    ASSERT_TRUE(services.background);
    services.background->stop();
}

}  // namespace
}  // namespace orvo::server::test
