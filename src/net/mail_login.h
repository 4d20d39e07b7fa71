#pragma once
// How a mail client signs in to its server: a user and a password, or a
// user and an OAuth2 access token sent by SASL XOAUTH2 or OAUTHBEARER.
#include <string>

namespace orvo::net {

struct MailLogin {
    std::string user;      // empty: no sign-in
    std::string password;
    std::string token;      // not empty: the access token, used instead of the password
    std::string mechanism;  // with a token: "XOAUTH2" (when empty) or "OAUTHBEARER"
};

}  // namespace orvo::net
