#pragma once
// The OrvoAI account routes (/orvoai/...) and the sign-in's callback page.
#include <string>

#include "server/cloud_account/cloud_account_parts.h"

namespace orvo::server {

class ApiHandlers;
struct AppState;
struct OAuthCallbackQuery;

// The parts the routes read, out of the application state.
CloudAccountParts cloud_account_parts(const AppState& state);

void register_cloud_account_handlers(CloudAccountParts parts, ApiHandlers& api);

// The page /auth/orvoai/callback answers with.
std::string orvoai_sign_in_page(const AppState& state, const OAuthCallbackQuery& query);

}  // namespace orvo::server
