#pragma once
// The parts of an area's routes and services, taken from the application
// state: what run_server assembled, handed to a route group or a service as
// the few objects it reads.
#include <functional>
#include <memory>
#include <optional>

#include "server/a2ui/a2ui_actions.h"
#include "server/agents/agent_workers_startup.h"
#include "server/agents/agents_handlers.h"
#include "server/apps/app_startup.h"
#include "server/chat/chat_dispatch.h"
#include "server/chat/chat_install_code.h"
#include "server/chat/chat_run.h"
#include "server/chat/session_commands.h"
#include "server/cloud_account/cloud_account_parts.h"
#include "server/cloud_account/cloud_link.h"
#include "server/cloud_account/post_connect.h"
#include "server/cloud_account/sign_in.h"
#include "server/installs/install_services.h"
#include "server/integrations/integration_routes.h"
#include "server/marketplace/marketplace_handlers.h"
#include "server/mcp_server/mcp_server_parts.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_reload.h"
#include "server/routing/model_routing.h"
#include "server/sessions/sessions_startup.h"
#include "server/sessions/status_handlers.h"
#include "server/socket/socket_bundle.h"
#include "server/voice/voice_parts.h"
#include "server/workflows/workflows_startup.h"
#include "tools/install/updates_check.h"

namespace orvo::server {

struct AppState;
struct InboundServices;

ModelRoutingParts model_routing_parts(const AppState& state);
ProviderReloadParts provider_reload_parts(const AppState& state);
ModelRoutes model_routes(const AppState& state);
IntegrationRoutes integration_routes(const AppState& state);
CloudAccountParts cloud_account_parts(const AppState& state);
// The callback page's parts: the store, the API address, the port and the
// model providers' reload after a sign-in.
SignInParts sign_in_parts(const AppState& state);
// The marketplace's routes, with the uninstall of every kind of product.
MarketplaceRoutes marketplace_routes(const AppState& state);
// The installed artifacts' update checks: the install services, the loaded
// agents' versions and the relaunch of an updated app.
tools::ArtifactUpdateServices artifact_update_services(const AppState& state);
AgentsRoutes agents_routes(const AppState& state);
// The state's own provider list and tool registry, else the runner's.
StatusRoutes status_routes(const AppState& state);
SessionRoutes session_routes(const AppState& state);
CompactParts compact_parts(const AppState& state);
// The run starter over the state's handles.
RunStarter run_starter(const AppState& state);
// What the agent workers are made over.
AgentWorkerParts agent_worker_parts(const AppState& state);
WorkflowStartParts workflow_start_parts(const AppState& state);
// What the apps start over: the state's own provider list, else the runner's.
apps::AppSidecarParts app_sidecar_parts(const AppState& state);
SessionCommandParts session_command_parts(const AppState& state);
// The install services of the running server (those start-up filled in,
// else the store, cloud address, skills and events alone), looked up at
// each call.
InstallServicesSource install_services_source(const AppState& state);
tools::InstallServices install_services(const AppState& state);
// The parts of the running install services: those above with the loaded
// agents, the agent registry, the event subscriptions, the tools, the hooks,
// the integrations, `workers` and the account link `link`.
RunningInstallParts running_install_parts(const AppState& state, std::shared_ptr<agent::worker::AgentWorkers> workers,
                                          CloudLink link);
ChatDispatchParts chat_dispatch_parts(const AppState& state);
// The parts of the sequence after a gateway connect: the store, the OrvoAI
// address, the remembered personal Kinn, the loaded agents' names and the
// transport.
PostConnectParts post_connect_parts(const AppState& state);
// What a connect runs after itself, detached: post_connect over those parts.
std::function<void()> post_connect_sequence(const AppState& state);
// The account link of the running server over `orvoai` and `data_dir`: the
// transports, the store, the clients' events and the post-connect sequence.
CloudLink cloud_link(const AppState& state, const config::OrvoAIConfig& orvoai, std::filesystem::path data_dir);
// What a cloud message is handled with.
InboundServices inbound_services(const AppState& state);
// The interface sockets' bundle; its chat entry points run over the chat
// dispatch parts.
SocketBundle socket_bundle(const AppState& state);
VoiceParts voice_parts(const AppState& state);
mcp_server::McpServerParts mcp_server_parts(const AppState& state);
// What an app's socket hands its surface actions to; nothing before the
// agent-to-UI surfaces are restored.
std::optional<a2ui::A2uiActionParts> app_action_parts(const AppState& state);

}  // namespace orvo::server
