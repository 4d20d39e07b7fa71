#pragma once
// The app API over a real server and a real migrated database, with running
// apps inserted into the registry by hand (a known token, no process).
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "handler_store_fixture.h"
#include "server/apps/app_api_handlers.h"
#include "server/apps/app_registry.h"

namespace orvo::server::test {

class AppApiTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        apps_ = std::make_shared<apps::AppRegistry>();
    }

    std::shared_ptr<apps::AppRegistry> apps_;  // the running apps
    std::uint16_t port_ = config::kDefaultPort;  // where the server says it listens
    bool proxy_loopback_reachable_ = true;       // the proxy's targets here listen on loopback

    // A running app whose token is `token_of(id)`.
    std::shared_ptr<agent::ProviderList> providers_;  // the model routes' providers (none by default)

    void run_app(const std::string& id, std::vector<std::string> grants = {}) {
        auto app = std::make_shared<apps::AppRuntime>(id, (dir_ / id).string(), 0);
        app->set_credentials(token_of(id), std::move(grants));
        apps_->insert(app);
    }
    static std::string token_of(const std::string& id) {
        std::string t = id + std::string(64, '0');
        return t.substr(0, 64);
    }
    void start() {
        apps::AppApiParts parts{store_, apps_, nullptr, port_, providers_, nullptr};
        parts.proxy_loopback_reachable = proxy_loopback_reachable_;
        apps::register_app_api_handlers(std::move(parts), parts_.api);
        serve();
    }
    // `method` on /api/v1/apps/<id><rest> with the app's token (or `token`).
    RawResponse app_call(const std::string& method, const std::string& id, const std::string& rest,
                         const std::string& body = {}, std::optional<std::string> token = std::nullopt,
                         const std::string& extra = {}) const {
        std::string headers = "Authorization: Bearer " + (token ? *token : token_of(id)) + "\r\n" + extra;
        if (!body.empty()) headers += "Content-Type: application/json\r\n";
        return server_->request(method, "/api/v1/apps/" + id + rest, headers, body);
    }
    void add_app_agent(const std::string& id, const std::string& name, std::int64_t is_app = 1) {
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, is_app) "
            "VALUES (?1, 'user', ?2, 'd', '# A', '{}', ?3)",
            {id, name, is_app});
    }
};

}  // namespace orvo::server::test
