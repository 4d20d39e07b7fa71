#pragma once
// The account, notification, entity-configuration, sign-in and setup
// routes over a real server on a real migrated database, with the local
// user resolved as start-up does and the token check of the real router.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "db/profile_queries.h"
#include "handler_store_fixture.h"
#include "server/accounts/auth_handlers.h"
#include "server/accounts/entity_config_handlers.h"
#include "server/accounts/notification_handlers.h"
#include "server/accounts/setup_handlers.h"
#include "server/accounts/user_handlers.h"
#include "server/http/middleware_token.h"

namespace orvo::server::test {

class AccountsTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        auto local = db::ensure_local_user(*store_);
        ASSERT_TRUE(local) << local.error().to_string();
        local_ = *local;
        start();
    }

    // (Re)starts the server over the same database, as a restart would.
    void start() {
        server_.reset();
        config::AuthConfig auth;
        auth.AccessSecret = kTestSecret;
        parts_ = RouterParts{};
        parts_.validate_token = user_token_validator(store_);
        const AccountRoutes accounts{store_, auth, config::OAuthConfig{}, local_};
        register_user_handlers(accounts, parts_.api);
        register_notification_handlers(accounts, parts_.api);
        register_entity_config_handlers(store_, parts_.api);
        register_auth_handlers(accounts, parts_.api);
        register_setup_handlers(accounts, parts_.api);
        serve();
    }

    static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }
    RawResponse send_as(const std::string& token, const std::string& method, const std::string& path,
                        const std::string& body = {}) const {
        std::string headers = bearer(token);
        if (!body.empty()) headers += "Content-Type: application/json\r\n";
        return server_->request(method, "/api/v1" + path, headers, body);
    }
    // Registers an account and gives its token answer.
    nlohmann::json register_account(const std::string& email, const std::string& password = "correct horse") {
        return ok_json(
            post("/auth/register", nlohmann::json{{"email", email}, {"password", password}, {"name", "N"}}.dump()));
    }

    std::string local_;
};

}  // namespace orvo::server::test
