#pragma once
// The OrvoAI account routes (/orvoai/...) and the sign-in's callback page.
#include <string>

#include "server/cloud_account/cloud_account_parts.h"
#include "server/cloud_account/sign_in.h"

namespace orvo::server {

class ApiHandlers;

void register_cloud_account_handlers(CloudAccountParts parts, ApiHandlers& api);

// The page /auth/orvoai/callback answers with.
std::string orvoai_sign_in_page(const SignInParts& parts, const SignInCallback& query);

}  // namespace orvo::server
