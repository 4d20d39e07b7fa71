#pragma once
// What the account route groups (sign-in, first-run setup, the own account
// and the notification inbox) read.
#include <memory>
#include <string>

#include "config/config.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct AccountRoutes {
    std::shared_ptr<db::Store> store;
    config::AuthConfig auth;
    config::OAuthConfig oauth;
    std::string local_user_id;  // the desktop user local requests act for
};

}  // namespace orvo::server
