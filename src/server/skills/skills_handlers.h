#pragma once
// Handlers of the skill routes: POST /skills, GET/PUT/DELETE /skills/{name},
// GET /skills/{name}/content, POST /skills/{name}/toggle, GET/PUT
// /skills/{name}/secrets, DELETE /skills/{name}/secrets/{key} and GET
// /extensions.
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::secrets {
class CredentialEncryptor;
}
namespace orvo::tools {
class SkillLoader;
}

namespace orvo::server {

struct SkillsRoutes {
    std::shared_ptr<tools::SkillLoader> loader;
    std::shared_ptr<db::Store> store;
    // The process's cell in the program; it outlives the routes.
    const secrets::CredentialEncryptor* encryptor = nullptr;
};

// Binds nothing without a loader, a store and an encryptor (the routes
// then answer 501). Restores the user skill folders switched off the old
// way first.
void register_skills_handlers(SkillsRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
